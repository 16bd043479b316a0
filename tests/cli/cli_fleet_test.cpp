// kestrel-cli --to: one job on many projectors, as a child process against
// loopback servers. One projector refusing the login and one dropping the
// connection in the middle do not keep the others from the whole job; the
// table and the JSON say which failed and why; 64 projectors at once.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <map>
#include <mutex>

#include "CommandPeer.h"
#include "core/catalog/CatalogNumbers.h"
#include "core/catalog/MessageCatalog.h"
#include "tests/cli/CliTestSupport.h"

using namespace kestrel::test;
using kestrel::CommandPeer;
namespace fs = std::filesystem;
namespace cat = kestrel::catalog;

namespace {

// The line of `lines` that holds `part`; "" when none does.
std::string LineWith(const std::vector<std::string>& lines, const std::string& part) {
    for (const std::string& l : lines)
        if (Contains(l, part)) return l;
    return std::string();
}

std::unique_ptr<CommandPeer> StartPeer() {
    CommandPeer::Options o;
    o.connectionTimeoutMs = 3000;
    auto peer = std::make_unique<CommandPeer>(o);
    EXPECT_TRUE(peer->Start());
    return peer;
}

// A port nothing listens on: the command channel of projectors whose
// announcements the test does not look at is refused at once.
int ClosedPort() {
    ScriptedFtpServer gone([](ScriptedConnection&) {});
    return gone.port();
}

// Four projectors: "Hall A" and "Hall B" serve, "Hall C" is registered with
// a password its server refuses, and "Hall D" resets the connection in the
// middle of its second upload and takes no connection after that.
class CliFleet : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(a.ok() && b.ok() && c.ok());
        for (auto* p : {&peerA, &peerB, &peerC, &peerD}) *p = StartPeer();
        world.AddUser();
        world.Register({
            Projector("Hall A", a.address(), peerA->Port()),
            Projector("Hall B", b.address(), peerB->Port()),
            Projector("Hall C", c.address(), peerC->Port(), "kestrel", "wrong password"),
            Projector("Hall D", d.address(), peerD->Port()),
            Projector("Office", a.address(), ClosedPort()),
        });
        fs::create_directories(world.work() / "pics" / "sub");
        for (const auto& [name, yes] : Sent()) {
            const std::string last = name.substr(name.rfind('/') + 1);
            WriteFile(world.work() / "pics" / name, PatternBytes(150 * 1024, last[0]));
        }
    }

    // Each file of the job and whether the projector holds it byte for byte.
    static std::map<std::string, bool> Sent() {
        return {{"a.jpg", true}, {"b.jpg", true}, {"sub/c.jpg", true}, {"sub/d.jpg", true}};
    }
    static std::map<std::string, bool> Received(const PyFtpServer& s) {
        std::map<std::string, bool> out;
        for (const auto& [name, yes] : Sent()) {
            const std::string last = name.substr(name.rfind('/') + 1);
            out[name] = ReadFile(s.root() / "pics" / name) == PatternBytes(150 * 1024, last[0]);
        }
        return out;
    }

    PyFtpServer a, b, c;
    std::atomic<int> stores{0};
    std::atomic<bool> dropped{false};
    ScriptedFtpServer d{[this](ScriptedConnection& conn) {
        if (dropped) {
            conn.Reset();
            return;
        }
        conn.Serve([this](ScriptedConnection& cc, const std::string& verb, const std::string&) {
            if (verb != "STOR" || ++stores < 2) return false;
            dropped = true;
            cc.BreakDuringStore(20 * 1024);
            return true;
        });
    }};
    std::unique_ptr<CommandPeer> peerA, peerB, peerC, peerD;
    CliWorld world;
};

