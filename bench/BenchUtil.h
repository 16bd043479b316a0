#pragma once
// Small helpers shared by the benchmarks: wall clock, running a tool (curl,
// lftp, or our own side as a process) with a time limit, the process's memory
// figures, medians, folder trees made and compared on disk, and the line that
// prints a figure with its ratio and its target.
#include <fcntl.h>
#include <poll.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/FtpTestServer.h"

namespace kestrel::bench {

inline double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Runs argv (no shell) and returns its wall time in seconds, -1 when it
// failed or was still running after `limitS` seconds (it is then killed).
// With `out`, the program's standard output is collected there; otherwise
// it goes where ours goes. The time covers everything the program does:
// its start, its connections and logins, its work and its exit.
inline double RunTimed(const std::vector<std::string>& args, std::string* out = nullptr,
                       int limitS = 900) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    if (out && pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    const double start = Now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (out) dup2(pipeFds[1], 1);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (out) close(pipeFds[1]);
    if (pid < 0) {
        if (out) close(pipeFds[0]);
        return -1;
    }
    const double deadline = start + limitS;
    auto msLeft = [&] { return std::max(0, static_cast<int>((deadline - Now()) * 1000)); };
    bool late = false;
    if (out) {
        out->clear();
        char buf[4096];
        for (;;) {
            pollfd p{pipeFds[0], POLLIN, 0};
            if (poll(&p, 1, msLeft()) <= 0) {
                late = true;
                break;
            }
            const ssize_t n = read(pipeFds[0], buf, sizeof buf);
            if (n <= 0) break;
            out->append(buf, static_cast<std::size_t>(n));
        }
        close(pipeFds[0]);
    }
    // The exit, within what is left of the limit (a pidfd becomes readable
    // when the process ends).
    const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (!late && pidFd >= 0) {
        pollfd p{pidFd, POLLIN, 0};
        late = poll(&p, 1, msLeft()) <= 0;
    }
    if (pidFd >= 0) close(pidFd);
    if (late) {
        std::fprintf(stderr, "%s: still running after %d s, killed\n", argv[0], limitS);
        kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double t = Now() - start;
    return !late && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? t : -1;
}

// "VmRSS" or "VmHWM" of this process in KiB.
inline long StatusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + line.find(':') + 1);
    }
    return -1;
}

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Whether our side goes first in round `round`: ours-tool, tool-ours,
// ours-tool ... so that neither side always meets the state (caches, server
// process, writeback) that the other one left behind.
inline bool OursFirst(int round) {
    return round % 2 == 0;
}

// Puts every temporary folder of this process and its children (the test
// servers' roots, the local sides) on tmpfs, so that the disk decides no
// figure: our downloads sync their files before the job ends, the tools do
// not, and on tmpfs that sync costs nothing. Returns false when /dev/shm
// is not tmpfs.
inline bool UseTmpfs() {
    struct statfs s {};
    constexpr long kTmpfsMagic = 0x01021994;
    if (statfs("/dev/shm", &s) != 0 || static_cast<long>(s.f_type) != kTmpfsMagic) return false;
    setenv("TMPDIR", "/dev/shm", 1);
    return true;
}

// TCP sockets in TIME_WAIT (this network namespace, IPv4 and IPv6).
inline int TimeWaitSockets() {
    int n = 0;
    for (const char* file : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(file);
        std::string line;
        std::getline(in, line);  // header
        while (std::getline(in, line)) {
            // "  sl  local_address rem_address   st ...": the state is the 4th field.
            std::istringstream fields(line);
            std::string sl, local, remote, state;
            fields >> sl >> local >> remote >> state;
            if (state == "06") ++n;
        }
    }
    return n;
}

// Every file of a job has its own data connection, and each one leaves a
// socket in TIME_WAIT for 60 s that keeps its port. A phase that follows
// tens of thousands of them finds few free ports: every bind and connect
// then searches longer, on both sides, and the phase measures the one
// before it. So a phase starts once they have drained (bounded: at most
// 70 s, the kernel's TIME_WAIT is 60 s).
inline void WaitForFreePorts(int maxTimeWait = 2000) {
    const double deadline = Now() + 70;
    int n = TimeWaitSockets();
    while (n > maxTimeWait && Now() < deadline) {
        ::sleep(1);
        n = TimeWaitSockets();
    }
    if (n > maxTimeWait) std::printf("  (still %d sockets in TIME_WAIT)\n", n);
}

