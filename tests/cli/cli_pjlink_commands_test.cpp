// kestrel-cli power, mute and input: what the projector is sent (its command
// log), the projector's refusals as failures with its reason, and switching
// several projectors off, which nobody can confirm without a terminal.
#include "PjlinkWorld.h"

using namespace kestrel::test;

namespace {

using Flow = PjlinkPeer::Flow;

// Builds peer options; with no arguments the flow is clean and the password empty.
PjlinkPeer::Options Peer(Flow flow = Flow::kClean, const std::string& password = "") {
    PjlinkPeer::Options o;
    o.flow = flow;
    o.password = password;
    return o;
}

// The commands other than queries a peer got.
std::vector<std::string> Sets(const PjlinkPeer& peer) {
    // Query commands carry " ?" as their parameter, so this filter keeps only the commands that
    // set something.
    std::vector<std::string> out;
    for (const std::string& c : peer.Commands())
        if (c.find(" ?") == std::string::npos) out.push_back(c);
    return out;
}

// The rows run in order against one password-protected peer. Each run must add exactly one set
// command, and seen carries the count from row to row. "mute on" with no target sends the same
// code as "mute on both" does in the next test.
TEST(PjlinkCommandsTest, EachCommandReachesTheProjector) {
    const struct {
        std::vector<std::string> args;
        std::string sent;
        int exit;
        std::string error;  // part of the line on standard error
    } cases[] = {
        {{"power", "off", "Hall"}, "%1POWR 0", 0, ""},
        {{"power", "on", "Hall"}, "%1POWR 1", 0, ""},
        {{"mute", "on", "Hall"}, "%1AVMT 31", 0, ""},
        {{"mute", "on", "video", "Hall"}, "%1AVMT 11", 0, ""},
        {{"mute", "off", "audio", "Hall"}, "%1AVMT 20", 0, ""},
        {{"mute", "off", "both", "Hall"}, "%1AVMT 30", 0, ""},
        {{"input", "32", "Hall"}, "%1INPT 32", 0, ""},
        // An input the projector lacks: refused with its reason.
        {{"input", "55", "Hall"},
         "%1INPT 55",
         1,
         "Hall: the projector refused the parameter (ERR2)"},
    };
    PjlinkPeer peer(Peer(Flow::kClean, "pw"));
    ASSERT_TRUE(peer.ok());
    PjlinkWorld world;
    world.Add("Hall", peer.address(), "pw");
    std::size_t seen = 0;
    for (const auto& c : cases) {
        const CliRun r = world.RunAs(c.args);
        EXPECT_EQ(r.exit, c.exit) << c.sent << "\n" << Describe(r);
        const std::vector<std::string> sets = Sets(peer);
        // A refused input still counts as one command sent.
        ASSERT_EQ(sets.size(), seen + 1) << c.sent;
        EXPECT_EQ(sets.back(), c.sent);
        seen = sets.size();
        if (c.error.empty()) {
            EXPECT_EQ(r.err, "") << c.sent;
            const std::vector<std::string> lines = Lines(r.out);
            // A success prints a header and a single row with the projector and "done".
            ASSERT_EQ(lines.size(), 2u) << Describe(r);
            EXPECT_EQ(Cells(lines[1]), (std::vector<std::string>{"Hall", "done"}));
        } else {
            EXPECT_TRUE(Contains(r.err, "kestrel-cli: " + c.error)) << Describe(r);
        }
    }
    // No authentication failures means the password given to the world matched the peer's.
    EXPECT_EQ(peer.AuthFailures(), 0);
}

// A projector warming up refuses (ERR3): a failure with the projector's
// reason, in the table, the JSON and the exit code; the other is done.
TEST(PjlinkCommandsTest, RefusalIsAFailure) {
    // The warm-up flow makes Busy refuse with ERR3 while Fine carries out the command. Both still
    // receive it, and one refusal makes the run exit 1.
    PjlinkPeer busy(Peer(Flow::kWarmUp)), fine(Peer());
    ASSERT_TRUE(busy.ok() && fine.ok());
    PjlinkWorld world;
    world.Add("Busy", busy.address());
    world.Add("Fine", fine.address());
    const CliRun r = world.RunAs({"--json", "mute", "on", "--to", "Busy,Fine"});
    EXPECT_EQ(r.exit, 1) << Describe(r);
    EXPECT_TRUE(Contains(r.err, "kestrel-cli: Busy: the projector cannot do it now (ERR3"))
        << Describe(r);
    EXPECT_TRUE(busy.WaitForCommand("%1AVMT 31", 0));
    EXPECT_TRUE(fine.WaitForCommand("%1AVMT 31", 0));
    EXPECT_TRUE(Contains(r.out, R"({"event":"command","projector":"Busy","address":")" +
                                    busy.address() +
                                    R"(","command":"mute on both","done":false,"reachable":true,)"
                                    R"("authError":false,"refusal":"unavailable","exit":1,)"))
        << Describe(r);
    EXPECT_TRUE(Contains(r.out, R"("projector":"Fine","address":")" + fine.address() +
                                    R"(","command":"mute on both","done":true,)"))
        << Describe(r);
    // The summary is the last line: two projectors, one done, one failed, with the exit value as
    // its final member.
    EXPECT_EQ(Lines(r.out).back(),
              R"({"event":"summary","command":"mute","action":"mute on both","projectors":2,)"
              R"("done":1,"failed":1,"exit":1})");
}

