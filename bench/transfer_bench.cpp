// UploadFile/DownloadFile against the curl tool on the same file, server and
// mode in the same run (throughput ratio), and the resident size while a
// large file is copied each way. Usage: bench_transfer_bench [MiB] [RSS-MiB]
// (defaults 300 and 1024).
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "bench/BenchUtil.h"
#include "core/ftp/FtpSession.h"
#include "core/transfer/FileCopy.h"
#include "tests/support/FtpTestServer.h"

using namespace kestrel;
using namespace kestrel::bench;
namespace fs = std::filesystem;

namespace {

constexpr int kRounds = 5;

void MakeFile(const fs::path& path, std::size_t mib) {
    std::string block = test::PatternBytes(1 << 20, 11);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    for (std::size_t i = 0; i < mib; ++i) std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
}

// Peak resident size growth (KiB) while `run` executes, sampled on a thread.
long RssGrowth(const std::function<void()>& run) {
    long base = StatusKb("VmRSS");
    std::atomic<bool> done{false};
    std::atomic<long> peak{base};
    std::thread sampler([&] {
        while (!done.load()) {
            long now = StatusKb("VmRSS");
            if (now > peak.load()) peak.store(now);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    run();
    done.store(true);
    sampler.join();
    return peak.load() - base;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 300;
    std::size_t rssMib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1024;
    test::PyFtpServer server;
    test::TempDir local("kestrel-bench");
    if (!server.ok()) return 1;
    fs::path src = local.path() / "src.bin";
    MakeFile(src, mib);
    std::string url = "ftp://127.0.0.1:" + std::to_string(server.port());
    std::string auth = server.user() + ":" + server.password();
    int rc = 0;

    for (bool passive : {false, true}) {
        FtpSettings settings;
        settings.passive = passive;
        FtpSession s(settings);
        if (!s.Open(server.address(), server.user(), server.password())) return 1;
        std::atomic<bool> stop{false};
        std::vector<std::string> mode = passive ? std::vector<std::string>{"--ftp-pasv"}
                                                : std::vector<std::string>{"--ftp-port", "-"};
        auto curlArgs = [&](std::vector<std::string> rest) {
            std::vector<std::string> a = {"curl", "-s", "-S", "-u", auth};
            a.insert(a.end(), mode.begin(), mode.end());
            a.insert(a.end(), rest.begin(), rest.end());
            return a;
        };

        // Rounds alternate ours and the tool's so that both see the same
        // page cache and server state; the medians are compared. Each timed
        // copy starts with no dirty pages, so that one side's writeback is
        // not paid during the other side's copy.
        fs::path dst = local.path() / "dst.bin";
        std::vector<double> oursUp, toolUp, oursDown, toolDown;
        int up = kCopied, down = kCopied;
        bool same = true;
        for (int round = 0; round < kRounds; ++round) {
            ::sync();
            double t0 = Now();
            up = std::max(up, UploadFile(s, src.string(), "/up.bin", true, stop, {}));
            oursUp.push_back(Now() - t0);
            ::sync();
            toolUp.push_back(RunTimed(curlArgs({"-T", src.string(), url + "/curl-up.bin"})));
            ::sync();
            t0 = Now();
            down = std::max(down, DownloadFile(s, "/up.bin", dst.string(), stop));
            oursDown.push_back(Now() - t0);
            ::sync();
            toolDown.push_back(RunTimed(
                curlArgs({"-o", (local.path() / "curl-dst.bin").string(), url + "/up.bin"})));
            same = same && fs::file_size(dst) == fs::file_size(src);
        }
        same = same && up == kCopied && down == kCopied;
        const double ourUp = Median(oursUp), curlUp = Median(toolUp);
        const double ourDown = Median(oursDown), curlDown = Median(toolDown);
        std::printf("%s mode, %zu MiB, median of %d\n", passive ? "passive" : "active", mib,
                    kRounds);
        std::printf("  upload   ours %.2f s (%.0f MiB/s)  curl %.2f s  throughput ratio %.2fx\n",
                    ourUp, mib / ourUp, curlUp, curlUp / ourUp);
        std::printf("  download ours %.2f s (%.0f MiB/s)  curl %.2f s  throughput ratio %.2fx\n",
                    ourDown, mib / ourDown, curlDown, curlDown / ourDown);
        std::printf("  results %d/%d, sizes match: %s  (target >= 0.9x)\n", up, down,
                    same ? "yes" : "NO");
        if (!same) rc = 1;
        fs::remove(dst);
        fs::remove(local.path() / "curl-dst.bin");
        fs::remove(server.root() / "curl-up.bin");
        fs::remove(server.root() / "up.bin");
    }

    // Memory: a large file each way must not grow the process.
    fs::remove(src);
    MakeFile(src, rssMib);
    FtpSession s;
    s.Open(server.address(), server.user(), server.password());
    std::atomic<bool> stop{false};
    long upKb = RssGrowth([&] { UploadFile(s, src.string(), "/big.bin", true, stop, {}); });
    fs::remove(src);
    long downKb =
        RssGrowth([&] { DownloadFile(s, "/big.bin", (local.path() / "big.bin").string(), stop); });
    std::printf(
        "resident growth while copying %zu MiB: upload %.1f MiB, download %.1f MiB; "
        "VmHWM %.1f MiB (target < 16 MiB growth)\n",
        rssMib, upKb / 1024.0, downKb / 1024.0, StatusKb("VmHWM") / 1024.0);
    if (upKb >= 16 * 1024 || downKb >= 16 * 1024) rc = 1;
    return rc;
}
