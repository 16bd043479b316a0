/*
 * Runs one copy job against a projector from the command line and reports it. RunCopy starts the
 * transfer engine on a worker thread and drives it from the calling thread through Watch. The
 * engine wakes a Mailbox and posts each file's end there. Watch answers the engine's pending
 * questions and feeds the progress line, while JobReport turns every outcome into text or JSON and
 * counts it into a ProjectorResult. RunOnProjector and RunAlone add session opening, timing and
 * the summary, and the Check functions validate folders and the --overwrite value before a job
 * starts.
 */
#include "cli/TransferJob.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/AppSettings.h"
#include "cli/Commands.h"
#include "cli/ProgressLine.h"
#include "core/catalog/CatalogNumbers.h"
#include "core/text/ByteSize.h"
#include "core/transfer/JobLanes.h"
#include "core/transfer/TransferState.h"
#include "core/transfer/TransferWorker.h"

namespace kestrel::cli {

namespace cat = kestrel::catalog;

namespace {

// Gives the JSON reason key of a skip: None and Exists share "exists", as does any reason not
// named here.
const char* ReasonKey(SkipReason reason) {
    switch (reason) {
        case SkipReason::NotNewer:
            return "not-newer";
        case SkipReason::NoTimes:
            return "no-times";
        case SkipReason::Quit:
            return "quit";
        case SkipReason::None:
        case SkipReason::Exists:
        default:
            return "exists";
    }
}

// Gives the catalog message for a skip's reason, grouped the same way as ReasonKey.
int ReasonText(SkipReason reason) {
    switch (reason) {
        case SkipReason::NotNewer:
            return cat::kCliSkippedNotNewer;
        case SkipReason::NoTimes:
            return cat::kCliSkippedNoTimes;
        case SkipReason::Quit:
            return cat::kCliSkippedQuit;
        case SkipReason::None:
        case SkipReason::Exists:
        default:
            return cat::kCliSkippedExists;
    }
}

// Shows milliseconds as seconds with one decimal: 1234 gives "1.2 s".
std::string Seconds(std::int64_t ms) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f s", static_cast<double>(ms) / 1000.0);
    return buf;
}

std::size_t TerminalColumns() {
    winsize ws{};
    // Uses the width of the terminal on standard output, or 80 when stdout is not a terminal or
    // reports 0 columns.
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

void WriteStdout(const std::string& bytes) {
    // Flushed at once, so a progress line appears without waiting for a newline.
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

// One line typed on standard input, waiting also on the stop flag: 1 with a
// line, 0 at the end of input, -1 when stopped.
int ReadAnswerLine(AbortFlag& stop, std::string& line) {
    line.clear();
    for (;;) {
        // Both standard input and the stop flag's descriptor are watched, so a stop ends the wait
        // without a keypress.
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {stop.WaitFd(), POLLIN, 0}};
        if (stop) return -1;
        // When the stop flag has no descriptor, poll wakes every 200 ms to check it. A poll error
        // other than an interrupt is treated as end of input.
        if (::poll(fds, 2, stop.WaitFd() < 0 ? 200 : -1) < 0 && errno != EINTR) return 0;
        if (stop) return -1;
        // When standard input is not readable, hung up or in error (for instance, a wake on the
        // stop descriptor alone), the loop goes back and checks again.
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char c = 0;
        // Reading one byte at a time means nothing after the newline is taken from standard input.
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        // End of input after some typed characters still returns that partial line as an answer.
        if (n <= 0) return line.empty() ? 0 : 1;
        if (c == '\n') return 1;
        line += c;
    }
}

// The terminal's question, one at a time however many jobs ask.
Reply AskOnTerminal(CliContext& ctx, JobReport& report, const std::string& destination) {
    // A static mutex lets only one job in the process ask at a time, so parallel --to runs never
    // interleave their prompts.
    static std::mutex terminal;
    std::lock_guard<std::mutex> lock(terminal);
    report.ClearProgress();  // the question takes the block's place; it comes back after
    const std::string label = report.View().label;
    for (;;) {
        // The prompt starts with the projector's name when the job has a label, as in "Hall 1:
        // ..." under --to.
        const std::string prompt = (label.empty() ? std::string() : label + ": ") +
                                   Output::Msg(cat::kOverwriteExists, {destination}) + " " +
                                   Output::Msg(cat::kOverwriteQuestion) + " " +
                                   Output::Msg(cat::kCliReplaceChoices) + " ";
        std::fputs(prompt.c_str(), stderr);
        std::fflush(stderr);
        std::string line;
        const int got = ReadAnswerLine(ctx.Stop(), line);
        if (got <= 0) {
            std::fputs("\n", stderr);
            return Reply::Quit;  // nobody left to answer, or stopped
        }
        const Reply reply = ParseReply(line);
        // An unknown reply asks again; only a recognised one leaves the loop.
        if (reply != Reply::Unknown) return reply;
    }
}

// Takes the local modification time from stat, or gives nothing when stat fails.
std::optional<std::int64_t> LocalTime(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::int64_t>(st.st_mtime);
}

// The projector's modification times (MDTM), asked on a connection of
// their own: the job's connections are busy copying. Opened on first use.
class RemoteTimes {
public:
    RemoteTimes(CliContext& ctx, ProjectorSession& session) : m_ctx(ctx), m_session(session) {}

    std::optional<std::int64_t> Of(const std::string& path) {
        // Opening the extra connection is tried once only: if it fails, every later lookup returns
        // nothing without trying again.
        if (!m_tried) {
            m_tried = true;
            m_ftp = m_session.OpenAnother();
            // The connection shares the command's stop flag, so an MDTM waiting on the server ends
            // on a stop.
            if (m_ftp) m_ftp->SetAbortFlag(&m_ctx.Stop());
        }
        if (!m_ftp || !m_ftp->IsOpen()) return std::nullopt;
        std::string reply;
        // Only a 213 reply carries a time; any other code, or a failed command, counts as no time.
        if (!m_ftp->Command("MDTM " + path, &reply) || m_ftp->LastReplyCode() != 213)
            return std::nullopt;
        return ParseMdtmReply(reply);
    }

private:
    CliContext& m_ctx;
    ProjectorSession& m_session;
    bool m_tried = false;
    std::unique_ptr<FtpSession> m_ftp;
};

// What the copy threads tell the watching thread: file ends, and that
// something happened (a question, the end). Both must not block.
class Mailbox {
public:
    // Events are appended under the lock, and the wake flag is raised after the lock is released.
    void Post(const FileEvent& e) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events.push_back(e);
        }
        m_wake = true;
    }
    void Wake() { m_wake = true; }
    // Sleeps until woken, `stop` rises (unless null) or `timeoutMs` passes
    // (-1: no bound).
    void Wait(const AbortFlag* stop, int timeoutMs) {
        pollfd fds[2] = {{m_wake.WaitFd(), POLLIN, 0}, {stop ? stop->WaitFd() : -1, POLLIN, 0}};
        // If either descriptor is missing, an unbounded wait becomes 100 ms, so the flags are
        // still checked.
        if (fds[0].fd < 0 || (stop && fds[1].fd < 0)) timeoutMs = timeoutMs < 0 ? 100 : timeoutMs;
        // There is no poll when the wake flag or the stop is already raised, so a wake raised
        // before the call is not lost.
        if (!m_wake && !Raised(stop)) ::poll(fds, 2, timeoutMs);
        m_wake = false;  // before the state is read: a later post wakes again
    }
    std::vector<FileEvent> Take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<FileEvent> out;
        // The swap hands over every posted event and leaves an empty queue, in one step under the
        // lock.
        out.swap(m_events);
        return out;
    }

