// kestrel-cli discover, ls and mkdir.
#include <poll.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/AppSettings.h"
#include "cli/Commands.h"
#include "components/discovery/ProjectorSearch.h"
#include "core/catalog/CatalogNumbers.h"
#include "core/ftp/RemotePath.h"

namespace kestrel::cli {

namespace {

using namespace kestrel::catalog;

std::string Dotted(const std::array<unsigned char, 4>& a) {
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
           std::to_string(a[3]);
}

// The link test comes first, so a link that points to a folder is still reported as "link" in the
// JSON "type".
const char* KindName(const FtpEntry& e) {
    return e.isLink ? "link" : e.isFolder ? "folder" : "file";
}

// Builds one line of the -l listing: a kind letter, the size right-aligned in 12 columns, then the
// name. Folders and unknown (negative) sizes show "-". For example, a file "a.txt" of 1024 bytes
// gives "-         1024 a.txt". The 32-byte buffer also holds a 19-digit size.
std::string LongLine(const FtpEntry& e) {
    const std::string size = e.size >= 0 && !e.isFolder ? std::to_string(e.size) : "-";
    char kind = e.isLink ? 'l' : e.isFolder ? 'd' : '-';
    char buf[32];
    std::snprintf(buf, sizeof buf, "%c %12s ", kind, size.c_str());
    return buf + e.name + (e.isFolder ? "/" : "");
}

// The parent folder of an absolute path ("/" for "/a" and for "/").
std::string ParentOf(const std::string& path) {
    std::string folder, name;
    if (!SplitRemotePath(path, folder, name)) return "/";
    return folder;
}

// Resolves the one projector argument of a command; false with the exit
// code in `code` after telling why.
bool OneLocation(CliContext& ctx, const std::string& command, const SubArgs& a, Location& where,
                 int& code) {
    // The command takes exactly one positional word; none, or two or more, is a usage error.
    if (a.words.size() != 1) {
        code = UsageError(ctx, command, Output::Msg(kCliWrongArguments));
        return false;
    }
    std::string error;
    code = ResolveLocation(ctx, a.words[0], where, error);
    if (code == kExitOk) return true;
    // A usage result gets the pointer to --help. Any other code is reported as a plain failure
    // with that same code.
    code = code == kExitUsage ? UsageError(ctx, command, error) : Fail(ctx, code, error);
    return false;
}

}  // namespace

// --address and --port are removed from the arguments before ParseSubArgs runs, because
// ParseSubArgs knows no flags that take values. The search options start from the program's
// settings, and these flags override them.
int CmdDiscover(CliContext& ctx, const std::vector<std::string>& args) {
    // --address ADDR and --port N take values: take them out first.
    std::vector<std::string> rest;
    pjlink::SearchOptions options;
    options.searchAddress = settings::kDiscoveryAddress.Get().toStdString();
    options.waitMs = settings::kDiscoveryWaitMs.Get();
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& w = args[i];
        const bool address = w == "--address", port = w == "--port";
        if (!address && !port) {
            rest.push_back(w);
            continue;
        }
        // A flag given as the last word has no value after it.
        if (i + 1 >= args.size())
            return UsageError(ctx, "discover", Output::Msg(kCliMissingValue, {w}));
        // The pre-increment uses up the value, so the loop does not see it again as an argument.
        const std::string value = args[++i];
        if (address) {
            options.searchAddress = value;
            continue;
        }
        char* end = nullptr;
        const long n = std::strtol(value.c_str(), &end, 10);
        // Rejects an empty value, trailing characters (for example "80x", where end stops at 'x'),
        // and anything outside 1..65535.
        if (value.empty() || *end || n < 1 || n > 65535)
            return UsageError(ctx, "discover", Output::Msg(kCliBadPort, {w, value}));
        // A projector on another port: asked there, answers on the search
        // socket only.
        options.searchPort = options.namePort = static_cast<int>(n);
        options.listenPort = 0;
    }
    SubArgs a;
    std::string bad;
    // With an empty known list, every flag except -h/--help counts as unknown. Any remaining
    // positional word is a usage error.
    if (!ParseSubArgs(rest, {}, a, bad))
        return UsageError(ctx, "discover", Output::Msg(kCliUnknownOption, {bad}));
    if (!a.words.empty()) return UsageError(ctx, "discover", Output::Msg(kCliWrongArguments));

    pjlink::ProjectorSearch search;
    // The stop flag ends the search early, with what was found by then.
    AbortFlag done;
    // poll waits without a timeout until the stop flag or `done` signals. Only a real stop cancels
    // the search; a normal end just lets the thread leave.
    std::thread watch([&] {
        pollfd fds[2] = {{ctx.Stop().WaitFd(), POLLIN, 0}, {done.WaitFd(), POLLIN, 0}};
        while (!ctx.Stop() && !done) ::poll(fds, 2, -1);
        if (ctx.Stop()) search.Cancel();
    });
    std::string error;
    const std::vector<pjlink::FoundProjector> found = search.Run(options, &error);
    // `done` must be raised before join. Otherwise the watcher's untimed poll would never return
    // and join would hang.
    done.store(true);
    watch.join();
    // A search error takes precedence: projectors found before it are not printed.
    if (!error.empty()) return Fail(ctx, kExitSomeFailed, Output::Msg(kCliSearchFailed, {error}));
    // Finding no projector is not a failure. The run still exits with kExitOk and only an info
    // line is shown.
    if (found.empty()) ctx.out().Info(Output::Msg(kCliFoundNone));
    for (const pjlink::FoundProjector& p : found) {
        ctx.out().Print(Dotted(p.address) + "\t" + p.name);
        ctx.out().Json(JsonObject()
                           .Str("event", "found")
                           .Str("address", Dotted(p.address))
                           .Str("name", p.name)
                           .Str("mac", p.mac));
    }
    JsonSummary(ctx, "discover", kExitOk,
                JsonObject()
                    .Str("searchAddress", options.searchAddress)
                    .Int("found", static_cast<std::int64_t>(found.size())));
    return kExitOk;
}

