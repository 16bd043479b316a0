// kestrel-cli rm, slot and slideshow: each the work on one projector, run
// once for PROJECTOR:PATH or on every projector of --to.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "cli/Commands.h"
#include "cli/Fleet.h"
#include "core/catalog/CatalogNumbers.h"
#include "core/ftp/RemotePath.h"
#include "core/slideshow/SlideShowList.h"
#include "core/slots/SlotRelease.h"
#include "core/slots/SlotRules.h"
#include "core/slots/SlotStore.h"
#include "core/slots/SlotWrite.h"
#include "core/transfer/FileCopy.h"
#include "core/transfer/RemoteDelete.h"

namespace kestrel::cli {

namespace {

using namespace kestrel::catalog;
using Clock = std::chrono::steady_clock;

// The picture of a file in no slot: what the window's slot commands look at.
constexpr int kPlainFileImage = 2;
// A slide-show list read back is a text file of paths; more is no list.
constexpr std::size_t kMaxListBytes = 16 * 1024 * 1024;

// One projector's run: its session, its messages (prefixed with its name
// when several run at once) and its row of the result.
class ProjectorRun {
public:
    // The start time is taken before the session is opened, because m_start is declared before
    // m_session, so the row's ms includes connecting. A session that failed to open becomes the
    // row's first error and exit code, but with count false, so the row's failed count stays 0.
    ProjectorRun(CliContext& ctx, const Target& target)
        : m_ctx(ctx), m_start(Clock::now()), m_session(ctx, target) {
        m_result.label = target.label;
        if (!m_session.IsOpen()) Failed(m_session.ExitCode(), m_session.Error(), false);
    }

    bool IsOpen() const { return m_session.IsOpen(); }
    FtpSession& Ftp() { return m_session.Ftp(); }
    const std::string& Label() const { return m_result.label; }

    void Info(const std::string& text) { m_ctx.out().Info(Prefix() + text); }
    // Every JSON event gets a "projector" field with the row's label, so events from several
    // projectors can be told apart in one stream.
    void Event(JsonObject o) { m_ctx.out().Json(o.Str("projector", Label())); }
    // Counts a failure; the first one is the row's error. `count`: a file
    // of the job failed (not the session as a whole).
    void Failed(int exit, const std::string& text, bool count = true) {
        // The label goes with the message only under --to; a single-projector run passes an empty
        // one.
        m_ctx.out().Error(text, m_ctx.Options().to.empty() ? std::string() : Label());
        if (count) ++m_result.failed;
        if (m_result.firstError.empty()) m_result.firstError = text;
        // Only an ok or some-failed exit is replaced, so a more specific code set earlier stays.
        // For example, not-found followed by some-failed stays not-found, while some-failed
        // followed by not-found becomes not-found.
        if (m_result.exit == kExitOk || m_result.exit == kExitSomeFailed) m_result.exit = exit;
    }
    // One finished item of the job: a file copied, a path deleted or a slot changed. bytes
    // defaults to 0 for work that moves no data.
    void Done(std::uint64_t bytes = 0) {
        ++m_result.copied;
        m_result.bytes += bytes;
    }
    // The renewal of a connection the server broke, as the window renews it.
    std::function<void()> Renew() {
        // The lambda holds a pointer to the FtpSession owned by m_session, so it may only run
        // while this ProjectorRun is alive.
        FtpSession* s = &m_session.Ftp();
        return [s] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            s->Reconnect();
        };
    }
    // A copy leaves the session without its abort flag: the stop flag again.
    void RearmStop() { m_session.Ftp().SetAbortFlag(&m_ctx.Stop()); }
    // Reads the shared stop flag and, when it is set, marks the row with the signal exit so the
    // caller can return its result at once.
    bool Stopped() {
        if (!m_ctx.Stop()) return false;
        m_result.exit = kExitSignal;
        return true;
    }

    // A stop overrides whatever exit Failed recorded. The row is returned by value, with ms
    // measured from construction, so this may be called more than once.
    ProjectorResult Result() {
        if (m_ctx.Stop()) m_result.exit = kExitSignal;
        m_result.ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_start).count();
        return m_result;
    }

private:
    // Gives "label: " only under --to, where several projectors write to the same output.
    std::string Prefix() const {
        return m_ctx.Options().to.empty() ? std::string() : m_result.label + ": ";
    }

    CliContext& m_ctx;
    Clock::time_point m_start;
    ProjectorSession m_session;
    ProjectorResult m_result;
};

