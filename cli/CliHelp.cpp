// The --help texts of kestrel-cli and its subcommands.
#include <cstring>

#include "cli/Commands.h"

namespace kestrel::cli {

namespace {

// Holds the --help texts of the program and of each command as constant strings, and finds one by
// its command word. Adjacent literals join into one null-terminated array per text, every line
// ending in a newline, so a text is printed whole with no formatting. kHelp pairs each command
// word with its text, the empty word standing for the program's own help. CommandHelp walks that
// table and hands back the matching text. A word with no entry gets nullptr, so callers must check
// before printing.
const char kProgramHelp[] =
    "Usage: kestrel-cli [OPTION]... COMMAND [ARG]...\n"
    "Puts image and text files onto network projectors over FTP, as the Kestrel\n"
    "window does, for scripts and schedules.\n"
    "\n"
    "Commands:\n"
    "  projectors [add|remove|show]   the registered projectors\n"
    "  discover [--address ADDR]      search the network for projectors\n"
    "  ls [-l] PROJECTOR[:PATH]       list a projector folder\n"
    "  get [-r] PROJECTOR:PATH DIR    copy from a projector\n"
    "  put [-r] LOCAL... PROJECTOR:DIR  copy to a projector\n"
    "  sync LOCALDIR PROJECTOR:DIR    upload what is missing or differs in size\n"
    "  mkdir PROJECTOR:PATH           create a folder\n"
    "  rm [-r] PROJECTOR:PATH         delete a file, or a folder with -r\n"
    "  slot show|set N PATH|clear N   the still-image slots\n"
    "  slideshow write|show           slide-show list files\n"
    "  status [PROJECTOR...]          PJLink status: power, input, mute, lamps, errors\n"
    "  power on|off [PROJECTOR...]    switch projectors on or to standby (PJLink)\n"
    "  mute on|off [video|audio|both] [PROJECTOR...]\n"
    "                                 blank the picture and/or the sound (PJLink)\n"
    "  input N [PROJECTOR...]         switch to the PJLink input N (e.g. 31)\n"
    "Run 'kestrel-cli COMMAND --help' for a command's own options.\n"
    "\n"
    "A PROJECTOR is its registered name (as in the settings file QORINUSRINF in\n"
    "the working folder) or ftp://USER@HOST[:PORT]; a path follows after ':'\n"
    "(\"Hall A:/DCIM\") or after the address (ftp://user@10.0.0.5/DCIM).\n"
    "\n"
    "Options:\n"
    "  --settings FILE        the settings file of registered projectors\n"
    "  --account NAME         the Kestrel account (else $KESTREL_ACCOUNT)\n"
    "  --account-password-file FILE\n"
    "                         the account's password: the first line of FILE,\n"
    "                         which nobody but its owner may read or write; without\n"
    "                         it, the first line of standard input\n"
    "  --json                 one JSON object per line per event, and a summary\n"
    "  -q, --quiet            errors only\n"
    "  --to NAME[,NAME...]    run put, sync, rm, slot, slideshow, status, power,\n"
    "                         mute or input on each projector named (a name may\n"
    "                         be a glob: 'Hall *')\n"
    "  -j N                   projectors at once with --to (default 4; status 16)\n"
    "  -P N                   copies at once to one projector\n"
    "  --overwrite=never|always|newer\n"
    "                         existing files (without it a terminal asks;\n"
    "                         without a terminal: never)\n"
    "  --passive, --active    the FTP mode of this run (default: the setting\n"
    "                         ftp/passive, itself active unless set)\n"
    "  --require-announce     a projector whose command channel does not answer\n"
    "                         the session's start is an error (exit 3), not a\n"
    "                         warning\n"
    "  --version              the program's version\n"
    "  -h, --help             this text\n"
    "\n"
    "Passwords never come from the command line. An FTP password is the\n"
    "registered one, or for an ftp:// address $KESTREL_FTP_PASSWORD or the next\n"
    "line of standard input (after the account's password, when that is read\n"
    "there too).\n"
    "\n"
    "Exit status: 0 all done; 1 some files or projectors failed; 2 usage error;\n"
    "3 could not connect or log in; 4 path not found; 5 stopped by a signal;\n"
    "6 refused by the account gate.\n";

// Help for projectors, whose first argument picks list, add, remove or show; it promises that
// passwords come only from the environment or the next lines of standard input, the command
// channel's password only with --auth, and that add refuses an already registered name unless
// --replace is given.
const char kProjectorsHelp[] =
    "Usage: kestrel-cli projectors [--json]\n"
    "       kestrel-cli projectors add NAME --address HOST[:PORT] [--user U]\n"
    "                              [--command-port N] [--auth] [--replace]\n"
    "       kestrel-cli projectors remove NAME\n"
    "       kestrel-cli projectors show NAME\n"
    "Lists the registered projectors (name, address, FTP user and command port),\n"
    "registers one as the window's Add does, takes one out, or shows one's fields.\n"
    "Passwords are never shown and never given as options: the FTP password is\n"
    "$KESTREL_FTP_PASSWORD or the next line of standard input; with --auth the\n"
    "command channel's password follows ($KESTREL_COMMAND_PASSWORD or the line\n"
    "after). A registered name is refused unless --replace.\n";

// Help for discover: the PJLink search goes to the setting's address unless --address names an
// IPv4 one, asks port 4352 unless --port gives another, and prints each answer as address, tab,
// name.
const char kDiscoverHelp[] =
    "Usage: kestrel-cli discover [--address ADDR] [--port N] [--json]\n"
    "Searches for projectors as the window's Discovery does (PJLink) and lists\n"
    "each one that answers: address and name, separated by a tab. The search\n"
    "goes to the address of the setting discovery/searchAddress (default\n"
    "255.255.255.255) unless --address gives another (an IPv4 address), and\n"
    "waits as long as the setting discovery/waitMs says. --port asks projectors\n"
    "on another port than 4352.\n";

// Help for ls: PATH defaults to the root, folders end in '/', and a PATH that does not exist gives
// exit 4, the status the program text lists for path not found.
const char kLsHelp[] =
    "Usage: kestrel-cli ls [-l] [--json] PROJECTOR[:PATH]\n"
    "Lists the folder PATH (default /) of a projector: one name per line, folders\n"
    "ending in '/'. With -l: kind, size (- when the server gives none) and name.\n"
    "With --json: one object per entry and a summary. Entries the server listed\n"
    "in a form that cannot be read are counted and named in the summary.\n"
    "Exit 4 when PATH does not exist.\n";

// Help for mkdir, which creates one folder and needs its parent to exist already.
const char kMkdirHelp[] =
    "Usage: kestrel-cli mkdir PROJECTOR:PATH\n"
    "Creates the folder PATH on the projector (its parent must exist).\n";

// Help for rm: with -r it deletes deepest first, deletes nothing from a folder any part of which
// cannot be read, and releases slots whose image was deleted.
const char kRmHelp[] =
    "Usage: kestrel-cli rm [-r] PROJECTOR:PATH\n"
    "       kestrel-cli rm [-r] --to NAME[,NAME...] PATH\n"
    "Deletes a file (or a link) on the projector; with -r also a folder with all\n"
    "it holds, deepest first, as the window's Delete does. Nothing is deleted\n"
    "from a folder any part of which cannot be read. Still-image slots whose\n"
    "image went are released. Exit 4 when PATH does not exist.\n";

// Help for slot: slots are numbered 1 to 4 and set needs the image to exist; with --to, the
// projector drops out of each form.
const char kSlotHelp[] =
    "Usage: kestrel-cli slot show PROJECTOR\n"
    "       kestrel-cli slot set N PROJECTOR:PATH\n"
    "       kestrel-cli slot clear N PROJECTOR\n"
    "       (with --to NAME[,NAME...] instead of PROJECTOR: slot show | set N PATH | clear N)\n"
    "Shows the four still-image slots, assigns the image PATH to slot N (1-4),\n"
    "or releases slot N. An image must exist to be assigned.\n";

// Help for slideshow: write replaces an existing list only with the complete new one, and with
// --to the projector prefix drops out of FILE.
const char kSlideshowHelp[] =
    "Usage: kestrel-cli slideshow write PROJECTOR:FILE PATH...\n"
    "       kestrel-cli slideshow show PROJECTOR:FILE\n"
    "       (with --to NAME[,NAME...]: slideshow write FILE PATH...)\n"
    "write: stores the slide-show list FILE on the projector holding the image\n"
    "paths PATH... in order, exactly as the window's list editor writes it; an\n"
    "existing list is replaced only by the complete new one.\n"
    "show: prints the paths of the list FILE, one per line.\n";

// Help for status, the longest text: '-' for an unanswered field, 16 projectors at once by
// default, a 5-second reuse of the last round's result, and the record file named after the
// settings file with '.pjlink' added, three lines per projector. Its exit statuses differ from the
// other commands: 3 only when no projector answered.
const char kStatusHelp[] =
    "Usage: kestrel-cli status [--prometheus FILE] [PROJECTOR...]\n"
    "       kestrel-cli status --to NAME[,NAME...] [--prometheus FILE]\n"
    "Asks each projector for its PJLink status and shows a table: power (on,\n"
    "standby, cooling, warm-up, or no answer), input, mute, lamp hours, the\n"
    "error status components that report a warning or an error, PJLink class,\n"
    "name, maker and model. A field the projector did not answer shows '-'; a\n"
    "projector in standby that answers only its power is no error. With --json:\n"
    "one {\"event\":\"status\"} object per projector (null for each field not\n"
    "answered, listed in \"unanswered\") and a summary. -j N projectors are\n"
    "asked at once (default 16). A projector asked again within 5 seconds gives\n"
    "the stored result of the last round.\n"
    "\n"
    "--prometheus FILE also writes the status in the Prometheus text format for\n"
    "node_exporter's textfile collector, replacing FILE whole (never a part).\n"
    "\n"
    "The PJLink address and password of a projector come from the file beside\n"
    "the settings file with \".pjlink\" added (QORINUSRINF.pjlink): three lines\n"
    "per projector (name, address[:port], password). Without a record the\n"
    "projector is asked at its FTP host, port 4352, without a password.\n"
    "\n"
    "Exit: 0 every projector answered; 1 some did not (each is named on standard\n"
    "error); 3 none answered (a single projector that cannot be reached, or that\n"
    "refused the password).\n";

// Help for power: switching off more than one projector asks on a terminal, needs --yes without
// one, and a refusal is reported with the projector's reason.
const char kPowerHelp[] =
    "Usage: kestrel-cli power on|off [--yes] PROJECTOR...\n"
    "       kestrel-cli power on|off [--yes] --to NAME[,NAME...]\n"
    "Switches the projectors on, or off to standby (PJLink POWR). Switching off\n"
    "more than one projector is asked on the terminal unless --yes is given;\n"
    "without a terminal it needs --yes. A command the projector refuses (for\n"
    "one, while it warms up or cools down) fails with the projector's reason.\n"
    "Exit: 0 done everywhere; 1 refused or not done somewhere; 3 not reached.\n";

// Help for mute, where the channel word is optional and defaults to both.
const char kMuteHelp[] =
    "Usage: kestrel-cli mute on|off [video|audio|both] PROJECTOR...\n"
    "       kestrel-cli mute on|off [video|audio|both] --to NAME[,NAME...]\n"
    "Blanks (on) or restores (off) the picture, the sound or both (default both)\n"
    "of the projectors (PJLink AVMT).\n";

// Help for input: N is two digits, kind then number, so 31 is the first digital input.
const char kInputHelp[] =
    "Usage: kestrel-cli input N PROJECTOR...\n"
    "       kestrel-cli input N --to NAME[,NAME...]\n"
    "Switches the projectors to the PJLink input N: its kind (1 RGB, 2 video,\n"
    "3 digital, 4 storage, 5 network) and number, e.g. 31 for the first digital\n"
    "input. 'kestrel-cli status --json' lists the inputs a projector has.\n";

// One row of the lookup table: a command word and its help text, both pointing at static strings,
// so a row owns nothing and stays valid for the whole run.
struct HelpEntry {
    const char* command;
    const char* text;
};

// Lookup table for CommandHelp; the empty word is the program's own help, and because the scan
// takes the first match, a word listed twice would only ever give its first text.
const HelpEntry kHelp[] = {
    {"", kProgramHelp},          {"projectors", kProjectorsHelp},
    {"discover", kDiscoverHelp}, {"ls", kLsHelp},
    {"mkdir", kMkdirHelp},       {"rm", kRmHelp},
    {"slot", kSlotHelp},         {"slideshow", kSlideshowHelp},
    {"status", kStatusHelp},     {"power", kPowerHelp},
    {"mute", kMuteHelp},         {"input", kInputHelp},
};

}  // namespace

// Compares the std::string with each row's C string by content, in table order: CommandHelp("")
// gives the program help and CommandHelp("ls") the ls text, while any other word, one differing
// only in case included, gives nullptr. The pointer returned is static and needs no freeing.
const char* CommandHelp(const std::string& command) {
    for (const HelpEntry& h : kHelp) {
        if (command == h.command) return h.text;
    }
    return nullptr;
}

}  // namespace kestrel::cli
