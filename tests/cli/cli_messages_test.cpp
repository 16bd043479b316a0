// kestrel-cli as a script reads it: every run under --json ends with one
// summary line, every stderr line starts with the program's name, option
// values and options a command does not take are named, the FTP mode can be
// chosen per run, and a projector whose command channel was not told of the
// session is said (or, where a site needs it told, is an error).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <future>

#include "CommandPeer.h"
#include "core/catalog/CatalogNumbers.h"
#include "tests/cli/CliTestSupport.h"

using namespace kestrel::test;
using kestrel::CommandPeer;
namespace fs = std::filesystem;
namespace cat = kestrel::catalog;

namespace {

// A port nobody listens on (a server that was there and is gone).
int ClosedPort() {
    // The server is destroyed on return, so the port it held was bound once and now has no
    // listener.
    PyFtpServer gone;
    return gone.port();
}

// What every --json run must look like: objects only, one summary, last,
// holding the exit status; every error and warning on stderr prefixed.
void ExpectWellFormed(const CliRun& r, const std::string& what) {
    // The trace attaches the case and the full run to every failure below it.
    SCOPED_TRACE(what + "\n" + Describe(r));
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_FALSE(lines.empty());
    int summaries = 0;
    for (const std::string& line : lines) {
        EXPECT_TRUE(line.front() == '{' && line.back() == '}') << line;
        // No event may carry a null path.
        EXPECT_FALSE(Contains(line, R"("path":null)")) << line;
        summaries += Contains(line, R"({"event":"summary",)") ? 1 : 0;
    }
    EXPECT_EQ(summaries, 1);
    EXPECT_TRUE(Contains(lines.back(), R"({"event":"summary",)")) << lines.back();
    // The exit member must be the last one, closing the object right after its value.
    EXPECT_TRUE(Contains(lines.back(), R"("exit":)" + std::to_string(r.exit) + "}"))
        << lines.back();
    for (const std::string& line : Lines(r.err))
        EXPECT_EQ(line.rfind("kestrel-cli: ", 0), 0u) << line;
}

class CliMessages : public ::testing::Test {
protected:
    // Hall A is the live server with a working command peer. Hall C points at a closed FTP port
    // with command port 0, so anything sent to it is unreachable.
    void SetUp() override {
        ASSERT_TRUE(server.ok());
        CommandPeer::Options o;
        o.connectionTimeoutMs = 3000;
        peer = std::make_unique<CommandPeer>(o);
        ASSERT_TRUE(peer->Start());
        world.AddUser();
        world.Register({Projector("Hall A", server.address(), peer->Port()),
                        Projector("Hall C", "127.0.0.1:" + std::to_string(ClosedPort()), 0)});
        fs::create_directories(server.root() / "DCIM");
        WriteFile(server.root() / "DCIM" / "a.jpg", "12345");
        fs::create_directories(world.work() / "pics");
        WriteFile(world.work() / "pics" / "b.jpg", "bb");
    }

    PyFtpServer server;
    std::unique_ptr<CommandPeer> peer;
    CliWorld world;
};

// Each row pairs a run with its expected exit, and each run must also be well formed. The rows
// pair 0 with success, 2 with a bad option value or unknown command, 3 with an unreachable
// projector, 4 with missing paths, 6 with a failed password or no account, and 1 with a fleet
// where one projector fails.
TEST_F(CliMessages, EveryJsonRunEndsWithOneSummaryHoldingItsExit) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string input;  // after --json; the account's password comes first unless given
        int exit;
    };
    const std::string pw = std::string(kAccountPassword) + "\n";
    const std::vector<Case> cases = {
        {"all done", {"--account", kAccount, "ls", "Hall A:/DCIM"}, pw, 0},
        {"ls of a missing path", {"--account", kAccount, "ls", "Hall A:/none"}, pw, 4},
        {"ls, projector unreachable", {"--account", kAccount, "ls", "Hall C:/"}, pw, 3},
        {"mkdir below nothing", {"--account", kAccount, "mkdir", "Hall A:/none/x"}, pw, 4},
        {"put of a missing local path",
         {"--account", kAccount, "put", "no-such.jpg", "Hall A:/DCIM"},
         pw,
         4},
        {"the gate: wrong password", {"--account", kAccount, "ls", "Hall A:/"}, "wrong\n", 6},
        {"the gate: no account", {"ls", "Hall A:/"}, pw, 6},
        {"a bad option value", {"-j", "0", "--account", kAccount, "ls", "Hall A:/"}, pw, 2},
        {"an unknown command", {"--account", kAccount, "frobnicate"}, pw, 2},
        {"a fleet, one projector unreachable",
         {"--account", kAccount, "--to", "Hall A,Hall C", "put", "-r", "pics", "/DCIM"},
         pw,
         1},
    };
    for (const Case& c : cases) {
        // --json is put in front of every row's arguments.
        std::vector<std::string> args = {"--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliRun r = world.Run(args, c.input);
        EXPECT_EQ(r.exit, c.exit) << c.what << "\n" << Describe(r);
        ExpectWellFormed(r, c.what);
    }
}

