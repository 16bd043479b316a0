// The public face of an FTP session: open, close, reconnect, the error
// state and the settings of the operations that follow. The work is done by
// FtpSession::Impl (FtpSessionImpl.h).
#include "core/ftp/FtpSession.h"

#include <algorithm>
#include <mutex>

#include "core/ftp/FtpSessionImpl.h"

namespace kestrel {

using namespace ftpimpl;

namespace {

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::string FtpErrorText(int code) {
    switch (code) {
        case ftperr::kTimeout:
            return "The operation timed out.";
        case ftperr::kExtendedError:
            return "The server refused the request.";
        case ftperr::kNameNotResolved:
            return "The server name could not be resolved.";
        case ftperr::kLoginFailure:
            return "The server refused the user name or password.";
        case ftperr::kCannotConnect:
            return "A connection with the server could not be made.";
        case ftperr::kConnectionAborted:
            return "The connection with the server was ended.";
        case ftperr::kConnectionReset:
            return "The connection with the server was reset.";
        default:
            return code >= 12000 ? "An FTP error occurred." : "";
    }
}

FtpSession::FtpSession(FtpSettings settings) : d(std::make_unique<Impl>()) {
    GlobalInit();
    d->settings = std::move(settings);
}

FtpSession::~FtpSession() {
    Close();
}

bool FtpSession::Open(const std::string& address, const std::string& user,
                      const std::string& password) {
    Close();
    d->lastResponse.clear();
    d->lastReplyCode = 0;
    d->address = address;
    d->user = user;
    d->password = password;
    d->tidyOff = false;  // a new server is asked again
    if (HasControlChars(address)) return d->Fail(ftperr::kNameNotResolved);
    if (HasControlChars(user) || HasControlChars(password)) return d->Fail(ftperr::kLoginFailure);
    HostPort hp = SplitHostPort(address);
    if (!hp.valid) return d->Fail(ftperr::kNameNotResolved);
    // A lookup that hangs (a dead DNS server) counts as unresolved once a
    // connect could have been made; under BoundOperations it also ends with
    // the bound, as a timeout.
    d->operationLimitMs = 0;
    const int left = d->DriveLimitMs();
    if (left < 0) return d->Fail(ftperr::kTimeout);
    const bool cut = left > 0 && left < d->settings.connectTimeoutMs;
    std::vector<std::string> addresses = ResolveBounded(
        d->settings.resolver, hp.host, cut ? left : d->settings.connectTimeoutMs, d->abortFlag);
    if (d->AbortRequested()) return d->Fail(ftperr::kConnectionAborted);
    if (addresses.empty() && cut && d->DriveLimitMs() < 0) return d->Fail(ftperr::kTimeout);
    if (addresses.empty() || HasControlChars(addresses.front())) {
        return d->Fail(ftperr::kNameNotResolved);
    }
    const std::string& numeric = addresses.front();
    bool v6 = numeric.find(':') != std::string::npos;
    d->urlBase = "ftp://" + (v6 ? "[" + numeric + "]" : numeric) + ":" +
                 std::to_string(hp.port ? hp.port : 21);
    d->easy = curl_easy_init();
    d->multi = curl_multi_init();
    if (!d->easy || !d->multi) {
        d->Release();
        return d->Fail(ftperr::kCannotConnect);
    }
    d->open = true;

    // Log in with a request that transfers nothing; FEAT tells whether MLSD
    // listings (unambiguous names and types) are available. A login is five
    // short exchanges (greeting, USER, PASS, PWD, FEAT), each bounded by the
    // reply timeout; as a whole it may take the connect and two reply
    // timeouts, so a server that is slow at every step cannot hold the
    // caller for five. (libcurl also counts the exchanges up to PWD as part
    // of the connect, so they share the connect timeout.)
    Slist list(curl_slist_append(nullptr, "*FEAT"));
    d->operationLimitMs = d->settings.connectTimeoutMs + 2 * d->settings.replyTimeoutMs;
    d->BaseOptions(d->urlBase + "/");
    curl_easy_setopt(d->easy, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(d->easy, CURLOPT_QUOTE, list.get());
    CURLcode rc = d->Drive();
    d->operationLimitMs = 0;
    if (rc != CURLE_OK) {
        int code = d->MapError(rc);
        if (d->ReplyTo("PASS").code == 530 || d->ReplyTo("USER").code == 530) {
            code = ftperr::kLoginFailure;
        }
        Close();
        return d->Fail(code);
    }
    Reply feat = d->ReplyTo("FEAT");
    d->mlsd = feat.code == 211 && (feat.text.find("\n MLST") != std::string::npos ||
                                   feat.text.find("\nMLST") != std::string::npos);
    const char* entry = nullptr;
    curl_easy_getinfo(d->easy, CURLINFO_FTP_ENTRY_PATH, &entry);
    d->entryPath = entry ? entry : "";
    d->entryPathValid = entry != nullptr;
    d->lastError = 0;
    return true;
}

void FtpSession::Close() {
    d->ReleaseQuickly();  // QUIT on a live control connection
    d->open = false;
    d->entryPathValid = false;
}

bool FtpSession::IsOpen() const {
    return d->open;
}
int FtpSession::LastError() const {
    return d->lastError;
}
FtpSession::ErrorState FtpSession::SaveError() const {
    return {d->lastError, d->lastReplyCode, d->lastResponse};
}
void FtpSession::RestoreError(const ErrorState& state) {
    d->lastError = state.error;
    d->lastReplyCode = state.replyCode;
    d->lastResponse = state.response;
}
int FtpSession::LastReplyCode() const {
    return d->lastReplyCode;
}
std::string FtpSession::LastResponse() const {
    return d->lastResponse;
}

bool FtpSession::Reconnect() {
    if (d->address.empty()) return d->Fail(ftperr::kInvalidHandle);
    const bool wasOpen = d->open;
    // Copies: Open overwrites what it is given.
    const std::string address = d->address, user = d->user, password = d->password;
    if (Open(address, user, password)) return true;
    if (wasOpen && !d->urlBase.empty() && d->Renew()) {
        // Still open: libcurl logs in on a fresh connection with the next
        // operation, and only Close ends the session.
        d->open = true;
    }
    return false;
}

void FtpSession::BoundOperations(int ms) {
    d->bounded = ms > 0;
    d->boundDeadline = Clock::now() + std::chrono::milliseconds(std::max(ms, 0));
}

void FtpSession::SetAbortFlag(const AbortFlag* flag) {
    d->abortFlag = flag;
}

}  // namespace kestrel
