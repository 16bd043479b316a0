#pragma once
// What kestrel-cli shows of projectors' PJLink status and of the commands
// sent to them: the table's rows, one JSON object per projector, and the
// Prometheus text exposition format for node_exporter's textfile collector.
// Pure functions of the results, so the commands' threads and the tests use
// the same texts.
#include <string>
#include <vector>

#include "cli/CliCommon.h"
#include "core/pjlink/PjlinkClient.h"

namespace kestrel::cli {

// One projector's status round.
struct StatusRow {
    std::string label;    // the registered name
    std::string address;  // where PJLink was asked ("host:port")
    pjlink::ProjectorStatus status;
    // kExitOk when it answered (standby included), kExitConnect when it was
    // not reached or refused the password, kExitSignal when a stop ended it.
    int exit = kExitOk;
    std::string error;  // why not, for the user ("" when it answered)
};

// One projector's command.
struct CommandRow {
    std::string label;
    std::string address;
    pjlink::CommandResult result;
    // kExitOk when done, kExitConnect when not reached or the password was
    // refused, kExitSomeFailed when the projector refused the command or did
    // not answer it, kExitSignal when a stop ended it.
    int exit = kExitOk;
    std::string error;
};

// The row's exit and error from the round or command result.
void Classify(StatusRow& row);
void Classify(CommandRow& row);

// The exit code of a run over several projectors: 5 after a stop, 0 when
// every one is kExitOk, the common code when all share one (a single
// unreachable projector: 3), else 1.
int StatusRunExit(const std::vector<int>& exits, bool stopped);

// Cells of the status table.
std::string PowerText(const StatusRow& row);  // on, standby, cooling, warm-up, no answer...
std::string MuteText(const pjlink::ProjectorStatus& s);       // off, video, audio, both
std::string LampHoursText(const pjlink::ProjectorStatus& s);  // "1234", "1234, 80"
// The ERST components that are not fine, by name: "temperature error, filter
// warning"; "none" when all are fine.
std::string ErrorsText(const pjlink::ProjectorStatus& s);
// The English name of an ERST position ("fan", "lamp", "temperature", ...).
const char* ErrorComponentName(int index);
// Why a projector refused or did not carry out a command.
std::string RefusalText(const pjlink::CommandResult& r);

// The table: a heading and one row per projector, columns padded.
std::vector<std::string> StatusTable(const std::vector<StatusRow>& rows);
std::vector<std::string> CommandTable(const std::vector<CommandRow>& rows);

// {"event":"status","projector":...}: every field, null where the projector
// did not answer it, and "unanswered" listing those fields.
JsonObject StatusJson(const StatusRow& row);
// {"event":"command","projector":...,"command":...,"done":...}
JsonObject CommandJson(const CommandRow& row, const std::string& command);

// A label value of the exposition format, escaped (\\, \" and \n).
std::string PrometheusLabel(const std::string& value);
// The whole exposition text of a status run: HELP and TYPE of every
// metric, then its samples, one metric after the other.
std::string PrometheusText(const std::vector<StatusRow>& rows);

}  // namespace kestrel::cli
