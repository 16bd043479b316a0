#pragma once
// Our side of a comparison with a tool (curl, lftp), run as a process of its
// own: the benchmark starts itself again with "--ours", and that process
// opens an FtpSession, runs each job as the program does (the job list from
// EnumerateLocalMarked or EnumerateRemote through a SessionLister, the copy
// worker on its own thread, a TransferState whose watcher answers every
// question with ANS_COPY), closes the session and exits.
//
// Why a process: the tool's time is the time of its whole process (start,
// connection, login, the work, QUIT, exit), so ours is timed the same way,
// from fork to exit, and nothing is counted on one side only. What the job
// itself took inside our process is reported too, to see how much of a
// figure is start-up and login.
//
// Our process prints "open <seconds>" (connection and login), one line per
// job, "job <seconds> <questions> <done>", then "close <seconds>" (QUIT)
// and "mem <VmRSS before the first job, KiB> <VmHWM, KiB>".
#include <sys/stat.h>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchServer.h"
#include "bench/BenchUtil.h"
#include "core/ftp/FtpSession.h"
#include "core/transfer/JobLists.h"
#include "core/transfer/TransferState.h"
#include "core/transfer/TransferWorker.h"

namespace kestrel::bench {

// ---- the benchmark's side --------------------------------------------------

// The command line of our process for one server and mode, job by job.
class OursCommand {
public:
    OursCommand(const BenchServer& server, bool passive) {
        m_args = {SelfPath(),  "--ours",        server.address,
                  server.user, server.password, passive ? "passive" : "active"};
    }
    // Local file or folder `localItem` (marked) onto projector folder `remoteFolder`.
    OursCommand& Upload(const std::string& localItem, const std::string& remoteFolder) {
        m_args.insert(m_args.end(), {"up", localItem, remoteFolder});
        return *this;
    }
    // Projector item `remoteItem` into `localDest` (which ends with its name).
    OursCommand& Download(const std::string& remoteItem, bool isFile,
                          const std::string& localDest) {
        m_args.insert(m_args.end(), {"down", remoteItem, isFile ? "file" : "folder", localDest});
        return *this;
    }
    const std::vector<std::string>& args() const { return m_args; }

private:
    static std::string SelfPath() {
        std::error_code ec;
        return std::filesystem::read_symlink("/proc/self/exe", ec).string();
    }
    std::vector<std::string> m_args;
};

// What our process said about itself.
struct OursReport {
    std::vector<double> jobSeconds;  // inside the process, each job
    double openSeconds = 0, closeSeconds = 0;
    int questions = 0;  // requests raised by the workers
    bool done = false;  // every job reached its end without a stop
    long rssStartKb = -1, hwmKb = -1;
};

// Runs our process; its wall time (-1 when it failed) and its report.
inline double RunOurs(const OursCommand& command, OursReport* report, int limitS = 900) {
    std::string out;
    const double t = RunTimed(command.args(), &out, limitS);
    OursReport r;
    std::istringstream in(out);
    std::string word;
    bool allDone = true;
    while (in >> word) {
        if (word == "job") {
            double s = 0;
            int q = 0, done = 0;
            in >> s >> q >> done;
            r.jobSeconds.push_back(s);
            r.questions += q;
            allDone = allDone && done == 1;
        } else if (word == "open") {
            in >> r.openSeconds;
        } else if (word == "close") {
            in >> r.closeSeconds;
        } else if (word == "mem") {
            in >> r.rssStartKb >> r.hwmKb;
        }
    }
    r.done = t >= 0 && allDone && !r.jobSeconds.empty();
    if (report) *report = r;
    return t;
}

// The rounds of one figure: our process against the tool's on the same job,
// alternating which goes first; medians are compared.
struct Comparison {
    std::vector<double> ours, tool, oursJob, oursOpen, oursClose;
    bool copied = true;  // every run succeeded and every copy matched its source
    int questions = 0;   // raised by our workers
    std::string oursCommands, toolCommands;  // at a pyftpdlib server, first round

    void Round(int round, const BenchServer& server, const OursCommand& oursCommand,
               const std::vector<std::string>& toolArgs, const std::function<bool()>& copiesMatch) {
        OursReport report;
        double o = -1, t = -1;
        const bool counting = round == 0 && server.py;
        std::size_t marks[3] = {0, 0, 0};
        auto mark = [&](int i) {
            if (counting) marks[i] = server.py->Log().size();
        };
        const bool oursFirst = OursFirst(round);
        mark(0);
        if (oursFirst) {
            o = RunOurs(oursCommand, &report);
        } else {
            t = RunTimed(toolArgs);
        }
        mark(1);
        if (oursFirst) {
            t = RunTimed(toolArgs);
        } else {
            o = RunOurs(oursCommand, &report);
        }
        mark(2);
        if (counting) {
            const auto log = server.py->Log();
            const std::string first = CommandSummary(log, marks[0], marks[1]);
            const std::string second = CommandSummary(log, marks[1], marks[2]);
            oursCommands = oursFirst ? first : second;
            toolCommands = oursFirst ? second : first;
        }
        ours.push_back(o);
        tool.push_back(t);
        oursJob.push_back(report.jobSeconds.empty() ? 0 : report.jobSeconds[0]);
        oursOpen.push_back(report.openSeconds);
        oursClose.push_back(report.closeSeconds);
        copied = copied && o > 0 && t > 0 && report.done && copiesMatch();
        questions += report.questions;
    }

