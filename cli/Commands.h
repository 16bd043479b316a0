#pragma once
// The subcommands of kestrel-cli other than the copies. Each takes its own
// arguments (after the global options were taken out) and returns an exit
// code; the global options, the account gate and the stop flag are main's.
#include <string>
#include <vector>

#include "cli/CliCommon.h"

namespace kestrel::cli {

int CmdProjectors(CliContext& ctx, const std::vector<std::string>& args);
int CmdDiscover(CliContext& ctx, const std::vector<std::string>& args);
int CmdLs(CliContext& ctx, const std::vector<std::string>& args);
int CmdMkdir(CliContext& ctx, const std::vector<std::string>& args);
int CmdRm(CliContext& ctx, const std::vector<std::string>& args);
int CmdSlot(CliContext& ctx, const std::vector<std::string>& args);
int CmdSlideshow(CliContext& ctx, const std::vector<std::string>& args);

// The closing object of a command under --json: {"event":"summary",
// "command":..., the members of `fields`, "exit":...}. It is written at the
// very end of the run, with the run's exit code (`exit` is what the command
// expects it to be).
void JsonSummary(CliContext& ctx, const std::string& command, int exit, JsonObject fields);

// The help text of a subcommand ("" for the program as a whole), ending in a
// line feed; nullptr for a name that is no subcommand.
const char* CommandHelp(const std::string& command);

}  // namespace kestrel::cli