int CmdLs(CliContext& ctx, const std::vector<std::string>& args) {
    SubArgs a;
    std::string bad;
    if (!ParseSubArgs(args, {"-l"}, a, bad))
        return UsageError(ctx, "ls", Output::Msg(kCliUnknownOption, {bad}));
    Location where;
    int code = kExitOk;
    if (!OneLocation(ctx, "ls", a, where, code)) return code;
    ProjectorSession session(ctx, where.target);
    if (!session.IsOpen()) return Fail(ctx, session.ExitCode(), session.Error());
    FtpSession& ftp = session.Ftp();

    std::vector<FtpEntry> entries;
    ListDetail detail;
    // A list that fails with kNoMoreFiles is treated as an empty folder and goes straight to
    // printing.
    bool listed = ftp.List(where.path, entries, &detail);
    if (!listed && ftp.LastError() != ftperr::kNoMoreFiles) {
        // A stop during the listing is reported as the signal exit, not as a path error.
        if (ctx.Stop()) return kExitSignal;
        // The error is saved before Probe, because Probe sends more commands that replace the last
        // error. RestoreError puts it back, so the message describes the original listing failure.
        const FtpSession::ErrorState why = ftp.SaveError();
        const PathKind kind = ftp.Probe(where.path);
        if (kind == PathKind::kMissing)
            return Fail(ctx, kExitNotFound,
                        Output::Msg(kCliPathNotFound, {where.target.label, where.path}));
        std::vector<FtpEntry> siblings;
        std::string folder, name;
        const FtpEntry* file = nullptr;
        // When the path is a file, the code lists its parent folder and picks out that entry, so
        // "ls" of a file prints one line for the file.
        if (kind == PathKind::kFile && SplitRemotePath(where.path, folder, name) &&
            ftp.List(folder, siblings))
            file = FindEntry(siblings, name);
        if (!file) {
            ftp.RestoreError(why);
            return Fail(ctx, kExitSomeFailed,
                        Output::Msg(kCliReadFailed, {where.path, SessionErrorText(ftp)}));
        }
        entries = {*file};
        // The counts from the failed listing are dropped, so they do not make the run's exit code
        // nonzero.
        detail = ListDetail{};
    }
    for (const FtpEntry& e : entries) {
        // Print acts only in plain mode and Json only under --json, so each entry comes out once
        // in the active format.
        ctx.out().Print(a.Has("-l") ? LongLine(e) : e.name + (e.isFolder ? "/" : ""));
        JsonObject o;
        o.Str("event", "entry").Str("name", e.name).Str("type", KindName(e));
        // The size is null for folders and for unknown sizes, which matches the "-" shown by
        // LongLine.
        if (e.size >= 0 && !e.isFolder)
            o.Int("size", e.size);
        else
            o.Null("size");
        ctx.out().Json(o);
    }
    // Entries that could not be read still leave the listing printed, but the run exits with
    // kExitSomeFailed. Fail's return value is ignored because the exit code is already chosen.
    const int exit = detail.unreadable > 0 ? kExitSomeFailed : kExitOk;
    if (detail.unreadable > 0)
        Fail(ctx, exit,
             Output::Msg(kCliUnreadableEntries, {std::to_string(detail.unreadable), where.path}));
    JsonSummary(ctx, "ls", exit,
                JsonObject()
                    .Str("projector", where.target.label)
                    .Str("path", where.path)
                    .Int("entries", static_cast<std::int64_t>(entries.size()))
                    .Int("unreadable", detail.unreadable));
    return exit;
}

int CmdMkdir(CliContext& ctx, const std::vector<std::string>& args) {
    SubArgs a;
    std::string bad;
    if (!ParseSubArgs(args, {}, a, bad))
        return UsageError(ctx, "mkdir", Output::Msg(kCliUnknownOption, {bad}));
    Location where;
    int code = kExitOk;
    if (!OneLocation(ctx, "mkdir", a, where, code)) return code;
    // The root folder already exists, so it is refused as wrong arguments before any connection is
    // made.
    if (where.path == "/") return UsageError(ctx, "mkdir", Output::Msg(kCliWrongArguments));
    ProjectorSession session(ctx, where.target);
    if (!session.IsOpen()) return Fail(ctx, session.ExitCode(), session.Error());
    FtpSession& ftp = session.Ftp();
    int exit = kExitOk;
    if (ftp.CreateDirectory(where.path)) {
        ctx.out().Info(Output::Msg(kCliFolderCreated, {where.path}));
    } else if (ctx.Stop()) {
        return kExitSignal;
    } else {
        const FtpSession::ErrorState why = ftp.SaveError();
        const std::string parent = ParentOf(where.path);
        // This separates a missing parent from other failures. For example, "mkdir hall:/a/b" with
        // /a missing reports /a as not found (exit 4). Any other cause restores the original error
        // and exits 1.
        if (ftp.Probe(parent) == PathKind::kMissing) {
            exit = Fail(ctx, kExitNotFound,
                        Output::Msg(kCliPathNotFound, {where.target.label, parent}));
        } else {
            ftp.RestoreError(why);
            exit = Fail(ctx, kExitSomeFailed,
                        Output::Msg(kCliFolderFailed, {where.path, SessionErrorText(ftp)}));
        }
    }
    JsonSummary(ctx, "mkdir", exit,
                JsonObject().Str("projector", where.target.label).Str("path", where.path));
    return exit;
}

}  // namespace kestrel::cli