using Job = std::function<ProjectorResult(CliContext&, const Target&)>;

// A folder only this user can enter ($TMPDIR or /tmp), removed with all it
// holds when this goes: where a file is written before it is uploaded.
class PrivateFolder {
public:
    // When TMPDIR is unset or empty, the pattern is "/tmp/kestrel-cli-XXXXXX". mkdtemp replaces
    // the Xs in place and creates the folder. On failure m_path stays empty, so IsValid is false
    // and the destructor removes nothing.
    PrivateFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            (tmp && *tmp ? std::string(tmp) : std::string("/tmp")) + "/kestrel-cli-XXXXXX";
        if (::mkdtemp(pattern.data())) m_path = pattern;
    }
    // The error_code overload keeps the destructor from throwing; a folder that cannot be removed
    // is left behind silently.
    ~PrivateFolder() {
        std::error_code ec;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
    }
    // A copy would remove the same folder a second time when it went, so copying is forbidden.
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    bool IsValid() const { return !m_path.empty(); }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// Runs `makeJob(path)` on PROJECTOR:PATH (the first word), or on every
// projector of --to with the first word as the path. The remaining words
// are the job's own.
int RunOnProjectors(CliContext& ctx, const std::string& command, std::vector<std::string> words,
                    const std::function<Job(const std::string& path)>& makeJob) {
    // An empty word list is a usage error before any projector is resolved or contacted.
    if (words.empty()) return UsageError(ctx, command, Output::Msg(kCliWrongArguments));
    std::string error;
    // Under --to the first word is a path on every selected projector. A leading slash is added
    // when missing, so "img/a.jpg" becomes "/img/a.jpg" and "" becomes "/". One Job is built and
    // handed to RunFleet for all targets.
    if (!ctx.Options().to.empty()) {
        std::vector<Target> targets;
        const int code = SelectFleet(ctx, ctx.Options().to, targets, error);
        if (code != kExitOk) return UsageError(ctx, command, error);
        std::string path = words[0];
        if (path.empty() || path[0] != '/') path.insert(path.begin(), '/');
        return RunFleet(ctx, command, targets, makeJob(path));
    }
    // Without --to the first word must resolve as PROJECTOR:PATH. A usage-class error prints
    // usage, and any other code fails the command directly.
    Location where;
    const int code = ResolveLocation(ctx, words[0], where, error);
    if (code != kExitOk)
        return code == kExitUsage ? UsageError(ctx, command, error) : Fail(ctx, code, error);
    // The job is built from the resolved path and run once. Its row becomes the JSON summary
    // (done, failed, ms, and error as null when there was none), and the row's exit is the
    // command's exit.
    const ProjectorResult result = makeJob(where.path)(ctx, where.target);
    JsonObject fields;
    fields.Str("projector", result.label)
        .Int("done", static_cast<std::int64_t>(result.copied))
        .Int("failed", static_cast<std::int64_t>(result.failed))
        .Int("ms", result.ms);
    if (result.firstError.empty())
        fields.Null("error");
    else
        fields.Str("error", result.firstError);
    JsonSummary(ctx, command, result.exit, fields);
    return result.exit;
}

// ------------------------------------------------------------------ rm

