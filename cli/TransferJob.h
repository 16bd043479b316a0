#pragma once
// One copy job on one projector, run by the engine (UploadWorker or
// DownloadWorker on a thread of its own) and watched from the calling
// thread: the engine's questions are answered (the replace policy, the
// terminal's question; a failed copy is passed over and counted), every
// file's end is reported (a plain line, a JSON object, and the progress
// block on a terminal), and SIGINT/SIGTERM stop the engine, which removes
// its temporary files and leaves every file it was replacing as it was.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/CliCommon.h"
#include "cli/TransferAnswers.h"
#include "cli/TransferPlan.h"
#include "core/transfer/FileInfo.h"

namespace kestrel::cli {

class ProgressLine;

struct CopyPlan {
    bool upload = true;
    FileInfoList jobs;
    // Upload: the projector folder. Download: the local path of the item
    // itself (the folder or file it becomes).
    std::string destBase;
    // Items the job list left out, reported as skipped.
    std::vector<LeftOut> leftOut;
    // Folders that could not be read: named, counted failed.
    std::vector<std::string> unreadable;
    // Projector entries a listing showed under a name that cannot be used
    // (one holding a line feed): each named, counted failed.
    std::vector<std::string> unreadEntries;
    // Folders whose listing held lines no entry could be read from, with
    // how many: named with the number, counted failed.
    std::vector<std::pair<std::string, int>> unreadCounts;
    // Destinations replaced without a question (a sync replaces the files
    // whose size differs: that is what it was asked to do).
    std::set<std::string> replace;
};

// How a job writes. In a fleet every line starts with the projector's
// label and every JSON object carries it; the progress block is only drawn
// for a job that runs alone with a terminal on standard output.
struct JobView {
    std::string label;  // "" when the job runs alone
    bool progress = false;
};

// The reports of one job, counted into `result`: plain lines (Info; errors
// through Error), or under --json one object per event:
//   {"event":"copied","path":P,"bytes":N}
//   {"event":"skipped","path":P,"reason":"exists"|"not-newer"|"no-times"|
//                                        "quit"|"name"|"kind"}
//   {"event":"failed","path":P,"error":TEXT}
// each with "projector":LABEL in a fleet.
class JobReport {
public:
    JobReport(CliContext& ctx, JobView view, ProjectorResult& result);

    void Copied(const std::string& path, std::uint64_t bytes);
    void Skipped(const std::string& path, SkipReason reason);
    void Skipped(const LeftOut& item);
    // Counts a failure; the first one's text is the result's first error.
    void Failed(const std::string& path, const std::string& error);
    // A failure that is no copied file's (a folder not read or not made, a
    // name that is a folder here and a file there), at `path`: counted, and
    // the first error.
    void JobFailed(const std::string& path, const std::string& text);
    // A failure that is not a file's (no connection, no such folder): the
    // first error, not counted.
    void Problem(const std::string& text);
    // A line for the user that is no event (plain mode only).
    void Note(const std::string& text);
    // A warning (stderr, and a JSON warning event), without a count.
    void Warn(const std::string& text);
    // Under --json: `event` with the projector's label added.
    void Json(JsonObject event);

    // While set, lines first take the progress block away.
    void SetProgress(ProgressLine* progress) { m_progress = progress; }
    // Takes the progress block away (before a question on the terminal).
    void ClearProgress() { Before(); }
    const JobView& View() const { return m_view; }
    const ProjectorResult& Result() const { return m_result; }

private:
    std::string Prefixed(const std::string& text) const;
    void Before();

    CliContext& m_ctx;
    JobView m_view;
    ProjectorResult& m_result;
    ProgressLine* m_progress = nullptr;
    // Bytes of each file reported copied: one that then fails after all
    // (a download whose data did not reach the disk) is counted as failed
    // only.
    std::map<std::string, std::uint64_t> m_copied;
};

// Runs `plan` on the open session `session`, reporting into `report`;
// returns the exit of the job: kExitOk, kExitSomeFailed (something failed,
// or the user quit at the question) or kExitSignal.
int RunCopy(CliContext& ctx, ProjectorSession& session, const CopyPlan& plan, JobReport& report);

// Opens a session to `target` (announced on the command channel) and runs
// `work` on it; the result's exit is work's, or the session's failure
// (kExitConnect with the reason as the first error, kExitSignal).
using ProjectorWork = std::function<int(ProjectorSession& session, JobReport& report)>;
ProjectorResult RunOnProjector(CliContext& ctx, const Target& target, const JobView& view,
                               const ProjectorWork& work);

// kExitOk when `dir` is a folder on the projector; otherwise the failure is
// reported and kExitNotFound returned (kExitSignal after a stop).
int CheckProjectorFolder(CliContext& ctx, ProjectorSession& session, JobReport& report,
                         const std::string& dir);

// The job of one projector named alone: its progress on a terminal, then
// the summary of `command`; returns its exit.
int RunAlone(CliContext& ctx, const std::string& command, const Target& target,
             const ProjectorWork& work);

// kExitOk when the --overwrite value is one the copies know; else the
// usage error of `command` (before anything is sent).
int CheckOverwriteOption(CliContext& ctx, const std::string& command);

// kExitOk when `path` is a local folder; else says why (kExitNotFound).
int CheckLocalFolder(CliContext& ctx, const std::string& path);

// A projector path as the engine takes it: no trailing "/" (but "/").
std::string CleanProjectorPath(std::string path);

// How many files a job copies at once: -P, else the program's setting.
int ParallelCopiesOf(CliContext& ctx);

// The end of a job run alone: the line of counts (when it ran), and under
// --json {"event":"summary","command":C,"projector":P,"copied":N,
// "skipped":N,"failed":N,"bytes":N,"ms":N,"error":TEXT|null,"exit":N}.
void ReportSummary(CliContext& ctx, const std::string& command, const ProjectorResult& result);

}  // namespace kestrel::cli
