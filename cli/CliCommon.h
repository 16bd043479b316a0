#pragma once
// The frame every kestrel-cli subcommand runs in: global options, the output
// (catalog texts, plain lines or one JSON object per line), the stop flag
// raised by SIGINT/SIGTERM, projectors named by their registered name or by
// URL, and a projector session that announces itself on the command channel
// as the window's does.
//
// No Qt Widgets here; the program's own settings (timeouts, passive mode,
// the discovery address) are read through app/AppSettings.h (QSettings).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/ftp/FtpSession.h"
#include "core/io/AbortFlag.h"
#include "core/settings/UserInfo.h"

namespace kestrel::cli {

enum Exit : int {
    kExitOk = 0,          // everything done
    kExitSomeFailed = 1,  // some files (or projectors) failed, the others are done
    kExitUsage = 2,       // the command line is wrong (also: an unknown projector name)
    kExitConnect = 3,     // could not connect to or log in to the projector
    kExitNotFound = 4,    // a path that was named does not exist
    kExitSignal = 5,      // stopped by SIGINT or SIGTERM
    kExitGate = 6,        // the account gate refused (no account, wrong password, no right)
};

// The name of the program in messages and help texts.
inline constexpr const char* kProgramName = "kestrel-cli";
// The settings file of registered projectors the window reads (working directory).
inline constexpr const char* kDefaultSettingsFile = "QORINUSRINF";
// Environment: the FTP password of a projector named by URL, and the account
// used when --account is not given.
inline constexpr const char* kFtpPasswordVariable = "KESTREL_FTP_PASSWORD";
inline constexpr const char* kAccountVariable = "KESTREL_ACCOUNT";
// Command port and authentication of a projector named by URL: those the
// window gives a projector it found by discovery.
inline constexpr int kUrlCommandPort = 23;

// ---------------------------------------------------------------- JSON

// `bytes` as a JSON string literal, quotes included. Valid UTF-8 passes as it
// is; '"', '\\' and every control character (U+0000-U+001F, U+007F) are
// escaped; each byte that is not part of a valid UTF-8 sequence (overlong
// forms, surrogates and code points past U+10FFFF included) becomes U+FFFD,
// so the output is always valid JSON in valid UTF-8.
std::string JsonString(const std::string& bytes);

// One JSON object, members in the order added. Keys are written through
// JsonString too.
class JsonObject {
public:
    JsonObject& Str(const std::string& key, const std::string& value);
    JsonObject& Int(const std::string& key, std::int64_t value);
    JsonObject& Bool(const std::string& key, bool value);
    JsonObject& Null(const std::string& key);
    // `json` must already be a JSON value (an array or object built elsewhere).
    JsonObject& Raw(const std::string& key, const std::string& json);
    // Appends every member of `other`, in its order.
    JsonObject& Merge(const JsonObject& other);
    std::string Text() const;  // "{...}" on one line

private:
    std::string m_body;
};

// A JSON array of strings.
std::string JsonStringArray(const std::vector<std::string>& items);

// A name or path for a plain output line: every control byte (below 0x20,
// and 0x7F) is shown as \n, \r, \t or \xHH, so a name that holds a line
// break stays on its line. Other bytes pass as they are.
std::string PlainText(const std::string& bytes);

// ---------------------------------------------------------------- output

// Where messages go. Info lines go to standard output unless -q or --json;
// errors and warnings always go to standard error, each line starting
// "kestrel-cli: " (then the projector's name where one is given); under
// --json they are also an {"event":"error"} or {"event":"warning"} object
// on standard output (the text without the program's name, the projector as
// "projector"). Json objects go to standard output under --json only. Data a
// command was asked for (a listing, the registered projectors) is Print()ed,
// also under -q. Every call writes whole lines under one lock, so jobs
// running at once never mix their lines.
//
// Under --json a run ends with exactly one {"event":"summary"} object: a
// command sets its fields with Summary(), and Finish() writes it, after
// everything else, with the run's exit code.
class Output {
public:
    Output(bool json, bool quiet, std::FILE* out = stdout, std::FILE* err = stderr);

    bool IsJson() const { return m_json; }
    bool IsQuiet() const { return m_quiet; }

    void Info(const std::string& line);
    void Error(const std::string& text, const std::string& projector = std::string());
    void Warning(const std::string& text, const std::string& projector = std::string());
    // The members of the closing summary (after "event" and "command"; the
    // exit code is added by Finish). A later call replaces an earlier one.
    void Summary(const std::string& command, const JsonObject& fields);
    // Writes the summary once (a bare one of `command` when none was set),
    // with `exit`; later calls do nothing.
    void Finish(const std::string& command, int exit);
    // The command's data, plain mode only. Data lines are not flushed one
    // by one (a listing of thousands of names would cost a write each): they
    // go out with the next message or event, or at the end.
    void Print(const std::string& line);
    void Json(const JsonObject& event);

