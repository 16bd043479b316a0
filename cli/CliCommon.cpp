// The frame of kestrel-cli: output, options, the context and the signals.
#include "cli/CliCommon.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/AppSettings.h"
#include "core/catalog/CatalogNumbers.h"
#include "core/catalog/MessageCatalog.h"
#include "core/settings/UserInfoFile.h"

namespace kestrel::cli {

// ---------------------------------------------------------------- output

Output::Output(bool json, bool quiet, std::FILE* out, std::FILE* err)
    : m_json(json), m_quiet(quiet), m_out(out), m_err(err) {}

// Each line is written whole under the lock, so jobs running at once do not interleave their
// lines.
void Output::Write(std::FILE* f, const std::string& line, bool flush) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::fwrite(line.data(), 1, line.size(), f);
    std::fputc('\n', f);
    if (!flush) return;
    // Data printed before a message on the other stream goes out first.
    if (f != m_out) std::fflush(m_out);
    std::fflush(f);
}

void Output::Info(const std::string& line) {
    // Info lines are dropped under both --json and -q.
    if (m_json || m_quiet) return;
    Write(m_out, line);
}

void Output::Problem(const char* event, const std::string& head, const std::string& text,
                     const std::string& projector) {
    // A text that already names its projector first is not named twice.
    const std::string named = projector + ": ";
    // The projector name is left out when it is empty or the text already starts with "name: ".
    // With projector "hall" and text "hall: refused", the line reads "kestrel-cli: hall: refused".
    const bool bare = projector.empty() || text.compare(0, named.size(), named) == 0;
    Write(m_err, std::string(kProgramName) + ": " + (bare ? std::string() : named) +
                     (head.empty() ? std::string() : head + ": ") + text);
    // The JSON event carries the bare text, without the program name or the head. The projector
    // goes in its own member.
    if (!m_json) return;
    JsonObject o;
    o.Str("event", event);
    if (!projector.empty()) o.Str("projector", projector);
    Write(m_out, o.Str("message", text).Text());
}

void Output::Error(const std::string& text, const std::string& projector) {
    Problem("error", "", text, projector);
}

void Output::Warning(const std::string& text, const std::string& projector) {
    // Warnings add the catalog head, giving "kestrel-cli: hall: <head>: text". Errors pass an
    // empty head.
    Problem("warning", Msg(catalog::kCliWarningHead), text, projector);
}

void Output::Summary(const std::string& command, const JsonObject& fields) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_summaryCommand = command;
    m_summaryFields = fields;
    m_summarySet = true;
}

void Output::Finish(const std::string& command, int exit) {
    JsonObject o;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The first call wins; any later Finish returns here, so only one summary is ever written.
        if (m_finished) return;
        m_finished = true;
        // If no Summary was set, the command passed to Finish names the summary.
        o.Str("event", "summary").Str("command", m_summarySet ? m_summaryCommand : command);
        if (m_summarySet) o.Merge(m_summaryFields);
        o.Int("exit", exit);
    }
    // The write happens after the lock is released, because Write takes the same non-recursive
    // mutex.
    if (m_json) Write(m_out, o.Text());
}

void Output::Print(const std::string& line) {
    if (m_json) return;
    // Data lines are not flushed one by one; the next message on either stream flushes them.
    Write(m_out, line, false);
}

void Output::Json(const JsonObject& event) {
    if (!m_json) return;
    Write(m_out, event.Text());
}

std::string Output::Msg(int number, const std::vector<std::string>& inserts) {
    return kestrel::CatalogMessage(number, inserts);
}

// ---------------------------------------------------------------- options