// Every event line but the last two names its projector. The unreachable projector's message
// carries its name once, never twice. Hall A still receives b.jpg, so one failed projector does
// not stop the rest, and the run ends with exit 1.
TEST_F(CliMessages, AFleetNamesItsProjectorOnceInEveryEvent) {
    const CliRun r = world.RunAs({"--json", "--to", "Hall A,Hall C", "put", "-r", "pics", "/DCIM"});
    EXPECT_EQ(r.exit, 1) << Describe(r);
    ExpectWellFormed(r, "fleet");
    const std::vector<std::string> lines = Lines(r.out);
    for (std::size_t i = 0; i + 2 < lines.size(); ++i)  // all but the fleet and summary lines
        EXPECT_TRUE(Contains(lines[i], R"("projector":"Hall )")) << lines[i];
    EXPECT_TRUE(Contains(r.out, R"({"event":"error","projector":"Hall C","message":"Hall C: )"))
        << r.out;
    EXPECT_FALSE(Contains(r.out + r.err, "Hall C: Hall C:")) << Describe(r);
    EXPECT_TRUE(Contains(r.err, "kestrel-cli: " + MsgHead(cat::kCliConnectFailed) + "Hall C"))
        << r.err;
    EXPECT_EQ(ReadFile(server.root() / "DCIM" / "pics" / "b.jpg"), "bb");
}

// A signal in the middle of a fleet: the stop is said before the table and
// the summary, which stays the last line.
TEST_F(CliMessages, AStoppedFleetSaysSoBeforeItsSummary) {
    // The promise is kept the first time the server gets a listing or lookup verb. The exchange on
    // told makes sure set_value runs once; a second call would throw std::future_error.
    std::promise<void> waiting;
    std::atomic<bool> told{false};
    ScriptedFtpServer silent([&](ScriptedConnection& c) {
        c.Serve([&](ScriptedConnection& conn, const std::string& verb, const std::string&) {
            // These verbs hang until the client closes. Any other verb returns false and is left
            // to the connection's default handling.
            static const char* const kHang[] = {"CWD",  "MLST", "MLSD", "LIST",
                                                "NLST", "STAT", "SIZE"};
            bool hang = false;
            for (const char* v : kHang) hang = hang || verb == v;
            if (!hang) return false;
            if (!told.exchange(true)) waiting.set_value();
            conn.WaitForClose();
            return true;
        });
    });
    world.Register({Projector("Hall A", silent.address(), peer->Port())});
    // The 60-second reply timeout keeps the client from giving up by itself, so only the signal
    // ends the run.
    world.SetSetting("network/replyTimeoutMs", 60000);
    auto child = world.Start(
        {"--json", "--account", kAccount, "--to", "Hall A", "put", "-r", "pics", "/DCIM"},
        std::string(kAccountPassword) + "\n");
    ASSERT_TRUE(child->Started());
    // SIGTERM is sent only once the server holds a request, so the stop falls in the middle of the
    // fleet.
    ASSERT_EQ(waiting.get_future().wait_for(std::chrono::seconds(15)), std::future_status::ready);
    child->Signal(SIGTERM);
    const CliRun r = child->Wait(15000);
    // The rows in this file give 5 only for a run stopped by a signal.
    EXPECT_EQ(r.exit, 5) << Describe(r);
    ExpectWellFormed(r, "stopped fleet");
    const std::size_t stopped =
        r.out.find(R"({"event":"error","message":")" + Msg(cat::kCliStopped) + "\"}");
    ASSERT_NE(stopped, std::string::npos) << r.out;
    // The stop message comes before the fleet table, and ExpectWellFormed has already checked that
    // the summary is still last.
    EXPECT_LT(stopped, r.out.find(R"({"event":"fleet")")) << r.out;
    // The first and the last match are at the same place, so the stop message appears exactly
    // once.
    EXPECT_EQ(r.out.find(Msg(cat::kCliStopped)), r.out.rfind(Msg(cat::kCliStopped))) << r.out;
}

TEST_F(CliMessages, UsageErrorsNameTheOptionAndItsValue) {
    struct Case {
        std::vector<std::string> args;
        std::string said;
    };
    // 256 and 64 are the upper bounds named as the third argument of the jobs and parallel
    // messages.
    const std::string jobs = std::to_string(256), copies = std::to_string(64);
    const std::vector<Case> cases = {
        {{"-j", "0", "ls", "Hall A:/"}, Msg(cat::kCliBadJobs, {"-j", "0", jobs})},
        {{"-jabc", "ls", "Hall A:/"}, Msg(cat::kCliBadJobs, {"-j", "abc", jobs})},
        {{"--jobs=300", "ls", "Hall A:/"}, Msg(cat::kCliBadJobs, {"--jobs", "300", jobs})},
        {{"-P", "0", "put", "pics", "Hall A:/"}, Msg(cat::kCliBadParallel, {"-P", "0", copies})},
        {{"-P", "1000000", "put", "pics", "Hall A:/"},
         Msg(cat::kCliBadParallel, {"-P", "1000000", copies})},
        {{"--overwrite=bogus", "put", "pics", "Hall A:/"},
         Msg(cat::kCliBadOverwrite, {"--overwrite", "bogus"})},
        {{"ls", "Hall A:/", "-j"}, Msg(cat::kCliMissingValue, {"-j"})},
        {{"--to", "Hall A", "ls", "/"}, Msg(cat::kCliOptionNotTaken, {"kestrel-cli ls", "--to"})},
        {{"--to", "Hall A", "get", "-r", "/x", "dl"},
         Msg(cat::kCliOptionNotTaken, {"kestrel-cli get", "--to"})},
        {{"-P", "2", "mkdir", "Hall A:/x"},
         Msg(cat::kCliOptionNotTaken, {"kestrel-cli mkdir", "-P"})},
        {{"--overwrite=always", "ls", "Hall A:/"},
         Msg(cat::kCliOptionNotTaken, {"kestrel-cli ls", "--overwrite"})},
        {{"put", "--bogus", "pics", "Hall A:/"}, Msg(cat::kCliUnknownOption, {"--bogus"})},
        {{"discover", "--port", "70000"}, Msg(cat::kCliBadPort, {"--port", "70000"})},
    };
    for (const Case& c : cases) {
        const CliRun r = world.RunAs(c.args);
        SCOPED_TRACE(c.args.front() + " " + c.args[1]);
        EXPECT_EQ(r.exit, 2) << Describe(r);
        // The first stderr line must be exactly the prefix followed by the message, and every
        // later line must also start with the prefix.
        EXPECT_EQ(Lines(r.err).at(0), "kestrel-cli: " + c.said) << Describe(r);
        for (const std::string& line : Lines(r.err))
            EXPECT_EQ(line.rfind("kestrel-cli: ", 0), 0u) << line;
    }
    // The server counted no CONNECT, so none of these usage errors reached it.
    EXPECT_EQ(server.Count("CONNECT"), 0);
}

// The output of kestrel-cli --version must equal that of the kestrel binary. The binary's stderr
// is discarded, and pclose returning 0 means it exited 0.
TEST_F(CliMessages, VersionIsTheWindowsText) {
    const CliRun cli = world.Run({"--version"});
    EXPECT_EQ(cli.exit, 0) << Describe(cli);
    const std::string program = std::string(KESTREL_BIN_DIR) + "/kestrel";
    std::string windowOut;
    {
        FILE* p = ::popen((program + " --version 2>/dev/null").c_str(), "r");
        ASSERT_NE(p, nullptr);
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) windowOut += buf;
        EXPECT_EQ(::pclose(p), 0);
    }
    EXPECT_EQ(cli.out, windowOut);
    EXPECT_EQ(cli.out.rfind("kestrel ", 0), 0u) << cli.out;
}

