/*
 * Turns raw projector bytes into replies and status fields. LineSplitter cuts the stream into
 * bounded lines and ParseGreeting reads the first of them. ParseReply sorts each later line into a
 * reply to the sent command, an error code, or something unrelated. ApplyReply then hands a value
 * to ReadValue, which checks it against the field's format before writing it into the
 * ProjectorStatus. Everything works on views of text the caller owns, and nothing keeps state
 * apart from the splitter's buffers.
 */
#include "core/pjlink/PjlinkReply.h"

#include <cctype>
#include <cstring>
#include <vector>

namespace kestrel::pjlink {

namespace {

bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsAlnum(char c) {
    return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Position of `word` in `text`, letters compared without case.
std::size_t FindNoCase(std::string_view text, std::string_view word) {
    // Plain search that tries each start in turn; an empty word matches at position 0.
    if (word.size() > text.size()) return std::string_view::npos;
    for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < word.size() && Upper(text[i + k]) == Upper(word[k])) ++k;
        if (k == word.size()) return i;
    }
    return std::string_view::npos;
}

// Without blanks, control bytes and prompt characters at either end.
std::string_view Trim(std::string_view s) {
    auto junk = [](char c) {
        // Strips bytes at or below 0x20 (space and controls), DEL, and the prompt characters '>'
        // and '#'. The cast keeps bytes of 0x80 and up from counting as controls.
        return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '>' || c == '#';
    };
    while (!s.empty() && junk(s.front())) s.remove_prefix(1);
    while (!s.empty() && junk(s.back())) s.remove_suffix(1);
    return s;
}

// ERR1..ERR4 as a reply kind; kValue when `value` is none of them.
ReplyKind ErrorKind(std::string_view value) {
    // Letters are compared without case and the digit must be 1 to 4, so "err3" gives kUnavailable
    // while "ERR5" or "ERROR" stay plain values.
    if (value.size() != 4 || Upper(value[0]) != 'E' || Upper(value[1]) != 'R' ||
        Upper(value[2]) != 'R')
        return ReplyKind::kValue;
    switch (value[3]) {
        case '1':
            return ReplyKind::kUndefined;
        case '2':
            return ReplyKind::kOutOfParameter;
        case '3':
            return ReplyKind::kUnavailable;
        case '4':
            return ReplyKind::kFailure;
        default:
            return ReplyKind::kValue;
    }
}

// A device's own words for a command it lacks ("Invalid Command",
// "ERROR: unknown"): printable text with some letters and no '%'.
bool IsPlainTextError(std::string_view line) {
    // "Invalid Command" passes; "OK" has too few letters, and a line with '%' or the word PJLINK
    // is left to the other checks.
    int letters = 0;
    for (char c : line) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7e || c == '%') return false;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) ++letters;
    }
    return letters >= 3 && FindNoCase(line, "PJLINK") == std::string_view::npos;
}

// Splits on spaces only; runs of spaces yield no empty words, so "  A  B " gives two words.
std::vector<std::string_view> Words(std::string_view s) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ') ++i;
        std::size_t start = i;
        while (i < s.size() && s[i] != ' ') ++i;
        if (i > start) words.push_back(s.substr(start, i - start));
    }
    return words;
}

// At most nine digits, so Number below stays within int: 999999999 fits, where ten digits might
// not.
bool AllDigits(std::string_view s, std::size_t maxLen) {
    if (s.empty() || s.size() > maxLen) return false;
    for (char c : s)
        if (!IsDigit(c)) return false;
    return true;
}

bool IsInputCode(std::string_view s) {
    return s.size() == 2 && IsAlnum(s[0]) && IsAlnum(s[1]);
}

int Number(std::string_view digits) {
    int n = 0;
    for (char c : digits) n = n * 10 + (c - '0');
    return n;
}

// LAMP: "hours on" pairs, or hours alone on devices that leave out the
// on/off field. At most eight lamps.
bool ReadLamps(std::string_view value, std::vector<Lamp>& lamps) {
    const auto words = Words(value);
    if (words.empty() || words.size() > 16) return false;
    for (auto w : words)
        if (!AllDigits(w, 9)) return false;
    // Read as pairs only when the count is even and every second word is 0 or 1. "1200 1 300 0"
    // gives one lamp of 1200 hours, on, and one of 300 hours, off. "1200 300" falls to hours
    // alone: two lamps with on set to -1. "1200 1" is read as one lamp, on.
    bool pairs = words.size() % 2 == 0;
    for (std::size_t i = 1; pairs && i < words.size(); i += 2)
        pairs = words[i] == "0" || words[i] == "1";
    lamps.clear();
    if (pairs) {
        for (std::size_t i = 0; i < words.size(); i += 2)
            lamps.push_back({Number(words[i]), words[i + 1] == "1" ? 1 : 0});
    } else {
        // Sixteen words make at most eight pairs; unpaired, more than eight words would mean more
        // than eight lamps.
        if (words.size() > 8) return false;
        for (auto w : words) lamps.push_back({Number(w), -1});
    }
    return true;
}