namespace {

// A whole number from `low` to `high`, digits only.
bool ParseCount(const std::string& text, int low, int high, int& out) {
    // The 9-digit cap keeps n below one billion, so it cannot overflow before the range check.
    // "0010" gives 10; "-1" fails the digit test.
    if (text.empty() || text.size() > 9) return false;
    long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    if (n < low || n > high) return false;
    out = static_cast<int>(n);
    return true;
}

// Empty parts are dropped: "a,,b," gives {"a","b"}, and "," gives nothing.
std::vector<std::string> SplitCommas(const std::string& text) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : text) {
        if (c == ',') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

// An option that takes a value: "--name VALUE", "--name=VALUE" and, for a
// short one, "-xVALUE". `i` moves past what was used.
enum class Match { No, Yes, MissingValue };
// The checks run in order: an exact long or short name takes the next word, "--name=VALUE" takes
// the text after '=', and a short name with text attached (for example "-j8") takes the rest. A
// bare "-j" never reaches the last test because of the size check.
Match TakeValue(const std::vector<std::string>& argv, std::size_t& i, const std::string& longName,
                const std::string& shortName, std::string& value) {
    const std::string& a = argv[i];
    if (!longName.empty()) {
        if (a == longName || (!shortName.empty() && a == shortName)) {
            if (i + 1 >= argv.size()) return Match::MissingValue;
            value = argv[++i];
            return Match::Yes;
        }
        if (a.compare(0, longName.size() + 1, longName + "=") == 0) {
            value = a.substr(longName.size() + 1);
            return Match::Yes;
        }
    }
    if (!shortName.empty() && a.size() > shortName.size() &&
        a.compare(0, shortName.size(), shortName) == 0) {
        value = a.substr(shortName.size());
        return Match::Yes;
    }
    return Match::No;
}

// One global option at argv[i]: true when it was one (and taken), false when
// not; `error` is set (the whole message) when it was one but malformed.
bool TakeGlobal(const std::vector<std::string>& argv, std::size_t& i, GlobalOptions& o,
                std::string& error) {
    const std::string& a = argv[i];
    // The assignment's value is true, so the option is both set and reported as taken.
    if (a == "--json") return o.json = true;
    if (a == "-q" || a == "--quiet") return o.quiet = true;
    if (a == "-h" || a == "--help") return o.help = true;
    if (a == "--version") return o.version = true;
    if (a == "--passive" || a == "--active") {
        // When both --passive and --active are given, the last one wins.
        o.passive = a == "--passive" ? 1 : 0;
        return true;
    }
    if (a == "--require-announce") return o.requireAnnounce = true;
    std::string value;
    struct Valued {
        const char* longName;
        const char* shortName;
        int kind;
    };
    // `kind` picks the field to fill in the switch below.
    static const Valued kValued[] = {
        {"--settings", "", 0},  {"--account", "", 1}, {"--account-password-file", "", 2},
        {"--overwrite", "", 3}, {"--jobs", "-j", 4},  {"--parallel", "-P", 5},
        {"--to", "", 6},
    };
    for (const Valued& v : kValued) {
        const Match m = TakeValue(argv, i, v.longName, v.shortName, value);
        if (m == Match::No) continue;
        // The option as the user wrote it ("-j" for "-j0", "--to" for "--to=").
        const std::string given =
            a.compare(0, std::strlen(v.longName), v.longName) == 0 ? v.longName : v.shortName;
        // An empty attached value, such as "--account=", counts as a missing value.
        if (m == Match::MissingValue || value.empty()) {
            error = Output::Msg(catalog::kCliMissingValue, {given});
            return true;
        }
        switch (v.kind) {
            case 0:
                o.settingsFile = value;
                break;
            case 1:
                o.account = value;
                break;
            case 2:
                o.accountPasswordFile = value;
                break;
            case 3:
                // An invalid value is still stored, but the error makes ParseCommandLine return
                // false.
                if (value != "never" && value != "always" && value != "newer")
                    error = Output::Msg(catalog::kCliBadOverwrite, {given, value});
                o.overwrite = value;
                break;
            case 4:
                o.jobsGiven = true;
                if (!ParseCount(value, 1, kMaxJobs, o.jobs))
                    error =
                        Output::Msg(catalog::kCliBadJobs, {given, value, std::to_string(kMaxJobs)});
                break;
            case 5:
                if (!ParseCount(value, 1, kMaxParallel, o.parallel))
                    error = Output::Msg(catalog::kCliBadParallel,
                                        {given, value, std::to_string(kMaxParallel)});
                break;
            case 6:
                // --to may be repeated, and its names add up. The error below fires only when no
                // --to so far has given a name.
                for (std::string& name : SplitCommas(value)) o.to.push_back(std::move(name));
                if (o.to.empty()) error = Output::Msg(catalog::kCliMissingValue, {given});
                break;
        }
        // This returns true even when `error` is set; the caller checks `error` and stops there.
        return true;
    }
    return false;
}

}  // namespace

