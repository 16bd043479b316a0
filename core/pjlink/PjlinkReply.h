#pragma once
// Reading what a PJLink projector sends: cutting the byte stream into lines,
// telling a reply to a command from everything else, and turning a reply's
// value into a ProjectorStatus field. No I/O here; the client and the fuzz
// target feed it bytes.
//
// Real devices differ from the protocol's text, and all of this is read:
// lines ending in CR, CR LF or LF; a prompt character (">") after a reply,
// which then stands before the next line; "Invalid Command" in plain text for
// a command they lack; LAMP with hours but no on/off field; binary noise.
// A line is never longer than kMaxLine: past that it is given up whole (and
// counted as one over-long line), so no reply, however long, holds more than
// that in memory.
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "core/pjlink/PjlinkClient.h"

namespace kestrel::pjlink {

class LineSplitter {
public:
    static constexpr std::size_t kMaxLine = 512;
    enum class Next { kLine, kTooLong, kNeedMore };

    void Feed(const char* data, std::size_t n);
    // The next complete line (without its end; empty lines are skipped), or
    // word that an over-long line was dropped, or that more bytes are needed.
    Next Take(std::string& line);
    // Lines ready to be taken.
    std::size_t Ready() const { return m_ready.size(); }

private:
    struct Entry {
        bool tooLong = false;
        std::string line;
    };
    std::deque<Entry> m_ready;
    std::string m_current;
    bool m_discarding = false;  // inside an over-long line, until its end
};

enum class ReplyKind {
    kValue,           // "%1CMD=value" (a command's "OK" too)
    kUndefined,       // ERR1, or a line of plain text such as "Invalid Command"
    kOutOfParameter,  // ERR2
    kUnavailable,     // ERR3
    kFailure,         // ERR4
    kAuthError,       // "PJLINK ERRA"
    kUnrelated,       // another command's reply, an echo, a prompt, noise
};

struct Reply {
    ReplyKind kind = ReplyKind::kUnrelated;
    std::string value;  // kValue: what follows '=' (at most kMaxLine bytes)
};

// `line` read after sending the four-letter `command` (e.g. "POWR").
Reply ParseReply(std::string_view line, std::string_view command);

struct Greeting {
    enum class Kind { kOpen, kAuth, kAuthError, kNotPjlink };
    Kind kind = Kind::kNotPjlink;
    std::string random;  // kAuth: the projector's random part
};
Greeting ParseGreeting(std::string_view line);

// The four-letter query of a field ("POWR" for kPower).
const char* QueryWord(Field f);

// Sets `status`'s field `f` from `reply`: its value and state (kAnswered,
// or kBadReply when the value does not read as the field's; ERRn and plain
// text as their states). A kUnrelated or kAuthError reply changes nothing.
void ApplyReply(ProjectorStatus& status, Field f, const Reply& reply);

// Printable text of a NAME/INF1/INF2/INFO value: control bytes and DEL
// dropped, at most `max` bytes, never a UTF-8 sequence cut in two.
std::string CleanText(std::string_view value, std::size_t max = 128);

}  // namespace kestrel::pjlink
