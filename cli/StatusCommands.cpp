// kestrel-cli status, power, mute and input: one PJLink round or command per
// projector, -j at once, then a table (or JSON objects) and the summary.
#include "cli/StatusCommands.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>

#include "app/AppSettings.h"
#include "cli/Fleet.h"
#include "cli/StatusTable.h"
#include "core/catalog/CatalogNumbers.h"
#include "core/io/AtomicFileWriter.h"
#include "core/settings/PjlinkInfoFile.h"

namespace kestrel::cli {

namespace {

namespace cat = kestrel::catalog;

// A command's own arguments: the words, and the options it takes.
struct OwnArgs {
    // Positional arguments in order: the first may be a sub-word such as on/off or an input code,
    // and the rest are projector selectors.
    std::vector<std::string> words;
    std::string prometheus;  // status --prometheus FILE
    bool yes = false;        // power off --yes
};

// False with `error` set on an option the command does not take.
bool ParseOwnArgs(const std::vector<std::string>& args, bool takesPrometheus, bool takesYes,
                  OwnArgs& out, std::string& error) {
    // Set after "--", so that every later argument is kept as a word even if it starts with a
    // dash.
    bool rest = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" or an empty argument is too short to be an option, so it counts as a word.
        if (rest || a.size() < 2 || a[0] != '-') {
            out.words.push_back(a);
        } else if (a == "--") {
            rest = true;
        } else if (takesYes && (a == "--yes" || a == "-y")) {
            out.yes = true;
        } else if (takesPrometheus && a.compare(0, 13, "--prometheus=") == 0) {
            out.prometheus = a.substr(13);
            if (out.prometheus.empty())
                error = Output::Msg(cat::kCliMissingValue, {"--prometheus"});
        } else if (takesPrometheus && a == "--prometheus") {
            // The separate-value form takes the next argument whatever it looks like, even one
            // starting with a dash, and skips it.
            if (i + 1 >= args.size())
                error = Output::Msg(cat::kCliMissingValue, {a});
            else
                out.prometheus = args[++i];
        } else {
            // Options are only accepted where the flags allow them, so "--yes" given to status
            // lands here as unknown.
            error = Output::Msg(cat::kCliUnknownOption, {a});
        }
        // Stops at the first bad option; words already collected are left in `out`.
        if (!error.empty()) return false;
    }
    return true;
}

// Where and how one projector is asked.
struct PjlinkPlace {
    Target target;
    pjlink::PjlinkTarget address;
    std::string shown;  // "host:port"
    std::string password;
};

// A bare IPv6 host gets its brackets, so a port can follow.
std::string Bracketed(const std::string& host) {
    // An empty host, or one that is already bracketed, is returned unchanged.
    if (host.empty() || host.front() == '[') return host;
    return std::count(host.begin(), host.end(), ':') > 1 ? "[" + host + "]" : host;
}

// The address as "host:port", the standard port added where none is given.
std::string Shown(const std::string& address) {
    // A bracketed host takes a port only after "]:"; any other address takes one after its first
    // colon. "[fe80::1]" gets ":" plus kDefaultPort, and "[fe80::1]:5000" is kept as it is.
    if (address.empty()) return address;
    if (address.front() == '[')
        return address.find("]:") != std::string::npos
                   ? address
                   : address + ":" + std::to_string(pjlink::kDefaultPort);
    return address.find(':') != std::string::npos
               ? address
               : address + ":" + std::to_string(pjlink::kDefaultPort);
}

// The projectors of `words` and --to, each with its PJLink address and
// password. kExitOk, or the exit code with the reason said.
int SelectPlaces(CliContext& ctx, const std::string& command, std::vector<std::string> words,
                 std::vector<PjlinkPlace>& out) {
    // `words` is a copy, so the --to targets are added after the positional selectors without
    // touching the caller's vector.
    for (const std::string& t : ctx.Options().to) words.push_back(t);
    if (words.empty()) return UsageError(ctx, command, Output::Msg(cat::kCliWrongArguments));
    std::vector<Target> targets;
    std::string error;
    // Selection errors, like an empty selection, are usage errors naming the command. A bad
    // .pjlink file is reported as kExitUsage instead.
    if (SelectFleet(ctx, words, targets, error) != kExitOk) return UsageError(ctx, command, error);
    PjlinkInfoList records;
    const std::string file = PjlinkInfoPath(ctx.Options().settingsFile);
    if (!LoadPjlinkInfoFile(file, records, &error)) return Fail(ctx, kExitUsage, error);
    // Places keep the order of `targets`, so later rows and the exit codes line up index for index
    // with them.
    for (const Target& t : targets) {
        const PjlinkInfo info = PjlinkInfoFor(t.record, records);
        PjlinkPlace p;
        p.target = t;
        p.address.address = Bracketed(info.address);
        p.shown = Shown(p.address.address);
        p.password = info.password;
        out.push_back(std::move(p));
    }
    return kExitOk;
}

// Builds the per-call PJLink options: timeouts come from settings, and the password comes from the
// place.
pjlink::PjlinkOptions OptionsFor(const PjlinkPlace& place) {
    pjlink::PjlinkOptions o;
    // A setting of zero or less is raised to 1 ms, so every connect and reply wait is bounded by a
    // positive time.
    o.connectTimeoutMs = std::max(1, settings::kStatusConnectTimeoutMs.Get());
    o.replyTimeoutMs = std::max(1, settings::kStatusReplyTimeoutMs.Get());
    o.password = place.password;
    return o;
}

// Writes `text` to `path` whole or not at all (a reader sees the old file or
// the new one, never a part); mode 0644, it holds nothing secret.
bool WriteWhole(const std::string& path, const std::string& text, std::string& error) {
    AtomicFileWriter file(path);
    // Owner read/write plus group and other read (0644). Any failure in open, write or commit
    // leads to the discard below.
    if (!file.Open(S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH) || !file.Write(text) ||
        file.Commit(AtomicFileWriter::Sync::kFull) != AtomicFileWriter::CommitResult::kOk) {
        // errno is saved before Discard, which may change it, so the message names the error that
        // actually stopped the write.
        const int e = errno;
        file.Discard();
        error = "cannot write " + path + ": " + std::strerror(e);
        return false;
    }
    return true;
}

// One line typed on standard input (echoed: it is no secret), waiting also
// on the stop flag. False at the end of input or at a stop.
bool ReadAnswer(AbortFlag& stop, std::string& line) {
    // Reads byte by byte, so no input past the answer's newline is taken from standard input.
    line.clear();
    for (;;) {
        // The stop flag's descriptor is polled next to stdin, so a stop wakes a blocking wait.
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {stop.WaitFd(), POLLIN, 0}};
        if (stop) return false;
        // With no wait descriptor (fd below zero), only stdin is polled, with a 200 ms timeout, so
        // the stop flag is still checked five times a second.
        if (::poll(fds, fds[1].fd >= 0 ? 2 : 1, fds[1].fd >= 0 ? -1 : 200) < 0 && errno != EINTR)
            return false;
        if (stop) return false;
        // A timeout or an interrupted poll loops back to check stop again; a read is attempted
        // only once stdin reports data, hang-up or an error.
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        // At end of input, a partly typed line still counts as an answer; an empty one means no
        // answer.
        if (n <= 0) return !line.empty();
        if (c == '\n') return true;
        line += c;
    }
}