bool ReadValue(ProjectorStatus& s, Field f, std::string_view v) {
    switch (f) {
        case Field::kPower:
            // A single digit 0 to 3, cast straight to Power, so Power's values must match those
            // digits.
            if (v.size() != 1 || v[0] < '0' || v[0] > '3') return false;
            s.power = static_cast<Power>(v[0] - '0');
            return true;
        case Field::kInput:
            if (!IsInputCode(v)) return false;
            s.input = std::string(v);
            return true;
        case Field::kMute:
            // The first digit picks video (1), audio (2) or both (3), and the second says on or
            // off: "31" mutes both, "21" only audio, "30" neither.
            if (v.size() != 2 || v[0] < '1' || v[0] > '3' || (v[1] != '0' && v[1] != '1'))
                return false;
            s.videoMuted = v[1] == '1' && (v[0] == '1' || v[0] == '3');
            s.audioMuted = v[1] == '1' && (v[0] == '2' || v[0] == '3');
            return true;
        case Field::kErrors:
            // Six digits, each 0 to 2, copied in order into errors.
            if (v.size() != 6) return false;
            for (char c : v)
                if (c < '0' || c > '2') return false;
            for (int i = 0; i < 6; ++i) s.errors[i] = v[i] - '0';
            return true;
        case Field::kLamps:
            return ReadLamps(v, s.lamps);
        case Field::kName:
            s.name = CleanText(v);
            return true;
        case Field::kMaker:
            s.maker = CleanText(v);
            return true;
        case Field::kModel:
            s.model = CleanText(v);
            return true;
        case Field::kInfo:
            s.info = CleanText(v);
            return true;
        case Field::kClass:
            if (v.size() != 1 || !IsAlnum(v[0])) return false;
            s.pjlinkClass = std::string(v);
            return true;
        case Field::kInputs: {
            // Built aside and moved in only when every word is a two-character code, so a bad word
            // leaves the old list; an empty value gives an empty list.
            std::vector<std::string> inputs;
            for (auto w : Words(v)) {
                if (!IsInputCode(w)) return false;
                inputs.emplace_back(w);
            }
            s.inputs = std::move(inputs);
            return true;
        }
        // kCount is no field and falls out to false.
        case Field::kCount:
            break;
    }
    return false;
}

}  // namespace

void LineSplitter::Feed(const char* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const char c = data[i];
        // A CR LF pair gives one line, because the LF ends an empty line and empty lines are not
        // queued. Ending a line also ends discarding, so the next line is read afresh.
        if (IsLineEnd(c)) {
            if (!m_discarding && !m_current.empty()) m_ready.push_back({false, m_current});
            m_current.clear();
            m_discarding = false;
        } else if (!m_discarding) {
            m_current.push_back(c);
            // At byte 513 of a line, one kTooLong entry is queued and the buffer's storage is
            // given back. The rest of that line, however long, is dropped until its end.
            if (m_current.size() > kMaxLine) {
                m_ready.push_back({true, {}});
                std::string().swap(m_current);
                m_discarding = true;
            }
        }
    }
}

LineSplitter::Next LineSplitter::Take(std::string& line) {
    if (m_ready.empty()) return Next::kNeedMore;
    // Entries come out in the order their lines ended, each over-long marker in its place among
    // them.
    Entry e = std::move(m_ready.front());
    m_ready.pop_front();
    line = std::move(e.line);
    return e.tooLong ? Next::kTooLong : Next::kLine;
}

