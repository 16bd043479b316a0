// The PJLink client against a stand-in projector that misbehaves as real
// devices do: every quirk and failure, each with and without a password.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/pjlink/PjlinkClient.h"
#include "tests/support/FtpTestServer.h"
#include "tests/support/PjlinkPeer.h"

using namespace kestrel::pjlink;
using kestrel::AbortFlag;
using kestrel::test::PjlinkPeer;
using kestrel::test::TempDir;
using S = FieldState;

namespace {

// States() writes its columns in this order, and a round asks in it. A stall at INPT leaves column
// 2 without an answer and every later column not asked.
constexpr Field kAll[] = {Field::kPower, Field::kInput, Field::kMute,  Field::kErrors,
                          Field::kLamps, Field::kName,  Field::kMaker, Field::kModel,
                          Field::kInfo,  Field::kClass, Field::kInputs};

// The states of all fields, one letter each in kAll's order: A answered,
// N no answer, - not asked, U undefined, P out of parameter, X unavailable,
// F failure, B bad reply.
std::string States(const ProjectorStatus& s) {
    // Indexed by the FieldState's integer value, so the letters must stay in the enum's order: not
    // asked gives '-', answered gives 'A', and so on along the string.
    static const char kLetters[] = "-ANUPXFB";
    std::string out;
    for (Field f : kAll) out += kLetters[static_cast<int>(s.State(f))];
    return out;
}

// One scenario: `peer` adjusts the peer's options, then the round's reachability and States()
// string are checked. `check`, which may be null, tests the rest.
struct Case {
    const char* what;
    std::function<void(PjlinkPeer::Options&)> peer;
    int replyTimeoutMs;
    bool reachable;
    std::string states;  // as States() writes them
    std::function<void(const ProjectorStatus&, const PjlinkPeer&)> check;
};

// The values the peer answers with when nothing is changed, shared by every case whose quirk must
// leave the result intact.
void Clean(const ProjectorStatus& s, const PjlinkPeer&) {
    EXPECT_EQ(s.power, Power::kOn);
    EXPECT_EQ(s.input, "31");
    EXPECT_FALSE(s.videoMuted || s.audioMuted);
    ASSERT_EQ(s.lamps.size(), 1u);
    EXPECT_EQ(s.lamps[0].hours, 1234);
    EXPECT_EQ(s.lamps[0].on, 1);
    EXPECT_EQ(s.name, "Hall A");
    EXPECT_EQ(s.maker, "Lumen");
    EXPECT_EQ(s.model, "LX-100");
    EXPECT_EQ(s.inputs, (std::vector<std::string>{"11", "21", "31", "32"}));
}

const std::vector<Case>& Cases() {
    using Flow = PjlinkPeer::Flow;
    using O = PjlinkPeer::Options;
    // Built once, on first use, and shared by both password runs.
    static const std::vector<Case> cases = {
        {"clean", [](O&) {}, 5000, true, "AAAAAAAAAAA",
         [](const ProjectorStatus& s, const PjlinkPeer& p) {
             Clean(s, p);
             // One round: every query once, on one connection.
             EXPECT_EQ(p.Connections(), 1);
             // 11 commands: one query per entry of kAll, none asked twice.
             EXPECT_EQ(p.Commands().size(), 11u);
         }},
        {"CR LF line ends", [](O& o) { o.lineEnd = "\r\n"; }, 5000, true, "AAAAAAAAAAA", Clean},
        {"LF line ends", [](O& o) { o.lineEnd = "\n"; }, 5000, true, "AAAAAAAAAAA", Clean},
        {"a prompt after every reply", [](O& o) { o.prompt = ">"; }, 5000, true, "AAAAAAAAAAA",
         Clean},
        {"binary noise before every reply", [](O& o) { o.flow = Flow::kNoise; }, 5000, true,
         "AAAAAAAAAAA", Clean},
        {"plain-text errors for what it lacks",
         [](O& o) {
             // The peer answers INFO and INST with plain text instead of a reply. Columns 9 (info)
             // and 11 (inputs) therefore read U, and the rest stay answered.
             o.plainTextErrors = {"INFO", "INST"};
         },
         5000, true, "AAAAAAAAUAU",
         [](const ProjectorStatus& s, const PjlinkPeer&) { EXPECT_EQ(s.name, "Hall A"); }},
        {"no lamp (ERR1)", [](O& o) { o.lacking = {"LAMP"}; }, 5000, true, "AAAAUAAAAAA",
         [](const ProjectorStatus& s, const PjlinkPeer&) { EXPECT_TRUE(s.lamps.empty()); }},
        {"LAMP without its on/off field", [](O& o) { o.values["LAMP"] = "1234"; }, 5000, true,
         "AAAAAAAAAAA",
         [](const ProjectorStatus& s, const PjlinkPeer&) {
             // The lamp hours still parse, and the missing on/off field is stored as -1.
             ASSERT_EQ(s.lamps.size(), 1u);
             EXPECT_EQ(s.lamps[0].hours, 1234);
             EXPECT_EQ(s.lamps[0].on, -1);
         }},
        {"claims class 2, speaks class 1", [](O& o) { o.values["CLSS"] = "2"; }, 5000, true,
         "AAAAAAAAAAA",
         [](const ProjectorStatus& s, const PjlinkPeer& p) {
             EXPECT_EQ(s.pjlinkClass, "2");
             // A claim of class 2 does not change what is sent: every command still begins with
             // %1.
             for (const auto& c : p.Commands()) EXPECT_EQ(c.compare(0, 2, "%1"), 0) << c;
         }},
        {"a reply of a megabyte",
         [](O& o) {
             // A megabyte reply to INFO marks only that column B. CLSS, asked next, still reads 1,
             // so the round carries on past the over-long line.
             o.flow = Flow::kHugeReply;
             o.at = "INFO";
         },
         5000, true, "AAAAAAAABAA",
         [](const ProjectorStatus& s, const PjlinkPeer&) {
             EXPECT_TRUE(s.info.empty());
             EXPECT_EQ(s.pjlinkClass, "1");
         }},
        {"a reply that drips one byte a second",
         [](O& o) {
             // With a 1.5-second reply timeout, an INPT reply arriving at one byte a second never
             // completes. Power is kept, input shows N and nothing after it is asked. The
             // projector still counts as reachable, and errorText says why the round stopped.
             o.flow = Flow::kDrip;
             o.at = "INPT";
         },
         1500, true, "AN---------",
         [](const ProjectorStatus& s, const PjlinkPeer&) {
             EXPECT_EQ(s.power, Power::kOn);
             EXPECT_FALSE(s.errorText.empty());
         }},
        {"closed in the middle of a reply",
         [](O& o) {
             // The connection closes during AVMT's reply: power and input are kept, mute shows N,
             // and the rest is not asked.
             o.flow = Flow::kCloseMidReply;
             o.at = "AVMT";
         },
         5000, true, "AAN--------", nullptr},
        {"standby, answering only POWR", [](O& o) { o.flow = Flow::kStandbyOnlyPower; }, 500, true,
         "AN---------",
         [](const ProjectorStatus& s, const PjlinkPeer&) {
             // In standby only POWR is answered. The next query times out after 500 ms and the
             // round ends there, without being taken for an authentication error.
             EXPECT_EQ(s.power, Power::kStandby);
             EXPECT_FALSE(s.authError);
         }},
        {"warming up: ERR3 to all but POWR", [](O& o) { o.flow = Flow::kWarmUp; }, 5000, true,
         "AXXXXXXXXXX",
         [](const ProjectorStatus& s, const PjlinkPeer&) { EXPECT_EQ(s.power, Power::kWarmUp); }},
        {"a greeting that never comes", [](O& o) { o.flow = Flow::kNoGreeting; }, 500, false,
         "-----------",
         [](const ProjectorStatus& s, const PjlinkPeer& p) {
             // With no greeting the client sends no command at all. Every column reads -, the
             // projector is unreachable, and the failure is in errorText rather than authError.
             EXPECT_FALSE(s.authError);
             EXPECT_FALSE(s.errorText.empty());
             EXPECT_TRUE(p.Commands().empty());
         }},
    };
    return cases;
}

// Each call gets its own reply timeout and password; minGapMs keeps its default.
PjlinkOptions OptionsFor(const TempDir& state, int replyTimeoutMs, const std::string& password) {
    PjlinkOptions o;
    o.connectTimeoutMs = 3000;
    o.replyTimeoutMs = replyTimeoutMs;
    o.password = password;
    o.stateFolder = state.path().string();
    return o;
}

// Every case gets a new peer and a new state folder, so no stored result from an earlier case can
// be served.
void RunCases(const std::string& password) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        PjlinkPeer::Options po;
        c.peer(po);
        // Set after c.peer, so the run's password always overrides anything a case sets.
        po.password = password;
        PjlinkPeer peer(po);
        ASSERT_TRUE(peer.ok());
        TempDir state;
        const ProjectorStatus s =
            QueryStatus({peer.address()}, OptionsFor(state, c.replyTimeoutMs, password), nullptr);
        EXPECT_EQ(s.reachable, c.reachable) << s.errorText;
        EXPECT_FALSE(s.authError) << s.errorText;
        // A fresh state folder means the result never comes from the store.
        EXPECT_FALSE(s.fromStore);
        EXPECT_EQ(States(s), c.states) << s.errorText;
        if (c.check) c.check(s, peer);
        // A digest only where the projector asked for one, and then once.
        for (const auto& first : peer.FirstLines()) EXPECT_EQ(first.size(), 32u + 8u) << first;
        if (password.empty()) {
            // Without a password no command may carry a digest: each one starts with %1.
            for (const auto& cmd : peer.Commands()) EXPECT_EQ(cmd.compare(0, 2, "%1"), 0) << cmd;
        }
    }
}