// Surrounding blanks and a CR are trimmed and the answer is lowercased, so "  Yes\r" is accepted;
// anything else, including an empty line, is a no.
bool IsYes(std::string s) {
    s.erase(0, s.find_first_not_of(" \t\r"));
    s.erase(s.find_last_not_of(" \t\r") + 1);
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s == "y" || s == "yes";
}

// Switching several projectors off is asked on a terminal unless --yes; with
// nobody to ask it is refused. kExitOk to go on.
int ConfirmPowerOff(CliContext& ctx, const std::vector<PjlinkPlace>& places) {
    // Called only for "power off" with more than one projector and no --yes. Without a terminal on
    // stdin, nothing is sent and the result is a usage error.
    if (!ctx.StdinIsTerminal())
        return UsageError(ctx, "power",
                          "switching off " + std::to_string(places.size()) +
                              " projectors needs --yes when no terminal can be asked; "
                              "nothing was sent");
    std::string names;
    for (const PjlinkPlace& p : places)
        names += (names.empty() ? "" : ", ") + PlainText(p.target.label);
    std::fprintf(stderr, "%s: switch off %zu projectors (%s)? [y/N] ", kProgramName, places.size(),
                 names.c_str());
    std::fflush(stderr);
    std::string line;
    // Only a y/yes answer goes on. A stop while waiting exits with kExitSignal; any other answer,
    // or end of input, is a failure.
    if (ReadAnswer(ctx.Stop(), line) && IsYes(line)) return kExitOk;
    if (ctx.Stop()) return kExitSignal;
    return Fail(ctx, kExitSomeFailed, "nothing was switched off");
}

