// One request on the session's multi handle: libcurl's options, the wait
// for events, the sockets an abort shuts down, the errors, and the one retry
// on a connection found dead.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/ftp/FtpSessionImpl.h"

namespace kestrel {

using namespace ftpimpl;

curl_socket_t FtpSession::Impl::OpenSocketCb(void* user, curlsocktype, curl_sockaddr* addr) {
    auto* self = static_cast<Impl*>(user);
    const curl_socket_t s = ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
    if (s == CURL_SOCKET_BAD) return s;
    std::lock_guard<std::mutex> lock(self->socketsMutex);
    self->sockets.insert(s);
    return s;
}

int FtpSession::Impl::CloseSocketCb(void* user, curl_socket_t s) {
    auto* self = static_cast<Impl*>(user);
    std::lock_guard<std::mutex> lock(self->socketsMutex);
    self->sockets.erase(s);
    return ::close(s);
}

void FtpSession::Impl::ShutdownSockets() {
    std::lock_guard<std::mutex> lock(socketsMutex);
    for (curl_socket_t s : sockets) ::shutdown(s, SHUT_RDWR);
}

// Closes the cached control connection, saying QUIT but waiting at
// most about a second for its answer (a vanished projector never gives
// one). libcurl closes cached connections with an internal handle that
// takes the reply timeout of the last handle added to the multi handle,
// so adding ours once more with a short one sets that bound.
void FtpSession::Impl::ReleaseQuickly() {
    if (multi && easy) {
        curl_easy_setopt(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, 1L);
        if (curl_multi_add_handle(multi, easy) == CURLM_OK) {
            curl_multi_remove_handle(multi, easy);
        }
    }
    Release();
}

// Drops the control connection (already shut down by the caller, so a
// QUIT goes nowhere) and starts the next operation on a fresh one,
// logging in again.
bool FtpSession::Impl::Renew() {
    ReleaseQuickly();
    easy = curl_easy_init();
    multi = curl_multi_init();
    if (easy && multi) return true;
    Release();
    open = false;
    return false;
}

void FtpSession::Impl::Release() {
    if (multi) curl_multi_cleanup(multi);
    if (easy) curl_easy_cleanup(easy);
    multi = nullptr;
    easy = nullptr;
}

bool FtpSession::Impl::Fail(int code) {
    lastError = code;
    return false;
}

bool FtpSession::Impl::CheckOpen() {
    if (!open || !easy) return Fail(ftperr::kInvalidHandle);
    return true;
}

bool FtpSession::Impl::PathOk(const std::string& path) {
    if (HasControlChars(path) || path.empty()) return Fail(ftperr::kInvalidName);
    return true;
}

std::string FtpSession::Impl::Absolute(const std::string& path) {
    return path.empty() || path[0] != '/' ? "/" + path : path;
}

std::string FtpSession::Impl::Url(const std::string& path, bool folder) const {
    // Addressed from the root: "%2F" makes the first "/" part of the path,
    // and every segment is escaped ("#" or "?" in a name must not end the
    // path).
    std::string url = urlBase + "/%2F";
    bool first = true;
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        if (j > i) {
            char* esc = curl_easy_escape(easy, path.data() + i, static_cast<int>(j - i));
            if (!first) url += "/";
            url += esc ? esc : "";
            curl_free(esc);
            first = false;
        }
        i = j + 1;
    }
    if (folder && !first) url += "/";
    if (first) url += "/";  // the root itself
    return url;
}

void FtpSession::Impl::BaseOptions(const std::string& url) {
    curl_easy_reset(easy);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, password.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connectTimeoutMs));
    curl_easy_setopt(easy, CURLOPT_ACCEPTTIMEOUT_MS, static_cast<long>(settings.connectTimeoutMs));
    curl_easy_setopt(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, Seconds(settings.replyTimeoutMs));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, Seconds(settings.dataIdleTimeoutMs));
    curl_easy_setopt(easy, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    if (!settings.passive) curl_easy_setopt(easy, CURLOPT_FTPPORT, "-");
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(kBlockSize));
    curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(kBlockSize));
    curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, &Impl::DebugCb);
    curl_easy_setopt(easy, CURLOPT_DEBUGDATA, this);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Impl::ProgressCb);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Impl::OpenSocketCb);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &Impl::CloseSocketCb);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
}

// Sleeps until one of libcurl's sockets or timers is due, the abort flag
// rises (its descriptor is one of the waited) or the watchdog's next
// deadline comes.
void FtpSession::Impl::WaitForEvents() {
    using namespace std::chrono;
    const auto left = duration_cast<milliseconds>(NextDeadline() - Clock::now()).count() + 1;
    int timeout = static_cast<int>(std::clamp<long long>(left, 0, 24 * 3600 * 1000));
    std::vector<curl_waitfd> extra;
    if (abortFlag) {
        if (abortFlag->WaitFd() >= 0) {
            extra.push_back({abortFlag->WaitFd(), CURL_WAIT_POLLIN, 0});
        } else {
            timeout = std::min(timeout, kFlagPollMs);
        }
    }
    if (dataConnectPending) {
        timeout = std::min(timeout, dataConnectSliceMs);
        dataConnectSliceMs = std::min(2 * dataConnectSliceMs, kFlagPollMs);
    }
    curl_multi_poll(multi, extra.empty() ? nullptr : extra.data(),
                    static_cast<unsigned>(extra.size()), timeout, nullptr);
}

