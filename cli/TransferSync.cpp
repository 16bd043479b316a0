// sync LOCALDIR PROJECTOR:DIR: uploads what is missing on the projector or
// differs in size there; with --delete also removes what the projector holds
// and LOCALDIR does not (never by default); --dry-run prints the plan only.
#include <cstdio>
#include <set>

#include "cli/Fleet.h"
#include "cli/TransferCommands.h"
#include "cli/TransferJob.h"
#include "cli/TransferPlan.h"
#include "core/catalog/CatalogNumbers.h"
#include "core/slots/SlotRelease.h"
#include "core/slots/SlotStore.h"
#include "core/slots/SlotWrite.h"
#include "core/transfer/JobLists.h"
#include "core/transfer/RemoteDelete.h"

namespace kestrel::cli {

namespace cat = kestrel::catalog;

namespace {

// Printed to stdout by CmdSync when help is asked for, before any option is checked or anything is
// read.
const char kSyncHelp[] =
    "Usage: kestrel-cli sync [--delete] [--dry-run] LOCALDIR PROJECTOR:DIR\n"
    "       kestrel-cli sync [--delete] [--dry-run] --to NAME[,NAME...] LOCALDIR DIR\n"
    "Makes the projector folder DIR hold what LOCALDIR holds: uploads every file\n"
    "that is missing there or differs in size (replacing it whole), and creates the\n"
    "folders it needs, DIR too (its parent must exist). Files of the same size are\n"
    "left alone. Only names a projector takes travel; the others are reported as\n"
    "skipped.\n"
    "  --delete   also delete what DIR holds and LOCALDIR does not (never by\n"
    "             default; nothing when a local folder could not be read);\n"
    "             still-image slots whose image went are released\n"
    "  --dry-run  print the plan and change nothing\n"
    "  -P N, --to, -j N, --json, -q as for put\n";

// The local side of a sync, read once for every projector.
struct LocalSide {
    std::string dir;
    Enumeration listed;
    std::vector<LeftOut> leftOut;
    // Each left-out path with the local folder's base cut off, e.g. "a/link"; PlanSync takes these
    // as alsoHere, so projector items under those names are neither extra nor deleted.
    std::vector<std::string> leftOutRelative;  // relative to dir
};

struct SyncOptions {
    bool remove = false;  // --delete
    bool dryRun = false;
};

// One plan entry in both forms: a plain line from catalog message `text` with `path` as its
// argument, and a JSON "plan" event with the action word.
void PlanEvent(JobReport& report, const char* action, const std::string& path, int text) {
    report.Note(Output::Msg(text, {path}));
    JsonObject o;
    o.Str("event", "plan").Str("action", action).Str("path", path);
    report.Json(o);
}

// Added files first, then replaced ones, then extra items, which read as "delete" only under
// --delete and as "keep" otherwise.
void PrintPlan(JobReport& report, const SyncPlan& plan, const SyncOptions& options) {
    for (const std::string& p : plan.added) PlanEvent(report, "add", p, cat::kCliPlanAdd);
    for (const std::string& p : plan.replaced)
        PlanEvent(report, "replace", p, cat::kCliPlanReplace);
    for (const std::string& p : plan.extra)
        PlanEvent(report, options.remove ? "delete" : "keep", p,
                  options.remove ? cat::kCliPlanDelete : cat::kCliOnlyOnProjector);
}

// Deletes the extra items, then releases the slots whose image went, as
// the window's Delete does. Returns false when something was not deleted.
bool DeleteExtra(CliContext& ctx, ProjectorSession& session, JobReport& report,
                 const std::vector<std::string>& extra) {
    FtpSession& ftp = session.Ftp();
    // Slot paths are read once, before anything is deleted, so SlotsToRelease can match each
    // deletion's outcome against them.
    const SlotPaths slots = ReadSlotPaths(ftp);
    // A set, so a slot freed by several deleted items is cleared once, and slots are cleared in
    // ascending order.
    std::set<int> release;
    bool whole = true;
    for (const std::string& path : extra) {
        // A stop returns at once; slots gathered so far are not cleared.
        if (ctx.Stop()) return false;
        const DeleteOutcome outcome = DeleteRemoteItem(ftp, path, &ctx.Stop());
        for (int slot : SlotsToRelease(slots, path, outcome)) release.insert(slot);
        // As rm reports them: every file and link that went.
        for (const std::string& removed : outcome.removed) {
            JsonObject o;
            o.Str("event", "deleted").Str("path", removed);
            report.Json(o);
        }
        if (outcome.whole) {
            report.Note(Output::Msg(cat::kCliDeleted, {path}));
            continue;
        }
        whole = false;
        // A stopped deletion ends the loop without a failure report; the caller turns the false
        // into kExitSignal when ctx.Stop() is set.
        if (outcome.stopped) return false;
        // An unreadable folder inside the item is reported in preference to a failed path; with
        // neither, the extra item itself is named.
        if (!outcome.unreadable.empty())
            report.JobFailed(outcome.unreadable.front(),
                             Output::Msg(cat::kCliDeleteUnreadable, {outcome.unreadable.front()}));
        else
            report.JobFailed(
                outcome.failed.empty() ? path : outcome.failed,
                Output::Msg(cat::kCliDeleteFailed, {outcome.failed.empty() ? path : outcome.failed,
                                                    SessionErrorText(ftp)}));
    }
    // Slots are cleared only after every extra item was tried; a slot that cannot be cleared is a
    // warning only and does not change the returned value.
    for (int slot : release) {
        if (ClearSlot(ftp, slot))
            report.Note(Output::Msg(cat::kCliSlotReleased, {std::to_string(slot)}));
        else
            report.Warn(
                Output::Msg(cat::kCliSlotFailed, {std::to_string(slot), SessionErrorText(ftp)}));
    }
    return whole;
}

int SyncOn(CliContext& ctx, ProjectorSession& session, JobReport& report, const LocalSide& local,
           const std::string& dir, const SyncOptions& options) {
    FtpSession& ftp = session.Ftp();
    // A folder that is not there yet is part of what is missing: it is
    // made (its parent must exist), and everything goes into it.
    const bool missing = dir != "/" && ftp.Probe(dir) == PathKind::kMissing;
    if (ctx.Stop()) return kExitSignal;
    // A dry run creates nothing; it goes on as if the folder had been made.
    if (missing && !options.dryRun && !ftp.CreateDirectory(dir)) {
        if (ctx.Stop()) return kExitSignal;
        report.Problem(Output::Msg(cat::kCliFolderFailed, {dir, SessionErrorText(ftp)}));
        return kExitNotFound;
    }
    // A missing folder in a dry run does not exist yet, so the folder check would fail; every
    // other case is checked.
    if (!missing || !options.dryRun) {
        if (const int bad = CheckProjectorFolder(ctx, session, report, dir)) return bad;
    }
    Enumeration remote;
    if (missing && options.dryRun) {
        // PlanSync skips the first remote entry as the walked folder, so this one-entry list makes
        // every local item planned as added.
        remote.files.push_back({dir, dir, false, -1});  // as it would be: empty
    } else {
        SessionLister lister(ftp);
        remote = EnumerateRemote(lister, dir, false, RemoteFilter::Shown, &ctx.Stop());
    }
    if (ctx.Stop()) return kExitSignal;
    if (remote.files.empty()) {  // a link where a folder was named
        report.Problem(Output::Msg(cat::kCliNotFolder, {dir}));
        return kExitNotFound;
    }
    const SyncPlan plan = PlanSync(local.listed, remote, dir, local.leftOutRelative);
    for (const std::string& clash : plan.clashes)
        report.JobFailed(clash, Output::Msg(cat::kTransferKindClash, {clash}));
    for (const std::string& folder : remote.unreadable)
        report.JobFailed(folder, Output::Msg(cat::kCliFolderNotRead, {folder}));
    // In a dry run the exit depends only on the clashes and unreadable projector folders counted
    // just above.
    if (options.dryRun) {
        for (const LeftOut& item : local.leftOut) report.Skipped(item);
        PrintPlan(report, plan, options);
        report.Note(Output::Msg(cat::kCliDryRun));
        return report.Result().failed > 0 ? kExitSomeFailed : kExitOk;
    }
    CopyPlan copy;
    copy.upload = true;
    copy.jobs = plan.jobs;
    copy.destBase = dir;
    copy.leftOut = local.leftOut;
    copy.unreadable = local.listed.unreadable;
    // Files whose size differs are replaced without a question, since replacing them is what sync
    // is for.
    copy.replace.insert(plan.replaced.begin(), plan.replaced.end());
    int exit = kExitOk;
    // RunCopy is not run for an empty job list, so the left-out and unreadable local items it
    // would report are reported here.
    if (copy.jobs.empty()) {
        for (const LeftOut& item : copy.leftOut) report.Skipped(item);
        for (const std::string& folder : copy.unreadable)
            report.JobFailed(folder, Output::Msg(cat::kCliFolderNotRead, {folder}));
        // "Up to date" is said only when no extra item is about to be deleted.
        if (plan.extra.empty() || !options.remove)
            report.Note(Output::Msg(cat::kCliUpToDate, {dir}));
    } else {
        exit = RunCopy(ctx, session, copy, report);
    }
    // Nothing is deleted after a stop, even when the copy itself finished.
    if (exit == kExitSignal || ctx.Stop()) return kExitSignal;
    // Without --delete, or when nothing is extra, every extra item is reported as kept.
    if (options.remove && !plan.extra.empty()) {
        // What lies in a local folder that could not be read is unknown:
        // its projector counterpart would look extra.
        if (!local.listed.unreadable.empty())
            report.Warn(Output::Msg(cat::kCliNoDeleteUnread));
        else if (!DeleteExtra(ctx, session, report, plan.extra))
            exit = ctx.Stop() ? kExitSignal : kExitSomeFailed;
    } else {
        for (const std::string& p : plan.extra)
            PlanEvent(report, "keep", p, cat::kCliOnlyOnProjector);
    }
    // Failures counted earlier (clashes, unreadable folders, left-out items) raise a clean exit to
    // kExitSomeFailed.
    if (exit == kExitOk && report.Result().failed > 0) exit = kExitSomeFailed;
    return exit;
}

}  // namespace

int CmdSync(CliContext& ctx, const std::vector<std::string>& args) {
    SubArgs sub;
    std::string error;
    if (!ParseSubArgs(args, {"--delete", "--dry-run"}, sub, error))
        return UsageError(ctx, "sync", Output::Msg(cat::kCliUnknownOption, {error}));
    if (sub.help) {
        std::fputs(kSyncHelp, stdout);
        return kExitOk;
    }
    if (const int bad = CheckOverwriteOption(ctx, "sync")) return bad;
    if (sub.words.size() != 2) return UsageError(ctx, "sync", Output::Msg(cat::kCliWrongArguments));
    LocalSide local;
    local.dir = sub.words[0];
    while (local.dir.size() > 1 && local.dir.back() == '/') local.dir.pop_back();
    if (const int bad = CheckLocalFolder(ctx, local.dir)) return bad;
    // For "/home/u/show" the base is "/home/u/show/"; for "/" it stays "/", so relative paths
    // never start with "/".
    const std::string base = local.dir == "/" ? local.dir : local.dir + "/";
    // The local folder is read once, before any projector is contacted, and shared by every
    // projector of a fleet.
    if (EnumerateLocalFolder(local.dir, base, local.listed, &ctx.Stop()) < 0)
        return Fail(ctx, kExitNotFound, Output::Msg(cat::kCliFolderNotRead, {local.dir}));
    if (ctx.Stop()) return kExitSignal;
    // The folder itself heads the list the left-out check walks.
    Enumeration withTop = local.listed;
    // LocalLeftOut only looks into folders held in the list, so the top folder is put first for
    // its own entries to be checked.
    withTop.files.insert(withTop.files.begin(), CFileInfo{local.dir, base, false, -1});
    // No marked items: only entries the walk passed over are reported, not the folder itself.
    local.leftOut = LocalLeftOut({}, withTop);
    for (const LeftOut& item : local.leftOut)
        local.leftOutRelative.push_back(item.path.substr(base.size()));
    SyncOptions options;
    options.remove = sub.Has("--delete");
    options.dryRun = sub.Has("--dry-run");
    // Builds the projector work for one folder; local and options are captured by reference and
    // must outlive every job, dir is copied.
    const auto work = [&](const std::string& dir) {
        return [&, dir](ProjectorSession& session, JobReport& report) {
            return SyncOn(ctx, session, report, local, dir, options);
        };
    };
    // With --to the same folder is synced on each named projector, each job labelled and without a
    // progress block.
    if (!ctx.Options().to.empty()) {
        std::vector<Target> targets;
        if (const int bad = SelectFleet(ctx, ctx.Options().to, targets, error))
            return UsageError(ctx, "sync", error);
        const ProjectorWork job = work(CleanProjectorPath(sub.words[1]));
        return RunFleet(ctx, "sync", targets, [&](CliContext& c, const Target& t) {
            return RunOnProjector(c, t, JobView{t.label, false}, job);
        });
    }
    // Alone, the projector and folder both come from the PROJECTOR:DIR word.
    Location loc;
    if (const int bad = ResolveLocation(ctx, sub.words[1], loc, error))
        return Fail(ctx, bad, error);
    return RunAlone(ctx, "sync", loc.target, work(CleanProjectorPath(loc.path)));
}

}  // namespace kestrel::cli
