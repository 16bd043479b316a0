// kestrel-cli: the projector work of Kestrel without a window, for scripts,
// schedules and many projectors at once.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/CliCommon.h"
#include "cli/Commands.h"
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

int Run(const CommandLine& line) {
    CliContext ctx(line.options);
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
    const int gate = RunAccountGate(ctx);
    if (gate != kExitOk) return gate;
    const int result = command->run(ctx, line.args);
    if (ctx.Stop()) return Fail(ctx, kExitSignal, Output::Msg(kestrel::catalog::kCliStopped));
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    InstallSignalHandlers();
    LoadCatalog();
    const std::vector<std::string> args(argv + 1, argv + argc);
    CommandLine line;
    std::string bad;
    int result = kExitUsage;
    if (ParseCommandLine(args, line, bad)) {
        result = Run(line);
    } else {
        CliContext ctx(line.options);
        result = UsageError(ctx, "", Output::Msg(kestrel::catalog::kCliUnknownOption, {bad}));
    }
    std::fflush(stdout);
    kestrel::FreeMessageCatalog();
    return result;
}
