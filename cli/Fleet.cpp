/*
 * Turns the --to words into a list of targets and runs one job per target on a bounded pool of
 * threads, then reports the outcome. RunFleet raises the descriptor limit and hands target indices
 * to AtOnce. Each index's job writes only its own slot of the results vector and its own entry of
 * `started`, so no lock is taken. Once every thread has been joined, slots never started are
 * filled in as stopped. FleetExit folds the per-projector exit codes into one, and the results are
 * printed as FleetTable's lines or as ProjectorJson objects.
 */
#include "cli/Fleet.h"

#include <fnmatch.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

#include "cli/ProgressLine.h"
#include "core/catalog/CatalogNumbers.h"
#include "core/text/ByteSize.h"

namespace kestrel::cli {

namespace cat = kestrel::catalog;

namespace {

// Any one of these characters makes the word a pattern, so a registered name containing one can
// only be reached by matching, never looked up directly.
bool IsGlob(const std::string& word) {
    return word.find_first_of("*?[") != std::string::npos;
}

// Each projector holds a few descriptors (control and data sockets, the
// wake-up descriptors of its waits) for each of its connections; many
// projectors at once outgrow the usual soft limit of 1024 long before
// they outgrow the hard one.
void RaiseDescriptorLimit() {
    rlimit lim{};
    // Leaves the limits untouched when they cannot be read or the soft limit already equals the
    // hard one; only the soft limit is raised, up to the hard one.
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) return;
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
}

// Milliseconds as seconds with one decimal: 1234 gives "1.2 s".
std::string Seconds(std::int64_t ms) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f s", static_cast<double>(ms) / 1000.0);
    return buf;
}

}  // namespace

int SelectFleet(CliContext& ctx, const std::vector<std::string>& words, std::vector<Target>& out,
                std::string& error) {
    out.clear();
    // A target counts as already chosen only when both its label and its record match one in
    // `out`, so "A,A", or a glob that also matches an explicit name, yields one entry.
    const auto add = [&out](const Target& t) {
        const bool known = std::any_of(out.begin(), out.end(), [&](const Target& o) {
            return o.label == t.label && o.record == t.record;
        });
        if (!known) out.push_back(t);
    };
    for (const std::string& word : words) {
        if (word.empty()) continue;
        if (!IsGlob(word)) {
            Target t;
            // Stops at the first unknown name; `out` then holds only the targets chosen before it.
            if (!FindRegistered(ctx, word, t, error)) return kExitUsage;
            add(t);
            continue;
        }
        bool matched = false;
        for (const CUserInfo& r : ctx.Registered()) {
            if (::fnmatch(word.c_str(), r.m_strProjectorName.c_str(), 0) != 0) continue;
            add(Target{r.m_strProjectorName, r});
            matched = true;
        }
        // `matched` is set even when every match was already in `out`, so a glob that only repeats
        // earlier names is not an error.
        if (!matched) {
            error = Output::Msg(cat::kCliNoMatch, {word});
            return kExitUsage;
        }
    }
    // Reached when every word was empty.
    if (out.empty()) {
        error = Output::Msg(cat::kCliWrongArguments);
        return kExitUsage;
    }
    return kExitOk;
}

// A stop outranks everything, and no results means kExitOk. Exits {kExitUsage, kExitUsage} give
// kExitUsage, while {kExitOk, kExitUsage} gives kExitSomeFailed. A run where all results are
// kExitSignal but `stopped` is false does not return kExitSignal.
int FleetExit(const std::vector<ProjectorResult>& results, bool stopped) {
    if (stopped) return kExitSignal;
    if (results.empty()) return kExitOk;
    const int first = results.front().exit;
    const bool same = std::all_of(results.begin(), results.end(),
                                  [first](const ProjectorResult& r) { return r.exit == first; });
    if (same && first != kExitSignal) return first;
    const bool whole = std::all_of(results.begin(), results.end(),
                                   [](const ProjectorResult& r) { return r.exit == kExitOk; });
    return whole ? kExitOk : kExitSomeFailed;
}

std::vector<std::string> FleetTable(const std::vector<ProjectorResult>& results) {
    std::vector<std::vector<std::string>> rows;
    rows.push_back({Output::Msg(cat::kCliColProjector), Output::Msg(cat::kCliColCopied),
                    Output::Msg(cat::kCliColSkipped), Output::Msg(cat::kCliColFailed),
                    Output::Msg(cat::kCliColBytes), Output::Msg(cat::kCliColTime),
                    Output::Msg(cat::kCliColFirstError)});
    for (const ProjectorResult& r : results)
        rows.push_back({r.label, std::to_string(r.copied), std::to_string(r.skipped),
                        std::to_string(r.failed), FormatByteSize(r.bytes), Seconds(r.ms),
                        r.firstError});
    // Every row has the heading's seven cells, so one width per column covers them all; widths are
    // measured in terminal columns, not bytes.
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows)
        for (std::size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], DisplayWidth(row[c]));
    std::vector<std::string> lines;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (c) line += "  ";
            // The five count, byte and time cells are right-aligned in data rows only; the heading
            // row is recognised by its address and stays left-aligned.
            const bool number = c >= 1 && c <= 5 && &row != &rows.front();
            // The first-error column is never padded, since nothing follows it.
            const bool last = c + 1 == row.size();
            line += number ? PadLeft(row[c], widths[c])
                    : last ? row[c]
                           : PadRight(row[c], widths[c]);
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// "error" is JSON null rather than an empty string when the projector recorded no error; the
// unsigned counts are cast to the signed integers that JsonObject takes.
JsonObject ProjectorJson(const ProjectorResult& r) {
    JsonObject o;
    o.Str("event", "projector")
        .Str("projector", r.label)
        .Int("copied", static_cast<std::int64_t>(r.copied))
        .Int("skipped", static_cast<std::int64_t>(r.skipped))
        .Int("failed", static_cast<std::int64_t>(r.failed))
        .Int("bytes", static_cast<std::int64_t>(r.bytes))
        .Int("ms", r.ms)
        .Int("exit", r.exit);
    if (r.firstError.empty())
        o.Null("error");
    else
        o.Str("error", r.firstError);
    return o;
}