// The server only takes passive mode, so an active run of ls fails with exit 1. --passive and
// --active override the ftp/passive setting in either direction, and with no option the setting
// decides.
TEST_F(CliMessages, TheFtpModeIsChosenPerRun) {
    PyFtpServer::Options o;
    o.passiveOnly = true;
    PyFtpServer passiveOnly(o);
    ASSERT_TRUE(passiveOnly.ok());
    WriteFile(passiveOnly.root() / "x.jpg", "x");
    world.Register({Projector("Hall P", passiveOnly.address(), peer->Port())});
    struct Case {
        std::vector<std::string> mode;
        bool passiveSetting;
        int exit;
    };
    const std::vector<Case> cases = {
        {{}, false, 1},             // the setting's default: active, refused
        {{"--passive"}, false, 0},  // the option over the setting
        {{}, true, 0},
        {{"--active"}, true, 1},
    };
    for (const Case& c : cases) {
        // The setting is written before each row, so every case sees only its own value.
        world.SetSetting("ftp/passive", c.passiveSetting);
        std::vector<std::string> args = c.mode;
        for (const char* a : {"ls", "Hall P:/"}) args.push_back(a);
        const CliRun r = world.RunAs(args);
        SCOPED_TRACE(std::string(c.mode.empty() ? "(setting)" : c.mode[0]) +
                     (c.passiveSetting ? " passive setting" : " active setting"));
        EXPECT_EQ(r.exit, c.exit) << Describe(r);
        // The listing shows x.jpg exactly when the run succeeded.
        EXPECT_EQ(Contains(r.out, "x.jpg"), c.exit == 0) << Describe(r);
    }
}

