/*
 * Runs the account editor from the command line. Parse turns the arguments into one Command and
 * rejects bad combinations with exit code 2. The store is then loaded, and unless this is the
 * first account, an --admin account holding the manage right must give its password on the first
 * line of standard input. One action is applied in memory, KeepsAManager must still pass, and Save
 * writes the result. Store, login and save failures return 1, and success returns 0.
 */
#include "components/accounts/AcctEditCli.h"

#include <istream>
#include <ostream>

namespace kestrel::accounts {

namespace {

constexpr const char* kUsage =
    "usage: AcctEdit [--store PATH] [--admin NAME] --list\n"
    "       AcctEdit [--store PATH] [--admin NAME] --add NAME [--rights N] --password-stdin\n"
    "       AcctEdit [--store PATH] [--admin NAME] --remove NAME\n"
    "       AcctEdit [--store PATH] [--admin NAME] --rename OLD NEW\n"
    "       AcctEdit [--store PATH] [--admin NAME] --set-password NAME --password-stdin\n"
    "       AcctEdit [--store PATH] [--admin NAME] --set-rights NAME N\n"
    "Without options the account editor window opens. Rights are a bitmask; 8 allows\n"
    "using Kestrel, 16 managing the accounts. Once an account exists, every action\n"
    "needs --admin NAME, an account with the right 16, whose password is the first\n"
    "line of standard input (a new password is then the second line). The first\n"
    "account is added without --admin and gets the rights 8 and 16.\n";

// One parsed command line. Rights stay as text until the action is known, and names holds one or
// two operands, or none for --list.
struct Command {
    std::string action;              // "--list", "--add", ...
    std::vector<std::string> names;  // operands of the action
    std::string storePath;
    std::string admin;
    std::string rights;
    bool passwordStdin = false;
};

// The same bounds as the store's own parser. Digits only and at most 10 of them, so stoull cannot
// throw or overflow.
bool ParseRightsArg(const std::string& text, unsigned& rights) {
    if (text.empty() || text.size() > 10 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    unsigned long long v = std::stoull(text);
    if (v > 0xFFFFFFFFull) return false;
    rights = static_cast<unsigned>(v);
    return true;
}

// --add, --remove and --set-password each take one operand.
int OperandCount(const std::string& action) {
    if (action == "--list") return 0;
    if (action == "--rename" || action == "--set-rights") return 2;
    return 1;
}

// Fills `cmd`; returns an error text, empty when the arguments make sense.
std::string Parse(const std::vector<std::string>& args, Command& cmd) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto takeValue = [&](std::string& into) {
            // Advances i past the value, so the value is never read as an option. A value such as
            // "--list" after --store is taken as the path.
            if (i + 1 >= args.size()) return false;
            into = args[++i];
            return true;
        };
        if (a == "--store") {
            // A repeated --store, --admin or --rights keeps its last value.
            if (!takeValue(cmd.storePath)) return "--store needs a path";
        } else if (a == "--admin") {
            if (!takeValue(cmd.admin) || cmd.admin.empty()) return "--admin needs an account name";
        } else if (a == "--rights") {
            if (!takeValue(cmd.rights)) return "--rights needs a number";
        } else if (a == "--password-stdin") {
            cmd.passwordStdin = true;
        } else if (a == "--list" || a == "--add" || a == "--remove" || a == "--rename" ||
                   a == "--set-password" || a == "--set-rights") {
            // A second action is an error, even if it repeats the first.
            if (!cmd.action.empty()) return "only one action at a time";
            cmd.action = a;
            for (int n = OperandCount(a); n > 0; --n) {
                if (i + 1 >= args.size()) return a + " needs more operands";
                cmd.names.push_back(args[++i]);
            }
        } else {
            return "unknown option \"" + a + "\"";
        }
    }
    // These cross-checks run only after every argument is read, so options may come in any order.
    if (cmd.action.empty()) return "no action given";
    bool needsPassword = cmd.action == "--add" || cmd.action == "--set-password";
    if (needsPassword && !cmd.passwordStdin) return cmd.action + " needs --password-stdin";
    if (!needsPassword && cmd.passwordStdin)
        return "--password-stdin only goes with --add or --set-password";
    if (!cmd.rights.empty() && cmd.action != "--add") return "--rights only goes with --add";
    return {};
}

void Wipe(std::string& s) {
    // The characters are overwritten before the string is emptied.
    s.assign(s.size(), '\0');
    s.clear();
}

bool ReadPassword(std::istream& in, std::string& password) {
    if (!std::getline(in, password)) return false;
    // A trailing carriage return is dropped, so input with CRLF line endings gives the same
    // password.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    // An empty line counts the same as no line.
    return !password.empty();
}

}  // namespace