// Runs the configured request on the session's multi handle (whose
// connection cache keeps the control connection between operations).
// Each turn sleeps until something happens (WaitForEvents): the abort
// flag wakes it, so a silent server cannot delay an abort.
CURLcode FtpSession::Impl::Drive() {
    ResetTranscript();
    driveLimitMs = DriveLimitMs();
    if (driveLimitMs < 0) {
        // Past the bound: nothing is sent.
        watchdogFired = true;
        return CURLE_OPERATION_TIMEDOUT;
    }
    // The whole-operation bound also holds inside libcurl's own waits.
    if (driveLimitMs > 0) {
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(driveLimitMs));
    }
    curl_multi_add_handle(multi, easy);
    CURLcode result = CURLE_OK;
    abortWatch.Begin(abortFlag);
    for (;;) {
        if (AbortRequested()) {
            // Removing the unfinished transfer below closes its
            // connections without a QUIT: the next operation logs in anew.
            aborted = true;
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        bool done = false;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
                result = msg->data.result;
                done = true;
            }
        }
        if (done) break;
        if (WatchdogExpired(Clock::now())) {
            // Removing an unfinished transfer closes its connection.
            watchdogFired = true;
            result = CURLE_OPERATION_TIMEDOUT;
            break;
        }
        WaitForEvents();
    }
    abortWatch.End();
    // Ended by the watcher's shutdown (or the flag came with the end).
    if (AbortRequested()) aborted = true;
    // libcurl took a reply for complete in the middle of it: the same
    // mistake, the rest of the reply would answer the next command. (A
    // reply cut by a timeout or a lost connection is not that.)
    if (inMultiline && !aborted && !watchdogFired && !TransportFailure(result)) {
        outOfStep = true;
    }
    osErrno = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
    // A failure with a reply still owed (a timeout, a data connection
    // that never came after the 150): the late reply would answer the
    // next command, so that connection is not used again.
    const bool replyOwed = result != CURLE_OK && (repliesOwed > 0 || inMultiline);
    if (outOfStep || replyOwed) {
        // Shut the control connection down while the handle still knows
        // it, so that nothing more is said on it.
        curl_socket_t sock = CURL_SOCKET_BAD;
        if (curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &sock) == CURLE_OK &&
            sock != CURL_SOCKET_BAD) {
            shutdown(sock, SHUT_RDWR);
        }
    }
    curl_multi_remove_handle(multi, easy);
    if (outOfStep || replyOwed) {
        Renew();
        // What the server answered cannot be told: a failure, whatever
        // libcurl made of it.
        if (result == CURLE_OK) result = CURLE_WEIRD_SERVER_REPLY;
    }
    return result;
}

bool FtpSession::Impl::TransportFailure(CURLcode rc) {
    switch (rc) {
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_FTP_ACCEPT_TIMEOUT:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
            return true;
        default:
            return false;
    }
}

int FtpSession::Impl::MapError(CURLcode rc) const {
    if (aborted) return ftperr::kConnectionAborted;
    if (watchdogFired) return ftperr::kTimeout;
    // The replies were out of step: the last one read says nothing of this operation.
    if (outOfStep) return ftperr::kConnectionAborted;
    // libcurl reports a 421 ("too many users", "closing control
    // connection") as a timeout; it is the server ending the session,
    // and its text is in LastResponse.
    if (TranscriptReplyCode() == 421) return ftperr::kConnectionAborted;
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST:
            return ftperr::kNameNotResolved;
        case CURLE_COULDNT_CONNECT:
            return osErrno == ETIMEDOUT ? ftperr::kTimeout : ftperr::kCannotConnect;
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_FTP_ACCEPT_TIMEOUT:
            return ftperr::kTimeout;
        case CURLE_LOGIN_DENIED:
            return ftperr::kLoginFailure;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
            return osErrno == ECONNRESET ? ftperr::kConnectionReset : ftperr::kConnectionAborted;
        case CURLE_GOT_NOTHING:
        case CURLE_WEIRD_SERVER_REPLY:
            return ftperr::kConnectionAborted;
        case CURLE_PARTIAL_FILE: {
            // Either the server ended the transfer with a refusal (426,
            // 451 ...: its reply is the news, the control connection is
            // fine), or the data stopped short of the size announced by
            // SIZE or the 150 reply, and libcurl dropped the connection
            // without reading the final reply.
            int code = TranscriptReplyCode();
            return code >= 400 && code != 421 ? ftperr::kExtendedError : ftperr::kConnectionAborted;
        }
        default:
            break;
    }
    int code = TranscriptReplyCode();
    if (code >= 400) return ftperr::kExtendedError;
    return ftperr::kConnectionAborted;
}

// Errors after which an operation that has not reached the server may be
// run again: the control connection was found dead (the server closed
// it, sent 421, reset it) and libcurl logs in afresh.
bool FtpSession::Impl::Retryable(CURLcode rc) const {
    if (watchdogFired || stopped || aborted) return false;
    switch (rc) {
        case CURLE_COULDNT_CONNECT:
        case CURLE_PARTIAL_FILE:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
            return true;
        case CURLE_OPERATION_TIMEDOUT:
            return TranscriptReplyCode() == 421;
        default:
            return false;
    }
}

// Runs `setup` + Drive, once more when the first attempt died on a dead
// connection before `reached()` became true.
CURLcode FtpSession::Impl::Run(const std::function<void()>& setup,
                               const std::function<bool()>& reached) {
    setup();
    CURLcode rc = Drive();
    if (rc != CURLE_OK && easy && Retryable(rc) && !reached()) {
        setup();
        rc = Drive();
    }
    return rc;
}

}  // namespace kestrel
