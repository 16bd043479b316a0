// Reading PJLink replies, specified by what real and broken devices send:
// each row's bytes go through the line splitter and the reply parser as the
// client reads them after sending the row's query, and the field must come
// out as the row says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/pjlink/Md5.h"
#include "core/pjlink/PjlinkReply.h"

using namespace kestrel::pjlink;

namespace {

// One reply scenario: the field queried, the raw bytes that follow, and the state and Shown()
// value expected.
struct Row {
    const char* what;
    Field field;
    std::string bytes;  // as received after the query
    FieldState state;   // kNoAnswer: no reply to this query among the bytes
    std::string value;  // the field as Shown() writes it, when answered
};

// The field's value in a few characters.
std::string Shown(const ProjectorStatus& s, Field f) {
    // Power shows its enum's integer, mute two letters, errors their digits run together and lamps
    // hours/on pairs. Fields with no case here, such as kModel, show as empty.
    switch (f) {
        case Field::kPower:
            return std::to_string(static_cast<int>(s.power));
        case Field::kInput:
            return s.input;
        case Field::kMute:
            return std::string(s.videoMuted ? "V" : "-") + (s.audioMuted ? "A" : "-");
        case Field::kErrors: {
            std::string e;
            for (int v : s.errors) e += std::to_string(v);
            return e;
        }
        case Field::kLamps: {
            std::string l;
            // on is -1 when the projector gave no on/off field, which shows as 1234/-1.
            for (const Lamp& lamp : s.lamps)
                l += (l.empty() ? "" : " ") + std::to_string(lamp.hours) + "/" +
                     std::to_string(lamp.on);
            return l;
        }
        case Field::kName:
            return s.name;
        case Field::kMaker:
            return s.maker;
        case Field::kInfo:
            return s.info;
        case Field::kClass:
            return s.pjlinkClass;
        case Field::kInputs: {
            std::string l;
            for (const auto& i : s.inputs) l += (l.empty() ? "" : " ") + i;
            return l;
        }
        default:
            return {};
    }
}

// What the client makes of `bytes` after asking `f`: the first line that
// answers the query, or an over-long line (a bad reply).
FieldState Read(const std::string& bytes, Field f, ProjectorStatus& s) {
    // All bytes go in at once, so only complete lines come out; anything left without a line end
    // counts as no answer.
    LineSplitter lines;
    lines.Feed(bytes.data(), bytes.size());
    std::string line;
    for (;;) {
        switch (lines.Take(line)) {
            case LineSplitter::Next::kNeedMore:
                return FieldState::kNoAnswer;
            case LineSplitter::Next::kTooLong:
                return FieldState::kBadReply;
            case LineSplitter::Next::kLine:
                break;
        }
        // Whatever the input, no line handed out may exceed kMaxLine.
        EXPECT_LE(line.size(), LineSplitter::kMaxLine);
        const Reply r = ParseReply(line, QueryWord(f));
        // Lines answering something else are skipped until the query's own reply arrives. The rows
        // skip an echo of the query, a late reply to an earlier query, noise and a bare prompt
        // this way.
        if (r.kind == ReplyKind::kUnrelated) continue;
        // A password refusal in place of a reply leaves the field not asked.
        if (r.kind == ReplyKind::kAuthError) return FieldState::kNotAsked;
        ApplyReply(s, f, r);
        return s.State(f);
    }
}

// 1 << 20 is 1048576 bytes, longer than LineSplitter::kMaxLine, as the megabyte rows expect.
const std::string kMegabyte(1 << 20, 'x');
// The length is given because the first byte is a NUL, which would otherwise end the string before
// it starts.
const std::string kNoise("\x00\xff\x1b[2J\x80\xfe\x01", 8);

const std::vector<Row>& Table() {
    using S = FieldState;
    // ERR2 means out of parameter, ERR3 unavailable and ERR4 failure, while ERR1 or a plain-text
    // error means undefined. Values of the wrong form or range are bad replies. Control bytes are
    // dropped from a name. A name of 127 a's followed by é keeps only the a's, so no character is
    // split.
    static const std::vector<Row> rows = {
        {"standby", Field::kPower, "%1POWR=0\r", S::kAnswered, "0"},
        {"CR LF", Field::kPower, "%1POWR=1\r\n", S::kAnswered, "1"},
        {"LF only", Field::kPower, "%1POWR=2\n", S::kAnswered, "2"},
        {"prompt after the reply", Field::kPower, "%1POWR=3\r>", S::kAnswered, "3"},
        {"prompt before the reply", Field::kPower, ">%1POWR=1\r", S::kAnswered, "1"},
        {"lower case", Field::kPower, "%1powr=0\r", S::kAnswered, "0"},
        {"blank after the value", Field::kPower, "%1POWR=1 \r", S::kAnswered, "1"},
        {"late reply to another query first", Field::kPower, "%1INPT=31\r%1POWR=1\r", S::kAnswered,
         "1"},
        {"echo of the query first", Field::kPower, "%1POWR ?\r%1POWR=0\r", S::kAnswered, "0"},
        {"binary noise first", Field::kPower, kNoise + "\r" + kNoise + "\n%1POWR=0\r", S::kAnswered,
         "0"},
        {"warming up: unavailable", Field::kPower, "%1POWR=ERR3\r", S::kUnavailable, ""},
        {"projector failure", Field::kPower, "%1POWR=ERR4\r", S::kFailure, ""},
        {"power out of range", Field::kPower, "%1POWR=4\r", S::kBadReply, ""},
        {"power empty", Field::kPower, "%1POWR=\r", S::kBadReply, ""},
        {"plain-text error", Field::kPower, "Invalid Command\r", S::kUndefined, ""},
        {"bare ERR1 with prompt", Field::kPower, "ERR1\r\n>", S::kUndefined, ""},
        {"no line end yet", Field::kPower, "%1POWR=1", S::kNoAnswer, ""},
        {"only a prompt", Field::kPower, ">\r", S::kNoAnswer, ""},
        {"a megabyte line", Field::kInfo, "%1INFO=" + kMegabyte + "\r%1INFO=x\r", S::kBadReply, ""},
        {"a megabyte without a line end", Field::kInfo, kMegabyte, S::kBadReply, ""},
        {"input", Field::kInput, "%1INPT=31\r", S::kAnswered, "31"},
        {"input of a class 2 device", Field::kInput, "%1INPT=1Z\r", S::kAnswered, "1Z"},
        {"input out of parameter", Field::kInput, "%1INPT=ERR2\r", S::kOutOfParameter, ""},
        {"input one digit", Field::kInput, "%1INPT=3\r", S::kBadReply, ""},
        {"nothing muted", Field::kMute, "%1AVMT=30\r", S::kAnswered, "--"},
        {"video muted", Field::kMute, "%1AVMT=11\r", S::kAnswered, "V-"},
        {"audio muted", Field::kMute, "%1AVMT=21\r", S::kAnswered, "-A"},
        {"both muted", Field::kMute, "%1AVMT=31\r", S::kAnswered, "VA"},
        {"video mute off", Field::kMute, "%1AVMT=10\r", S::kAnswered, "--"},
        {"mute out of range", Field::kMute, "%1AVMT=41\r", S::kBadReply, ""},
        {"no errors", Field::kErrors, "%1ERST=000000\r", S::kAnswered, "000000"},
        {"lamp warning, temperature error", Field::kErrors, "%1ERST=012000\r", S::kAnswered,
         "012000"},
        {"errors too short", Field::kErrors, "%1ERST=0000\r", S::kBadReply, ""},
        {"error digit out of range", Field::kErrors, "%1ERST=000300\r", S::kBadReply, ""},
        {"one lamp", Field::kLamps, "%1LAMP=1234 1\r", S::kAnswered, "1234/1"},
        {"two lamps", Field::kLamps, "%1LAMP=1234 1 567 0\r", S::kAnswered, "1234/1 567/0"},
        {"lamp without on/off", Field::kLamps, "%1LAMP=1234\r", S::kAnswered, "1234/-1"},
        {"no lamp", Field::kLamps, "%1LAMP=ERR1\r", S::kUndefined, ""},
        {"lamp hours not a number", Field::kLamps, "%1LAMP=12a 1\r", S::kBadReply, ""},
        {"nine lamps", Field::kLamps, "%1LAMP=1 1 2 1 3 1 4 1 5 1 6 1 7 1 8 1 9 1\r", S::kBadReply,
         ""},
        {"name", Field::kName, "%1NAME=Hall A\r", S::kAnswered, "Hall A"},
        {"empty name", Field::kName, "%1NAME=\r", S::kAnswered, ""},
        {"control bytes in a name", Field::kName, "%1NAME=Ha\x01ll\x7f\r", S::kAnswered, "Hall"},
        {"long name cut at a character", Field::kName,
         "%1NAME=" + std::string(127, 'a') + "\xc3\xa9zz\r", S::kAnswered, std::string(127, 'a')},
        {"maker, CR LF and prompt", Field::kMaker, "%1INF1=Lumen\r\n>", S::kAnswered, "Lumen"},
        {"claims class 2", Field::kClass, "%1CLSS=2\r", S::kAnswered, "2"},
        {"class of two characters", Field::kClass, "%1CLSS=12\r", S::kBadReply, ""},
        {"inputs", Field::kInputs, "%1INST=11 12 31\r", S::kAnswered, "11 12 31"},
        {"no inputs", Field::kInputs, "%1INST=\r", S::kAnswered, ""},
        {"an input of three characters", Field::kInputs, "%1INST=11 123\r", S::kBadReply, ""},
    };
    return rows;
}

// The value is compared only for answered rows; for the others the state alone is the expectation.
TEST(PjlinkReply, TableOfRealAndQuirkyReplies) {
    for (const Row& row : Table()) {
        SCOPED_TRACE(row.what);
        // A fresh status per row, so no value from an earlier row carries over.
        ProjectorStatus s;
        EXPECT_EQ(Read(row.bytes, row.field, s), row.state);
        if (row.state == FieldState::kAnswered) {
            EXPECT_EQ(Shown(s, row.field), row.value);
        }
    }
}

TEST(PjlinkReply, RefusedPasswordInPlaceOfAReply) {
    // The refusal line PJLINK ERRA is recognised where a reply was expected, whatever query was
    // sent.
    EXPECT_EQ(ParseReply("PJLINK ERRA", "POWR").kind, ReplyKind::kAuthError);
}

TEST(PjlinkReply, LinesAreBoundedWhateverArrives) {
    // A megabyte fed in small pieces, as recv gives it: one over-long line
    // and nothing held beyond the limit, then the next line reads normally.
    LineSplitter lines;
    // 4096 pieces of 256 bytes make exactly the 1048576 bytes of kMegabyte, none of them a line
    // end.
    for (int i = 0; i < 4096; ++i) lines.Feed(kMegabyte.data(), 256);
    // 10 bytes: the CR ending the long line, the 8-character POWR reply and its CR.
    lines.Feed("\r%1POWR=1\r", 10);
    std::string line;
    // The whole megabyte yields a single kTooLong, not one per piece, and the next line comes out
    // intact.
    EXPECT_EQ(lines.Take(line), LineSplitter::Next::kTooLong);
    EXPECT_EQ(lines.Take(line), LineSplitter::Next::kLine);
    EXPECT_EQ(line, "%1POWR=1");
    EXPECT_EQ(lines.Take(line), LineSplitter::Next::kNeedMore);
}

// PJLINK 0 means open access, with or without a leading prompt. PJLINK 1 needs a random token,
// eight characters here, and a trailing blank is dropped. An empty or 40-character token, another
// class digit, a padded 01 or another protocol's banner is not PJLink.
TEST(PjlinkReply, Greetings) {
    struct G {
        std::string line;
        Greeting::Kind kind;
        std::string random;
    };
    using K = Greeting::Kind;
    const std::vector<G> table = {
        {"PJLINK 0", K::kOpen, ""},
        {">PJLINK 0", K::kOpen, ""},
        {"PJLINK 1 498e4a67", K::kAuth, "498e4a67"},
        {"PJLINK 1 498e4a67 ", K::kAuth, "498e4a67"},
        {"PJLINK ERRA", K::kAuthError, ""},
        {"PJLINK 1 ", K::kNotPjlink, ""},
        {"PJLINK 1 " + std::string(40, 'a'), K::kNotPjlink, ""},
        {"PJLINK 2", K::kNotPjlink, ""},
        {"PJLINK 01", K::kNotPjlink, ""},
        {"220 FTP server ready", K::kNotPjlink, ""},
    };
    for (const G& g : table) {
        SCOPED_TRACE(g.line);
        const Greeting got = ParseGreeting(g.line);
        EXPECT_EQ(got.kind, g.kind);
        // random is filled only for kAuth; every other kind leaves it empty.
        EXPECT_EQ(got.random, g.random);
    }
}

TEST(PjlinkReply, Md5Digests) {
    // RFC 1321's test suite, lengths around the padding boundaries, and the
    // digest of PJLink's own example.
    EXPECT_EQ(kestrel::Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(kestrel::Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(kestrel::Md5Hex("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
    EXPECT_EQ(kestrel::Md5Hex("12345678901234567890123456789012345678901234567890123456789012"
                              "345678901234567890"),
              "57edf4a22be3c955ac49da2e2107b67a");
    // 55 bytes is the longest message that fits one 64-byte block with the padding byte and the
    // 8-byte length (55 + 1 + 8 = 64). 56 bytes needs a second block, and 64 bytes fill a whole
    // block before the padding block.
    EXPECT_EQ(kestrel::Md5Hex(std::string(55, 'a')), "ef1772b6dff9a122358552954ad0df65");
    EXPECT_EQ(kestrel::Md5Hex(std::string(56, 'a')), "3b0c8ac703f828b04c6c197006d17218");
    EXPECT_EQ(kestrel::Md5Hex(std::string(64, 'a')), "014842d480b571495a4a0363793f7367");
    // The digest input is the greeting's random token followed directly by the password, with no
    // separator.
    EXPECT_EQ(kestrel::Md5Hex("498e4a67JBMIAProjectorLink"), "5d8409bc1c3fa39749434aa3a5c38682");
}

}  // namespace