// Sends one PJLink command to every place, at most -j at once. It reports every failure except
// stops, then prints the summary and then the table or one JSON object per row.
int CommandRun(CliContext& ctx, const std::string& command, const std::string& shown,
               const std::vector<PjlinkPlace>& places, const pjlink::PjlinkCommand& what) {
    std::vector<CommandRow> rows(places.size());
    // Filled by AtOnce; an index whose entry is zero was never run.
    std::vector<char> started;
    // Each worker writes only rows[i], its own index, so the shared vector needs no lock.
    AtOnce(
        ctx, places.size(), ctx.Options().jobs,
        [&](std::size_t i) {
            CommandRow& row = rows[i];
            row.label = places[i].target.label;
            row.address = places[i].shown;
            row.result =
                pjlink::SendCommand(places[i].address, what, OptionsFor(places[i]), &ctx.Stop());
            Classify(row);
        },
        started);
    std::vector<int> exits;
    std::size_t done = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // A row that never ran is filled here as stopped, so every place still gets a labelled row
        // and an exit code.
        if (!started[i]) {
            rows[i].label = places[i].target.label;
            rows[i].address = places[i].shown;
            rows[i].exit = kExitSignal;
            rows[i].error = Output::Msg(cat::kCliNotStarted);
        }
        exits.push_back(rows[i].exit);
        if (rows[i].exit == kExitOk) ++done;
    }
    // Read once, so the message, the exit code and the summary all see the same stop state.
    const bool stopped = ctx.Stop();
    if (stopped) SayStopped(ctx);
    Output& out = ctx.out();
    // Stopped rows are left out here, because SayStopped has already reported the stop.
    for (const CommandRow& r : rows)
        if (r.exit != kExitOk && r.exit != kExitSignal) out.Error(r.error, r.label);
    // Example: exits {0,0} give 0; {kExitConnect, kExitConnect} give kExitConnect; {0,
    // kExitConnect} give kExitSomeFailed; any stop gives kExitSignal.
    const int exit = StatusRunExit(exits, stopped);
    out.Summary(command, JsonObject()
                             .Str("action", shown)
                             .Int("projectors", static_cast<std::int64_t>(rows.size()))
                             .Int("done", static_cast<std::int64_t>(done))
                             .Int("failed", static_cast<std::int64_t>(rows.size() - done)));
    if (out.IsJson()) {
        for (const CommandRow& r : rows) out.Json(CommandJson(r, shown));
    } else {
        for (const std::string& line : CommandTable(rows)) out.Info(line);
    }
    return exit;
}

// One or two ASCII letters or digits, such as "31" or "A". "HDMI", "" and "3-1" are rejected
// before anything is sent.
bool IsInputCode(const std::string& s) {
    return !s.empty() && s.size() <= 2 && std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0;
    });
}

}  // namespace

// Queries every selected projector and prints a status table or one JSON object per projector.
// With --prometheus FILE, it also replaces FILE with the round's metrics.
int CmdStatus(CliContext& ctx, const std::vector<std::string>& args) {
    OwnArgs own;
    std::string error;
    if (!ParseOwnArgs(args, true, false, own, error)) return UsageError(ctx, "status", error);
    std::vector<PjlinkPlace> places;
    const int selected = SelectPlaces(ctx, "status", own.words, places);
    if (selected != kExitOk) return selected;

    std::vector<StatusRow> rows(places.size());
    std::vector<char> started;
    // Status uses its own default width (kStatusJobs) unless -j was given; command runs take
    // ctx.Options().jobs as it stands.
    const int width = ctx.Options().jobsGiven ? ctx.Options().jobs : kStatusJobs;
    AtOnce(
        ctx, places.size(), width,
        [&](std::size_t i) {
            StatusRow& row = rows[i];
            row.label = places[i].target.label;
            row.address = places[i].shown;
            row.status = pjlink::QueryStatus(places[i].address, OptionsFor(places[i]), &ctx.Stop());
            Classify(row);
        },
        started);
    std::vector<int> exits;
    std::size_t answered = 0;
    // Same fill-in as CommandRun, except that the status is also marked cancelled, so PowerText
    // shows "stopped" for the row.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!started[i]) {
            rows[i].label = places[i].target.label;
            rows[i].address = places[i].shown;
            rows[i].status.cancelled = true;
            rows[i].exit = kExitSignal;
            rows[i].error = Output::Msg(cat::kCliNotStarted);
        }
        exits.push_back(rows[i].exit);
        if (rows[i].exit == kExitOk) ++answered;
    }
    const bool stopped = ctx.Stop();
    if (stopped) SayStopped(ctx);
    Output& out = ctx.out();
    // Every projector that did not answer is named, whatever the output.
    for (const StatusRow& r : rows)
        if (r.exit != kExitOk && r.exit != kExitSignal) out.Error(r.error, r.label);
    int exit = StatusRunExit(exits, stopped);
    // A stopped run leaves the exported file as it was: half a fleet is no
    // state to publish.
    if (!own.prometheus.empty() && !stopped &&
        !WriteWhole(own.prometheus, PrometheusText(rows), error)) {
        out.Error(error);
        // A failed export makes an otherwise clean run fail, but never replaces an exit code that
        // already says something went wrong.
        if (exit == kExitOk) exit = kExitSomeFailed;
    }
    out.Summary("status",
                JsonObject()
                    .Int("projectors", static_cast<std::int64_t>(rows.size()))
                    .Int("answered", static_cast<std::int64_t>(answered))
                    .Int("unanswered", static_cast<std::int64_t>(rows.size() - answered)));
    if (out.IsJson()) {
        for (const StatusRow& r : rows) out.Json(StatusJson(r));
    } else {
        for (const std::string& line : StatusTable(rows)) out.Info(line);
    }
    return exit;
}

