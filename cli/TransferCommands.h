#pragma once
// The copies of kestrel-cli: get, put and sync. They run the window's job
// engine (the same job lists, existence checks, temporary names and
// cleanup), answer its questions by the replace policy or on the terminal,
// and report every file. put and sync also run on many projectors at once
// (--to, see Fleet.h).
#include <string>
#include <vector>

#include "cli/CliCommon.h"

namespace kestrel::cli {

// get [-r] PROJECTOR:PATH LOCALDIR
int CmdGet(CliContext& ctx, const std::vector<std::string>& args);
// put [-r] LOCAL... PROJECTOR:DIR, or put [-r] --to NAMES LOCAL... DIR
int CmdPut(CliContext& ctx, const std::vector<std::string>& args);
// sync [--delete] [--dry-run] LOCALDIR PROJECTOR:DIR, or with --to NAMES
// LOCALDIR DIR
int CmdSync(CliContext& ctx, const std::vector<std::string>& args);

}  // namespace kestrel::cli
