// A put cut off where no cleanup can run (SIGKILL of the program, the
// projector's server dying mid-file) leaves a part under the real name;
// the same put run again must end with the whole file and nothing else,
// never take the part for a copy already made.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "tests/cli/CliTestSupport.h"

using namespace kestrel;
using namespace kestrel::test;
namespace fs = std::filesystem;

namespace {

// 6 MiB at 2 MiB a second takes about three seconds, which leaves room to cut the upload off after
// the first part has landed.
constexpr std::size_t kMovie = 6u << 20;
constexpr int kRate = 2 << 20;  // the projector takes 2 MiB a second

// Each test gets its own projector folder, a command peer, and an FTP server throttled to kRate
// that serves that folder. SetUp writes the local movie before any put starts.
class CliInterrupted : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(folder.path() / "NEW");
        WriteFile(world.work() / "movie.jpg", PatternBytes(kMovie, 9));
        world.AddUser();
        CommandPeer::Options o;
        o.connectionTimeoutMs = 3000;
        peer = std::make_unique<CommandPeer>(o);
        ASSERT_TRUE(peer->Start());
        // Port 0 lets the server pick a free port. The dying-server test later calls StartServer
        // with the old port, so the second run reaches the same address.
        StartServer(0);
    }

    void StartServer(int port) {
        PyFtpServer::Options options;
        options.receiveBytesPerSec = kRate;
        options.serveFolder = folder.path();
        options.port = port;
        server = std::make_unique<PyFtpServer>(options);
        ASSERT_TRUE(server->ok());
        // Register is called again on every start, so the projector entry always carries the
        // current server's address.
        world.Register({Projector("Hall A", server->address(), peer->Port())});
    }

    // The account password goes in on stdin, followed by a newline.
    std::unique_ptr<CliChild> StartPut() const {
        return world.Start(
            {"--account", kAccount, "put", (world.work() / "movie.jpg").string(), "Hall A:/NEW"},
            std::string(kAccountPassword) + "\n");
    }

    // Until part of the file has arrived under its own name (bounded).
    bool PartArrived() const {
        const fs::path at = folder.path() / "NEW" / "movie.jpg";
        // Polls every 20 ms for at most 20 seconds. While the file does not exist yet, ec is set
        // and polling goes on. 512 KiB is well into the file but far below its 6 MiB, so the cut
        // lands mid-transfer.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            std::error_code ec;
            const auto size = fs::file_size(at, ec);
            if (!ec && size > (512u << 10)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    void ExpectPutAgainLandsWhole() {
        std::error_code ec;
        // The part must be shorter than the whole file, or a second put proves nothing. If the
        // file is missing, file_size with an error_code returns the all-ones value, which fails
        // this check.
        ASSERT_LT(fs::file_size(folder.path() / "NEW" / "movie.jpg", ec), kMovie)
            << "the cut left no part to find";
        const CliRun r =
            world.RunAs({"--json", "put", (world.work() / "movie.jpg").string(), "Hall A:/NEW"});
        EXPECT_EQ(r.exit, 0) << Describe(r);
        // The second run must not skip the file and must count exactly one copy. Together with the
        // byte comparison, this shows the same-named part was not mistaken for a finished copy.
        EXPECT_FALSE(Contains(r.out, "{\"event\":\"skipped\"")) << r.out;
        EXPECT_TRUE(Contains(r.out, "\"copied\":1,")) << r.out;
        EXPECT_TRUE(ReadFile(folder.path() / "NEW" / "movie.jpg") == PatternBytes(kMovie, 9));
        // Only movie.jpg remains in the folder, so no partial or temporary name is left beside it.
        EXPECT_EQ(Names(folder.path() / "NEW"), std::vector<std::string>{"movie.jpg"});
    }

    static std::vector<std::string> Names(const fs::path& dir) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }

    TempDir folder{"kestrel-projector"};
    CliWorld world;
    std::unique_ptr<CommandPeer> peer;
    std::unique_ptr<PyFtpServer> server;
};

TEST_F(CliInterrupted, AFileCutOffByAKillIsReplacedWholeByTheNextPut) {
    auto child = StartPut();
    ASSERT_TRUE(child->Started());
    ASSERT_TRUE(PartArrived()) << Describe(child->Wait(1000));
    child->Signal(SIGKILL);
    // A process killed by a signal is expected back as 128 plus the signal number.
    EXPECT_EQ(child->Wait(10000).exit, 128 + SIGKILL);
    ExpectPutAgainLandsWhole();
}

TEST_F(CliInterrupted, AFileCutOffByTheServerDyingIsReplacedWholeOnceItIsBack) {
    auto child = StartPut();
    ASSERT_TRUE(child->Started());
    ASSERT_TRUE(PartArrived()) << Describe(child->Wait(1000));
    const int port = server->port();
    // Destroying the server object shuts it down while the put is still sending.
    server.reset();  // the projector's server dies mid-file
    // The long wait leaves the client time to notice that the connection is gone and give up.
    const CliRun cut = child->Wait(30000);
    EXPECT_NE(cut.exit, 0) << Describe(cut);
    StartServer(port);
    ExpectPutAgainLandsWhole();
}

}  // namespace