// Global options are accepted anywhere before "--", even after the subcommand. For example, "ls -q
// hall" gives quiet, command "ls" and args ["hall"].
bool ParseCommandLine(const std::vector<std::string>& argv, CommandLine& out, std::string& error) {
    out = CommandLine{};
    error.clear();
    bool rest = false;  // past a "--": everything belongs to the subcommand
    for (std::size_t i = 0; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        if (rest) {
            out.args.push_back(a);
            continue;
        }
        if (a == "--") {
            rest = true;
            // "--" is passed to the subcommand only when a command is already known, so its
            // ParseSubArgs sees the end of its flags. Words after a "--" that comes before any
            // command all go to args, and the command stays empty.
            if (!out.command.empty()) out.args.push_back(a);
            continue;
        }
        if (TakeGlobal(argv, i, out.options, error)) {
            if (!error.empty()) return false;
            continue;
        }
        if (out.command.empty()) {
            // A lone "-" may become the command. Before a command, any other word starting with
            // '-' that is not a global option is an error. After the command, such words go to
            // args for ParseSubArgs.
            if (a.size() > 1 && a[0] == '-') {
                error = Output::Msg(catalog::kCliUnknownOption, {a});
                return false;
            }
            out.command = a;
        } else {
            out.args.push_back(a);
        }
    }
    return true;
}

bool SubArgs::Has(const std::string& flag) const {
    for (const std::string& f : flags) {
        if (f == flag) return true;
    }
    return false;
}

bool ParseSubArgs(const std::vector<std::string>& args, const std::vector<std::string>& known,
                  SubArgs& out, std::string& error) {
    out = SubArgs{};
    bool rest = false;
    for (const std::string& a : args) {
        // Words of fewer than two characters, such as "-", words not starting with '-', and
        // everything after "--" are positional.
        if (rest || a.size() < 2 || a[0] != '-') {
            out.words.push_back(a);
            continue;
        }
        if (a == "--") {
            rest = true;
            continue;
        }
        if (a == "-h" || a == "--help") {
            out.help = true;
            continue;
        }
        bool found = false;
        for (const std::string& k : known) found = found || k == a;
        if (!found) {
            error = a;
            return false;
        }
        // A flag given twice is stored once.
        if (!out.Has(a)) out.flags.push_back(a);
    }
    return true;
}

// ---------------------------------------------------------------- signals

namespace {

AbortFlag& ProcessStopFlag() {
    // Lives as long as the process: the signal thread may outlive main.
    static AbortFlag* flag = new AbortFlag;
    return *flag;
}

}  // namespace

AbortFlag& InstallSignalHandlers() {
    AbortFlag& flag = ProcessStopFlag();
    // With SIGPIPE ignored, a write to a closed pipe or socket fails with an error instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // Threads started later inherit this mask, so SIGINT and SIGTERM stay pending for sigwait
    // instead of going to a default handler. For that reason this must run before other threads
    // start.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // Raising the flag takes a lock, which a signal handler must not: a
    // thread of its own takes the signals instead.
    std::thread([set, &flag] {
        for (;;) {
            int sig = 0;
            // The loop never ends. Every SIGINT or SIGTERM raises the flag, and repeated signals
            // only raise it again.
            if (sigwait(&set, &sig) == 0) flag.store(true);
        }
    }).detach();
    return flag;
}

// ---------------------------------------------------------------- context

CliContext::CliContext(GlobalOptions options)
    : m_options(std::move(options)),
      m_stdoutTty(::isatty(STDOUT_FILENO) == 1),
      m_stdinTty(::isatty(STDIN_FILENO) == 1),
      m_ftp(FtpSettingsFromApp()),
      m_commandTimeoutMs(settings::kCommandTimeoutMs.Get()),
      m_out(m_options.json, m_options.quiet),
      m_stop(&ProcessStopFlag()) {
    // A value of -1 keeps the setting; 1 or 0 overrides it.
    if (m_options.passive >= 0) m_ftp.passive = m_options.passive == 1;
    // Either the flag or the setting is enough to require the announcement.
    m_requireAnnounce = m_options.requireAnnounce || settings::kRequireAnnounce.Get();
}