Reply ParseReply(std::string_view line, std::string_view command) {
    // An authentication error anywhere in the line wins over everything else.
    if (FindNoCase(line, "PJLINK ERRA") != std::string_view::npos)
        return {ReplyKind::kAuthError, {}};
    const std::string head = "%1" + std::string(command) + "=";
    // The head may stand anywhere in the line, so a prompt before it (">%1POWR=1") still matches.
    const std::size_t at = FindNoCase(line, head);
    if (at != std::string_view::npos) {
        std::string_view value = line.substr(at + head.size());
        // What follows the value on the same line is not part of it.
        while (!value.empty() && (static_cast<unsigned char>(value.back()) < 0x20 ||
                                  value.back() == ' ' || value.back() == '>'))
            value.remove_suffix(1);
        // A value of ERRn becomes that error with no value; anything else is kept as the value,
        // "OK" included.
        const ReplyKind kind = ErrorKind(value);
        return {kind, kind == ReplyKind::kValue ? std::string(value) : std::string()};
    }
    // Without a head, only a bare error code or a line of plain text counts as this command's
    // answer. Another command's reply, such as "%1INPT=31", holds '%' and falls to the default,
    // kUnrelated.
    const std::string_view bare = Trim(line);
    const ReplyKind bareError = ErrorKind(bare);
    if (bareError != ReplyKind::kValue) return {bareError, {}};
    if (IsPlainTextError(bare)) return {ReplyKind::kUndefined, {}};
    return {};
}

Greeting ParseGreeting(std::string_view line) {
    Greeting g;
    // The seven characters of "PJLINK " are skipped below.
    const std::size_t at = FindNoCase(line, "PJLINK ");
    if (at == std::string_view::npos) return g;
    std::string_view rest = line.substr(at + 7);
    auto ends = [&](std::size_t n) { return rest.size() == n || rest[n] == ' '; };
    // "0" must be followed by the end or a space, so "PJLINK 01" is not an open greeting.
    if (!rest.empty() && rest[0] == '0' && ends(1)) {
        g.kind = Greeting::Kind::kOpen;
    } else if (rest.size() >= 4 && FindNoCase(rest.substr(0, 4), "ERRA") == 0 && ends(4)) {
        g.kind = Greeting::Kind::kAuthError;
    } else if (rest.size() > 2 && rest[0] == '1' && rest[1] == ' ') {
        std::string_view random = rest.substr(2);
        std::size_t n = 0;
        // The random part is the run of printable, non-blank bytes after "1 ", and it must be 1 to
        // 32 bytes long. What follows a space after it is ignored. An empty or longer run leaves
        // kNotPjlink.
        while (n < random.size() && static_cast<unsigned char>(random[n]) > 0x20 &&
               static_cast<unsigned char>(random[n]) < 0x7f)
            ++n;
        if (n == 0 || n > 32) return g;
        g.kind = Greeting::Kind::kAuth;
        g.random = std::string(random.substr(0, n));
    }
    return g;
}

const char* QueryWord(Field f) {
    static const char* const kWords[] = {"POWR", "INPT", "AVMT", "ERST", "LAMP", "NAME",
                                         "INF1", "INF2", "INFO", "CLSS", "INST"};
    // The table is indexed by the Field value, so its order must follow Field's; a value outside
    // it gives an empty word.
    const int i = static_cast<int>(f);
    return i >= 0 && i < static_cast<int>(Field::kCount) ? kWords[i] : "";
}

void ApplyReply(ProjectorStatus& status, Field f, const Reply& reply) {
    FieldState& state = status.fields[static_cast<int>(f)];
    switch (reply.kind) {
        case ReplyKind::kValue:
            // Only a value that ReadValue accepts marks the field answered; any other value gives
            // kBadReply.
            state =
                ReadValue(status, f, reply.value) ? FieldState::kAnswered : FieldState::kBadReply;
            break;
        case ReplyKind::kUndefined:
            state = FieldState::kUndefined;
            break;
        case ReplyKind::kOutOfParameter:
            state = FieldState::kOutOfParameter;
            break;
        case ReplyKind::kUnavailable:
            state = FieldState::kUnavailable;
            break;
        case ReplyKind::kFailure:
            state = FieldState::kFailure;
            break;
        // These say nothing about the field, so its state stays as it was.
        case ReplyKind::kAuthError:
        case ReplyKind::kUnrelated:
            break;
    }
}

std::string CleanText(std::string_view value, std::size_t max) {
    std::string out;
    for (char c : value) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes 0x80 and up are kept, so UTF-8 text passes; only controls and DEL are dropped.
        if (u >= 0x20 && u != 0x7f) out.push_back(c);
    }
    if (out.size() <= max) return out;
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) --end;
    out.resize(end);
    return out;
}

}  // namespace kestrel::pjlink