TEST_F(CliFleet, OneRefusedLoginAndOneDroppedConnectionDoNotStopTheOthers) {
    const std::string pics = (world.work() / "pics").string();
    CliRun r = world.RunAs({"--to", "Hall *", "-j", "4", "put", "-r", pics, "/"});
    EXPECT_EQ(r.exit, 1) << Describe(r);
    EXPECT_EQ(Received(a), Sent());
    EXPECT_EQ(Received(b), Sent());
    EXPECT_TRUE(dropped);

    // The table: a heading, then the projectors in the order registered.
    const std::vector<std::string> lines = Lines(r.out);
    const std::string heading = LineWith(lines, Msg(cat::kCliColFirstError));
    ASSERT_FALSE(heading.empty()) << r.out;
    EXPECT_EQ(heading.find(Msg(cat::kCliColProjector)), 0u);
    const std::string rowA = LineWith(lines, "Hall A "), rowB = LineWith(lines, "Hall B "),
                      rowC = LineWith(lines, "Hall C "), rowD = LineWith(lines, "Hall D ");
    for (const std::string* row : {&rowA, &rowB}) {
        EXPECT_TRUE(Contains(*row, "  4  ")) << *row;
        EXPECT_TRUE(Contains(*row, "600.0 KiB")) << *row;
    }
    EXPECT_TRUE(Contains(rowC, MsgHead(cat::kCliConnectFailed) + "Hall C")) << rowC;
    EXPECT_TRUE(Contains(rowD, MsgHead(cat::kCliCopyFailed))) << rowD;
    EXPECT_TRUE(Contains(r.out, Msg(cat::kCliFleetIncomplete, {"2", "4"}))) << r.out;
    EXPECT_LT(r.out.find(rowA), r.out.find(rowD));
    // Each projector its own session, announced; the refused one none.
    for (auto* peer : {&peerA, &peerB, &peerD}) {
        ASSERT_TRUE((*peer)->WaitForCommands(2, 5000));
        EXPECT_EQ((*peer)->Commands(), (std::vector<Cmd>{kStart, kEnd}));
    }
    EXPECT_TRUE(peerC->Commands().empty());
}

TEST_F(CliFleet, JsonGivesEveryProjectorsCountsAndWhyItFailed) {
    const std::string pics = (world.work() / "pics").string();
    CliRun r = world.RunAs({"--json", "--to", "Hall A,Hall C,Hall D", "put", "-r", pics, "/"});
    EXPECT_EQ(r.exit, 1) << Describe(r);
    const std::vector<std::string> lines = Lines(r.out);
    const std::string a = LineWith(lines, R"({"event":"projector","projector":"Hall A")");
    EXPECT_TRUE(Contains(a, R"({"event":"projector","projector":"Hall A","copied":4,"skipped":0,)"
                            R"("failed":0,"bytes":614400,"ms":)"))
        << a;
    EXPECT_TRUE(Contains(a, R"(,"exit":0,"error":null})")) << a;
    const std::string c = LineWith(lines, R"({"event":"projector","projector":"Hall C")");
    EXPECT_TRUE(Contains(c, R"("copied":0,"skipped":0,"failed":0,"bytes":0,)")) << c;
    EXPECT_TRUE(Contains(c, R"("exit":3,"error":")" + MsgHead(cat::kCliConnectFailed) + "Hall C"))
        << c;
    const std::string d = LineWith(lines, R"({"event":"projector","projector":"Hall D")");
    EXPECT_TRUE(Contains(d, R"("exit":1,"error":")" + MsgHead(cat::kCliCopyFailed))) << d;
    EXPECT_FALSE(Contains(d, R"("failed":0,)")) << d;
    // Every file event says which projector it is of.
    EXPECT_TRUE(Contains(
        r.out, R"({"event":"copied","path":"/pics/a.jpg","bytes":153600,"projector":"Hall A"})"))
        << r.out;
    EXPECT_TRUE(Contains(r.out, R"("event":"failed","path":"/pics/)") &&
                Contains(r.out, R"(,"projector":"Hall D"})"))
        << r.out;
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2],
              R"({"event":"fleet","projectors":3,"incomplete":2,"exit":1})");
    EXPECT_EQ(lines.back(),
              R"({"event":"summary","command":"put","projectors":3,"incomplete":2,"exit":1})");
}

TEST_F(CliFleet, TheSameFailureEverywhereGivesItsOwnExitCode) {
    const std::string pics = (world.work() / "pics").string();
    // Nobody can be logged in to: 3, as for one projector.
    world.Register({
        Projector("Hall C", c.address(), ClosedPort(), "kestrel", "wrong password"),
        Projector("Hall E", "127.0.0.1:" + std::to_string(ClosedPort()), ClosedPort()),
    });
    CliRun r = world.RunAs({"-q", "--to", "Hall C,Hall E", "put", "-r", pics, "/"});
    EXPECT_EQ(r.exit, 3) << Describe(r);
    EXPECT_TRUE(Contains(r.err, "Hall C: ") && Contains(r.err, "Hall E: ")) << r.err;
    // A glob that names nobody: nothing is tried.
    const int connects = c.Count("CONNECT");
    r = world.RunAs({"--to", "Room *", "put", "-r", pics, "/"});
    EXPECT_EQ(r.exit, 2) << Describe(r);
    EXPECT_TRUE(Contains(r.err, Msg(cat::kCliNoMatch, {"Room *"}))) << r.err;
    EXPECT_EQ(c.Count("CONNECT"), connects);
}

