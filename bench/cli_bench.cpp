// kestrel-cli against the tools people would reach for, process against
// process on loopback, each figure with its ratio and its target:
//
//   put -r / get -r   500 files x 20 KiB in 5 folders vs lftp mirror -R / mirror
//                     (target <= 1.0x), on the same pyftpdlib, active mode on
//                     both sides;
//   get -r on disk    the same downloads into a folder on a disk (/var/tmp):
//                     the default and -P 4 vs mirror and mirror --parallel=4
//                     (<= 1.0x), ours with its data on disk at the end, the
//                     tool's still in the kernel's writeback;
//   delayed           the same through a relay that delays the control
//                     connection 5 ms each way (a 10 ms round trip; the data
//                     connections go direct): -P 4 vs lftp mirror
//                     --parallel=4 (<= 1.0x), the default vs lftp's serial
//                     mirror (<= 0.6x);
//   ls                a 5,000-entry folder vs curl's LIST (<= 1.2x);
//   fleet             16 pyftpdlib servers, each taking uploads at 4 MiB/s
//                     per data connection, a 20 MiB folder to all with -j 16
//                     (<= 1.3x one projector alone) and -j 4 (<= 1.3x four
//                     times that);
//                     the process's peak resident size with 16 at once less
//                     that with one (< 32 MiB); 64 projectors with -j 64
//                     complete.
//
// Usage: bench_cli_bench [rounds (3)]
//   BENCH_PASSIVE=1   passive mode on every side (default: active)
//   BENCH_ONLY=small|disk|ls|fleet   one part alone
#include <sys/resource.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchServer.h"
#include "bench/BenchUtil.h"
#include "bench/DelayRelay.h"
#include "components/accounts/AccountStore.h"
#include "components/devicecommand/CommandPeer.h"
#include "core/settings/UserInfoFile.h"
#include "tests/support/FtpTestServer.h"

#ifndef KESTREL_CLI_PATH
#error "KESTREL_CLI_PATH must name the kestrel-cli program"
#endif

namespace fs = std::filesystem;
using namespace kestrel;
using namespace kestrel::bench;

