// Projectors for kestrel-cli: named as registered or by URL, and the session
// to one, announced on its command channel as the window announces its own.
#include <cstdlib>

#include "app/AppSettings.h"
#include "cli/CliCommon.h"
#include "cli/EitherFlag.h"
#include "components/devicecommand/SessionAnnounce.h"
#include "components/devicecommand/SocketCtrl.h"
#include "core/catalog/CatalogNumbers.h"
#include "core/net/HostResolver.h"
#include "core/transfer/UploadJournal.h"

namespace kestrel::cli {

namespace {

// The name a registered projector is known by: its name, or its address
// when it has none (as the window lists it).
const std::string& RegisteredName(const CUserInfo& info) {
    return info.m_strProjectorName.empty() ? info.m_strAddress : info.m_strProjectorName;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX decoding; false on a malformed escape.
bool PercentDecode(const std::string& in, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out += in[i];
            continue;
        }
        if (i + 2 >= in.size() || HexValue(in[i + 1]) < 0 || HexValue(in[i + 2]) < 0) return false;
        out += static_cast<char>(HexValue(in[i + 1]) * 16 + HexValue(in[i + 2]));
        i += 2;
    }
    return true;
}

// An absolute projector path: relative ones are taken from the root, and a
// trailing "/" is dropped (but "/" stays).
std::string AbsolutePath(std::string path) {
    if (path.empty() || path[0] != '/') path.insert(path.begin(), '/');
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

bool StartsWithNoCase(const std::string& s, const char* prefix) {
    std::size_t i = 0;
    for (; prefix[i]; ++i) {
        if (i >= s.size() || std::tolower(static_cast<unsigned char>(s[i])) != prefix[i])
            return false;
    }
    return true;
}

int ResolveUrl(CliContext& ctx, const std::string& arg, Location& out, std::string& error) {
    const std::string rest = arg.substr(6);  // after "ftp://"
    const std::size_t slash = rest.find('/');
    const std::string authority = rest.substr(0, slash);
    const std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
    const std::size_t at = authority.rfind('@');
    std::string user;
    std::string hostPort = authority;
    if (at != std::string::npos) {
        const std::string userInfo = authority.substr(0, at);
        hostPort = authority.substr(at + 1);
        if (userInfo.find(':') != std::string::npos) {
            error = Output::Msg(catalog::kCliPasswordInUrl);
            return kExitUsage;
        }
        if (!PercentDecode(userInfo, user)) user.clear();
    }
    const HostPort hp = SplitHostPort(hostPort);
    std::string decodedPath;
    if (hostPort.empty() || !hp.valid || hp.host.empty() || hp.port < 0 || hp.port > 65535 ||
        !PercentDecode(path, decodedPath)) {
        error = Output::Msg(catalog::kCliBadUrl, {arg});
        return kExitUsage;
    }
    // A URL without a user logs in as the window logs in a projector it
    // registers without one.
    if (user.empty()) user = settings::kDefaultFtpUser.Get().toStdString();
    CUserInfo& r = out.target.record;
    r = CUserInfo{};
    r.m_strUserId = user;
    r.m_strAddress = hostPort;
    r.m_nCommandPort = kUrlCommandPort;
    r.m_bAuthentication = false;
    out.target.label = hostPort;
    out.path = AbsolutePath(decodedPath);
    if (const char* env = std::getenv(kFtpPasswordVariable)) {
        r.m_strFtpPassword = env;
    } else if (!ctx.ReadSecretLine("FTP password for " + user + "@" + hostPort + ": ",
                                   r.m_strFtpPassword)) {
        error = Output::Msg(catalog::kCliNoPassword);
        return ctx.Stop() ? kExitSignal : kExitUsage;
    }
    return kExitOk;
}

}  // namespace

bool FindRegistered(CliContext& ctx, const std::string& name, Target& out, std::string& error) {
    const UserInfoList& list = ctx.Registered();
    int found = 0;
    for (const CUserInfo& info : list) {
        if (RegisteredName(info) != name) continue;
        if (found++ == 0) {
            out.label = name;
            out.record = info;
        }
    }
    if (found == 1) return true;
    error = found == 0
                ? Output::Msg(catalog::kCliUnknownProjector, {name, ctx.Options().settingsFile})
                : Output::Msg(catalog::kCliAmbiguousProjector, {name});
    return false;
}

int ResolveLocation(CliContext& ctx, const std::string& arg, Location& out, std::string& error) {
    out = Location{};
    if (StartsWithNoCase(arg, "ftp://")) return ResolveUrl(ctx, arg, out, error);
    // The longest prefix before a ':' that is a registered name: names and
    // addresses ("host:port") may hold a ':' themselves.
    for (std::size_t colon = arg.rfind(':'); colon != std::string::npos && colon > 0;
         colon = arg.rfind(':', colon - 1)) {
        std::string ignored;
        if (FindRegistered(ctx, arg.substr(0, colon), out.target, ignored)) {
            out.path = AbsolutePath(arg.substr(colon + 1));
            return kExitOk;
        }
    }
    if (FindRegistered(ctx, arg, out.target, error)) {
        out.path = "/";
        return kExitOk;
    }
    // Name the projector as the user most likely meant it: before the first ':'.
    const std::size_t colon = arg.find(':');
    if (colon != std::string::npos && colon > 0)
        FindRegistered(ctx, arg.substr(0, colon), out.target, error);
    return kExitUsage;
}

std::string SessionErrorText(const FtpSession& s) {
    const int code = s.LastError();
    std::string text = FtpErrorText(code);
    if (text.empty()) text = "error " + std::to_string(code);
    std::string reply = s.LastResponse();
    while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r' || reply.back() == ' '))
        reply.pop_back();
    if (!reply.empty()) text += " (" + reply + ")";
    return text;
}

bool AnnounceSessionState(CliContext& ctx, const CUserInfo& target, int state,
                          const AbortFlag* cancel) {
    CSocketCtrl ctrl;
    return AnnounceSession(target, state, ctx.CommandTimeoutMs(), ctx.Ftp().resolver, ctrl, cancel);
}

ProjectorSession::ProjectorSession(CliContext& ctx, const Target& target)
    : m_ctx(ctx), m_target(target), m_ftp(std::make_unique<FtpSession>(ctx.Ftp())) {
    m_ftp->SetAbortFlag(&ctx.Stop());
    const CUserInfo& r = target.record;
    if (ctx.Stop() || !m_ftp->Open(r.m_strAddress, r.m_strUserId, r.m_strFtpPassword)) {
        m_exit = ctx.Stop() ? kExitSignal : kExitConnect;
        m_error = ctx.Stop() ? Output::Msg(catalog::kCliStopped)
                             : Output::Msg(catalog::kCliConnectFailed,
                                           {target.label, SessionErrorText(*m_ftp)});
        return;
    }
    m_open = true;
    const bool told = AnnounceSessionState(ctx, r, 1, &ctx.Stop());
    // A stop during the announcement leaves the projector unannounced, as
    // a Cancel does in the window.
    m_announced = !ctx.Stop();
    if (!told && m_announced && !Untold()) return;
    // What an upload cut off on this projector left is settled before the
    // command looks at anything: a part is never listed, fetched or kept as
    // a whole file.
    if (m_announced) RepairUploadsOf(*m_ftp, ctx.Stop());
    m_ftp->SetAbortFlag(&ctx.Stop());
}

bool ProjectorSession::Untold() {
    const CUserInfo& r = m_target.record;
    const HostPort hp = SplitHostPort(r.m_strAddress);
    const std::string text = Output::Msg(
        catalog::kCliNotAnnounced,
        {m_target.label, hp.valid ? hp.host : r.m_strAddress, std::to_string(r.m_nCommandPort)});
    if (!m_ctx.RequireAnnounce()) {
        m_ctx.out().Warning(text, m_target.label);
        return true;
    }
    // The site needs the projector told: no work without it. The end of a
    // session that never started is not announced either.
    m_announced = false;
    m_open = false;
    m_exit = kExitConnect;
    m_error = text + " " + Output::Msg(catalog::kCliAnnounceRequired);
    m_ftp->Close();
    return false;
}

ProjectorSession::~ProjectorSession() {
    // The end is told even after a stop: bounded by the command timeout.
    if (m_announced) AnnounceSessionState(m_ctx, m_target.record, 0, nullptr);
    m_ftp->Close();
}

std::unique_ptr<FtpSession> ProjectorSession::OpenAnother(const AbortFlag* notNeeded) const {
    auto s = std::make_unique<FtpSession>(m_ctx.Ftp());
    const CUserInfo& r = m_target.record;
    bool open = false;
    {
        // The login waits on one flag: raised at a signal and when the job
        // that asked for this connection no longer needs it.
        const EitherFlag stop(m_ctx.Stop(), notNeeded);
        s->SetAbortFlag(&stop.Get());
        open = !stop.Raised() && s->Open(r.m_strAddress, r.m_strUserId, r.m_strFtpPassword);
        s->SetAbortFlag(&m_ctx.Stop());
    }
    if (!open) return nullptr;
    return s;
}

}  // namespace kestrel::cli
