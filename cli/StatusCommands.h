#pragma once
// kestrel-cli status, power, mute and input: PJLink Class 1 status and
// control of registered projectors, each asked at the PJLink address and
// with the password of its record in the ".pjlink" file beside the settings
// file (without a record: its FTP host at port 4352, no password).
#include <string>
#include <vector>

#include "cli/CliCommon.h"

namespace kestrel::cli {

// Projectors asked at once by status when -j is not given.
inline constexpr int kStatusJobs = 16;

int CmdStatus(CliContext& ctx, const std::vector<std::string>& args);
int CmdPower(CliContext& ctx, const std::vector<std::string>& args);
int CmdMute(CliContext& ctx, const std::vector<std::string>& args);
int CmdInput(CliContext& ctx, const std::vector<std::string>& args);

}  // namespace kestrel::cli
