// A large file through the real copy worker (a one-entry job), each way,
// against the curl tool on the same file, server (pyftpdlib and vsftpd) and
// mode (active and passive), in the same run; then the resident size of our
// process while a larger file goes up and back. Usage:
// bench_transfer_bench [MiB] [RSS-MiB] (defaults 300 and 1024).
//
// Like for like: both sides are whole processes timed from start to exit
// (start, connection, login, the copy, QUIT), see OursProcess.h; rounds
// alternate which side goes first and the medians are compared; every file,
// the servers' roots included, is on tmpfs, where our download's sync before
// the rename costs nothing, so the disk decides no figure. Every copy is
// compared with its source, untimed.
#include <cstdio>
#include <cstdlib>

#include "bench/BenchServer.h"
#include "bench/BenchUtil.h"
#include "bench/OursProcess.h"
#include "bench/VsftpdServer.h"
#include "tests/support/FtpTestServer.h"

using namespace kestrel;
using namespace kestrel::bench;
namespace fs = std::filesystem;

namespace {

constexpr int kRounds = 7;
constexpr double kMinSpeedRatio = 0.9;  // ours at least 0.9x the curl tool's speed
constexpr long kMaxGrowthKb = 16 * 1024;

void MakeFile(const fs::path& path, std::size_t mib) {
    const std::string block = test::PatternBytes(1 << 20, 11);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    for (std::size_t i = 0; f && i < mib; ++i) std::fwrite(block.data(), 1, block.size(), f);
    if (f) std::fclose(f);
}

std::string Speed(const Comparison& c, std::size_t mib) {
    const double t = Median(c.ours);
    char s[32];
    std::snprintf(s, sizeof s, "  ours %.0f MiB/s", t > 0 ? mib / t : 0.0);
    return s;
}

// kRounds of each direction for one server and mode; true when every target was met.
bool LargeFile(const BenchServer& server, bool passive, const fs::path& local, const fs::path& src,
               std::size_t mib) {
    Comparison up, down;
    const std::string url = server.Url();
    for (int round = 0; round < kRounds; ++round) {
        // Up: our one-entry job into /up-ours, curl's file into /up-curl.
        MakeServerFolder(server, "/up-ours");
        MakeServerFolder(server, "/up-curl");
        up.Round(round, server, OursCommand(server, passive).Upload(src.string(), "/up-ours"),
                 CurlArgs(server, passive, {"-T", src.string(), url + "/up-curl/big.jpg"}), [&] {
                     return SameFile(src, server.root / "up-ours/big.jpg") &&
                            SameFile(src, server.root / "up-curl/big.jpg");
                 });
        fs::remove_all(server.root / "up-ours");
        fs::remove_all(server.root / "up-curl");

        // Down: the server's /src/big.jpg into fresh local folders.
        fs::create_directories(local / "down-ours");
        fs::create_directories(local / "down-curl");
        down.Round(round, server,
                   OursCommand(server, passive)
                       .Download("/src/big.jpg", true, (local / "down-ours/big.jpg").string()),
                   CurlArgs(server, passive,
                            {"-o", (local / "down-curl/big.jpg").string(), url + "/src/big.jpg"}),
                   [&] {
                       return SameFile(src, local / "down-ours/big.jpg") &&
                              SameFile(src, local / "down-curl/big.jpg");
                   });
        fs::remove_all(local / "down-ours");
        fs::remove_all(local / "down-curl");
    }
    std::printf("%s, %s mode, %zu MiB, median of %d\n", server.name.c_str(),
                passive ? "passive" : "active", mib, kRounds);
    const bool upOk = up.Print("upload", "curl", ">=", kMinSpeedRatio, Speed(up, mib));
    const bool downOk = down.Print("download", "curl", ">=", kMinSpeedRatio, Speed(down, mib));
    return upOk && downOk;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--ours") return OursMain(argc, argv);
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 300;
    const std::size_t rssMib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1024;
    if (!UseTmpfs()) std::printf("warning: /dev/shm is not tmpfs; the disk may decide figures\n");

    test::PyFtpServer py;
    VsftpdServer vsftpd;
    test::TempDir local("kestrel-bench");
    std::vector<BenchServer> servers;
    int rc = ServersUp(py, vsftpd, servers) ? 0 : 1;

    const fs::path src = local.path() / "big.jpg";
    MakeFile(src, mib);
    WaitForFreePorts();
    for (const BenchServer& server : servers) {
        MakeServerFolder(server, "/src");
        fs::copy_file(src, server.root / "src/big.jpg");
        for (bool passive : {false, true}) {
            if (!LargeFile(server, passive, local.path(), src, mib)) rc = 1;
        }
        fs::remove_all(server.root / "src");
    }
    fs::remove(src);

    // Memory: a large file up and back in one process must not grow it; the
    // copies stream in blocks.
    if (py.ok()) {
        const BenchServer server = Describe(py);
        const fs::path big = local.path() / "rss.jpg";
        MakeFile(big, rssMib);
        MakeServerFolder(server, "/rss");
        fs::create_directories(local.path() / "rss-down");
        OursReport report;
        const double t = RunOurs(
            OursCommand(server, false)
                .Upload(big.string(), "/rss")
                .Download("/rss/rss.jpg", true, (local.path() / "rss-down/rss.jpg").string()),
            &report);
        const bool same = t > 0 && report.done && SameFile(big, local.path() / "rss-down/rss.jpg");
        const long growth = report.hwmKb - report.rssStartKb;
        const bool ok = same && report.rssStartKb > 0 && growth < kMaxGrowthKb;
        std::printf(
            "%zu MiB up and back in one process (pyftpdlib, active): VmRSS before %.1f MiB, "
            "VmHWM %.1f MiB, growth %.1f MiB  (target < %ld MiB)  %s%s\n",
            rssMib, report.rssStartKb / 1024.0, report.hwmKb / 1024.0, growth / 1024.0,
            kMaxGrowthKb / 1024, ok ? "ok" : "MISSED", same ? "" : "  (copy FAILED)");
        if (!ok) rc = 1;
        fs::remove(big);
    }
    return rc;
}
