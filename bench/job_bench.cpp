// Transfer jobs as the program runs them (EnumerateLocalMarked or
// EnumerateRemote, then the copy worker with a watching TransferState):
//
// - many small files: 500 files of 20 KiB in 5 folders up to a projector
//   folder and back, against lftp's mirror (-R) of the same tree on the same
//   loopback server (pyftpdlib and vsftpd), in active mode on both sides (the
//   program's default); target: each direction within 1.5x lftp's time;
// - scale: 10,000 files in 100 folders up and back in one process; target:
//   it completes and the process's resident size grows by less than 64 MiB.
//
// Like for like: both sides are whole processes timed from start to exit
// (start, connection, login, the job, QUIT), see OursProcess.h; rounds
// alternate which side goes first and the medians are compared; every file,
// the servers' roots included, is on tmpfs, so the disk decides no figure.
// Every copy is compared with its source, untimed; a fresh destination must
// raise no question.
#include <cstdio>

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
constexpr double kMaxTimeRatio = 1.5;
constexpr int kSmallFolders = 5, kSmallFiles = 100;
constexpr std::size_t kSmallBytes = 20 * 1024;
constexpr int kScaleFolders = 100, kScaleFiles = 100;
constexpr std::size_t kScaleBytes = 4 * 1024;
constexpr long kMaxScaleGrowthKb = 64 * 1024;

// 500 small files up and back, kRounds times each way; true when every target was met.
bool SmallFiles(const BenchServer& server, const fs::path& local, const fs::path& tree) {
    const bool passive = false;
    Comparison up, down;
    for (int round = 0; round < kRounds; ++round) {
        // Up: marked local folder "job" onto projector folder /up-ours (ours)
        // and mirrored to /up-lftp/job (lftp); both create job/ and below.
        MakeServerFolder(server, "/up-ours");
        MakeServerFolder(server, "/up-lftp");
        up.Round(round, server, OursCommand(server, passive).Upload(tree.string(), "/up-ours"),
                 LftpArgs(server, passive, true, "mirror -R " + tree.string() + " /up-lftp/job"),
                 [&] {
                     return SameTree(tree, server.root / "up-ours/job") &&
                            SameTree(tree, server.root / "up-lftp/job");
                 });
        fs::remove_all(server.root / "up-ours");
        fs::remove_all(server.root / "up-lftp");

        // Down: projector folder /src/job into fresh local folders.
        fs::create_directories(local / "down-ours");
        fs::create_directories(local / "down-lftp");
        down.Round(round, server,
                   OursCommand(server, passive)
                       .Download("/src/job", false, (local / "down-ours/job").string()),
                   LftpArgs(server, passive, false,
                            "mirror /src/job " + (local / "down-lftp/job").string()),
                   [&] {
                       return SameTree(tree, local / "down-ours/job") &&
                              SameTree(tree, local / "down-lftp/job");
                   });
        fs::remove_all(local / "down-ours");
        fs::remove_all(local / "down-lftp");
    }
    std::printf("%s, active mode, %d files of %zu KiB in %d folders, median of %d\n",
                server.name.c_str(), kSmallFolders * kSmallFiles, kSmallBytes / 1024, kSmallFolders,
                kRounds);
    const bool upOk = up.Print("up (mirror -R)", "lftp", "<=", kMaxTimeRatio);
    const bool downOk = down.Print("back (mirror)", "lftp", "<=", kMaxTimeRatio);
    return upOk && downOk;
}

// 10,000 files up and back in one process; true when it completed within
// the memory target. The way back starts among the 10,000 sockets in
// TIME_WAIT that the way up left (see WaitForFreePorts), which slows every
// data connection of it; no time of this job is compared.
bool Scale(const BenchServer& server, const fs::path& local) {
    const fs::path tree = local / "scale";
    MakeTree(tree, kScaleFolders, kScaleFiles, kScaleBytes);
    MakeServerFolder(server, "/scale-up");
    fs::create_directories(local / "scale-down");
    WaitForFreePorts();
    OursReport report;
    const double t =
        RunOurs(OursCommand(server, false)
                    .Upload(tree.string(), "/scale-up")
                    .Download("/scale-up/scale", false, (local / "scale-down/scale").string()),
                &report);
    const bool copied = t > 0 && report.done && report.jobSeconds.size() == 2 &&
                        report.questions == 0 && SameTree(tree, server.root / "scale-up/scale") &&
                        SameTree(tree, local / "scale-down/scale");
    const long growth = report.hwmKb - report.rssStartKb;
    const bool ok = copied && report.rssStartKb > 0 && growth < kMaxScaleGrowthKb;
    std::printf("%s, active mode, %d files of %zu KiB in %d folders up and back in one process\n",
                server.name.c_str(), kScaleFolders * kScaleFiles, kScaleBytes / 1024,
                kScaleFolders);
    std::printf("  completed: %s (up %.1f s, back %.1f s, process %.1f s)\n", copied ? "yes" : "NO",
                report.jobSeconds.size() > 0 ? report.jobSeconds[0] : 0.0,
                report.jobSeconds.size() > 1 ? report.jobSeconds[1] : 0.0, t);
    std::printf(
        "  VmRSS before %.1f MiB, VmHWM %.1f MiB, growth %.1f MiB  (target < %ld MiB)  %s\n",
        report.rssStartKb / 1024.0, report.hwmKb / 1024.0, growth / 1024.0,
        kMaxScaleGrowthKb / 1024, ok ? "ok" : "MISSED");
    fs::remove_all(server.root / "scale-up");
    fs::remove_all(local / "scale-down");
    fs::remove_all(tree);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--ours") return OursMain(argc, argv);
    if (!UseTmpfs()) std::printf("warning: /dev/shm is not tmpfs; the disk may decide figures\n");

    test::PyFtpServer py;
    VsftpdServer vsftpd;
    test::TempDir local("kestrel-bench");
    std::vector<BenchServer> servers;
    int rc = ServersUp(py, vsftpd, servers) ? 0 : 1;

    const fs::path tree = local.path() / "src/job";
    MakeTree(tree, kSmallFolders, kSmallFiles, kSmallBytes);
    for (const BenchServer& server : servers) {
        fs::create_directories(server.root / "src");
        fs::copy(tree, server.root / "src/job", fs::copy_options::recursive);
        WaitForFreePorts();
        if (!SmallFiles(server, local.path(), tree)) rc = 1;
        fs::remove_all(server.root / "src");
    }
    if (py.ok() && !Scale(Describe(py), local.path())) rc = 1;
    return rc;
}