    // A catalog message (group 10) with its inserts, in the catalog's language.
    static std::string Msg(int number, const std::vector<std::string>& inserts = {});

private:
    void Write(std::FILE* f, const std::string& line, bool flush = true);
    void Problem(const char* event, const std::string& head, const std::string& text,
                 const std::string& projector);

    bool m_json;
    bool m_quiet;
    std::FILE* m_out;
    std::FILE* m_err;
    std::mutex m_mutex;
    std::string m_summaryCommand;
    JsonObject m_summaryFields;
    bool m_summarySet = false;
    bool m_finished = false;
};

// ---------------------------------------------------------------- options

struct GlobalOptions {
    std::string settingsFile = kDefaultSettingsFile;  // --settings FILE
    bool json = false;                                // --json
    bool quiet = false;                               // -q, --quiet
    std::string account;                              // --account NAME (else $KESTREL_ACCOUNT)
    std::string accountPasswordFile;                  // --account-password-file FILE
    std::string overwrite;         // --overwrite=never|always|newer ("" when not given)
    int jobs = 4;                  // -j N: projectors at once
    bool jobsGiven = false;        // -j was given (status asks more at once without it)
    int parallel = 0;              // -P N: copies at once per projector (0: the setting)
    std::vector<std::string> to;   // --to NAME[,NAME...] or a glob, as given (split at ',')
    int passive = -1;              // --passive (1) / --active (0); -1: the setting
    bool requireAnnounce = false;  // --require-announce (or the setting)
    bool help = false;             // -h, --help
    bool version = false;          // --version
};

// The bounds of -j and -P.
inline constexpr int kMaxJobs = 256;
inline constexpr int kMaxParallel = 64;

// Splits the global options out of `argv` (anywhere before a "--"; the
// first other word is the subcommand, the rest its arguments, "--" kept).
// False with `error` set (the message for the user, naming the option and
// the bad value) on a malformed or unknown option (exit kExitUsage).
struct CommandLine {
    GlobalOptions options;
    std::string command;            // "" when none was given
    std::vector<std::string> args;  // the subcommand's own arguments
};
bool ParseCommandLine(const std::vector<std::string>& argv, CommandLine& out, std::string& error);

// A subcommand's own arguments: the flags it knows (e.g. {"-r", "-l"}) and
// the positional words; "--" ends the flags; "-h"/"--help" sets `help`.
// False with `error` naming an unknown flag.
struct SubArgs {
    std::vector<std::string> flags;  // the known flags that were given
    std::vector<std::string> words;  // positional arguments in order
    bool help = false;
    bool Has(const std::string& flag) const;
};
bool ParseSubArgs(const std::vector<std::string>& args, const std::vector<std::string>& known,
                  SubArgs& out, std::string& error);

// ---------------------------------------------------------------- context

class CliContext {
public:
    // Reads the program's settings (FTP timeouts, passive mode, the command
    // channel timeout) once, here.
    explicit CliContext(GlobalOptions options);
    ~CliContext();
    CliContext(const CliContext&) = delete;
    CliContext& operator=(const CliContext&) = delete;

    const GlobalOptions& Options() const { return m_options; }
    bool StdoutIsTerminal() const { return m_stdoutTty; }
    bool StdinIsTerminal() const { return m_stdinTty; }
    const FtpSettings& Ftp() const { return m_ftp; }
    int CommandTimeoutMs() const { return m_commandTimeoutMs; }
    // Whether a session the command channel was not told of is an error.
    bool RequireAnnounce() const { return m_requireAnnounce; }
    Output& out() { return m_out; }
    // Raised by SIGINT/SIGTERM (once InstallSignalHandlers ran); every
    // session of this context aborts its network waits on it.
    AbortFlag& Stop() { return *m_stop; }

    // The registered projectors of the settings file (read once, on first use).
    const UserInfoList& Registered();

    // The next line of standard input (line end removed), read byte by byte
    // so nothing after it is consumed. On a terminal `prompt` is shown on
    // standard error and the typing is not echoed. False at end of input
    // before any byte, or on a read error.
    bool ReadSecretLine(const std::string& prompt, std::string& line);