private:
    AbortFlag m_wake;
    std::mutex m_mutex;
    std::vector<FileEvent> m_events;
};

std::size_t FileCount(const FileInfoList& jobs) {
    std::size_t n = 0;
    // Only entries marked as files count, so folders do not add to the progress line's file total.
    for (const CFileInfo& e : jobs) n += e.m_bFile ? 1 : 0;
    return n;
}

// Builds the progress figures of one moment: each file under way with its done and total bytes,
// the job's byte totals from the state's snapshot, and how many file ends the watcher has seen out
// of all files.
ProgressFigures Figures(const TransferState& state, std::size_t ended, std::size_t files) {
    ProgressFigures f;
    for (const TransferState::FileUnderWay& w : state.FilesUnderWay())
        f.files.push_back({w.destination, w.done, w.size});
    const TransferState::Progress p = state.Snapshot();
    f.jobDone = p.jobDone;
    f.jobTotal = p.jobTotal;
    f.entriesDone = ended;
    f.entriesTotal = files;
    return f;
}

}  // namespace

JobReport::JobReport(CliContext& ctx, JobView view, ProjectorResult& result)
    : m_ctx(ctx), m_view(std::move(view)), m_result(result) {}

std::string JobReport::Prefixed(const std::string& text) const {
    // A text that names the projector first already is not named twice.
    const std::string named = m_view.label + ": ";
    // Label "Hall 1" leaves "Hall 1: done" as it is and turns "done" into "Hall 1: done"; without
    // a label nothing is added.
    if (m_view.label.empty() || text.compare(0, named.size(), named) == 0) return text;
    return named + text;
}

