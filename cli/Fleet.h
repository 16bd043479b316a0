#pragma once
// One job on many projectors: `--to NAME[,NAME...]` or a glob over the
// registered names (`--to 'Hall *'`), `-j N` projectors at once, each with
// its own connection and announcements. One projector failing (unreachable,
// wrong password, dropped connection, full) never stops the others. At the
// end a table (projector, files copied / skipped / failed, bytes, time, the
// first error), or under --json one object per projector and a summary.
//
// Exit code of a fleet run:
//   0  every projector got the whole job;
//   5  a signal stopped the run (projectors not started are listed as such);
//   3, 4 or 6 when every projector ended with that same code (nobody could
//      be reached, the path is missing everywhere): a script reacts to it as
//      it would for one projector;
//   1  otherwise, whenever any projector did not get the whole job.
#include <functional>
#include <string>
#include <vector>

#include "cli/CliCommon.h"

namespace kestrel::cli {

// The projectors the --to words name, in the order given (a glob's matches
// in the order they are registered), each once. A word holding *, ? or [
// is a glob matched (fnmatch) against the registered names; any other word
// must be a registered name. kExitOk, or kExitUsage with the reason in
// `error` (an unknown name, a glob that matches nothing).
int SelectFleet(CliContext& ctx, const std::vector<std::string>& words, std::vector<Target>& out,
                std::string& error);

using FleetJob = std::function<ProjectorResult(CliContext&, const Target&)>;

// Runs job(i) for every i in [0, n), at most `width` at once (at least one),
// each on a thread of the run; no more work is handed out after a stop.
// `started` tells afterwards which indices ran.
void AtOnce(CliContext& ctx, std::size_t n, int width, const std::function<void(std::size_t)>& job,
            std::vector<char>& started);

// Runs `job` for every target, at most ctx.Options().jobs at once (at least
// one), prints the table or the JSON objects (one per projector, then
// {"event":"fleet"}; the run's summary of `command` carries the same
// counts) and returns the exit code above. `job` runs on threads of the
// fleet: it must write only through ctx.out() (whose lines do not mix) and
// may throw nothing.
int RunFleet(CliContext& ctx, const std::string& command, const std::vector<Target>& targets,
             const FleetJob& job);

// The exit code of a run with these results (see above).
int FleetExit(const std::vector<ProjectorResult>& results, bool stopped);

// The table's lines: a heading and one row per projector, columns padded to
// the widest cell (by terminal columns, so the Chinese headings line up).
std::vector<std::string> FleetTable(const std::vector<ProjectorResult>& results);

// A ProjectorResult as the JSON object of one projector.
JsonObject ProjectorJson(const ProjectorResult& result);

}  // namespace kestrel::cli