ProjectorResult RemoveOn(CliContext& ctx, const Target& target, const std::string& path,
                         bool recursive) {
    ProjectorRun run(ctx, target);
    if (!run.IsOpen()) return run.Result();
    FtpSession& ftp = run.Ftp();
    // The root is refused before anything is read or listed on the projector.
    if (path == "/") {
        run.Failed(kExitUsage, Output::Msg(kCliRootNotDeleted));
        return run.Result();
    }
    // The slots are read first: what they show may go with the delete.
    const SlotPaths slotPaths = ReadSlotPaths(ftp);
    const DeletePlan plan = PlanRemoteDelete(ftp, path, &ctx.Stop());
    if (plan.stopped || run.Stopped()) return run.Result();
    // A folder that cannot be listed may be missing itself: the server is
    // asked about the path alone.
    const FtpSession::ErrorState why = ftp.SaveError();
    // The path counts as not found when the plan says so, or when the listing gave nothing or an
    // unknown result and a probe of the path itself finds it missing. Any other probe result leads
    // to the read failure below.
    if (plan.missing ||
        ((plan.unknown || plan.entries.empty()) && ftp.Probe(path) == PathKind::kMissing)) {
        run.Failed(kExitNotFound, Output::Msg(kCliPathNotFound, {run.Label(), path}));
        return run.Result();
    }
    if (run.Stopped()) return run.Result();
    if (plan.unknown || plan.entries.empty()) {
        ftp.RestoreError(why);
        run.Failed(kExitSomeFailed, Output::Msg(kCliReadFailed, {path, SessionErrorText(ftp)}));
        return run.Result();
    }
    // The first plan entry is the path itself, so its kind decides the -r check. Nothing has been
    // deleted when this refusal happens.
    const bool folder = !plan.entries.front().m_bFile;
    if (folder && !recursive) {
        run.Failed(kExitUsage, Output::Msg(kCliRmFolder, {path}));
        return run.Result();
    }
    // One unreadable entry stops the whole delete before anything is removed. Each such entry is
    // reported and counted as a failed file.
    if (!plan.unreadable.empty()) {
        for (const std::string& f : plan.unreadable)
            run.Failed(kExitSomeFailed, Output::Msg(kCliDeleteUnreadable, {f}));
        return run.Result();
    }
    const DeleteOutcome outcome = RunRemoteDelete(ftp, path, plan, &ctx.Stop());
    // Each removed path counts as one done item and emits its own "deleted" event, including
    // removals that happened before a partial failure.
    for (const std::string& f : outcome.removed) {
        run.Done();
        run.Event(JsonObject().Str("event", "deleted").Str("path", f));
    }
    if (outcome.whole) run.Info(Output::Msg(kCliDeleted, {path}));
    // After a stop, leftover paths are not reported as a failure; Result gives the row the signal
    // exit instead.
    if (!outcome.failed.empty() && !ctx.Stop())
        run.Failed(kExitSomeFailed,
                   Output::Msg(kCliDeleteFailed, {outcome.failed, SessionErrorText(ftp)}));
    // A slot whose image went is released, also after a stop (bounded).
    if (ctx.Stop()) ftp.BoundOperations(3000);
    ftp.SetAbortFlag(nullptr);
    // SlotsToRelease compares the slot paths read before the delete with what the delete removed.
    // Each failed release is counted and reported, but the loop goes on to the next slot.
    for (int slot : SlotsToRelease(slotPaths, path, outcome)) {
        const std::string n = std::to_string(slot);
        if (ClearSlot(ftp, slot)) {
            run.Info(Output::Msg(kCliSlotReleased, {n}));
            run.Event(JsonObject().Str("event", "slot").Int("slot", slot).Null("path"));
        } else {
            run.Failed(kExitSomeFailed, Output::Msg(kCliSlotFailed, {n, SessionErrorText(ftp)}));
        }
    }
    ftp.BoundOperations(0);
    run.RearmStop();
    return run.Result();
}

// ------------------------------------------------------------------ slot

bool ParseSlot(const std::string& text, int& slot) {
    // Exactly one character, from '1' up to '0' + kSlotCount, is accepted. For example, "2" gives
    // slot 2 when kSlotCount is at least 2, while "", "0" and "12" are refused.
    if (text.size() != 1 || text[0] < '1' || text[0] > '0' + kSlotCount) return false;
    slot = text[0] - '0';
    return true;
}

// Why slot `slot` could not be changed: the projector has no slot folder,
// or the server's reply to what failed.
std::string SlotFailure(CliContext& ctx, FtpSession& ftp, int slot) {
    const std::string n = std::to_string(slot);
    // Whether the slot folder is missing is asked only when no stop came; after a stop, the
    // server's reply is reported as it stands.
    if (!ctx.Stop() && SlotFolderMissing(ftp)) return Output::Msg(kCliSlotNoFolder, {n});
    return Output::Msg(kCliSlotFailed, {n, SessionErrorText(ftp)});
}

ProjectorResult ShowSlotsOn(CliContext& ctx, const Target& target) {
    ProjectorRun run(ctx, target);
    if (!run.IsOpen()) return run.Result();
    const SlotPaths slotPaths = ReadSlotPaths(run.Ftp());
    if (run.Stopped()) return run.Result();
    // Index i of the slot paths is slot i + 1. An empty path prints as an empty third column and
    // becomes null in JSON.
    for (int i = 0; i < kSlotCount; ++i) {
        const std::string& p = slotPaths[static_cast<std::size_t>(i)];
        // Under --to the projector's label is the first tab-separated column, so fleet output
        // stays one row per slot.
        ctx.out().Print((ctx.Options().to.empty() ? "" : run.Label() + "\t") +
                        std::to_string(i + 1) + "\t" + p);
        JsonObject o;
        o.Str("event", "slot").Int("slot", i + 1);
        if (p.empty())
            o.Null("path");
        else
            o.Str("path", p);
        run.Event(o);
    }
    return run.Result();
}

