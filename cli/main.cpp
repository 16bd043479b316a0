// kestrel-cli: the projector work of Kestrel without a window, for scripts,
// schedules and many projectors at once.
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "cli/CliCommon.h"
#include "cli/Commands.h"
#include "cli/StatusCommands.h"
#include "core/catalog/CatalogNumbers.h"
#include "core/catalog/MessageCatalog.h"
#ifdef KESTREL_CLI_HAS_TRANSFER
#include "cli/TransferCommands.h"
#endif

#ifndef KESTREL_DATA_FROM_BIN
#define KESTREL_DATA_FROM_BIN "../share/kestrel"
#endif

using namespace kestrel::cli;

namespace {

using Command = int (*)(CliContext&, const std::vector<std::string>&);

struct CommandEntry {
    const char* name;
    Command run;
};

const CommandEntry kCommands[] = {
    {"projectors", CmdProjectors},
    {"discover", CmdDiscover},
    {"ls", CmdLs},
    {"mkdir", CmdMkdir},
    {"rm", CmdRm},
    {"slot", CmdSlot},
    {"slideshow", CmdSlideshow},
    {"status", CmdStatus},
    {"power", CmdPower},
    {"mute", CmdMute},
    {"input", CmdInput},
#ifdef KESTREL_CLI_HAS_TRANSFER
    {"get", CmdGet},
    {"put", CmdPut},
    {"sync", CmdSync},
#endif
};

const CommandEntry* FindCommand(const std::string& name) {
    for (const CommandEntry& c : kCommands) {
        if (name == c.name) return &c;
    }
    return nullptr;
}

// -h/--help among a subcommand's own arguments (before a "--").
bool AsksForHelp(const std::vector<std::string>& args) {
    for (const std::string& a : args) {
        if (a == "--") return false;
        if (a == "-h" || a == "--help") return true;
    }
    return false;
}

// The catalogs beside the program first, then in the data folder of the
// prefix the program sits in (so a moved installation finds its own).
void LoadCatalog() {
    kestrel::CatalogEnvironment env = kestrel::DefaultCatalogEnvironment();
    if (!env.searchDirs.empty()) {
        const std::string data = env.searchDirs.front() + "/" + KESTREL_DATA_FROM_BIN;
        env.searchDirs.insert(env.searchDirs.begin() + 1, data);
    }
    kestrel::ProgramCatalog() = kestrel::MessageCatalog(env);
    kestrel::LoadMessageCatalog();
}

// The global options a command does not take: the first one given, or "".
std::string OptionNotTaken(const std::string& command, const GlobalOptions& o) {
    const auto among = [&command](std::initializer_list<const char*> names) {
        for (const char* n : names)
            if (command == n) return true;
        return false;
    };
    // Many projectors at once: the commands that do the same on each.
    if (!o.to.empty() &&
        !among({"put", "sync", "rm", "slot", "slideshow", "status", "power", "mute", "input"}))
        return "--to";
    const bool copies = among({"get", "put", "sync"});
    if (o.parallel > 0 && !copies) return "-P";
    if (!o.overwrite.empty() && !copies) return "--overwrite";
    return "";
}

int Run(CliContext& ctx, const CommandLine& line) {
    if (line.command.empty()) {
        if (line.options.help) {
            std::fputs(CommandHelp(""), stdout);
            return kExitOk;
        }
        return UsageError(ctx, "", Output::Msg(kestrel::catalog::kCliWrongArguments));
    }
    const CommandEntry* command = FindCommand(line.command);
    if (!command)
        return UsageError(ctx, "",
                          Output::Msg(kestrel::catalog::kCliUnknownCommand, {line.command}));
    if (line.options.help || AsksForHelp(line.args)) {
        // The copies answer their own --help; nothing is checked for it.
        if (const char* help = CommandHelp(line.command)) {
            std::fputs(help, stdout);
            return kExitOk;
        }
        return command->run(ctx, {"--help"});
    }
    const std::string notTaken = OptionNotTaken(line.command, line.options);
    if (!notTaken.empty())
        return UsageError(ctx, line.command,
                          Output::Msg(kestrel::catalog::kCliOptionNotTaken,
                                      {std::string(kProgramName) + " " + line.command, notTaken}));
    const int gate = RunAccountGate(ctx);
    if (gate != kExitOk) return gate;
    const int result = command->run(ctx, line.args);
    if (ctx.Stop()) {
        SayStopped(ctx);
        return kExitSignal;
    }
    return result;
}

// --json anywhere before a "--": known even when the command line is wrong,
// so that its error and summary are JSON too.
bool AsksForJson(const std::vector<std::string>& args) {
    for (const std::string& a : args) {
        if (a == "--") return false;
        if (a == "--json") return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    InstallSignalHandlers();
    LoadCatalog();
    const std::vector<std::string> args(argv + 1, argv + argc);
    CommandLine line;
    std::string bad;
    int result = kExitUsage;
    if (ParseCommandLine(args, line, bad) && line.options.version) {
        std::printf("kestrel %s\n", KESTREL_VERSION);
        std::fflush(stdout);
        kestrel::FreeMessageCatalog();
        return kExitOk;
    }
    line.options.json = line.options.json || AsksForJson(args);
    {
        CliContext ctx(line.options);
        result = bad.empty() ? Run(ctx, line) : UsageError(ctx, "", bad);
        // Under --json the last line, whatever happened.
        ctx.out().Finish(line.command, result);
    }
    std::fflush(stdout);
    kestrel::FreeMessageCatalog();
    return result;
}
