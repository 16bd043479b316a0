// kestrel-cli copies against what a projector will not take: local names the
// FTP layer refuses to send (a line break in a name), reported as skipped
// while the rest is copied, and a second connection the server never greets,
// which a job that no longer needs it gives up at once (its login waits on
// one flag that a signal and the job both raise).
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "CommandPeer.h"
#include "cli/EitherFlag.h"
#include "core/catalog/CatalogNumbers.h"
#include "tests/cli/CliTestSupport.h"

using namespace kestrel::test;
using kestrel::CommandPeer;
namespace fs = std::filesystem;
namespace cat = kestrel::catalog;

namespace {

// `path` as a JSON string of the program's output.
std::string Json(const std::string& path) {
    std::string out = "\"";
    for (char c : path) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out + "\"";
}

class CliRefusedNames : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ok());
        CommandPeer::Options o;
        o.connectionTimeoutMs = 3000;
        peer = std::make_unique<CommandPeer>(o);
        ASSERT_TRUE(peer->Start());
        world.AddUser();
        world.Register({Projector("Hall A", server.address(), peer->Port())});
    }

    fs::path Local(const std::string& rel) const { return world.work() / rel; }

    CliWorld world;
    PyFtpServer server;
    std::unique_ptr<CommandPeer> peer;
};

// A line break in a local name cannot be sent (the FTP layer refuses the
// command before it goes out): such files and folders are skipped by name,
// every other file is copied, and the run succeeds.
TEST_F(CliRefusedNames, LineBreaksInNamesAreSkippedByNameAndTheRestIsCopied) {
    fs::create_directories(Local("pics/sub"));
    fs::create_directories(Local("pics/x\ry"));
    WriteFile(Local("pics/a.jpg"), "aaa");
    WriteFile(Local("pics/sub/b.png"), "bb");
    WriteFile(Local("pics/a\nb.jpg"), "lf");
    WriteFile(Local("pics/c\rd.jpg"), "cr");
    WriteFile(Local("pics/sub/e\r\n.txt"), "crlf");
    WriteFile(Local("pics/x\ry/inside.jpg"), "never seen");
    const std::vector<std::string> refused = {"pics/a\nb.jpg", "pics/c\rd.jpg",
                                              "pics/sub/e\r\n.txt", "pics/x\ry"};
    const std::map<std::string, std::string> good = {
        {"a.jpg", "aaa"}, {"sub/", ""}, {"sub/b.png", "bb"}};

    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string landed;  // the projector folder the files land in
    };
    const std::vector<Case> cases = {
        {"put -r", {"--json", "put", "-r", Local("pics").string(), "Hall A:/"}, "pics"},
        {"sync", {"--json", "sync", Local("pics").string(), "Hall A:/Mirror"}, "Mirror"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun r = world.RunAs(c.args);
        EXPECT_EQ(r.exit, 0) << Describe(r);
        EXPECT_EQ(Tree(server.root() / c.landed), good);
        for (const std::string& rel : refused)
            EXPECT_TRUE(Contains(r.out, R"({"event":"skipped","path":)" +
                                            Json(Local(rel).string()) + R"(,"reason":"name"})"))
                << r.out;
        EXPECT_FALSE(Contains(r.out, R"("event":"failed")")) << r.out;
        EXPECT_TRUE(Contains(r.out, R"("copied":2,"skipped":4,"failed":0,)")) << r.out;
    }
    // Nothing the FTP layer would refuse was even tried.
    EXPECT_EQ(server.Count("CMD STOR"), 4);
}

// In plain output a skipped name is one line: its line breaks are shown
// escaped, not written out.
TEST_F(CliRefusedNames, APlainLineShowsALineBreakInANameEscaped) {
    fs::create_directories(Local("pics"));
    WriteFile(Local("pics/a\nb.jpg"), "lf");
    WriteFile(Local("pics/ok.jpg"), "ok");
    const CliRun r = world.RunAs({"put", "-r", Local("pics").string(), "Hall A:/"});
    EXPECT_EQ(r.exit, 0) << Describe(r);
    const std::string line = Msg(cat::kCliSkippedName, {Local("pics").string() + "/a\\nb.jpg"});
    bool found = false;
    for (const std::string& l : Lines(r.out)) found = found || l == line;
    EXPECT_TRUE(found) << r.out;
    EXPECT_EQ(ReadFile(server.root() / "pics/ok.jpg"), "ok");
}

