// kestrel-cli projectors: the projectors registered in the settings file,
// listed, shown, added and removed. The file is written as the window writes
// it (SaveUserInfoFile: the seven lines of each entry, atomically, mode 0600),
// and an entry gets what the window's add dialog gives one by default.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "app/AppSettings.h"
#include "cli/Commands.h"
#include "core/catalog/CatalogNumbers.h"
#include "core/settings/PjlinkInfoFile.h"
#include "core/net/HostResolver.h"
#include "core/settings/UserInfoFile.h"

namespace kestrel::cli {

using namespace kestrel::catalog;

namespace {

constexpr const char* kCommand = "projectors";
// Environment: the command channel's password of a projector added with --auth.
constexpr const char* kCommandPasswordVariable = "KESTREL_COMMAND_PASSWORD";
// The command channel's port of a new entry: the first the add dialog offers.
constexpr int kDefaultCommandPort = 23;

// What `projectors add` was asked to register.
struct AddRequest {
    std::string name;
    std::string address;
    std::string user;
    bool userGiven = false;
    int commandPort = kDefaultCommandPort;
    bool auth = false;
    bool replace = false;
};

// The name an entry is known by: its name, or its address when it has none
// (as FindRegistered looks entries up).
const std::string& KnownAs(const CUserInfo& p) {
    return p.m_strProjectorName.empty() ? p.m_strAddress : p.m_strProjectorName;
}

std::vector<std::size_t> EntriesNamed(const UserInfoList& list, const std::string& name) {
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (KnownAs(list[i]) == name) found.push_back(i);
    return found;
}

// A value for one line of the settings file that reads back as it was
// given: not empty, no control character (a line break would shift every
// later entry; a tab would break the list's columns), no blank at its end
// (the reader trims those).
bool Storable(const std::string& value) {
    if (value.empty() || value.back() == ' ') return false;
    for (char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return false;
    }
    return true;
}

bool ParsePort(const std::string& text, int& out) {
    if (text.empty() || text.size() > 5) return false;
    int n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    if (n < 1 || n > 65535) return false;
    out = n;
    return true;
}

// HOST, HOST:PORT, [V6] or [V6]:PORT, the port from 1 to 65535, no blank.
bool ValidAddress(const std::string& address) {
    if (!Storable(address) || address.find(' ') != std::string::npos) return false;
    const HostPort hp = SplitHostPort(address);
    return hp.valid && !hp.host.empty();
}

// The closing summary under --json, then `exit`.
int Done(CliContext& ctx, int exit, JsonObject fields = JsonObject()) {
    JsonSummary(ctx, kCommand, exit, std::move(fields));
    return exit;
}

int Usage(CliContext& ctx, const std::string& text) {
    return Done(ctx, UsageError(ctx, kCommand, text));
}

JsonObject ProjectorEvent(const CUserInfo& p) {
    return JsonObject()
        .Str("event", "projector")
        .Str("name", p.m_strProjectorName)
        .Str("address", p.m_strAddress)
        .Str("user", p.m_strUserId)
        .Int("commandPort", p.m_nCommandPort)
        .Bool("authentication", p.m_bAuthentication);
}

// The event of one projector looked at or added: also whether each password
// is set (never the password).
JsonObject ProjectorDetailEvent(const CUserInfo& p) {
    return ProjectorEvent(p)
        .Bool("ftpPasswordSet", !p.m_strFtpPassword.empty())
        .Bool("commandPasswordSet", !p.m_strAuthPassword.empty());
}

// Splits the arguments after "add": kExitOk, or the usage error told.
int ParseAdd(CliContext& ctx, const std::vector<std::string>& args, AddRequest& r) {
    std::vector<std::string> words;
    bool rest = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (rest || a.size() < 2 || a[0] != '-') {
            words.push_back(a);
            continue;
        }
        if (a == "--") {
            rest = true;
        } else if (a == "--auth") {
            r.auth = true;
        } else if (a == "--replace") {
            r.replace = true;
        } else {
            const std::size_t eq = a.find('=');
            const std::string option = a.substr(0, eq);
            if (option != "--address" && option != "--user" && option != "--command-port")
                return Usage(ctx, Output::Msg(kCliUnknownOption, {a}));
            std::string value;
            if (eq != std::string::npos)
                value = a.substr(eq + 1);
            else if (i + 1 < args.size())
                value = args[++i];
            else
                return Usage(ctx, Output::Msg(kCliMissingValue, {option}));
            if (option == "--address") {
                if (!ValidAddress(value))
                    return Usage(ctx, Output::Msg(kCliBadAddress, {option, PlainText(value)}));
                r.address = value;
            } else if (option == "--user") {
                if (!Storable(value))
                    return Usage(ctx, Output::Msg(kCliNotStorable, {option, PlainText(value)}));
                r.user = value;
                r.userGiven = true;
            } else if (!ParsePort(value, r.commandPort)) {
                return Usage(ctx, Output::Msg(kCliBadPort, {option, PlainText(value)}));
            }
        }
    }
    if (words.size() != 1) return Usage(ctx, Output::Msg(kCliWrongArguments));
    r.name = words[0];
    if (!Storable(r.name)) return Usage(ctx, Output::Msg(kCliBadName, {PlainText(r.name)}));
    if (r.address.empty()) return Usage(ctx, Output::Msg(kCliMissingValue, {"--address"}));
    return kExitOk;
}

// A password from the environment variable `variable` when it is set, else
// the next line of standard input. False when neither gave one (or a stop
// came); `code` then holds the exit code when the run cannot go on.
enum class Secret { kGiven, kNone, kRefused };
Secret ReadSecret(CliContext& ctx, const char* variable, const std::string& prompt,
                  std::string& out, int& code) {
    if (const char* env = std::getenv(variable)) {
        out = env;
        // The file is line-based: a line break would cut the password.
        if (out.find_first_of("\r\n") == std::string::npos) return Secret::kGiven;
        code = Usage(ctx, Output::Msg(kCliPasswordLineBreak, {variable}));
        return Secret::kRefused;
    }
    if (ctx.ReadSecretLine(prompt, out)) return Secret::kGiven;
    out.clear();
    if (ctx.Stop()) {
        code = Done(ctx, kExitSignal);
        return Secret::kRefused;
    }
    return Secret::kNone;
}

// The two passwords of a new entry: the FTP password (without one, the
// default the add dialog fills in), then with --auth the command channel's.
int ReadPasswords(CliContext& ctx, const AddRequest& r, CUserInfo& p) {
    int code = kExitOk;
    switch (ReadSecret(ctx, kFtpPasswordVariable, "FTP password for " + r.name + ": ",
                       p.m_strFtpPassword, code)) {
        case Secret::kRefused:
            return code;
        case Secret::kNone:
            p.m_strFtpPassword = settings::kDefaultFtpPassword.Get().toStdString();
            ctx.out().Info(Output::Msg(kCliDefaultFtpPassword, {r.name}));
            break;
        case Secret::kGiven:
            break;
    }
    if (!r.auth) return kExitOk;
    switch (ReadSecret(ctx, kCommandPasswordVariable,
                       "Command channel password for " + r.name + ": ", p.m_strAuthPassword,
                       code)) {
        case Secret::kRefused:
            return code;
        case Secret::kNone:
            return Usage(ctx, Output::Msg(kCliNoCommandPassword));
        case Secret::kGiven:
            break;
    }
    return kExitOk;
}

// The settings file as it is now, for a change. False (the run's exit code
// in `code`) when it is there and cannot be read.
bool ReadForChange(CliContext& ctx, UserInfoList& list, int& code) {
    ctx.Registered();  // tells once whether others may read the file
    std::string error;
    if (LoadUserInfoFileForUpdate(ctx.Options().settingsFile, list, &error)) return true;
    code = Done(ctx, Fail(ctx, kExitSomeFailed, error));
    return false;
}

bool Write(CliContext& ctx, const UserInfoList& list, int& code) {
    std::string error;
    if (SaveUserInfoFile(ctx.Options().settingsFile, list, &error)) return true;
    code = Done(ctx, Fail(ctx, kExitSomeFailed, error));
    return false;
}

int List(CliContext& ctx) {
    const UserInfoList& list = ctx.Registered();
    if (list.empty()) ctx.out().Info(Output::Msg(kCliNoProjectors, {ctx.Options().settingsFile}));
    for (const CUserInfo& p : list) {
        ctx.out().Print(p.m_strProjectorName + "\t" + p.m_strAddress + "\t" + p.m_strUserId + "\t" +
                        std::to_string(p.m_nCommandPort));
        ctx.out().Json(ProjectorEvent(p));
    }
    return Done(ctx, kExitOk,
                JsonObject().Int("projectors", static_cast<std::int64_t>(list.size())));
}

int Add(CliContext& ctx, const std::vector<std::string>& args) {
    AddRequest r;
    int code = ParseAdd(ctx, args, r);
    if (code != kExitOk) return code;
    UserInfoList list;
    if (!ReadForChange(ctx, list, code)) return code;
    const std::vector<std::size_t> same = EntriesNamed(list, r.name);
    if (!same.empty() && !r.replace)
        return Done(ctx, Fail(ctx, kExitUsage, Output::Msg(kCliProjectorExists, {r.name})));
    if (same.size() > 1)
        return Done(ctx, Fail(ctx, kExitUsage, Output::Msg(kCliAmbiguousProjector, {r.name})));

    CUserInfo p;
    p.m_strProjectorName = r.name;
    p.m_strAddress = r.address;
    p.m_strUserId = r.userGiven ? r.user : settings::kDefaultFtpUser.Get().toStdString();
    p.m_nCommandPort = r.commandPort;
    p.m_bAuthentication = r.auth;
    code = ReadPasswords(ctx, r, p);
    if (code != kExitOk) return code;

    // A replaced entry keeps its place in the list.
    if (same.empty())
        list.push_back(p);
    else
        list[same.front()] = p;
    if (!Write(ctx, list, code)) return code;
    const std::string& file = ctx.Options().settingsFile;
    ctx.out().Info(
        Output::Msg(same.empty() ? kCliProjectorAdded : kCliProjectorReplaced, {r.name, file}));
    ctx.out().Json(ProjectorDetailEvent(p));
    return Done(
        ctx, kExitOk,
        JsonObject().Str("action", "add").Str("name", r.name).Bool("replaced", !same.empty()));
}

// A removed projector's PJLink record (address, password) goes with it, so
// that a projector registered later under its name does not inherit it.
void ForgetPjlink(CliContext& ctx, const std::string& name) {
    const std::string path = PjlinkInfoPath(ctx.Options().settingsFile);
    PjlinkInfoList records;
    std::string error;
    if (LoadPjlinkInfoFile(path, records, &error)) {
        const auto before = records.size();
        records.erase(std::remove_if(records.begin(), records.end(),
                                     [&](const PjlinkInfo& r) { return r.projector == name; }),
                      records.end());
        if (records.size() == before || SavePjlinkInfoFile(path, records, &error)) return;
    }
    ctx.out().Warning(error);
}

int Remove(CliContext& ctx, const std::vector<std::string>& words) {
    if (words.size() != 2) return Usage(ctx, Output::Msg(kCliWrongArguments));
    const std::string& name = words[1];
    UserInfoList list;
    int code = kExitOk;
    if (!ReadForChange(ctx, list, code)) return code;
    Target target;
    std::string error;
    if (!FindRegistered(ctx, name, target, error)) return Done(ctx, Fail(ctx, kExitUsage, error));
    // The file as read for the change holds it once too, unless it changed
    // in between.
    const std::vector<std::size_t> same = EntriesNamed(list, name);
    if (same.size() != 1) {
        error = same.empty() ? Output::Msg(kCliUnknownProjector, {name, ctx.Options().settingsFile})
                             : Output::Msg(kCliAmbiguousProjector, {name});
        return Done(ctx, Fail(ctx, kExitUsage, error));
    }
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(same.front()));
    if (!Write(ctx, list, code)) return code;
    ForgetPjlink(ctx, name);
    ctx.out().Info(Output::Msg(kCliProjectorRemoved, {name, ctx.Options().settingsFile}));
    return Done(ctx, kExitOk, JsonObject().Str("action", "remove").Str("name", name));
}