ProjectorResult SetSlotOn(CliContext& ctx, const Target& target, int slot,
                          const std::string& path) {
    ProjectorRun run(ctx, target);
    if (!run.IsOpen()) return run.Result();
    FtpSession& ftp = run.Ftp();
    const std::string n = std::to_string(slot);
    // Only an image that is there may go into a slot.
    const PathKind kind = ftp.Probe(path);
    if (run.Stopped()) return run.Result();
    if (kind == PathKind::kMissing) {
        run.Failed(kExitNotFound, Output::Msg(kCliPathNotFound, {run.Label(), path}));
        return run.Result();
    }
    if (kind != PathKind::kFile) {
        run.Failed(kExitSomeFailed, Output::Msg(kCliNotSlotImage, {path}));
        return run.Result();
    }
    // WriteSlot gets the stop flag and a reconnect callback. The stop flag is re-armed right after
    // it, before any result is reported. A stopped write is neither counted nor reported; Result
    // turns it into the signal exit.
    const int rc = WriteSlot(ftp, slot, path, ctx.Stop(), run.Renew());
    run.RearmStop();
    if (rc == kCopied) {
        run.Done();
        run.Info(Output::Msg(kCliSlotSet, {n, path}));
        run.Event(JsonObject().Str("event", "slot").Int("slot", slot).Str("path", path));
    } else if (rc != kCopyStopped) {
        run.Failed(kExitSomeFailed, SlotFailure(ctx, ftp, slot));
    }
    return run.Result();
}

ProjectorResult ClearSlotOn(CliContext& ctx, const Target& target, int slot) {
    ProjectorRun run(ctx, target);
    if (!run.IsOpen()) return run.Result();
    FtpSession& ftp = run.Ftp();
    const std::string n = std::to_string(slot);
    // A slot that is free already is what was asked for; a projector
    // without the slot folder has no slots to free.
    const bool cleared = ClearSlot(ftp, slot) || (!ctx.Stop() && [&] {
                             // When ClearSlot fails and no stop came, a slot whose info file is
                             // missing in an existing slot folder counts as already cleared.
                             // Otherwise the error saved before the probes is restored, so the
                             // failure message shows ClearSlot's reply.
                             const FtpSession::ErrorState why = ftp.SaveError();
                             if (!SlotFolderMissing(ftp) &&
                                 ftp.Probe(SlotInfoRemotePath(slot)) == PathKind::kMissing)
                                 return true;
                             ftp.RestoreError(why);
                             return false;
                         }());
    if (run.Stopped()) return run.Result();
    if (cleared) {
        run.Done();
        run.Info(Output::Msg(kCliSlotReleased, {n}));
        run.Event(JsonObject().Str("event", "slot").Int("slot", slot).Null("path"));
    } else {
        run.Failed(kExitSomeFailed, SlotFailure(ctx, ftp, slot));
    }
    return run.Result();
}

// ------------------------------------------------------------- slideshow