bool IsAcctEditCommandLine(const std::vector<std::string>& args) {
    for (const auto& a : args)
        if (a.rfind("--", 0) == 0) return true;
    return false;
}

int RunAcctEditCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                       std::ostream& err, HashCost cost) {
    // Help is given only when it is the sole argument. With other arguments, --help is an unknown
    // option.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        out << kUsage;
        return 0;
    }
    Command cmd;
    if (std::string problem = Parse(args, cmd); !problem.empty()) {
        err << "AcctEdit: " << problem << "\n" << kUsage;
        return 2;
    }
    // Without --rights, a new account gets 8, the right to use Kestrel.
    unsigned rights = kRightUseProgram;
    if (cmd.action == "--add" && !cmd.rights.empty() && !ParseRightsArg(cmd.rights, rights)) {
        err << "AcctEdit: rights must be a number from 0 to 4294967295\n";
        return 2;
    }
    // For --set-rights, the second operand is the number N.
    if (cmd.action == "--set-rights" && !ParseRightsArg(cmd.names[1], rights)) {
        err << "AcctEdit: rights must be a number from 0 to 4294967295\n";
        return 2;
    }

    AccountStore store(cmd.storePath.empty() ? DefaultStorePath() : cmd.storePath, cost);
    // A broken or unreadable store stops every action, --list included.
    if (auto r = store.Load(); !r) {
        err << "AcctEdit: " << r.error << "\n";
        return 1;
    }

    // Who may use the editor: anyone while the store is empty (there is no
    // one to ask yet), afterwards only an account that manages accounts.
    const bool firstAccount = store.Accounts().empty() && cmd.admin.empty();
    if (!firstAccount) {
        if (cmd.admin.empty()) {
            err << "AcctEdit: the store holds accounts; give --admin NAME, an account with the "
                   "right to manage accounts, and its password as the first line of standard "
                   "input\n";
            return 1;
        }
        std::string adminPassword;
        // The admin password is always read first, so a new password for --add or --set-password
        // must be on the second line.
        const bool read = ReadPassword(in, adminPassword);
        const LoginCheck check =
            read ? store.Check(cmd.admin, adminPassword, kRightManageAccounts) : LoginCheck::Denied;
        // Wiped before the result is examined, so it is gone on every path.
        Wipe(adminPassword);
        if (check != LoginCheck::Accepted) {
            err << "AcctEdit: refused: \"" << cmd.admin
                << "\" is no account with the right to manage accounts, or the password is "
                   "not correct\n";
            return 1;
        }
    }

    if (cmd.action == "--list") {
        // Only names and rights are printed, never the hashes.
        for (const auto& a : store.Accounts()) out << a.name << "\t" << a.rights << "\n";
        return 0;
    }

    std::string password;
    if (cmd.passwordStdin && !ReadPassword(in, password)) {
        err << "AcctEdit: no password on standard input (an empty password is not allowed)\n";
        return 1;
    }
    StoreResult r;
    const std::string& name = cmd.names[0];
    if (cmd.action == "--add") {
        // The first account always gets the rights 8 and 16 on top of the rest, so --rights 0
        // gives 24.
        r = store.Add(name, password,
                      firstAccount ? rights | kRightUseProgram | kRightManageAccounts : rights);
    } else if (firstAccount) {
        r = StoreResult::Fail("There is no account \"" + name + "\".");
    } else if (cmd.action == "--remove") {
        r = store.Remove(name);
    } else if (cmd.action == "--rename") {
        r = store.Rename(name, cmd.names[1]);
    } else if (cmd.action == "--set-password") {
        r = store.SetPassword(name, password);
    } else if (cmd.action == "--set-rights") {
        r = store.SetRights(name, rights);
    }
    Wipe(password);
    // Checked before saving, so a change that leaves no manager is never written and is lost when
    // the process ends.
    if (r) r = store.KeepsAManager();
    if (r) r = store.Save();
    if (!r) {
        err << "AcctEdit: " << r.error << "\n";
        return 1;
    }
    out << "Wrote the account store " << store.Path() << "\n";
    return 0;
}

}  // namespace kestrel::accounts
