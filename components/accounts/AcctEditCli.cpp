#include "components/accounts/AcctEditCli.h"

#include <istream>
#include <ostream>

namespace kestrel::accounts {

namespace {

constexpr const char* kUsage =
    "usage: AcctEdit [--store PATH] --list\n"
    "       AcctEdit [--store PATH] --add NAME [--rights N] --password-stdin\n"
    "       AcctEdit [--store PATH] --remove NAME\n"
    "       AcctEdit [--store PATH] --rename OLD NEW\n"
    "       AcctEdit [--store PATH] --set-password NAME --password-stdin\n"
    "       AcctEdit [--store PATH] --set-rights NAME N\n"
    "Without options the account editor window opens. Rights are a bitmask; 8 allows\n"
    "using Kestrel.\n";

struct Command {
    std::string action;              // "--list", "--add", ...
    std::vector<std::string> names;  // operands of the action
    std::string storePath;
    std::string rights;
    bool passwordStdin = false;
};

bool ParseRightsArg(const std::string& text, unsigned& rights) {
    if (text.empty() || text.size() > 10 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    unsigned long long v = std::stoull(text);
    if (v > 0xFFFFFFFFull) return false;
    rights = static_cast<unsigned>(v);
    return true;
}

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
            if (i + 1 >= args.size()) return false;
            into = args[++i];
            return true;
        };
        if (a == "--store") {
            if (!takeValue(cmd.storePath)) return "--store needs a path";
        } else if (a == "--rights") {
            if (!takeValue(cmd.rights)) return "--rights needs a number";
        } else if (a == "--password-stdin") {
            cmd.passwordStdin = true;
        } else if (a == "--list" || a == "--add" || a == "--remove" || a == "--rename" ||
                   a == "--set-password" || a == "--set-rights") {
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
    if (cmd.action.empty()) return "no action given";
    bool needsPassword = cmd.action == "--add" || cmd.action == "--set-password";
    if (needsPassword && !cmd.passwordStdin) return cmd.action + " needs --password-stdin";
    if (!needsPassword && cmd.passwordStdin)
        return "--password-stdin only goes with --add or --set-password";
    if (!cmd.rights.empty() && cmd.action != "--add") return "--rights only goes with --add";
    return {};
}

bool ReadPassword(std::istream& in, std::string& password) {
    if (!std::getline(in, password)) return false;
    if (!password.empty() && password.back() == '\r') password.pop_back();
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
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        out << kUsage;
        return 0;
    }
    Command cmd;
    if (std::string problem = Parse(args, cmd); !problem.empty()) {
        err << "AcctEdit: " << problem << "\n" << kUsage;
        return 2;
    }
    unsigned rights = kRightUseProgram;
    if (cmd.action == "--add" && !cmd.rights.empty() && !ParseRightsArg(cmd.rights, rights)) {
        err << "AcctEdit: rights must be a number from 0 to 4294967295\n";
        return 2;
    }
    if (cmd.action == "--set-rights" && !ParseRightsArg(cmd.names[1], rights)) {
        err << "AcctEdit: rights must be a number from 0 to 4294967295\n";
        return 2;
    }

    AccountStore store(cmd.storePath.empty() ? DefaultStorePath() : cmd.storePath, cost);
    if (auto r = store.Load(); !r) {
        err << "AcctEdit: " << r.error << "\n";
        return 1;
    }
    if (cmd.action == "--list") {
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
        r = store.Add(name, password, rights);
    } else if (cmd.action == "--remove") {
        r = store.Remove(name);
    } else if (cmd.action == "--rename") {
        r = store.Rename(name, cmd.names[1]);
    } else if (cmd.action == "--set-password") {
        r = store.SetPassword(name, password);
    } else if (cmd.action == "--set-rights") {
        r = store.SetRights(name, rights);
    }
    password.assign(password.size(), '\0');
    if (r) r = store.Save();
    if (!r) {
        err << "AcctEdit: " << r.error << "\n";
        return 1;
    }
    return 0;
}

}  // namespace kestrel::accounts