// A row the list can hold as the editor writes it: an absolute projector
// path on one line.
bool IsListRow(const std::string& row) {
    // The set is built with an explicit length of 3 so that the NUL is part of it; a plain literal
    // would end at that byte. For example, "/a.jpg" passes, while "a.jpg" and a row holding a line
    // break are refused.
    return !row.empty() && row[0] == '/' &&
           row.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

ProjectorResult WriteListOn(CliContext& ctx, const Target& target, const std::string& file,
                            const std::vector<std::string>& rows) {
    ProjectorRun run(ctx, target);
    if (!run.IsOpen()) return run.Result();
    FtpSession& ftp = run.Ftp();
    // Every image the list names is there, or nothing is written.
    bool missing = false;
    // Every row is probed, even after one is found missing, so all missing images are reported in
    // one run. Only a missing path blocks the write; a folder does not.
    for (const std::string& row : rows) {
        const PathKind kind = ftp.Probe(row);
        if (run.Stopped()) return run.Result();
        if (kind == PathKind::kMissing) {
            run.Failed(kExitNotFound, Output::Msg(kCliPathNotFound, {run.Label(), row}));
            missing = true;
        }
    }
    if (missing) return run.Result();
    // The working copy lives in a private folder of its own, removed with it.
    const PrivateFolder work;
    const std::string local = work.Path() + "/SaveFile.txt";
    const std::string content = FormatSlideShowList(rows);
    bool written = false;
    if (work.IsValid()) {
        // The file is written in binary so the formatted bytes go out unchanged. It is closed
        // before fail() is checked, so an error that shows up when the file is flushed is caught
        // too.
        std::ofstream out(local, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.close();
        written = !out.fail();
    }
    if (!written) {
        run.Failed(kExitSomeFailed, Output::Msg(kCliListFailed, {file, local}));
        return run.Result();
    }
    const int rc = UploadFile(ftp, local, file, false, ctx.Stop(), run.Renew());
    run.RearmStop();
    if (rc == kCopied) {
        // The bytes counted are the formatted list's size, the same number that is reported in the
        // "written" event.
        run.Done(content.size());
        run.Info(Output::Msg(kCliListWritten, {file, std::to_string(rows.size())}));
        run.Event(JsonObject()
                      .Str("event", "written")
                      .Str("path", file)
                      .Int("rows", static_cast<std::int64_t>(rows.size()))
                      .Int("bytes", static_cast<std::int64_t>(content.size())));
    } else if (rc != kCopyStopped) {
        run.Failed(kExitSomeFailed, Output::Msg(kCliListFailed, {file, SessionErrorText(ftp)}));
    }
    return run.Result();
}

ProjectorResult ShowListOn(CliContext& ctx, const Target& target, const std::string& file) {
    ProjectorRun run(ctx, target);
    if (!run.IsOpen()) return run.Result();
    FtpSession& ftp = run.Ftp();
    std::string content;
    // Returning false from the callback ends the retrieve once the total would pass kMaxListBytes.
    // The content gathered stays at or below that limit.
    const auto rc = ftp.Retrieve(file, [&](const char* data, std::size_t n) {
        if (content.size() + n > kMaxListBytes) return false;
        content.append(data, n);
        return true;
    });
    if (run.Stopped()) return run.Result();
    if (rc != FtpSession::StreamResult::Done) {
        const FtpSession::ErrorState why = ftp.SaveError();
        // The file is probed only when less than the limit was gathered. A missing file gives
        // not-found; otherwise the saved error of the retrieve is restored and reported.
        if (content.size() < kMaxListBytes && ftp.Probe(file) == PathKind::kMissing) {
            run.Failed(kExitNotFound, Output::Msg(kCliPathNotFound, {run.Label(), file}));
        } else {
            ftp.RestoreError(why);
            run.Failed(kExitSomeFailed, Output::Msg(kCliReadFailed, {file, SessionErrorText(ftp)}));
        }
        return run.Result();
    }
    std::vector<std::string> rows;
    // Content that ParseSlideShowList rejects is reported as not a list, and nothing is printed
    // for it.
    if (!ParseSlideShowList(content, rows)) {
        run.Failed(kExitSomeFailed, Output::Msg(kCliNotAList, {file}));
        return run.Result();
    }
    run.Done(content.size());
    // Rows print one per line, with the label as the first column under --to. JSON carries all
    // rows as one array in a single "list" event.
    for (const std::string& row : rows)
        ctx.out().Print((ctx.Options().to.empty() ? "" : run.Label() + "\t") + row);
    run.Event(
        JsonObject().Str("event", "list").Str("path", file).Raw("rows", JsonStringArray(rows)));
    return run.Result();
}

}  // namespace

// Only -r is accepted, and exactly one word is required. path and recursive are captured by value
// so that each fleet target's job has its own copy.
int CmdRm(CliContext& ctx, const std::vector<std::string>& args) {
    SubArgs a;
    std::string bad;
    if (!ParseSubArgs(args, {"-r"}, a, bad))
        return UsageError(ctx, "rm", Output::Msg(kCliUnknownOption, {bad}));
    if (a.words.size() != 1) return UsageError(ctx, "rm", Output::Msg(kCliWrongArguments));
    const bool recursive = a.Has("-r");
    return RunOnProjectors(ctx, "rm", a.words, [recursive](const std::string& path) -> Job {
        return [path, recursive](CliContext& c, const Target& t) {
            return RemoveOn(c, t, path, recursive);
        };
    });
}

// The slot number is parsed for set and clear before their arity is checked, so a bad number is
// reported first. Any form not matched below is a usage error.
int CmdSlot(CliContext& ctx, const std::vector<std::string>& args) {
    SubArgs a;
    std::string bad;
    if (!ParseSubArgs(args, {}, a, bad))
        return UsageError(ctx, "slot", Output::Msg(kCliUnknownOption, {bad}));
    const bool fleet = !ctx.Options().to.empty();
    std::vector<std::string> w = a.words;
    const std::string verb = w.empty() ? "" : w[0];
    int slot = 0;
    // The projector argument: "PROJECTOR" for show and clear, PROJECTOR:PATH
    // for set; with --to the path alone for set, nothing for the others.
    if (verb == "show" && w.size() == (fleet ? 1u : 2u)) {
        std::vector<std::string> rest(w.begin() + 1, w.end());
        // Under --to, show takes no projector word. "/" is passed because RunOnProjectors refuses
        // an empty list; the show job ignores its path.
        if (fleet) rest = {"/"};
        return RunOnProjectors(ctx, "slot", rest, [](const std::string&) -> Job {
            return [](CliContext& c, const Target& t) { return ShowSlotsOn(c, t); };
        });
    }
    if ((verb == "set" || verb == "clear") && w.size() >= 2 && !ParseSlot(w[1], slot))
        return UsageError(ctx, "slot", Output::Msg(kCliBadSlot, {w[1]}));
    if (verb == "set" && w.size() == 3) {
        // Without --to, the third word must hold ':' to name PROJECTOR:PATH. Under --to it is only
        // the path.
        if (!fleet && w[2].find(':') == std::string::npos)
            return UsageError(ctx, "slot", Output::Msg(kCliWrongArguments));
        return RunOnProjectors(ctx, "slot", {w[2]}, [slot](const std::string& path) -> Job {
            return [slot, path](CliContext& c, const Target& t) {
                // The image check runs inside the job because the path is known only after it is
                // resolved per projector. A refused path gives a usage exit for that row, without
                // opening a session.
                if (!IsSlotCandidatePath(path, kPlainFileImage)) {
                    ProjectorResult r;
                    r.label = t.label;
                    r.exit = kExitUsage;
                    r.firstError = Output::Msg(kCliNotSlotImage, {path});
                    c.out().Error(r.firstError, c.Options().to.empty() ? std::string() : t.label);
                    return r;
                }
                return SetSlotOn(c, t, slot, path);
            };
        });
    }
    // Without --to the form is "clear N PROJECTOR"; with --to it is "clear N", and "/" again fills
    // the word that RunOnProjectors needs.
    if (verb == "clear" && w.size() == (fleet ? 2u : 3u)) {
        std::vector<std::string> rest =
            fleet ? std::vector<std::string>{"/"} : std::vector<std::string>{w[2]};
        return RunOnProjectors(ctx, "slot", rest, [slot](const std::string&) -> Job {
            return [slot](CliContext& c, const Target& t) { return ClearSlotOn(c, t, slot); };
        });
    }
    return UsageError(ctx, "slot", Output::Msg(kCliWrongArguments));
}

int CmdSlideshow(CliContext& ctx, const std::vector<std::string>& args) {
    SubArgs a;
    std::string bad;
    if (!ParseSubArgs(args, {}, a, bad))
        return UsageError(ctx, "slideshow", Output::Msg(kCliUnknownOption, {bad}));
    const std::vector<std::string>& w = a.words;
    const std::string verb = w.empty() ? "" : w[0];
    // The file word is PROJECTOR:FILE, or under --to a path read from each projector.
    if (verb == "show" && w.size() == 2) {
        return RunOnProjectors(ctx, "slideshow", {w[1]}, [](const std::string& file) -> Job {
            return [file](CliContext& c, const Target& t) { return ShowListOn(c, t, file); };
        });
    }
    // Every row is checked locally before any projector is contacted, so one bad row fails the
    // whole command as a usage error. The rows are then copied into each job.
    if (verb == "write" && w.size() >= 3) {
        const std::vector<std::string> rows(w.begin() + 2, w.end());
        for (const std::string& row : rows) {
            if (!IsListRow(row))
                return UsageError(ctx, "slideshow", Output::Msg(kCliNotAListRow, {row}));
        }
        return RunOnProjectors(ctx, "slideshow", {w[1]}, [rows](const std::string& file) -> Job {
            return [file, rows](CliContext& c, const Target& t) {
                return WriteListOn(c, t, file, rows);
            };
        });
    }
    return UsageError(ctx, "slideshow", Output::Msg(kCliWrongArguments));
}

}  // namespace kestrel::cli