// Takes "power on|off SELECTORS..."; everything after the first word selects projectors.
int CmdPower(CliContext& ctx, const std::vector<std::string>& args) {
    OwnArgs own;
    std::string error;
    if (!ParseOwnArgs(args, false, true, own, error)) return UsageError(ctx, "power", error);
    // The first word must be exactly "on" or "off"; "On" or an empty word list is a usage error.
    if (own.words.empty() || (own.words[0] != "on" && own.words[0] != "off"))
        return UsageError(ctx, "power", Output::Msg(cat::kCliWrongArguments));
    const bool on = own.words[0] == "on";
    std::vector<PjlinkPlace> places;
    const int selected =
        SelectPlaces(ctx, "power", {own.words.begin() + 1, own.words.end()}, places);
    if (selected != kExitOk) return selected;
    // A single projector, or switching on, is never asked about; --yes skips the question for
    // several.
    if (!on && places.size() > 1 && !own.yes) {
        const int confirmed = ConfirmPowerOff(ctx, places);
        if (confirmed != kExitOk) return confirmed;
    }
    return CommandRun(ctx, "power", on ? "power on" : "power off", places,
                      on ? pjlink::PjlinkCommand::PowerOn() : pjlink::PjlinkCommand::PowerOff());
}

// Takes "mute on|off [video|audio|both] SELECTORS..."; without a second word, both video and audio
// are targeted.
int CmdMute(CliContext& ctx, const std::vector<std::string>& args) {
    OwnArgs own;
    std::string error;
    if (!ParseOwnArgs(args, false, false, own, error)) return UsageError(ctx, "mute", error);
    if (own.words.empty() || (own.words[0] != "on" && own.words[0] != "off"))
        return UsageError(ctx, "mute", Output::Msg(cat::kCliWrongArguments));
    const bool muted = own.words[0] == "on";
    std::string what = "both";
    std::size_t first = 1;
    // Only these three words are taken as the mute target; any other second word is left to be a
    // selector.
    if (own.words.size() > 1 &&
        (own.words[1] == "video" || own.words[1] == "audio" || own.words[1] == "both")) {
        what = own.words[1];
        first = 2;
    }
    std::vector<PjlinkPlace> places;
    const int selected =
        SelectPlaces(ctx, "mute", {own.words.begin() + first, own.words.end()}, places);
    if (selected != kExitOk) return selected;
    // Example: "mute on audio room1" gives what="audio", first=2, video=false, audio=true,
    // muted=true, and is shown as "mute on audio".
    const bool video = what != "audio", audio = what != "video";
    return CommandRun(ctx, "mute", "mute " + own.words[0] + " " + what, places,
                      pjlink::PjlinkCommand::Mute(video, audio, muted));
}

// Takes "input CODE SELECTORS..." and switches each selected projector to CODE.
int CmdInput(CliContext& ctx, const std::vector<std::string>& args) {
    OwnArgs own;
    std::string error;
    if (!ParseOwnArgs(args, false, false, own, error)) return UsageError(ctx, "input", error);
    if (own.words.empty()) return UsageError(ctx, "input", Output::Msg(cat::kCliWrongArguments));
    // The code is checked before any selection or network work, so a bad code costs nothing.
    if (!IsInputCode(own.words[0]))
        return UsageError(ctx, "input",
                          "not a PJLink input code (one or two letters or digits, e.g. 31): " +
                              PlainText(own.words[0]));
    std::vector<PjlinkPlace> places;
    const int selected =
        SelectPlaces(ctx, "input", {own.words.begin() + 1, own.words.end()}, places);
    if (selected != kExitOk) return selected;
    return CommandRun(ctx, "input", "input " + own.words[0], places,
                      pjlink::PjlinkCommand::Input(own.words[0]));
}

}  // namespace kestrel::cli