TEST(PjlinkClient, QuirksAndFailuresWithoutPassword) {
    RunCases("");
}

TEST(PjlinkClient, QuirksAndFailuresWithPassword) {
    RunCases("JBMIAProjectorLink");
}

// Each row pairs the peer's password with the client's. A refused digest stops the round before
// any query, so 0 commands are seen; otherwise all 11 queries arrive.
TEST(PjlinkClient, Authentication) {
    struct A {
        const char* what;
        std::string projectorPassword, ourPassword;
        bool authError;
        std::size_t commandsSeen;
    };
    const std::vector<A> table = {
        {"wrong password", "secret", "guess", true, 0},
        {"a password asked for, none given", "secret", "", true, 0},
        {"a password given, none asked for", "", "secret", false, 11},
        {"right password", "secret", "secret", false, 11},
    };
    for (const A& a : table) {
        SCOPED_TRACE(a.what);
        PjlinkPeer::Options po;
        po.password = a.projectorPassword;
        PjlinkPeer peer(po);
        ASSERT_TRUE(peer.ok());
        TempDir state;
        const ProjectorStatus s =
            QueryStatus({peer.address()}, OptionsFor(state, 5000, a.ourPassword), nullptr);
        EXPECT_TRUE(s.reachable);
        EXPECT_EQ(s.authError, a.authError) << s.errorText;
        EXPECT_EQ(peer.Commands().size(), a.commandsSeen);
        EXPECT_EQ(s.Answered(Field::kPower), !a.authError);
        if (a.authError) {
            EXPECT_FALSE(s.errorText.empty());
        }
        if (a.projectorPassword.empty()) {
            // A peer that asks for no password never receives a digest, even when the client holds
            // one.
            EXPECT_TRUE(peer.FirstLines().empty());
        }
    }
}