    // The figure line (see PrintCheck), then what went wrong; whether all was well.
    bool Print(const std::string& what, const char* toolName, const char* op, double target,
               const std::string& extra = "") const {
        const bool met = PrintCheck(what, Median(ours), Median(tool), toolName, op, target, extra);
        std::printf("    ours inside its process: login %.3f s, job %.3f s, QUIT %.3f s\n",
                    Median(oursOpen), Median(oursJob), Median(oursClose));
        if (!copied) std::printf("    a run FAILED or a copy differs from its source\n");
        if (questions) std::printf("    %d questions on a fresh destination\n", questions);
        if (!oursCommands.empty()) {
            std::printf("    commands, ours: %s\n", oursCommands.c_str());
            std::printf("    commands, %s: %s\n", toolName, toolCommands.c_str());
        }
        return met && copied && questions == 0;
    }
};

// ---- our process -------------------------------------------------------------

namespace ours {

// No job of a benchmark takes this long; a worker still running then is
// stopped, and the job fails.
constexpr int kJobLimitS = 600;

struct Outcome {
    double seconds = 0;
    int questions = 0;
    bool done = false;
};

// Runs `work` (a copy worker) on its own thread over `jobs`, the calling
// thread being the watcher: every question is answered ANS_COPY (and
// counted). Woken by the state's notification, never by polling.
inline Outcome Watch(const FileInfoList& jobs, const std::function<void(TransferState&)>& work) {
    TransferState state(jobs);
    std::mutex mutex;
    std::condition_variable cv;
    bool woken = false;
    state.SetNotify([&] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            woken = true;
        }
        cv.notify_one();
    });
    Outcome o;
    std::thread worker([&] { work(state); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kJobLimitS);
    bool late = false;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (!cv.wait_until(lock, deadline, [&] { return woken; })) {
                late = true;
                break;
            }
            woken = false;
        }
        TransferState::Request request;
        if (state.Pending(request)) {
            ++o.questions;
            std::fprintf(stderr, "question %d about %s\n", request.code,
                         request.destination.c_str());
            state.Answer(ANS_COPY);
        }
        if (state.Finished()) break;
    }
    if (late) {
        std::fprintf(stderr, "job still running after %d s: stopped\n", kJobLimitS);
        state.Stop();
    }
    worker.join();
    o.done =
        !late && state.Finished() && !state.StopRequested() && state.Index() == state.EntryCount();
    return o;
}

inline Outcome Upload(FtpSession& session, const std::string& localItem,
                      const std::string& remoteFolder) {
    const double t0 = Now();
    struct stat st {};
    const bool isFile = ::lstat(localItem.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
    const std::string label = std::filesystem::path(localItem).filename().string();
    const Enumeration e = EnumerateLocalMarked({MarkedItem{localItem, label, isFile}});
    Outcome o = Watch(e.files, [&](TransferState& state) {
        UploadWorker(session, e.files, remoteFolder, state, [&] { session.Reconnect(); });
    });
    o.done = o.done && e.unreadable.empty();
    o.seconds = Now() - t0;
    return o;
}

inline Outcome Download(FtpSession& session, const std::string& remoteItem, bool isFile,
                        const std::string& localDest) {
    const double t0 = Now();
    SessionLister lister(session);
    const Enumeration e = EnumerateRemote(lister, remoteItem, isFile);
    Outcome o = Watch(
        e.files, [&](TransferState& state) { DownloadWorker(session, e.files, localDest, state); });
    o.done = o.done && e.unreadable.empty();
    o.seconds = Now() - t0;
    return o;
}

}  // namespace ours

// main() of our process: argv[1] is "--ours", then address, user, password,
// "active" or "passive", then the jobs ("up <local> <remote folder>",
// "down <remote> file|folder <local destination>"). Exits 0 when every job
// was done.
inline int OursMain(int argc, char** argv) {
    if (argc < 6) return 2;
    FtpSettings settings;
    settings.passive = std::string(argv[5]) == "passive";
    FtpSession session(settings);
    double t0 = Now();
    if (!session.Open(argv[2], argv[3], argv[4])) {
        std::fprintf(stderr, "our process: login failed (%d)\n", session.LastError());
        return 1;
    }
    std::printf("open %.6f\n", Now() - t0);
    const long rssStart = StatusKb("VmRSS");
    bool all = true;
    for (int i = 6; i < argc;) {
        const std::string verb = argv[i];
        ours::Outcome o;
        if (verb == "up" && i + 2 < argc) {
            o = ours::Upload(session, argv[i + 1], argv[i + 2]);
            i += 3;
        } else if (verb == "down" && i + 3 < argc) {
            o = ours::Download(session, argv[i + 1], std::string(argv[i + 2]) == "file",
                               argv[i + 3]);
            i += 4;
        } else {
            return 2;
        }
        std::printf("job %.6f %d %d\n", o.seconds, o.questions, o.done ? 1 : 0);
        all = all && o.done;
    }
    t0 = Now();
    session.Close();
    std::printf("close %.6f\n", Now() - t0);
    std::printf("mem %ld %ld\n", rssStart, StatusKb("VmHWM"));
    std::fflush(stdout);
    return all ? 0 : 1;
}

}  // namespace kestrel::bench