CliContext::~CliContext() = default;

const UserInfoList& CliContext::Registered() {
    // The file is read on first use only, so the permissions warning appears at most once per run.
    if (!m_registeredRead) {
        LoadUserInfoFile(m_options.settingsFile, m_registered);
        m_registeredRead = true;
        // The file holds the FTP passwords in plain form: a file others may
        // read or change is told of, once a run.
        unsigned mode = 0;
        if (UserInfoFileOpenToOthers(m_options.settingsFile, &mode)) {
            char octal[8];
            // The mode is shown as four octal digits, for example 0644 as "0644".
            std::snprintf(octal, sizeof octal, "%04o", mode);
            m_out.Warning(Output::Msg(catalog::kSettingsFileOpen, {m_options.settingsFile, octal}));
        }
    }
    return m_registered;
}

namespace {

// Echo off on a terminal for as long as it lives.
class NoEcho {
public:
    explicit NoEcho(int fd) : m_fd(fd) {
        // When tcgetattr fails, for example on a non-terminal, nothing is changed and m_set stays
        // false, so the destructor restores nothing.
        if (::tcgetattr(fd, &m_old) != 0) return;
        termios quiet = m_old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also discards input that was typed but not yet read when echo is turned off.
        m_set = ::tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
    }
    ~NoEcho() {
        if (m_set) ::tcsetattr(m_fd, TCSAFLUSH, &m_old);
    }

private:
    int m_fd;
    termios m_old{};
    bool m_set = false;
};

}  // namespace

bool CliContext::ReadSecretLine(const std::string& prompt, std::string& line) {
    // Only one caller reads at a time, so parallel jobs cannot split one line between them.
    std::lock_guard<std::mutex> lock(m_stdinMutex);
    line.clear();
    std::unique_ptr<NoEcho> noEcho;
    if (m_stdinTty) {
        std::fprintf(stderr, "%s", prompt.c_str());
        std::fflush(stderr);
        noEcho = std::make_unique<NoEcho>(STDIN_FILENO);
    }
    bool any = false;
    bool ok = true;
    for (;;) {
        // A stop while waiting for the line ends the wait.
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {Stop().WaitFd(), POLLIN, 0}};
        // Without a wait descriptor for the stop flag, only standard input is polled.
        const int n = ::poll(fds, fds[1].fd >= 0 ? 2 : 1, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || Stop()) {
            ok = false;
            break;
        }
        char c = 0;
        const ssize_t got = ::read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ok = false;
            break;
        }
        // End of input with no bytes gives false. An empty line ("\n") gives true with "", and
        // "abc" followed by end of input gives true with "abc".
        if (got == 0 || c == '\n') {
            ok = any || got == 1;
            break;
        }
        any = true;
        line += c;
        if (line.size() > 4096) {  // no password is that long: not a password line
            ok = false;
            break;
        }
    }
    // This newline stands in for the Enter key that the user typed but that was not echoed.
    if (m_stdinTty) std::fputc('\n', stderr);
    // A line ended by CR LF loses its carriage return.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return ok;
}

// ---------------------------------------------------------------- failures

int Fail(CliContext& ctx, int code, const std::string& text) {
    ctx.out().Error(text);
    return code;
}

void SayStopped(CliContext& ctx) {
    // exchange returns the previous value, so only the first caller prints.
    if (!ctx.m_stoppedSaid.exchange(true)) ctx.out().Error(Output::Msg(catalog::kCliStopped));
}

int UsageError(CliContext& ctx, const std::string& command, const std::string& text) {
    // The help pointer names "kestrel-cli ls" for a subcommand, or just "kestrel-cli" without one.
    const std::string which = command.empty() ? kProgramName : kProgramName + (" " + command);
    ctx.out().Error(text);
    // The --help pointer is written straight to standard error in plain mode only; under --json it
    // is left out.
    if (!ctx.out().IsJson())
        std::fprintf(stderr, "%s: %s\n", kProgramName,
                     Output::Msg(catalog::kCliTryHelp, {which}).c_str());
    return kExitUsage;
}

}  // namespace kestrel::cli