void JobReport::Before() {
    // The progress line is cleared before any output, so message lines are not drawn over it.
    if (m_progress) m_progress->Clear();
}

void JobReport::Json(JsonObject event) {
    // JSON events go out only in JSON mode, and a labelled job adds its projector's name.
    if (!m_ctx.out().IsJson()) return;
    if (!m_view.label.empty()) event.Str("projector", m_view.label);
    m_ctx.out().Json(event);
}

void JobReport::Copied(const std::string& path, std::uint64_t bytes) {
    ++m_result.copied;
    m_result.bytes += bytes;
    // The bytes are kept per path, so a later Failed for the same path can take this copy back out
    // of the totals.
    m_copied[path] = bytes;
    Before();
    m_ctx.out().Info(Prefixed(Output::Msg(cat::kCliCopied, {path, FormatByteSize(bytes)})));
    JsonObject o;
    o.Str("event", "copied").Str("path", path).Int("bytes", static_cast<std::int64_t>(bytes));
    Json(o);
}

void JobReport::Skipped(const std::string& path, SkipReason reason) {
    ++m_result.skipped;
    Before();
    m_ctx.out().Info(Prefixed(Output::Msg(ReasonText(reason), {path})));
    JsonObject o;
    o.Str("event", "skipped").Str("path", path).Str("reason", ReasonKey(reason));
    Json(o);
}

void JobReport::Skipped(const LeftOut& item) {
    ++m_result.skipped;
    Before();
    const bool name = item.why == LeftOut::Why::Name;
    m_ctx.out().Info(Prefixed(
        Output::Msg(name ? cat::kCliSkippedName : cat::kCliSkippedKind, {PlainText(item.path)})));
    JsonObject o;
    o.Str("event", "skipped").Str("path", item.path).Str("reason", name ? "name" : "kind");
    Json(o);
}

// A failure after a reported copy undoes it. With 3 files and 300 bytes copied, a failure of a
// 100-byte file already counted leaves 2 copied, 200 bytes and 1 failed.
void JobReport::Failed(const std::string& path, const std::string& error) {
    ++m_result.failed;
    const auto copied = m_copied.find(path);
    if (copied != m_copied.end()) {
        --m_result.copied;
        m_result.bytes -= copied->second;
        m_copied.erase(copied);
    }
    const std::string line = Output::Msg(cat::kCliCopyFailed, {path, error});
    // Only the first error is kept, for the summary's "error" field.
    if (m_result.firstError.empty()) m_result.firstError = line;
    Before();
    // In JSON mode the failure is only a JSON event; otherwise it goes to the error output,
    // labelled with the projector.
    if (m_ctx.out().IsJson()) {
        JsonObject o;
        o.Str("event", "failed").Str("path", path).Str("error", error);
        Json(o);
    } else {
        m_ctx.out().Error(line, m_view.label);
    }
}