// Without a terminal, powering off several projectors needs --yes. Without it the run exits 2
// before any connection is made.
TEST(PjlinkCommandsTest, PowerOffOfSeveralNeedsYesWithoutATerminal) {
    PjlinkPeer a(Peer()), b(Peer());
    ASSERT_TRUE(a.ok() && b.ok());
    PjlinkWorld world;
    world.Add("Hall A", a.address());
    world.Add("Hall B", b.address());

    const CliRun refused = world.RunAs({"power", "off", "--to", "Hall *"});
    EXPECT_EQ(refused.exit, 2) << Describe(refused);
    EXPECT_TRUE(Contains(refused.err, "--yes")) << Describe(refused);
    EXPECT_EQ(a.Connections() + b.Connections(), 0);

    const CliRun done = world.RunAs({"power", "off", "--yes", "--to", "Hall *"});
    EXPECT_EQ(done.exit, 0) << Describe(done);
    EXPECT_EQ(Sets(a), std::vector<std::string>{"%1POWR 0"});
    EXPECT_EQ(Sets(b), std::vector<std::string>{"%1POWR 0"});
    // One projector is switched off without being asked; so are several on.
    EXPECT_EQ(world.RunAs({"power", "off", "Hall A"}).exit, 0);
    EXPECT_EQ(world.RunAs({"power", "on", "--to", "Hall *"}).exit, 0);
    // Sets reads the peer's log across all runs, so it holds the two off commands and then the on
    // command.
    EXPECT_EQ(Sets(a), (std::vector<std::string>{"%1POWR 0", "%1POWR 0", "%1POWR 1"}));
}

// A dead port gives exit 3 and a message naming the address tried. Every argument list in the
// loop, whether an unknown state, a malformed input, a missing target or an unknown name, must
// exit 2.
TEST(PjlinkCommandsTest, UnreachableAndBadArguments) {
    DeadPort dead;
    PjlinkWorld world;
    world.Add("Gone", dead.address());
    const CliRun gone = world.RunAs({"input", "31", "Gone"});
    EXPECT_EQ(gone.exit, 3) << Describe(gone);
    EXPECT_TRUE(Contains(gone.err, "kestrel-cli: Gone: no PJLink answer at " + dead.address()))
        << Describe(gone);
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"power", "standby", "Gone"},
                                               {"input", "3/1", "Gone"},
                                               {"mute", "Gone"},
                                               {"power", "on"},
                                               {"status", "Nobody"},
                                               {"status", "--prometheus"}}) {
        const CliRun r = world.RunAs(args);
        EXPECT_EQ(r.exit, 2) << args[0] << " " << args[1] << "\n" << Describe(r);
    }
}

}  // namespace