// One figure against its target, on one line; whether it was met. Times are
// compared as ours / tool (`op` "<="), throughput as tool time / our time,
// i.e. our speed / the tool's (`op` ">="). A failed side (time < 0) misses.
inline bool PrintCheck(const std::string& what, double ours, double tool, const char* toolName,
                       const char* op, double target, const std::string& extra = "") {
    const bool timeRatio = op[0] == '<';
    const double ratio = ours > 0 && tool > 0 ? (timeRatio ? ours / tool : tool / ours) : 0;
    const bool met = ratio > 0 && (timeRatio ? ratio <= target : ratio >= target);
    std::printf("  %-15s ours %6.3f s  %s %6.3f s%s  %s %4.2fx  (target %s %.2gx)  %s\n",
                what.c_str(), ours, toolName, tool, extra.c_str(),
                timeRatio ? "time ratio" : "speed ratio", ratio, op, target, met ? "ok" : "MISSED");
    return met;
}

// ---- folder trees -----------------------------------------------------------

// `folders` folders f00, f01 ... under `root`, each with `files` files
// IMG_0000.jpg ... of `bytes` bytes (different bytes in every file).
inline void MakeTree(const std::filesystem::path& root, int folders, int files, std::size_t bytes) {
    const std::string pattern = test::PatternBytes(bytes + 4096, 7);
    for (int f = 0; f < folders; ++f) {
        char folder[16];
        std::snprintf(folder, sizeof folder, "f%02d", f);
        std::filesystem::create_directories(root / folder);
        for (int i = 0; i < files; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "IMG_%04d.jpg", i);
            const std::size_t shift = static_cast<std::size_t>(f * files + i) % 4096;
            test::WriteFile(root / folder / name, pattern.substr(shift, bytes));
        }
    }
}

// Relative path -> size (-1 for a folder) of everything below `root`.
inline std::map<std::string, std::int64_t> TreeListing(const std::filesystem::path& root) {
    std::map<std::string, std::int64_t> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const bool folder = it->is_directory();
        out[it->path().lexically_relative(root).string()] =
            folder ? -1 : static_cast<std::int64_t>(it->file_size());
    }
    return out;
}

inline bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ea, eb;
    if (std::filesystem::file_size(a, ea) != std::filesystem::file_size(b, eb) || ea || eb)
        return false;
    // Kept between calls: a tree check compares thousands of small files.
    static std::vector<char> bx(1 << 20), by(1 << 20);
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    while (x && y) {
        x.read(bx.data(), static_cast<std::streamsize>(bx.size()));
        y.read(by.data(), static_cast<std::streamsize>(by.size()));
        if (x.gcount() != y.gcount() ||
            !std::equal(bx.begin(), bx.begin() + x.gcount(), by.begin()))
            return false;
    }
    return x.eof() && y.eof();
}

// Whether `copy` holds the same folders and files, byte for byte, as `original`
// (both files or both folders).
inline bool SameTree(const std::filesystem::path& original, const std::filesystem::path& copy) {
    if (std::filesystem::is_regular_file(original)) return SameFile(original, copy);
    const auto a = TreeListing(original), b = TreeListing(copy);
    if (a.empty() || a != b) return false;
    for (const auto& [rel, size] : a) {
        if (size >= 0 && !SameFile(original / rel, copy / rel)) return false;
    }
    return true;
}

// Commands per verb in the lines [from, to) of a pyftpdlib log, most first:
// "STOR 500, EPRT 500, MKD 6, ...".
inline std::string CommandSummary(const std::vector<std::string>& log, std::size_t from,
                                  std::size_t to) {
    std::map<std::string, int> counts;
    for (std::size_t i = from; i < std::min(to, log.size()); ++i) {
        const std::string& l = log[i];
        if (l.rfind("CONNECT", 0) == 0) ++counts["(connect)"];
        if (l.rfind("CMD ", 0) != 0) continue;
        ++counts[l.substr(4, l.find(' ', 4) - 4)];
    }
    std::vector<std::pair<int, std::string>> sorted;
    for (const auto& [verb, n] : counts) sorted.emplace_back(-n, verb);
    std::sort(sorted.begin(), sorted.end());
    std::string s;
    for (const auto& [n, verb] : sorted)
        s += (s.empty() ? "" : ", ") + verb + " " + std::to_string(-n);
    return s;
}

}  // namespace kestrel::bench