// The peer starts in standby (POWR 0). Each command's exact line is checked, or, for a command
// that must not be sent, that no connection was made.
TEST(PjlinkClient, CommandsReachTheProjector) {
    TempDir state;
    PjlinkPeer::Options po;
    po.password = "secret";
    po.values["POWR"] = "0";
    PjlinkPeer peer(po);
    ASSERT_TRUE(peer.ok());
    const PjlinkOptions o = OptionsFor(state, 5000, "secret");
    const PjlinkTarget target{peer.address()};

    EXPECT_EQ(QueryStatus(target, o, nullptr).power, Power::kStandby);
    struct C {
        PjlinkCommand command;
        std::string seen;  // "" when nothing may be sent
        bool done;
        FieldState refusal;
    };
    // The rows pin the Mute encoding: video only and on gives AVMT 11, both and off gives 30, and
    // neither sends nothing. An input carrying a line end and a second command is refused before
    // any connection.
    const std::vector<C> table = {
        {PjlinkCommand::PowerOn(), "%1POWR 1", true, S::kNotAsked},
        {PjlinkCommand::Mute(true, false, true), "%1AVMT 11", true, S::kNotAsked},
        {PjlinkCommand::Mute(true, true, false), "%1AVMT 30", true, S::kNotAsked},
        {PjlinkCommand::Input("32"), "%1INPT 32", true, S::kNotAsked},
        {PjlinkCommand::Input("99"), "%1INPT 99", false, S::kOutOfParameter},
        {PjlinkCommand::Input("3 \r%1POWR 0"), "", false, S::kNotAsked},
        {PjlinkCommand::Mute(false, false, true), "", false, S::kNotAsked},
    };
    for (const C& c : table) {
        SCOPED_TRACE(c.seen);
        // The connection count before the command shows whether it was sent at all.
        const int before = peer.Connections();
        const CommandResult r = SendCommand(target, c.command, o, nullptr);
        EXPECT_EQ(r.done, c.done) << r.errorText;
        EXPECT_EQ(r.refusal, c.refusal);
        if (c.seen.empty()) {
            EXPECT_EQ(peer.Connections(), before);
        } else {
            EXPECT_TRUE(r.reachable);
            // WaitForCommand allows up to 5 seconds for the peer to see the exact line.
            EXPECT_TRUE(peer.WaitForCommand(c.seen, 5000));
        }
    }
    // After a command the next round goes at once, and sees what it did.
    const ProjectorStatus s = QueryStatus(target, o, nullptr);
    EXPECT_FALSE(s.fromStore);
    // The commands left power on and input 32, and the last mute, AVMT 30, left video unmuted.
    EXPECT_EQ(s.power, Power::kOn);
    EXPECT_EQ(s.input, "32");
    EXPECT_FALSE(s.videoMuted);
}