// The command channel points at a closed port. By default this gives a warning on stderr and a
// JSON warning event, and the listing still runs. --require-announce turns it into exit 3 with no
// listing. The requireAnnounce setting does the same for a put, and the put creates nothing.
TEST_F(CliMessages, AnUntoldProjectorIsAWarningOrWhereRequiredAnError) {
    const int down = ClosedPort();
    world.Register({Projector("Hall A", server.address(), down)});
    const std::string said =
        Msg(cat::kCliNotAnnounced, {"Hall A", "127.0.0.1", std::to_string(down)});

    CliRun r = world.RunAs({"--json", "ls", "Hall A:/DCIM"});
    EXPECT_EQ(r.exit, 0) << Describe(r);
    ExpectWellFormed(r, "warned");
    EXPECT_TRUE(Contains(r.err, "kestrel-cli: " + Msg(cat::kCliWarningHead) + ": " + said))
        << r.err;
    EXPECT_TRUE(Contains(r.out, R"({"event":"warning","projector":"Hall A","message":)")) << r.out;
    EXPECT_TRUE(Contains(r.out, R"("name":"a.jpg")")) << r.out;

    r = world.RunAs({"--json", "--require-announce", "ls", "Hall A:/DCIM"});
    EXPECT_EQ(r.exit, 3) << Describe(r);
    ExpectWellFormed(r, "required by the option");
    EXPECT_TRUE(Contains(r.err, said)) << r.err;
    EXPECT_FALSE(Contains(r.out, R"("name":"a.jpg")")) << r.out;

    world.SetSetting("network/requireAnnounce", true);
    r = world.RunAs({"--to", "Hall A", "put", "-r", "pics", "/DCIM"});
    EXPECT_EQ(r.exit, 3) << Describe(r);
    EXPECT_FALSE(fs::exists(server.root() / "DCIM" / "pics")) << Describe(r);

    // A projector that answers is no warning.
    world.SetSetting("network/requireAnnounce", false);
    // Registering Hall A again with the live peer makes the same listing run with an empty stderr.
    world.Register({Projector("Hall A", server.address(), peer->Port())});
    r = world.RunAs({"ls", "Hall A:/DCIM"});
    EXPECT_EQ(r.exit, 0) << Describe(r);
    EXPECT_EQ(r.err, "") << Describe(r);
}

}  // namespace