// Each lane checks the stop flag, then claims the next index with fetch_add, so each index goes to
// exactly one thread and a stop lets running jobs finish but starts no new one. Lanes are min(n,
// max(1, width)): n=3 with width 8 gives 3 threads, width 0 gives 1, and n=0 gives none. Joining
// all threads makes `started` complete on return.
void AtOnce(CliContext& ctx, std::size_t n, int width, const std::function<void(std::size_t)>& job,
            std::vector<char>& started) {
    started.assign(n, 0);
    std::atomic<std::size_t> next{0};
    const auto lane = [&] {
        for (;;) {
            if (ctx.Stop()) return;
            const std::size_t i = next.fetch_add(1);
            if (i >= n) return;
            // Entries are char, so lanes writing different indices touch separate bytes; a
            // vector<bool> would pack them into shared words.
            started[i] = 1;  // each index is written by one thread only
            job(i);
        }
    };
    const std::size_t lanes =
        std::min<std::size_t>(n, static_cast<std::size_t>(std::max(1, width)));
    std::vector<std::thread> threads;
    threads.reserve(lanes);
    for (std::size_t k = 0; k < lanes; ++k) threads.emplace_back(lane);
    for (std::thread& t : threads) t.join();
}

int RunFleet(CliContext& ctx, const std::string& command, const std::vector<Target>& targets,
             const FleetJob& job) {
    RaiseDescriptorLimit();
    const std::size_t n = targets.size();
    // Sized up front so that each job writes only results[i] and the vector never reallocates
    // while threads run.
    std::vector<ProjectorResult> results(n);
    std::vector<char> started;
    AtOnce(
        ctx, n, ctx.Options().jobs,
        [&](std::size_t i) {
            const auto t0 = std::chrono::steady_clock::now();
            ProjectorResult r;
            // Only std::exception is caught; it counts as one failed file, with its message as the
            // first error.
            try {
                r = job(ctx, targets[i]);
            } catch (const std::exception& e) {
                r.exit = kExitSomeFailed;
                r.failed += 1;
                r.firstError = e.what();
            }
            r.label = targets[i].label;
            // A duration the job reported itself is kept; otherwise the wall time of the call is
            // used.
            if (r.ms == 0)
                r.ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - t0)
                           .count();
            results[i] = std::move(r);
        },
        started);

    // Read once, so the not-started marking and the exit code agree. A projector already running
    // at the stop keeps its own exit code; only those never started are marked kExitSignal.
    const bool stopped = ctx.Stop();
    for (std::size_t i = 0; i < n; ++i) {
        if (started[i]) continue;
        results[i].label = targets[i].label;
        results[i].exit = kExitSignal;
        results[i].firstError = Output::Msg(cat::kCliNotStarted);
    }
    Output& out = ctx.out();
    // The stop is said before the table, which then shows what it left.
    if (stopped) SayStopped(ctx);
    // Counts every result other than kExitOk, including those never started.
    std::size_t incomplete = 0;
    for (const ProjectorResult& r : results) {
        if (r.exit == kExitOk) continue;
        ++incomplete;
        // In quiet text mode each incomplete projector's first error is written through Error,
        // tagged with its label.
        if (!out.IsJson() && out.IsQuiet()) out.Error(r.firstError, r.label);
    }
    const int exit = FleetExit(results, stopped);
    JsonObject counts;
    counts.Int("projectors", static_cast<std::int64_t>(n))
        .Int("incomplete", static_cast<std::int64_t>(incomplete));
    out.Summary(command, counts);
    if (out.IsJson()) {
        for (const ProjectorResult& r : results) out.Json(ProjectorJson(r));
        out.Json(JsonObject().Str("event", "fleet").Merge(counts).Int("exit", exit));
    } else {
        for (const std::string& line : FleetTable(results)) out.Info(line);
        if (incomplete > 0)
            out.Info(Output::Msg(cat::kCliFleetIncomplete,
                                 {std::to_string(incomplete), std::to_string(n)}));
    }
    return exit;
}

}  // namespace kestrel::cli
