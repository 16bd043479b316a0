#pragma once
// The account editor's command line, for scripts and tests:
//   AcctEdit --list
//   AcctEdit --add NAME [--rights N] --password-stdin
//   AcctEdit --remove NAME
//   AcctEdit --rename OLD NEW
//   AcctEdit --set-password NAME --password-stdin
//   AcctEdit --set-rights NAME N
// Any of them may be preceded by --store PATH (default: the user's store).
// Passwords are only read from standard input (first line), never from the
// arguments, where other users could see them in the process list.
// Exit status: 0 done, 1 failed (reason on stderr), 2 wrong usage.
#include <iosfwd>
#include <string>
#include <vector>

#include "components/accounts/AccountStore.h"

namespace kestrel::accounts {

// True when `args` (without the program name) ask for the command line rather
// than the window.
bool IsAcctEditCommandLine(const std::vector<std::string>& args);

int RunAcctEditCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                       std::ostream& err, HashCost cost = HashCost::Interactive());

}  // namespace kestrel::accounts