int Show(CliContext& ctx, const std::vector<std::string>& words) {
    if (words.size() != 2) return Usage(ctx, Output::Msg(kCliWrongArguments));
    Target target;
    std::string error;
    if (!FindRegistered(ctx, words[1], target, error))
        return Done(ctx, Fail(ctx, kExitUsage, error));
    const CUserInfo& p = target.record;
    // The fields, one a line; never a password, only whether there is one.
    const auto set = [](const std::string& s) { return s.empty() ? "not set" : "set"; };
    const std::pair<const char*, std::string> lines[] = {
        {"name", p.m_strProjectorName},
        {"address", p.m_strAddress},
        {"user", p.m_strUserId},
        {"ftp-password", set(p.m_strFtpPassword)},
        {"command-port", std::to_string(p.m_nCommandPort)},
        {"authentication", p.m_bAuthentication ? "yes" : "no"},
        {"command-password", set(p.m_strAuthPassword)},
    };
    for (const auto& [key, value] : lines)
        ctx.out().Print(std::string(key) + ": " + PlainText(value));
    ctx.out().Json(ProjectorDetailEvent(p));
    return Done(ctx, kExitOk, JsonObject().Str("action", "show").Str("name", words[1]));
}

}  // namespace

int CmdProjectors(CliContext& ctx, const std::vector<std::string>& args) {
    const std::string verb = args.empty() ? std::string() : args[0];
    if (verb == "add") return Add(ctx, args);
    SubArgs a;
    std::string bad;
    if (!ParseSubArgs(args, {}, a, bad)) return Usage(ctx, Output::Msg(kCliUnknownOption, {bad}));
    if (a.words.empty()) return List(ctx);
    if (a.words[0] == "remove") return Remove(ctx, a.words);
    if (a.words[0] == "show") return Show(ctx, a.words);
    return Usage(ctx, Output::Msg(kCliWrongArguments));
}

}  // namespace kestrel::cli
