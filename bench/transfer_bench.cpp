// UploadFile/DownloadFile against the curl tool on the same file, server and
// mode in the same run (throughput ratio), and the resident size while a
// large file is copied each way. Usage: bench_transfer_bench [MiB] [RSS-MiB]
// (defaults 300 and 1024).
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

        double t0 = Now();
        int up = UploadFile(s, src.string(), "/up.bin", true, stop, {});
        double ourUp = Now() - t0;
        double curlUp = RunTimed(curlArgs({"-T", src.string(), url + "/curl-up.bin"}));

        fs::path dst = local.path() / "dst.bin";
        t0 = Now();
        int down = DownloadFile(s, "/up.bin", dst.string(), stop);
        double ourDown = Now() - t0;
        double curlDown =
            RunTimed(curlArgs({"-o", (local.path() / "curl-dst.bin").string(), url + "/up.bin"}));
        bool same = fs::file_size(dst) == fs::file_size(src) && up == kCopied && down == kCopied;
        std::printf("%s mode, %zu MiB\n", passive ? "passive" : "active", mib);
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
