#pragma once
// The account editor's command line, for scripts and tests:
//   AcctEdit [--admin NAME] --list
//   AcctEdit [--admin NAME] --add NAME [--rights N] --password-stdin
//   AcctEdit [--admin NAME] --remove NAME
//   AcctEdit [--admin NAME] --rename OLD NEW
//   AcctEdit [--admin NAME] --set-password NAME --password-stdin
//   AcctEdit [--admin NAME] --set-rights NAME N
// Any of them may be preceded by --store PATH (default: the user's store).
// Once the store holds an account, every action needs --admin NAME, an
// account with the right "manage accounts" (16), whose password is the first
// line of standard input; a new password (--password-stdin) is then the
// second line. The first account of an empty store is added without --admin
// and gets "use Kestrel" and "manage accounts" besides any --rights.
// Passwords are only read from standard input, never from the arguments,
// where other users could see them in the process list. A change says on
// standard output which file it wrote.
// Exit status: 0 done, 1 failed or refused (reason on stderr), 2 wrong usage.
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