// Counts a failure that has no copy to undo, such as a folder that could not be read or made.
void JobReport::JobFailed(const std::string& path, const std::string& text) {
    ++m_result.failed;
    if (m_result.firstError.empty()) m_result.firstError = text;
    Before();
    if (m_ctx.out().IsJson()) {
        JsonObject o;
        o.Str("event", "failed").Str("path", path).Str("error", text);
        Json(o);
    } else {
        m_ctx.out().Error(text, m_view.label);
    }
}

// Records the first error but counts no file, and writes to the error output even in JSON mode.
void JobReport::Problem(const std::string& text) {
    if (m_result.firstError.empty()) m_result.firstError = text;
    Before();
    m_ctx.out().Error(text, m_view.label);
}

void JobReport::Note(const std::string& text) {
    Before();
    m_ctx.out().Info(Prefixed(text));
}

void JobReport::Warn(const std::string& text) {
    Before();
    m_ctx.out().Warning(text, m_view.label);
}

int ParallelCopiesOf(CliContext& ctx) {
    const int given = ctx.Options().parallel;
    // A positive -P wins; otherwise the application's transfer/parallel setting decides.
    return given > 0 ? given : ParallelCopiesFromApp();
}

ProjectorResult RunOnProjector(CliContext& ctx, const Target& target, const JobView& view,
                               const ProjectorWork& work) {
    const auto t0 = std::chrono::steady_clock::now();
    ProjectorResult result;
    result.label = target.label;
    JobReport report(ctx, view, result);
    {
        // The session lives in this inner block, so it is closed before the elapsed time is taken.
        ProjectorSession session(ctx, target);
        // A session that did not open reports its error and gives its exit code; work is not
        // called.
        if (!session.IsOpen()) {
            report.Problem(session.Error());
            result.exit = session.ExitCode();
        } else {
            result.exit = work(session, report);
        }
    }  // the session's end is announced and the connection closed
    result.ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    // A run is never reported as taking 0 ms.
    if (result.ms == 0) result.ms = 1;
    return result;
}

int CheckProjectorFolder(CliContext& ctx, ProjectorSession& session, JobReport& report,
                         const std::string& dir) {
    // The root is always a folder, so it is not probed.
    if (dir == "/") return kExitOk;
    const PathKind kind = session.Ftp().Probe(dir);
    if (kind == PathKind::kFolder) return kExitOk;
    // The stop is checked only after a non-folder answer, so a probe cut short by a stop gives the
    // signal exit instead of a not-found.
    if (ctx.Stop()) return kExitSignal;
    if (kind == PathKind::kMissing)
        report.Problem(Output::Msg(cat::kCliPathNotFound, {session.GetTarget().label, dir}));
    else if (kind == PathKind::kFile)
        report.Problem(Output::Msg(cat::kCliNotFolder, {dir}));
    else
        report.Problem(Output::Msg(cat::kCliReadFailed, {dir, SessionErrorText(session.Ftp())}));
    // A probe that could not tell (kUnknown) counts as a failed read, giving kExitSomeFailed; a
    // missing path or a file gives kExitNotFound.
    return kind == PathKind::kUnknown ? kExitSomeFailed : kExitNotFound;
}

int CheckLocalFolder(CliContext& ctx, const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return Fail(ctx, kExitNotFound, Output::Msg(cat::kCliLocalMissing, {path}));
    if (!S_ISDIR(st.st_mode))
        return Fail(ctx, kExitNotFound, Output::Msg(cat::kCliNotFolder, {path}));
    return kExitOk;
}