// A projector file whose name holds a line feed comes in its folder's
// listing as two lines, neither of them an entry: ls shows the other
// entries only and counts it, get -r copies the others and names it as a
// failure, with MLSD and with LIST alike.
TEST(CliUnreadableEntry, LsAndGetShowWhatWasReadAndNameWhatWasNot) {
    for (const bool mlsd : {true, false}) {
        SCOPED_TRACE(mlsd ? "MLSD" : "LIST");
        PyFtpServer::Options o;
        o.mlsd = mlsd;
        PyFtpServer server(o);
        ASSERT_TRUE(server.ok());
        CommandPeer::Options po;
        po.connectionTimeoutMs = 3000;
        CommandPeer peer(po);
        ASSERT_TRUE(peer.Start());
        CliWorld world;
        world.AddUser();
        world.Register({Projector("Hall A", server.address(), peer.Port())});
        fs::create_directories(server.root() / "DCIM" / "trip");
        WriteFile(server.root() / "DCIM" / "a.jpg", "A");
        WriteFile(server.root() / "DCIM" / "trip" / "b.jpg", "B");
        WriteFile(server.root() / "DCIM" / "trip" / "b\nnew.jpg", "N");
        WriteFile(server.root() / "DCIM" / "trip" / "z.jpg", "Z");

        CliRun r = world.RunAs({"ls", "Hall A:/DCIM/trip"});
        EXPECT_EQ(r.exit, 1) << Describe(r);
        std::vector<std::string> listed = Lines(r.out);
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, (std::vector<std::string>{"b.jpg", "z.jpg"})) << r.out;
        EXPECT_TRUE(Contains(r.err, Msg(cat::kCliUnreadableEntries, {"1", "/DCIM/trip"}))) << r.err;

        const fs::path into = world.work() / (mlsd ? "mlsd" : "list");
        fs::create_directories(into);
        r = world.RunAs({"get", "-r", "Hall A:/DCIM", into.string()});
        EXPECT_EQ(r.exit, 1) << Describe(r);
        EXPECT_EQ(Tree(into), (std::map<std::string, std::string>{{"DCIM/", ""},
                                                                  {"DCIM/a.jpg", "A"},
                                                                  {"DCIM/trip/", ""},
                                                                  {"DCIM/trip/b.jpg", "B"},
                                                                  {"DCIM/trip/z.jpg", "Z"}}));
        EXPECT_TRUE(Contains(r.err, Msg(cat::kCliEntryNotRead, {"/DCIM/trip/b\\nnew.jpg"})))
            << r.err;
        EXPECT_FALSE(Contains(r.err, Msg(cat::kCliFolderNotRead, {"/DCIM/trip"}))) << r.err;
        const std::string counts = Msg(cat::kCliSummary, {"3", "0", "1", "\x01"});
        EXPECT_TRUE(Contains(r.out, counts.substr(0, counts.find('\x01')))) << r.out;

        fs::remove_all(into / "DCIM");
        r = world.RunAs({"--json", "get", "-r", "Hall A:/DCIM", into.string()});
        EXPECT_EQ(r.exit, 1) << Describe(r);
        EXPECT_TRUE(Contains(r.out, R"({"event":"failed","path":)" + Json("/DCIM/trip/b\nnew.jpg")))
            << r.out;
    }
}

// A second connection the server accepts and never greets: the job copies
// both files on its first connection and then gives the second one up,
// instead of waiting out the connect bound (20 s here) as well.
TEST(CliExtraLane, AConnectionNoLongerNeededIsGivenUpAtOnce) {
    std::mutex m;
    std::condition_variable cv;
    bool second = false;
    std::atomic<int> stores{0};
    ScriptedFtpServer server([&](ScriptedConnection& c) {
        if (c.index() > 0) {
            {
                std::lock_guard<std::mutex> lock(m);
                second = true;
            }
            cv.notify_all();
            c.WaitForClose();  // no greeting, ever
            return;
        }
        c.Serve([&](ScriptedConnection&, const std::string& verb, const std::string&) {
            if (verb != "STOR") return false;
            // The first store waits until the second connection is being
            // opened, so the job surely asks for it while it has work left.
            std::unique_lock<std::mutex> lock(m);
            cv.wait_for(lock, std::chrono::seconds(15), [&] { return second; });
            ++stores;
            return false;
        });
    });
    const int closed = [] {
        ScriptedFtpServer gone([](ScriptedConnection&) {});
        return gone.port();
    }();
    CliWorld world;
    world.SetSetting("network/connectTimeoutMs", 20000);
    world.SetSetting("network/replyTimeoutMs", 20000);
    world.AddUser();
    world.Register({Projector("Hall A", server.address(), closed)});
    WriteFile(world.work() / "a.jpg", "aaaa");
    WriteFile(world.work() / "b.jpg", "bb");

    const auto start = std::chrono::steady_clock::now();
    const CliRun r = world.RunAs({"-P", "2", "put", (world.work() / "a.jpg").string(),
                                  (world.work() / "b.jpg").string(), "Hall A:/"},
                                 "", 40000);
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
    EXPECT_EQ(r.exit, 0) << Describe(r);
    EXPECT_EQ(stores.load(), 2);
    EXPECT_GE(server.connections(), 2);  // the second connection was asked for
    // Far below the 20 s a login waited out would take.
    EXPECT_LT(tookMs, 8000);
}

// Raised by either flag, also by one raised before it was made; not by
// neither; with no second flag it is the first one itself.
TEST(CliEitherFlag, RisesWithEitherOfItsTwoFlags) {
    const auto raisedWithin = [](const kestrel::AbortFlag& flag, int ms) {
        pollfd p{flag.WaitFd(), POLLIN, 0};
        return ::poll(&p, 1, ms) == 1 && flag.load();
    };
    for (int which : {0, 1}) {
        for (bool before : {false, true}) {
            SCOPED_TRACE(std::to_string(which) + (before ? " raised before" : " raised after"));
            kestrel::AbortFlag signal, notNeeded;
            kestrel::AbortFlag& raised = which == 0 ? signal : notNeeded;
            if (before) raised.store(true);
            kestrel::cli::EitherFlag either(signal, &notNeeded);
            if (!before) {
                EXPECT_FALSE(either.Raised());
                raised.store(true);
            }
            EXPECT_TRUE(either.Raised());
            EXPECT_TRUE(raisedWithin(either.Get(), 10000));
        }
    }
    kestrel::AbortFlag signal, notNeeded;
    {
        kestrel::cli::EitherFlag either(signal, &notNeeded);
        EXPECT_FALSE(either.Raised());
        EXPECT_FALSE(raisedWithin(either.Get(), 0));
    }  // ends its watch without either flag raised
    const kestrel::cli::EitherFlag alone(signal, nullptr);
    EXPECT_EQ(&alone.Get(), &signal);
}

}  // namespace
