/*
 * Implements get and put. Each parses its arguments, checks the --overwrite value and the local
 * side, and builds a CopyPlan: the entries to copy, those left out, those that could not be read,
 * and the destination base. It then hands the plan to RunCopy inside a projector session. get
 * probes and lists the projector within its session. put reads the local side once, before any
 * connection, and shares that plan with every projector: through RunAlone for one target or
 * RunFleet for a --to selection.
 */
#include "cli/TransferCommands.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "cli/Fleet.h"
#include "cli/TransferJob.h"
#include "cli/TransferPlan.h"
#include "core/catalog/CatalogNumbers.h"
#include "core/names/NameRules.h"
#include "core/transfer/JobLists.h"

namespace kestrel::cli {

namespace cat = kestrel::catalog;

namespace {

const char kGetHelp[] =
    "Usage: kestrel-cli get [-r] PROJECTOR:PATH LOCALDIR\n"
    "Copies the projector file PATH (or with -r the folder PATH and all it holds)\n"
    "into the local folder LOCALDIR. Files arrive whole or not at all: an existing\n"
    "local file is replaced only by the complete new one. Only names the projector\n"
    "shows travel; the others, and links, are reported as skipped.\n"
    "\n"
    "An existing file is asked about on a terminal (yes / no / all / quit) unless\n"
    "--overwrite is given; without a terminal --overwrite decides: never (the\n"
    "default: reported as skipped), always, or newer (where the projector gives\n"
    "file times; where it gives none, that is said and existing files are left).\n"
    "  -P N   files at once (default: the setting transfer/parallel)\n"
    "  --json one object per event and a summary; -q errors only\n";

const char kPutHelp[] =
    "Usage: kestrel-cli put [-r] LOCAL... PROJECTOR:DIR\n"
    "       kestrel-cli put [-r] --to NAME[,NAME...] LOCAL... DIR\n"
    "Copies local files (with -r also folders and all they hold) into the folder\n"
    "DIR on the projector. A file that replaces one goes to a temporary name and\n"
    "takes its own only when complete, so the file it replaces is never lost; a\n"
    "new file goes straight to its name, noted first on this computer, so that a\n"
    "part a kill or an outage left is removed by the next copy to that projector\n"
    "and never taken for a whole file. Only names a\n"
    "projector takes travel (.bmp .png .jpeg .jpg .txt, no \\ / : , ; ? \" < > |,\n"
    "printable ASCII only); the others, links, pipes and devices are reported as\n"
    "skipped.\n"
    "\n"
    "An existing file is asked about on a terminal (yes / no / all / quit) unless\n"
    "--overwrite is given; without a terminal --overwrite decides: never (the\n"
    "default: reported as skipped), always, or newer (where the projector gives\n"
    "file times; where it gives none, that is said and existing files are left).\n"
    "  -P N   files at once to one projector (default: the setting transfer/parallel)\n"
    "  --to NAME[,NAME...] or a glob ('Hall *'): the same copy to each projector,\n"
    "         -j N at once (default 4), then a table of what each got\n"
    "  --json one object per event and a summary; -q errors only\n";

// Returns everything after the last '/', or the whole path when there is none: "/a/b.png" gives
// "b.png", and "/a/" gives "".
std::string BaseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---- get

// The folders of a walk whose content is not fully known: what a listing
// read in part left out is named (by path, or by folder with the number of
// lines no name could be read from); the other folders were not read.
void TakeUnread(const Enumeration& listed, const SessionLister& lister, CopyPlan& plan) {
    // For each folder the walk could not fully read, the lister's records are searched from the
    // end, so the latest record for that folder is the one used. A folder with no record is listed
    // as wholly unread. Otherwise its named paths and its count of nameless lines are listed
    // separately.
    const std::vector<UnreadEntries>& unread = lister.Unread();
    for (const std::string& folder : listed.unreadable) {
        const auto it = std::find_if(unread.rbegin(), unread.rend(),
                                     [&](const UnreadEntries& u) { return u.folder == folder; });
        if (it == unread.rend()) {
            plan.unreadable.push_back(folder);
            continue;
        }
        plan.unreadEntries.insert(plan.unreadEntries.end(), it->paths.begin(), it->paths.end());
        // A count of 0 adds nothing, so only folders with lines whose names could not be read get
        // a count entry.
        if (it->nameless > 0) plan.unreadCounts.emplace_back(folder, it->nameless);
    }
}

int GetOn(CliContext& ctx, ProjectorSession& session, JobReport& report, const std::string& path,
          bool recursive, const std::string& localDir) {
    bool isFile = false;
    // The root is not probed: it is taken as a folder, so isFile stays false and its contents are
    // listed.
    if (path != "/") {
        const PathKind kind = session.Ftp().Probe(path);
        // The stop is checked right after the probe, so a probe cut short by a stop gives the
        // signal exit rather than a not-found or read failure.
        if (ctx.Stop()) return kExitSignal;
        if (kind == PathKind::kMissing) {
            report.Problem(Output::Msg(cat::kCliPathNotFound, {session.GetTarget().label, path}));
            return kExitNotFound;
        }
        if (kind == PathKind::kUnknown) {
            report.Problem(
                Output::Msg(cat::kCliReadFailed, {path, SessionErrorText(session.Ftp())}));
            return kExitSomeFailed;
        }
        isFile = kind == PathKind::kFile;
        // A folder without -r is a usage error (kExitUsage), not a failed copy.
        if (!isFile && !recursive) {
            report.Problem(Output::Msg(cat::kCliIsFolder, {path}));
            return kExitUsage;
        }
        // A path whose own name the projector would not show is reported as skipped by name, and
        // the run ends with exit 0 before any listing.
        if (!IsNameShown(BaseName(path), isFile ? 2 : 1)) {
            report.Skipped(LeftOut{path, LeftOut::Why::Name});
            return kExitOk;
        }
    }
    SessionLister sessionLister(session.Ftp());
    // RecordingLister wraps the session lister so that, after the walk, it can tell which entries
    // were left out of the listing.
    RecordingLister lister(sessionLister);
    const Enumeration listed =
        EnumerateRemote(lister, path, isFile, RemoteFilter::Shown, &ctx.Stop());
    if (ctx.Stop()) return kExitSignal;
    CopyPlan plan;
    plan.upload = false;
    plan.jobs = listed.files;
    // Unread folders are looked up in the session lister itself, not in the recording wrapper.
    TakeUnread(listed, sessionLister, plan);
    plan.leftOut = lister.LeftOutOf(listed);
    // The copy lands under LOCALDIR with the source's own name: path "/show/a.png" and localDir
    // "out" give "out/a.png". The root gives "out/", so its contents go straight into LOCALDIR.
    plan.destBase = path == "/" ? localDir + "/" : localDir + "/" + BaseName(path);
    return RunCopy(ctx, session, plan, report);
}

}  // namespace

int CmdGet(CliContext& ctx, const std::vector<std::string>& args) {
    SubArgs sub;
    std::string error;
    // Only -r is accepted as an option; anything else is reported as an unknown option.
    if (!ParseSubArgs(args, {"-r"}, sub, error))
        return UsageError(ctx, "get", Output::Msg(cat::kCliUnknownOption, {error}));
    if (sub.help) {
        std::fputs(kGetHelp, stdout);
        return kExitOk;
    }
    // The --overwrite value is checked before anything else, so a bad value fails as a usage error
    // before any connection is made.
    if (const int bad = CheckOverwriteOption(ctx, "get")) return bad;
    // get takes exactly PROJECTOR:PATH and LOCALDIR and does not accept --to.
    if (sub.words.size() != 2 || !ctx.Options().to.empty())
        return UsageError(ctx, "get", Output::Msg(cat::kCliWrongArguments));
    // Trailing slashes are dropped below, but a lone "/" is kept: "out//" gives "out".
    std::string localDir = sub.words[1];
    while (localDir.size() > 1 && localDir.back() == '/') localDir.pop_back();
    if (const int bad = CheckLocalFolder(ctx, localDir)) return bad;
    Location loc;
    if (const int bad = ResolveLocation(ctx, sub.words[0], loc, error))
        return Fail(ctx, bad, error);
    // A path without a leading slash gets one, and trailing slashes go: "show" and "/show/" both
    // become "/show".
    const std::string path = CleanProjectorPath(loc.path);
    const bool recursive = sub.Has("-r");
    // RunAlone opens the session, runs GetOn in it and prints the summary; GetOn's return becomes
    // the exit code.
    return RunAlone(ctx, "get", loc.target, [&](ProjectorSession& session, JobReport& report) {
        return GetOn(ctx, session, report, path, recursive, localDir);
    });
}

// ---- put

int CmdPut(CliContext& ctx, const std::vector<std::string>& args) {
    SubArgs sub;
    std::string error;
    if (!ParseSubArgs(args, {"-r"}, sub, error))
        return UsageError(ctx, "put", Output::Msg(cat::kCliUnknownOption, {error}));
    if (sub.help) {
        std::fputs(kPutHelp, stdout);
        return kExitOk;
    }
    if (const int bad = CheckOverwriteOption(ctx, "put")) return bad;
    if (sub.words.size() < 2) return UsageError(ctx, "put", Output::Msg(cat::kCliWrongArguments));
    // Every word but the last is a local source; the last is the destination.
    const std::vector<std::string> locals(sub.words.begin(), sub.words.end() - 1);
    // Each source must exist, and a folder needs -r; the first bad one ends the command before any
    // projector is contacted.
    for (const std::string& local : locals) {
        struct stat st {};
        if (::stat(local.c_str(), &st) != 0)
            return Fail(ctx, kExitNotFound, Output::Msg(cat::kCliLocalMissing, {local}));
        if (S_ISDIR(st.st_mode) && !sub.Has("-r"))
            return UsageError(ctx, "put", Output::Msg(cat::kCliIsFolder, {local}));
    }
    // The local side is read once, whatever the number of projectors.
    const std::vector<MarkedItem> marked = MarkLocal(locals);
    const Enumeration listed = EnumerateLocalMarked(marked, &ctx.Stop());
    if (ctx.Stop()) return kExitSignal;
    CopyPlan plan;
    plan.upload = true;
    plan.jobs = listed.files;
    plan.unreadable = listed.unreadable;
    plan.leftOut = LocalLeftOut(marked, listed);
    // work captures plan by reference, so the destBase assigned below, before any session runs, is
    // the one it sees. On each projector, the copy runs only after CheckProjectorFolder finds DIR
    // to be a folder.
    const auto work = [&](ProjectorSession& session, JobReport& report) {
        if (const int bad = CheckProjectorFolder(ctx, session, report, plan.destBase)) return bad;
        return RunCopy(ctx, session, plan, report);
    };
    // With --to, the last word is a bare folder used on each selected projector; without it, the
    // last word must name the projector as PROJECTOR:DIR.
    if (!ctx.Options().to.empty()) {
        std::vector<Target> targets;
        if (const int bad = SelectFleet(ctx, ctx.Options().to, targets, error))
            return UsageError(ctx, "put", error);
        plan.destBase = CleanProjectorPath(sub.words.back());
        // Each selected target runs RunOnProjector with the same plan, labelled with its own name;
        // RunCopy reads the plan only through const references.
        return RunFleet(ctx, "put", targets, [&](CliContext& c, const Target& t) {
            return RunOnProjector(c, t, JobView{t.label, false}, work);
        });
    }
    Location loc;
    if (const int bad = ResolveLocation(ctx, sub.words.back(), loc, error))
        return Fail(ctx, bad, error);
    plan.destBase = CleanProjectorPath(loc.path);
    return RunAlone(ctx, "put", loc.target, work);
}

}  // namespace kestrel::cli