int RunAlone(CliContext& ctx, const std::string& command, const Target& target,
             const ProjectorWork& work) {
    JobView view;
    // The progress line is drawn only on a terminal, and never in JSON or quiet mode.
    view.progress = ctx.StdoutIsTerminal() && !ctx.out().IsJson() && !ctx.out().IsQuiet();
    const ProjectorResult result = RunOnProjector(ctx, target, view, work);
    ReportSummary(ctx, command, result);
    return result.exit;
}

int CheckOverwriteOption(CliContext& ctx, const std::string& command) {
    OverwritePolicy policy;
    // terminal is false here because only the value is checked; RunCopy chooses the policy again
    // with the real terminal state.
    if (ParseOverwritePolicy(ctx.Options().overwrite, false, policy)) return kExitOk;
    return UsageError(ctx, command,
                      Output::Msg(cat::kCliBadOverwrite, {"--overwrite", ctx.Options().overwrite}));
}

std::string CleanProjectorPath(std::string path) {
    // "" becomes "/", "show/" becomes "/show", and "/" stays "/".
    if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

void ReportSummary(CliContext& ctx, const std::string& command, const ProjectorResult& r) {
    // The counts line appears only when the job ran (exit 0 or some failed); other exits print no
    // counts line, though JSON mode still gets the summary below.
    if (r.exit == kExitOk || r.exit == kExitSomeFailed)
        ctx.out().Info(Output::Msg(
            cat::kCliSummary, {std::to_string(r.copied), std::to_string(r.skipped),
                               std::to_string(r.failed), FormatByteSize(r.bytes), Seconds(r.ms)}));
    if (!ctx.out().IsJson()) return;
    JsonObject fields;
    fields.Str("projector", r.label)
        .Int("copied", static_cast<std::int64_t>(r.copied))
        .Int("skipped", static_cast<std::int64_t>(r.skipped))
        .Int("failed", static_cast<std::int64_t>(r.failed))
        .Int("bytes", static_cast<std::int64_t>(r.bytes))
        .Int("ms", r.ms);
    if (r.firstError.empty())
        fields.Null("error");
    else
        fields.Str("error", r.firstError);
    JsonSummary(ctx, command, r.exit, fields);
}

namespace {

// The watching side of one job: answers, reports, progress.
class Watch {
public:
    // The two time lookups are chosen by direction. For an upload the source is local (stat) and
    // the destination is on the projector (MDTM); a download is the other way round. Questions go
    // to the terminal through AskOnTerminal.
    Watch(CliContext& ctx, ProjectorSession& session, const CopyPlan& plan, JobReport& report,
          OverwritePolicy policy)
        : m_ctx(ctx),
          m_plan(plan),
          m_report(report),
          m_times(ctx, session),
          m_answerer(
              policy,
              [this](const std::string& p) { return m_plan.upload ? LocalTime(p) : m_times.Of(p); },
              [this](const std::string& p) { return m_plan.upload ? m_times.Of(p) : LocalTime(p); },
              [this](const std::string& d) { return AskOnTerminal(m_ctx, m_report, d); }) {}

    // Until the engine ends.
    void Run(TransferState& state, Mailbox& mail) {
        std::unique_ptr<ProgressLine> progress;
        if (m_report.View().progress) {
            progress = std::make_unique<ProgressLine>(WriteStdout, TerminalColumns(), &Output::Msg,
                                                      SteadyMs);
            m_report.SetProgress(progress.get());
        }
        const std::size_t files = FileCount(m_plan.jobs);
        for (;;) {
            // Once the stop has been handled, the wait no longer watches the raised flag, which
            // would otherwise return at once on every pass. With a progress line, the loop wakes
            // at least every 100 ms to redraw.
            mail.Wait(m_signalled ? nullptr : &m_ctx.Stop(), progress ? 100 : -1);
            // Finished is read before the mailbox is emptied, so the pass that breaks still
            // reports the file ends posted up to that point.
            const bool finished = state.Finished();
            if (!m_signalled && m_ctx.Stop()) {
                m_signalled = true;
                // The stop is passed on to the engine only once.
                state.Stop();
            }
            for (const FileEvent& e : mail.Take()) Report(e);
            TransferState::Request request;
            // No question is served once the engine has finished.
            if (!finished && state.Pending(request)) Serve(state, request);
            if (progress) progress->Update(Figures(state, m_ended, files));
            if (finished) break;
        }
        if (progress) progress->Clear();
        m_report.SetProgress(nullptr);
    }

    bool Signalled() const { return m_signalled; }
    bool Quit() const { return m_quit; }

private:
    void Report(const FileEvent& e) {
        // Each file end advances the progress count. A skip is reported with the reason recorded
        // when its overwrite question was answered, and a skip without a recorded reason counts as
        // Exists.
        ++m_ended;
        const auto reason = m_reasons.find(e.index);
        if (e.result == FileResult::Copied)
            m_report.Copied(e.destination, e.bytes);
        else if (e.result == FileResult::Failed)
            m_report.Failed(e.destination, e.error);
        else if (reason != m_reasons.end())
            m_report.Skipped(e.destination, reason->second);
        else
            m_report.Skipped(e.destination, SkipReason::Exists);
    }

    void Serve(TransferState& state, const TransferState::Request& r) {
        switch (r.code) {
            case REQ_OVERWRITE:
                state.Answer(Overwrite(state, r));
                return;
            case REQ_COPY_FAILED:
                // Its failure is reported with the file's end; the others go on.
                state.Answer(ANS_COPY);
                return;
            case REQ_KIND_CLASH:
                m_report.JobFailed(r.destination,
                                   Output::Msg(cat::kTransferKindClash, {r.destination}));
                // After a kind clash or a failed folder, the entry is reported as failed and the
                // engine is told to skip it.
                state.Answer(ANS_SKIP);
                return;
            case REQ_MKDIR_FAILED:
                // With the server's reply (or the local error) where known.
                m_report.JobFailed(
                    r.destination,
                    r.why.empty() ? Output::Msg(cat::kMkdirFailed, {r.destination})
                                  : Output::Msg(cat::kCliFolderFailed, {r.destination, r.why}));
                state.Answer(ANS_SKIP);
                return;
            // Any other question is answered with a skip.
            default:
                state.Answer(ANS_SKIP);
                return;
        }
    }

    int Overwrite(TransferState& state, const TransferState::Request& r) {
        // Destinations listed in plan.replace are replaced without consulting the policy or the
        // user.
        if (m_plan.replace.count(r.destination)) return ANS_COPY;
        // The index is checked against the plan's jobs; when it is out of range, the source path
        // is empty.
        const std::string source =
            r.index < m_plan.jobs.size() ? m_plan.jobs[r.index].m_strPath : std::string();
        const OverwriteAnswerer::Decision d = m_answerer.Decide(source, r.destination);
        // The missing-times warning is given once per job, at the first question after the
        // answerer has met a file without times.
        if (m_answerer.TimesMissing() && !m_timesNoted) {
            m_timesNoted = true;
            m_report.Warn(Output::Msg(cat::kCliNoTimes));
        }
        // On quit, this file is reported as skipped with reason Quit, the quit is noted, the
        // engine is stopped and ANS_STOP is returned; the job then ends with kExitSomeFailed.
        if (d.stop) {
            m_quit = true;
            m_report.Skipped(r.destination, SkipReason::Quit);
            m_report.Note(Output::Msg(cat::kCliQuit));
            state.Stop();
            return ANS_STOP;
        }
        if (d.replace) return ANS_COPY;
        // The reason is stored by entry index until the file's end event reaches Report.
        m_reasons[r.index] = d.reason;
        return ANS_SKIP;
    }

    CliContext& m_ctx;
    const CopyPlan& m_plan;
    JobReport& m_report;
    RemoteTimes m_times;
    OverwriteAnswerer m_answerer;
    std::map<std::size_t, SkipReason> m_reasons;  // entries left at the question, and why
    std::size_t m_ended = 0;
    bool m_signalled = false;
    bool m_quit = false;
    bool m_timesNoted = false;
};

}  // namespace

int RunCopy(CliContext& ctx, ProjectorSession& session, const CopyPlan& plan, JobReport& report) {
    // Everything the plan already knows is reported first: left-out entries as skips, unread
    // folders and entries as failures. They therefore count in the result even when nothing is
    // copied.
    for (const LeftOut& item : plan.leftOut) report.Skipped(item);
    for (const std::string& folder : plan.unreadable)
        report.JobFailed(folder, Output::Msg(cat::kCliFolderNotRead, {folder}));
    for (const std::string& path : plan.unreadEntries)
        report.JobFailed(path, Output::Msg(cat::kCliEntryNotRead, {PlainText(path)}));
    for (const auto& [folder, count] : plan.unreadCounts)
        report.JobFailed(folder,
                         Output::Msg(cat::kCliEntriesNotRead, {std::to_string(count), folder}));
    if (ctx.Stop()) return kExitSignal;
    if (plan.jobs.empty()) {
        report.Note(Output::Msg(cat::kNothingToCopy));
        // A job with nothing to copy still ends with kExitSomeFailed when the unread entries above
        // counted failures.
        return report.Result().failed > 0 ? kExitSomeFailed : kExitOk;
    }
    OverwritePolicy policy = OverwritePolicy::Never;
    // The return value is ignored: get and put check the value first with CheckOverwriteOption,
    // and the policy stays Never if it does not parse. An empty value means Ask only when standard
    // input is a terminal.
    ParseOverwritePolicy(ctx.Options().overwrite, ctx.StdinIsTerminal(), policy);

    TransferState state(plan.jobs);
    Mailbox mail;
    // The engine wakes the mailbox for questions and for the end, and posts each file end. Both
    // callbacks only queue an event or raise a flag.
    state.SetNotify([&mail] { mail.Wake(); });
    state.SetFileObserver([&mail](const FileEvent& e) { mail.Post(e); });
    ParallelCopies parallel;
    parallel.copies = ParallelCopiesOf(ctx);
    // An extra connection's login ends, as the window's does, once the job
    // no longer needs it.
    parallel.openSession = [&session] { return session.OpenAnother(LaneNotNeeded()); };
    FtpSession& ftp = session.Ftp();
    // The engine runs on its own thread while this thread watches. The captured references stay
    // valid because the thread is joined before they go out of scope. Uploads also get a callback
    // that reconnects the main connection.
    std::thread worker([&] {
        if (plan.upload)
            UploadWorker(
                ftp, plan.jobs, plan.destBase, state, [&ftp] { ftp.Reconnect(); }, parallel);
        else
            DownloadWorker(ftp, plan.jobs, plan.destBase, state, parallel);
    });
    // Run returns only once the state reports finished, and only then is the worker joined.
    Watch watch(ctx, session, plan, report, policy);
    watch.Run(state, mail);
    worker.join();
    // The engine leaves the session without an abort flag; the signal's
    // flag ends what the session still does (the end of the session).
    ftp.SetAbortFlag(&ctx.Stop());

    // After the job, files left behind on the projector and old files set aside under another name
    // are reported as warnings.
    for (const std::string& path : state.LeftBehindFiles())
        report.Warn(Output::Msg(cat::kLeftOnProjector, {path}));
    for (const auto& [aside, original] : state.OldFilesAside())
        report.Warn(Output::Msg(cat::kOldFileAside, {aside, original}));
    if (watch.Signalled()) return kExitSignal;  // main says so once
    // A quit at the question counts as some failed, even when no file failed.
    return watch.Quit() || report.Result().failed > 0 ? kExitSomeFailed : kExitOk;
}

}  // namespace kestrel::cli