    // Test hook: replace the settings used for FTP sessions.
    void SetFtpSettings(const FtpSettings& s) { m_ftp = s; }

private:
    GlobalOptions m_options;
    bool m_stdoutTty = false;
    bool m_stdinTty = false;
    FtpSettings m_ftp;
    int m_commandTimeoutMs = 3000;
    bool m_requireAnnounce = false;
    Output m_out;
    AbortFlag* m_stop;  // the process's signal flag
    friend void SayStopped(CliContext& ctx);
    std::atomic<bool> m_stoppedSaid{false};
    bool m_registeredRead = false;
    UserInfoList m_registered;
    std::mutex m_stdinMutex;
};

// Blocks SIGINT and SIGTERM in every thread started after this call and
// raises `flag` from a thread of its own when either arrives; SIGPIPE is
// ignored. Call once, first thing in main. The flag lives as long as the
// process.
AbortFlag& InstallSignalHandlers();

// The account gate: the account named by --account (else $KESTREL_ACCOUNT),
// its password from --account-password-file (a regular file of the caller
// that nobody else may read or write; the first line counts) or else the
// first line of standard input, checked against the account store for the
// right to use Kestrel. kExitOk, or kExitGate with the reason printed.
int RunAccountGate(CliContext& ctx);

// ---------------------------------------------------------------- projectors

// A projector to work on.
struct Target {
    std::string label;  // the registered name, or the address of a URL
    kestrel::CUserInfo record;
};

// What one projector's part of a job came to (a row of the fleet's table).
struct ProjectorResult {
    std::string label;
    std::size_t copied = 0, skipped = 0, failed = 0;
    std::uint64_t bytes = 0;
    std::int64_t ms = 0;
    std::string firstError;
    int exit = kExitOk;
};

// A projector and a path on it, from "NAME:/path", "NAME" (path "/") or
// "ftp://user@host[:port]/path".
struct Location {
    Target target;
    std::string path = "/";
};

// The registered projector called `name` (its name; an entry without a name
// by its address). False with `error` set when there is none or more than one.
bool FindRegistered(CliContext& ctx, const std::string& name, Target& out, std::string& error);

// Resolves a projector argument. A URL's password comes from
// $KESTREL_FTP_PASSWORD, else from the next line of standard input; a URL
// holding a password is refused (no password on the command line). The
// registered name is the longest prefix before a ':' that names a registered
// projector. A relative path is taken from the root. Returns kExitOk, or
// kExitUsage with the reason in `error`.
int ResolveLocation(CliContext& ctx, const std::string& arg, Location& out, std::string& error);

// A text for the user of the session's last failure: our text for the error
// code and the server's last reply where there is one.
std::string SessionErrorText(const FtpSession& s);

// One logged-in FTP session to a projector, announced on the command channel
// (session start after the login, session end before the close, as the
// window does). A start the projector did not answer is warned about, or
// with --require-announce (or the setting network/requireAnnounce) ends the
// session: kExitConnect. The stop flag of the context aborts its network
// waits.
class ProjectorSession {
public:
    ProjectorSession(CliContext& ctx, const Target& target);
    ~ProjectorSession();
    ProjectorSession(const ProjectorSession&) = delete;
    ProjectorSession& operator=(const ProjectorSession&) = delete;

    // False when the login failed (or a stop came first): ExitCode() is then
    // kExitConnect (kExitSignal after a stop) and Error() says why.
    bool IsOpen() const { return m_open; }
    int ExitCode() const { return m_exit; }
    const std::string& Error() const { return m_error; }

    FtpSession& Ftp() { return *m_ftp; }
    const Target& GetTarget() const { return m_target; }
    // One more logged-in connection to the same projector (not announced:
    // the projector's session is this one's), null when it cannot be had.
    // Its login ends at a signal, and as soon as `notNeeded` (when given)
    // is raised. Safe to call from any thread.
    std::unique_ptr<FtpSession> OpenAnother(const AbortFlag* notNeeded = nullptr) const;

private:
    // The start could not be announced: a warning, or under
    // --require-announce the session's end (false).
    bool Untold();

    CliContext& m_ctx;
    Target m_target;
    std::unique_ptr<FtpSession> m_ftp;
    bool m_open = false;
    bool m_announced = false;
    int m_exit = kExitOk;
    std::string m_error;
};

// Tells the projector of `target` that a session starts (1) or ends (0), as
// the window does; bounded by the command channel timeout and `cancel`.
// True when the projector answered.
bool AnnounceSessionState(CliContext& ctx, const kestrel::CUserInfo& target, int state,
                          const AbortFlag* cancel);

// Prints the error (and a JSON error event) and returns `code`.
int Fail(CliContext& ctx, int code, const std::string& text);
// Says once per run that a signal stopped it (the first call prints).
void SayStopped(CliContext& ctx);
// A usage error of `command`: the text, then a pointer to its --help.
int UsageError(CliContext& ctx, const std::string& command, const std::string& text);

}  // namespace kestrel::cli
