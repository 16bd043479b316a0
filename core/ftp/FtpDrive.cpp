// One request on the session's multi handle: libcurl's options, the wait
// for events, the sockets an abort shuts down, the errors, and the one retry
// on a connection found dead.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <map>

#include "core/ftp/FtpSessionImpl.h"

namespace kestrel {

using namespace ftpimpl;

namespace {

// Per server, how many sessions of this process have an active data
// connection ending whose ABOR is not answered yet (see BeginDataEnd).
struct EndingData {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, int> count;
};

EndingData& Ending() {
    static EndingData ending;
    return ending;
}

}  // namespace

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
    if (s == self->portListener) self->portListener = CURL_SOCKET_BAD;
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
    // Woken when the server connects to the data port (see PortReplyLost).
    if (portReplyAwaited && portListener != CURL_SOCKET_BAD && !connectedBack) {
        extra.push_back({portListener, CURL_WAIT_POLLIN, 0});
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
        if (PortReplyLost(Clock::now())) {
            portReplyLost = true;
            result = CURLE_OPERATION_TIMEDOUT;
            break;
        }
        if (StoreReplyLost(Clock::now())) {
            storeReplyLost = true;
            result = CURLE_OPERATION_TIMEDOUT;
            break;
        }
        if (TidyOverdue(Clock::now())) {
            result = CURLE_OPERATION_TIMEDOUT;
            break;
        }
        WaitForEvents();
    }
    abortWatch.End();
    FinishDataEnd();
    // Ended by the watcher's shutdown (or the flag came with the end).
    if (AbortRequested()) aborted = true;
    // libcurl took a reply for complete in the middle of it: the same
    // mistake, the rest of the reply would answer the next command. (A
    // reply cut by a timeout or a lost connection is not that.)
    if (inMultiline && !aborted && !watchdogFired && !TransportFailure(result)) {
        outOfStep = true;
    }
    // libcurl sends the ABOR after a data connection only once the transfer
    // is complete: whatever became of the ABOR is not the transfer's. This
    // server is asked no more, and its connection is not used again.
    const bool tidyFailed = result != CURLE_OK && tidying && !aborted && !stopped;
    if (tidyFailed) {
        result = CURLE_OK;
        watchdogFired = false;
        tidyOff = true;
    }
    osErrno = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
    // A failure with a reply still owed (a timeout, a data connection
    // that never came after the 150): the late reply would answer the
    // next command, so that connection is not used again.
    const bool replyOwed = (result != CURLE_OK || tidyFailed) && (repliesOwed > 0 || inMultiline);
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
        if (result == CURLE_OK && !tidyFailed) result = CURLE_WEIRD_SERVER_REPLY;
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
    if (watchdogFired || portReplyLost || storeReplyLost) return ftperr::kTimeout;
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

// The read callback of an upload: the caller's source through StoreReadCb,
// its bytes kept (up to kResendBytes) so that the upload can be sent again;
// once the source has ended, what was kept.
std::size_t FtpSession::Impl::KeptReadCb(char* buf, std::size_t size, std::size_t n, void* user) {
    auto* self = static_cast<Impl*>(user);
    if (self->resendOffset < self->resendData.size() || self->sourceEnded) {
        const std::size_t len =
            std::min({size * n, kBlockSize, self->resendData.size() - self->resendOffset});
        std::copy_n(self->resendData.data() + self->resendOffset, len, buf);
        self->resendOffset += len;
        self->DataStarts();
        self->Touch();
        self->bytesMoved += len;
        if (len == 0) {
            self->bytesMoved += 1;
            self->uploadEnded = true;
            self->uploadEndedAt = Clock::now();
            self->BeginDataEnd();
        }
        return len;
    }
    const std::size_t got = StoreReadCb(buf, size, n, user);
    if (got > size * n) return got;  // CURL_READFUNC_ABORT
    self->sourceRead = true;
    if (self->resendKept && self->resendData.size() + got <= kResendBytes) {
        self->resendData.append(buf, got);
    } else {
        self->resendKept = false;
        std::string().swap(self->resendData);
    }
    self->resendOffset = self->resendData.size();
    if (got == 0) {
        self->sourceEnded = true;
        self->uploadEnded = true;
        self->uploadEndedAt = Clock::now();
        self->BeginDataEnd();
    }
    return got;
}

// An active data connection of this session is ending: from the last byte
// of an upload, or the final reply of a download or listing, to the reply
// of the ABOR that follows. The server may close it meanwhile and give its
// descriptor number to another session's new data connection; the ABOR
// then unregisters that number (pyftpdlib 1.5.7, see kTidyReplyMs). Another
// session of the same server whose EPRT was answered meanwhile waits for
// that ABOR before its transfer command: the server watches its data
// connection again once the command comes, but not if it came before.
void FtpSession::Impl::BeginDataEnd() {
    if (dataEnding || !tidyPlanned) return;
    EndingData& e = Ending();
    std::lock_guard<std::mutex> lock(e.mutex);
    ++e.count[urlBase];
    dataEnding = true;
}

void FtpSession::Impl::FinishDataEnd() {
    if (!dataEnding) return;
    EndingData& e = Ending();
    {
        std::lock_guard<std::mutex> lock(e.mutex);
        if (--e.count[urlBase] <= 0) e.count.erase(urlBase);
        dataEnding = false;
    }
    e.changed.notify_all();
}

// Waits (at most twice kTidyReplyMs, as long as an ABOR may be waited
// for) until no other session of this server has a data connection ending.
void FtpSession::Impl::AwaitOthersDataEnd() {
    if (!tidyPlanned) return;
    EndingData& e = Ending();
    const auto until = Clock::now() + std::chrono::milliseconds(2 * kTidyReplyMs);
    std::unique_lock<std::mutex> lock(e.mutex);
    while (!AbortRequested() && Clock::now() < until) {
        const auto it = e.count.find(urlBase);
        const int others = (it == e.count.end() ? 0 : it->second) - (dataEnding ? 1 : 0);
        if (others <= 0) return;
        e.changed.wait_for(lock, std::chrono::milliseconds(kFlagPollMs));
    }
}

// An upload may be begun again: nothing was taken from its source yet, or
// all of it was, and kept.
bool FtpSession::Impl::CanResend() const {
    return !sourceRead || (sourceEnded && resendKept);
}

// Runs `setup` + Drive, again when an attempt failed before `reached()`
// became true (once after a dead connection), and up to kLostDataRetries
// times when the server lost track of a data connection: a PORT or EPRT
// left unanswered once connected (nothing was asked of it but that data
// connection), or an upload left unanswered once sent, sent again whole.
CURLcode FtpSession::Impl::Run(const std::function<void()>& setup,
                               const std::function<bool()>& reached) {
    resendData.clear();
    resendKept = true;
    sourceRead = sourceEnded = false;
    const auto attempt = [&] {
        setup();
        tidyPlanned = !settings.passive && !tidyOff && (source || consumer || listing);
        if (tidyPlanned) curl_easy_setopt(easy, CURLOPT_POSTQUOTE, tidyCommands.get());
        if (source) {
            curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Impl::KeptReadCb);
            curl_easy_setopt(easy, CURLOPT_READDATA, this);
        }
        return Drive();
    };
    CURLcode rc = attempt();
    bool deadRetried = false;
    int lostRetries = 0;
    while (rc != CURLE_OK && easy && CanResend()) {
        if (((portReplyLost && !reached()) || storeReplyLost) && lostRetries < kLostDataRetries) {
            ++lostRetries;
        } else if (Retryable(rc) && !reached() && !deadRetried) {
            deadRetried = true;
        } else {
            break;
        }
        rc = attempt();
    }
    std::string().swap(resendData);
    tidyPlanned = false;
    return rc;
}

}  // namespace kestrel