TEST_F(CliFleet, SyncRunsOnEachProjectorToo) {
    const std::string pics = (world.work() / "pics").string();
    fs::create_directories(b.root() / "pics");
    WriteFile(b.root() / "pics" / "a.jpg", PatternBytes(150 * 1024, 'a'));  // already there
    WriteFile(b.root() / "pics" / "old.jpg", "old");
    CliRun r = world.RunAs({"--to", "Hall A,Hall B,Hall C", "sync", "--delete", pics, "/pics"});
    EXPECT_EQ(r.exit, 1) << Describe(r);
    EXPECT_EQ(Received(a), Sent());
    EXPECT_EQ(Received(b), Sent());
    EXPECT_FALSE(fs::exists(b.root() / "pics" / "old.jpg"));
    const std::vector<std::string> lines = Lines(r.out);
    EXPECT_TRUE(Contains(LineWith(lines, "Hall A "), "  4  ")) << r.out;
    EXPECT_TRUE(Contains(LineWith(lines, "Hall B "), "  3  ")) << r.out;  // a.jpg was there
    EXPECT_TRUE(Contains(LineWith(lines, "Hall C "), MsgHead(cat::kCliConnectFailed))) << r.out;
}

// A projector that refuses the folder of the copy: its row and its JSON
// object carry the server's own reply, as a single put shows it.
TEST(CliFleetRefusal, AFolderTheServerRefusesCarriesItsReply) {
    PyFtpServer::Options readOnly;
    readOnly.perm = "elr";
    PyFtpServer a, b(readOnly);
    ASSERT_TRUE(a.ok() && b.ok());
    CliWorld world;
    world.AddUser();
    const int closed = ClosedPort();
    world.Register(
        {Projector("Hall A", a.address(), closed), Projector("Hall B", b.address(), closed)});
    fs::create_directories(a.root() / "fleetsrc");
    fs::create_directories(b.root() / "fleetsrc");
    fs::create_directories(world.work() / "pics");
    WriteFile(world.work() / "pics" / "a.jpg", "A");
    const std::string pics = (world.work() / "pics").string();

    CliRun r = world.RunAs({"--to", "Hall A,Hall B", "put", "-r", pics, "/fleetsrc"});
    EXPECT_EQ(r.exit, 1) << Describe(r);
    EXPECT_EQ(ReadFile(a.root() / "fleetsrc" / "pics" / "a.jpg"), "A");
    const std::string rowB = LineWith(Lines(r.out), "Hall B ");
    EXPECT_TRUE(Contains(rowB, "/fleetsrc/pics") && Contains(rowB, "550")) << r.out;

    r = world.RunAs({"--json", "--to", "Hall A,Hall B", "put", "-r", pics, "/fleetsrc"});
    EXPECT_EQ(r.exit, 1) << Describe(r);
    const std::string rowJson =
        LineWith(Lines(r.out), R"({"event":"projector","projector":"Hall B")");
    const std::size_t error = rowJson.find(R"("error":")");
    ASSERT_NE(error, std::string::npos) << r.out;
    EXPECT_TRUE(Contains(rowJson.substr(error), "550")) << rowJson;
}

// Sixty-four projectors at once, with the child's descriptor limit lowered
// to a quarter of what they take together.
TEST(CliFleetMany, SixtyFourProjectorsAtOnceAllGetTheJob) {
    constexpr int kCount = 64;
    std::mutex mutex;
    std::map<int, std::string> stored;  // server number -> what was stored
    std::vector<std::unique_ptr<ScriptedFtpServer>> servers;
    const int closed = ClosedPort();
    CliWorld world;
    world.AddUser();
    kestrel::UserInfoList list;
    for (int i = 0; i < kCount; ++i) {
        servers.push_back(std::make_unique<ScriptedFtpServer>([&, i](ScriptedConnection& conn) {
            conn.Serve();
            std::lock_guard<std::mutex> lock(mutex);
            if (!conn.storedData.empty()) stored[i] = conn.storedData;
        }));
        list.push_back(
            Projector("Room " + std::to_string(i + 1), servers.back()->address(), closed));
    }
    world.Register(list);
    const std::string file = (world.work() / "notice.jpg").string();
    WriteFile(file, PatternBytes(64 * 1024, 3));

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 2048)
        GTEST_SKIP() << "the hard descriptor limit is too low to show anything";
    rlimit low = saved;
    low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    auto child = world.Start(
        {"--account", kAccount, "-j", "64", "-P", "2", "--to", "Room *", "put", file, "/"},
        std::string(kAccountPassword) + "\n");
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    const CliRun r = child->Wait(60000);
    EXPECT_EQ(r.exit, 0) << Describe(r);
    for (auto& s : servers) EXPECT_TRUE(s->WaitForEnded(s->connections(), 10000));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(stored.size(), static_cast<std::size_t>(kCount));
    for (const auto& [i, data] : stored) EXPECT_EQ(data, PatternBytes(64 * 1024, 3)) << i;
}

}  // namespace