namespace {

constexpr const char* kAccount = "bench";
// Passive mode on every side (BENCH_PASSIVE=1), else active.
bool g_passive = false;
constexpr const char* kAccountPassword = "bench horse";

struct CliResult {
    double seconds = -1;  // wall time, -1 when it failed or ran too long
    long maxRssKb = -1;   // the process's peak resident size
    std::string out;
};

// The program's world: a working folder with the registered projectors, and
// a configuration folder with the account that may use the program.
class CliWorld {
public:
    CliWorld() : m_work("kestrel-bench-cli-work"), m_config("kestrel-bench-cli-config") {
        accounts::AccountStore store((m_config.path() / "Kestrel" / "accounts").string(),
                                     accounts::HashCost::Minimum());
        store.Load();
        store.Add(kAccount, kAccountPassword, accounts::kRightUseProgram);
        store.Save();
        // The program's own settings file (as the window keeps it).
        const fs::path conf = m_config.path() / "Local AppWizard-Generated Applications";
        fs::create_directories(conf);
        test::WriteFile(conf / "Kestrel.conf",
                        std::string("[ftp]\npassive=") + (g_passive ? "true" : "false") + "\n");
    }
    void Register(const UserInfoList& list) {
        std::string error;
        SaveUserInfoFile((m_work.path() / "QORINUSRINF").string(), list, &error);
    }
    // Runs kestrel-cli with `args` (after the account), the account's
    // password on standard input, its output collected; timed from fork to
    // exit, and its peak resident size from wait4.
    CliResult Run(const std::vector<std::string>& args, int limitS = 600) const {
        // Errors only, as the tools print nothing of a job that went well.
        std::vector<std::string> all = {KESTREL_CLI_PATH, "-q", "--account", kAccount};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const std::string home = m_config.path().string();
        const std::vector<std::string> envText = {"PATH=/usr/bin:/bin", "HOME=" + home,
                                                  "XDG_CONFIG_HOME=" + home, "LANG=C"};
        std::vector<char*> envp;
        for (auto& e : envText) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        int in[2], out[2];
        CliResult r;
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return r;
        const double start = Now();
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            if (chdir(m_work.path().c_str()) != 0) _exit(126);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        const std::string input = std::string(kAccountPassword) + "\n";
        (void)!write(in[1], input.data(), input.size());
        close(in[1]);
        const double deadline = start + limitS;
        char buf[65536];
        bool late = false;
        for (;;) {
            pollfd p{out[0], POLLIN, 0};
            const int ms = std::max(0, static_cast<int>((deadline - Now()) * 1000));
            if (poll(&p, 1, ms) <= 0) {
                late = true;
                break;
            }
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            r.out.append(buf, static_cast<std::size_t>(n));
        }
        close(out[0]);
        if (late) kill(pid, SIGKILL);
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        const double t = Now() - start;
        r.maxRssKb = usage.ru_maxrss;
        r.seconds = !late && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? t : -1;
        if (r.seconds < 0) {
            std::string all;
            for (const std::string& a : args) all += " " + a;
            std::printf("  kestrel-cli%s: exit %d, %s\n", all.c_str(),
                        WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                        r.out.substr(r.out.size() > 600 ? r.out.size() - 600 : 0).c_str());
        }
        return r;
    }
    const fs::path& work() const { return m_work.path(); }

private:
    test::TempDir m_work, m_config;
};

CUserInfo Projector(const std::string& name, const std::string& address, int commandPort,
                    const std::string& user, const std::string& password) {
    CUserInfo p;
    p.m_strProjectorName = name;
    p.m_strAddress = address;
    p.m_strUserId = user;
    p.m_strFtpPassword = password;
    p.m_nCommandPort = commandPort;
    return p;
}

// Medians over the rounds of ours and the tool's times; a failed round
// fails the figure.
struct Pair {
    std::vector<double> ours, tool;
    bool failed = false;
    void Add(double o, double t) {
        failed = failed || o < 0 || t < 0;
        ours.push_back(o);
        tool.push_back(t);
    }
    bool Print(const std::string& what, const char* toolName, double target) const {
        if (failed) {
            std::printf("  %-15s a run failed  MISSED\n", what.c_str());
            return false;
        }
        return PrintCheck(what, Median(ours), Median(tool), toolName, "<=", target);
    }
};

// A folder on a disk for the local side of downloads (/var/tmp, which
// survives a reboot and so is not tmpfs on the usual systems): there our
// downloads pay for their data to be on disk before they end, and the tool,
// which leaves its data to the kernel's writeback, does not.
class DiskFolder {
public:
    DiskFolder() {
        char tmpl[] = "/var/tmp/kestrel-bench-disk-XXXXXX";
        if (mkdtemp(tmpl)) m_path = tmpl;
        struct statfs s {};
        constexpr long kTmpfsMagic = 0x01021994;
        m_onDisk =
            !m_path.empty() && statfs(tmpl, &s) == 0 && static_cast<long>(s.f_type) != kTmpfsMagic;
    }
    ~DiskFolder() {
        std::error_code ec;
        if (!m_path.empty()) fs::remove_all(m_path, ec);
    }
    DiskFolder(const DiskFolder&) = delete;
    DiskFolder& operator=(const DiskFolder&) = delete;
    bool ok() const { return !m_path.empty(); }
    bool onDisk() const { return m_onDisk; }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
    bool m_onDisk = false;
};

// put -r of `tree` against lftp's mirror -R on `server` (reached at
// `server.address`, which may be the relay), `oursOptions` before the
// command and `lftpMirror` the mirror command's options.
void Up(const CliWorld& world, const std::string& projector, const BenchServer& server,
        const fs::path& tree, const std::vector<std::string>& oursOptions,
        const std::string& lftpMirror, int rounds, Pair& up) {
    for (int round = 0; round < rounds; ++round) {
        WaitForFreePorts();
        double o = -1, t = -1;
        const auto ours = [&] {
            MakeServerFolder(server, "/up-ours");
            std::vector<std::string> a = oursOptions;
            a.insert(a.end(), {"put", "-r", tree.string(), projector + ":/up-ours"});
            o = world.Run(a).seconds;
            if (!SameTree(tree, server.root / "up-ours" / tree.filename())) o = -1;
            fs::remove_all(server.root / "up-ours");
        };
        const auto tool = [&] {
            MakeServerFolder(server, "/up-lftp");
            t = RunTimed(LftpArgs(server, g_passive, true,
                                  lftpMirror + " -R " + tree.string() + " /up-lftp/job"));
            if (!SameTree(tree, server.root / "up-lftp/job")) t = -1;
            fs::remove_all(server.root / "up-lftp");
        };
        if (OursFirst(round))
            ours(), tool();
        else
            tool(), ours();
        up.Add(o, t);
    }
}

// get -r of `tree` (put on the server for it) into folders under `local`
// against lftp's mirror, options as for Up. Before each side's run the
// writeback of everything written so far is waited for (not timed), so on a
// disk neither side pays for the data the other one left to the kernel.
void Down(const CliWorld& world, const std::string& projector, const BenchServer& server,
          const fs::path& tree, const fs::path& local, const std::vector<std::string>& oursOptions,
          const std::string& lftpMirror, int rounds, Pair& down) {
    fs::create_directories(server.root / "src");
    fs::copy(tree, server.root / "src" / "job", fs::copy_options::recursive);
    for (int round = 0; round < rounds; ++round) {
        WaitForFreePorts();
        double o = -1, t = -1;
        const auto ours = [&] {
            fs::create_directories(local / "down-ours");
            std::vector<std::string> a = oursOptions;
            a.insert(a.end(),
                     {"get", "-r", projector + ":/src/job", (local / "down-ours").string()});
            ::sync();
            o = world.Run(a).seconds;
            if (!SameTree(tree, local / "down-ours" / "job")) o = -1;
            fs::remove_all(local / "down-ours");
        };
        const auto tool = [&] {
            fs::create_directories(local / "down-lftp");
            ::sync();
            t = RunTimed(LftpArgs(server, g_passive, false,
                                  lftpMirror + " /src/job " + (local / "down-lftp/job").string()));
            if (!SameTree(tree, local / "down-lftp/job")) t = -1;
            fs::remove_all(local / "down-lftp");
        };
        if (OursFirst(round))
            ours(), tool();
        else
            tool(), ours();
        down.Add(o, t);
    }
    fs::remove_all(server.root / "src");
}

// Both ways, the downloads into the tree's own (tmpfs) folder.
void UpAndDown(const CliWorld& world, const std::string& projector, const BenchServer& server,
               const fs::path& tree, const std::vector<std::string>& oursOptions,
               const std::string& lftpMirror, int rounds, Pair& up, Pair& down) {
    Up(world, projector, server, tree, oursOptions, lftpMirror, rounds, up);
    Down(world, projector, server, tree, fs::path(tree).parent_path(), oursOptions, lftpMirror,
         rounds, down);
}

bool SmallFiles(int rounds, int peerPort) {
    test::PyFtpServer py;
    if (!py.ok()) {
        std::printf("pyftpdlib did not start\n");
        return false;
    }
    DelayRelay relay("127.0.0.1", py.port(), 5);
    if (!relay.ok()) {
        std::printf("the relay did not start\n");
        return false;
    }
    test::TempDir local("kestrel-bench-cli-local");
    const fs::path tree = local.path() / "job";
    MakeTree(tree, 5, 100, 20 * 1024);
    CliWorld world;
    world.Register({Projector("Near", py.address(), peerPort, py.user(), py.password()),
                    Projector("Far", relay.address(), peerPort, py.user(), py.password())});
    BenchServer near = Describe(py);
    BenchServer far = near;
    far.address = relay.address();
    bool ok = true;

    std::printf("500 files x 20 KiB in 5 folders, pyftpdlib, %s mode, %d rounds\n",
                g_passive ? "passive" : "active", rounds);
    Pair up, down;
    UpAndDown(world, "Near", near, tree, {}, "mirror", rounds, up, down);
    ok &= up.Print("put -r", "lftp", 1.0);
    ok &= down.Print("get -r", "lftp", 1.0);

    std::printf("the same with the control connection at a 10 ms round trip\n");
    Pair up4, down4, upSerial, downSerial;
    UpAndDown(world, "Far", far, tree, {"-P", "4"}, "mirror --parallel=4", rounds, up4, down4);
    ok &= up4.Print("put -r -P 4", "lftp -P4", 1.0);
    ok &= down4.Print("get -r -P 4", "lftp -P4", 1.0);
    UpAndDown(world, "Far", far, tree, {}, "mirror", rounds, upSerial, downSerial);
    ok &= upSerial.Print("put -r (default)", "lftp", 0.6);
    ok &= downSerial.Print("get -r (default)", "lftp", 0.6);
    return ok;
}

// The downloads of SmallFiles into a folder on a disk: ours end with their
// data on disk, lftp's with it in the kernel's writeback.
bool DiskDownloads(int rounds, int peerPort) {
    test::PyFtpServer py;
    if (!py.ok()) {
        std::printf("pyftpdlib did not start\n");
        return false;
    }
    test::TempDir local("kestrel-bench-cli-local");
    const fs::path tree = local.path() / "job";
    MakeTree(tree, 5, 100, 20 * 1024);
    DiskFolder disk;
    if (!disk.ok()) {
        std::printf("no folder could be made under /var/tmp\n");
        return false;
    }
    CliWorld world;
    world.Register({Projector("Near", py.address(), peerPort, py.user(), py.password())});
    const BenchServer near = Describe(py);
    std::printf("get -r of the same into a folder on %s (%s), %d rounds\n",
                disk.onDisk() ? "a disk" : "tmpfs, not a disk", disk.path().c_str(), rounds);
    Pair serial, four;
    Down(world, "Near", near, tree, disk.path(), {}, "mirror", rounds, serial);
    Down(world, "Near", near, tree, disk.path(), {"-P", "4"}, "mirror --parallel=4", rounds, four);
    bool ok = serial.Print("get -r (disk)", "lftp", 1.0);
    ok &= four.Print("get -r -P 4 disk", "lftp -P4", 1.0);
    return ok;
}

bool BigListing(int rounds, int peerPort) {
    test::PyFtpServer py;
    if (!py.ok()) return false;
    const fs::path big = py.root() / "big";
    fs::create_directories(big);
    for (int i = 0; i < 5000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%05d.jpg", i);
        test::WriteFile(big / name, "x");
    }
    CliWorld world;
    world.Register({Projector("Near", py.address(), peerPort, py.user(), py.password())});
    const BenchServer server = Describe(py);
    Pair pair;
    for (int round = 0; round < rounds; ++round) {
        double o = -1, t = -1;
        std::string curlOut;
        const auto ours = [&] {
            const CliResult r = world.Run({"ls", "Near:/big"});
            o = r.out.find("IMG_04999.jpg") != std::string::npos ? r.seconds : -1;
        };
        const auto tool = [&] {
            t = RunTimed(CurlArgs(server, g_passive, {server.Url() + "/big/"}), &curlOut);
            if (curlOut.find("IMG_04999.jpg") == std::string::npos) t = -1;
        };
        if (OursFirst(round))
            ours(), tool();
        else
            tool(), ours();
        pair.Add(o, t);
    }
    std::printf("a folder of 5,000 entries, %d rounds\n", rounds);
    return pair.Print("ls", "curl", 1.2);
}

// `count` servers taking uploads at 4 MiB/s, registered as F01, F02 ...
struct Fleet {
    std::vector<std::unique_ptr<test::PyFtpServer>> servers;
    bool Start(int count) {
        for (int i = 0; i < count; ++i) {
            test::PyFtpServer::Options o;
            o.receiveBytesPerSec = 4 * 1024 * 1024;
            servers.push_back(std::make_unique<test::PyFtpServer>(o));
            if (!servers.back()->ok()) {
                std::printf("server %d of %d did not start\n", i + 1, count);
                return false;
            }
        }
        return true;
    }
    static std::string Name(int i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%02d", i + 1);
        return name;
    }
    UserInfoList Records(int peerPort) const {
        UserInfoList list;
        for (std::size_t i = 0; i < servers.size(); ++i)
            list.push_back(Projector(Name(static_cast<int>(i)), servers[i]->address(), peerPort,
                                     servers[i]->user(), servers[i]->password()));
        return list;
    }
    // Every server holds the tree under /fleet; the folder is made ready
    // (and emptied) before each run.
    void Prepare() const {
        for (const auto& s : servers) {
            fs::remove_all(s->root() / "fleet");
            fs::create_directories(s->root() / "fleet");
        }
    }
    bool AllHave(const fs::path& tree, std::size_t first, std::size_t count) const {
        for (std::size_t i = first; i < first + count && i < servers.size(); ++i)
            if (!SameTree(tree, servers[i]->root() / "fleet" / tree.filename())) return false;
        return true;
    }
};

CliResult FleetRun(const CliWorld& world, const Fleet& fleet, const fs::path& tree, int count,
                   int jobs) {
    fleet.Prepare();
    std::string to;
    for (int i = 0; i < count; ++i) to += (to.empty() ? "" : ",") + Fleet::Name(i);
    CliResult r =
        world.Run({"-j", std::to_string(jobs), "--to", to, "put", "-r", tree.string(), "/fleet"});
    if (r.seconds >= 0 && !fleet.AllHave(tree, 0, static_cast<std::size_t>(count))) {
        std::printf("  a projector did not get the whole folder\n");
        r.seconds = -1;
    }
    return r;
}

bool FleetFigures(int peerPort) {
    test::TempDir local("kestrel-bench-cli-fleet");
    const fs::path tree = local.path() / "week";
    // 20 MiB in two files: pyftpdlib lets the first 4 MiB of a data
    // connection through at once and holds the rest to 4 MiB a second, so
    // a file must be well over 4 MiB to be held to the rate at all.
    MakeTree(tree, 1, 2, 10 * 1024 * 1024);
    Fleet fleet;
    if (!fleet.Start(16)) return false;
    CliWorld world;
    world.Register(fleet.Records(peerPort));
    bool ok = true;

    std::printf("fleet: 20 MiB to projectors taking 4 MiB/s each\n");
    const CliResult one = FleetRun(world, fleet, tree, 1, 1);
    const CliResult sixteen = FleetRun(world, fleet, tree, 16, 16);
    const CliResult four = FleetRun(world, fleet, tree, 16, 4);
    ok &= PrintCheck("16 with -j 16", sixteen.seconds, one.seconds, "one alone", "<=", 1.3);
    ok &= PrintCheck("16 with -j 4", four.seconds, one.seconds * 4, "4 x one", "<=", 1.3);
    const double growthMiB = (sixteen.maxRssKb - one.maxRssKb) / 1024.0;
    const bool rssOk = one.maxRssKb > 0 && sixteen.maxRssKb > 0 && growthMiB < 32;
    std::printf(
        "  %-15s one %.1f MiB, 16 at once %.1f MiB: growth %.1f MiB  (target < 32 MiB)  %s\n",
        "peak resident", one.maxRssKb / 1024.0, sixteen.maxRssKb / 1024.0, growthMiB,
        rssOk ? "ok" : "MISSED");
    ok &= rssOk;

    // 64 at once: 48 more servers, a smaller folder (the figure is whether
    // it completes: descriptors and threads, not bytes).
    Fleet more;
    if (!more.Start(64)) return false;
    test::TempDir small("kestrel-bench-cli-fleet64");
    const fs::path smallTree = small.path() / "week";
    MakeTree(smallTree, 2, 10, 64 * 1024);
    CliWorld world64;
    world64.Register(more.Records(peerPort));
    const CliResult all = FleetRun(world64, more, smallTree, 64, 64);
    std::printf("  %-15s %s in %.3f s  %s\n", "64 with -j 64",
                all.seconds >= 0 ? "complete" : "failed", all.seconds,
                all.seconds >= 0 ? "ok" : "MISSED");
    ok &= all.seconds >= 0;
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const char* passive = std::getenv("BENCH_PASSIVE");
    g_passive = passive && std::string(passive) == "1";
    if (!UseTmpfs()) std::printf("(/dev/shm is not tmpfs: the disk may decide figures)\n");
    // The projectors' command channel: every run announces its session.
    CommandPeer peer{CommandPeer::Options{}};
    if (!peer.Start()) {
        std::printf("the command channel peer did not start\n");
        return 1;
    }
    // BENCH_ONLY=small|disk|ls|fleet runs one part alone.
    const char* only = std::getenv("BENCH_ONLY");
    const auto runs = [only](const char* part) { return !only || std::string(only) == part; };
    bool ok = true;
    if (runs("small")) ok &= SmallFiles(rounds, peer.Port());
    if (runs("disk")) ok &= DiskDownloads(rounds, peer.Port());
    if (runs("ls")) ok &= BigListing(rounds, peer.Port());
    if (runs("fleet")) ok &= FleetFigures(peer.Port());
    return ok ? 0 : 1;
}