TEST(PjlinkClient, CancelEndsAWaitAndIsNotKept) {
    TempDir state;
    PjlinkPeer::Options po;
    po.flow = PjlinkPeer::Flow::kNoGreeting;
    PjlinkPeer peer(po);
    ASSERT_TRUE(peer.ok());
    // With a 600-second reply timeout, only the abort flag can end the wait for a greeting that
    // never comes.
    const PjlinkOptions o = OptionsFor(state, 600000, "");
    AbortFlag abort;
    std::thread canceller([&] {
        // The flag is set only once the peer has seen the connection, so the cancel lands inside
        // the wait, not before connecting.
        if (peer.WaitForConnections(1, 60000)) abort = true;
    });
    const ProjectorStatus s = QueryStatus({peer.address()}, o, &abort);
    canceller.join();
    EXPECT_TRUE(s.cancelled);
    EXPECT_FALSE(s.reachable);
    // Nothing was learnt, so nothing is served to the next asker: it
    // connects again (and this time waits out a short reply timeout).
    const ProjectorStatus next = QueryStatus({peer.address()}, OptionsFor(state, 200, ""), nullptr);
    EXPECT_FALSE(next.fromStore);
    EXPECT_FALSE(next.cancelled);
    EXPECT_EQ(peer.Connections(), 2);
}

TEST(PjlinkClient, NamesGoThroughTheResolver) {
    PjlinkPeer peer({});
    ASSERT_TRUE(peer.ok());
    TempDir state;
    PjlinkOptions o = OptionsFor(state, 5000, "");
    // Only hall-a.test resolves, to loopback; any other name gets no addresses.
    o.resolver = [](const std::string& host) {
        return host == "hall-a.test" ? std::vector<std::string>{"127.0.0.1"}
                                     : std::vector<std::string>{};
    };
    const std::string port = std::to_string(peer.port());
    const ProjectorStatus named = QueryStatus({"hall-a.test:" + port}, o, nullptr);
    EXPECT_TRUE(named.reachable) << named.errorText;
    EXPECT_EQ(named.name, "Hall A");
    const ProjectorStatus unknown = QueryStatus({"hall-b.test:" + port}, o, nullptr);
    EXPECT_FALSE(unknown.reachable);
    EXPECT_NE(unknown.errorText.find("resolve"), std::string::npos) << unknown.errorText;
    // Only the named round connected: the unknown name failed at resolving, before any connection
    // was made.
    EXPECT_EQ(peer.Connections(), 1);
}

}  // namespace
