// The control connection of one operation: the transcript of commands and
// replies (read from libcurl's debug callback) and the watchdog that holds
// each reply, the idle connection and the whole operation to their bounds.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/ftp/FtpSessionImpl.h"

namespace kestrel {

using namespace ftpimpl;

void FtpSession::Impl::Touch() {
    lastActivity = Clock::now();
    anyActivity = true;
}

void FtpSession::Impl::OnHeaderIn(const char* data, std::size_t size) {
    lineBuffer.append(data, size);
    std::size_t nl;
    while ((nl = lineBuffer.find('\n')) != std::string::npos) {
        std::string line = lineBuffer.substr(0, nl);
        lineBuffer.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        OnReplyLine(line);
    }
}

void FtpSession::Impl::OnReplyLine(const std::string& line) {
    bool coded = line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                 std::isdigit(static_cast<unsigned char>(line[1])) &&
                 std::isdigit(static_cast<unsigned char>(line[2]));
    int code = coded ? std::stoi(line.substr(0, 3)) : 0;
    // Inside a multi-line reply, libcurl takes any "<ddd> " line as its
    // end, even one with another code ("550-refused", "250 fine",
    // "550 refused"): it then reads the real end as the reply to the
    // next command, and every later reply is one behind.
    if (inMultiline && coded && code != building.code && (line.size() == 3 || line[3] == ' ')) {
        outOfStep = true;
    }
    // What is kept of a reply is for people to read: a flood is cut.
    if (building.text.size() < kMaxReplyText) {
        if (!building.text.empty()) building.text += "\n";
        building.text.append(line, 0, std::min(line.size(), kMaxReplyLine));
    }
    if (!inMultiline) {
        building.code = code;
        if (coded && line.size() > 3 && line[3] == '-') {
            inMultiline = true;
            return;
        }
    } else if (!(coded && code == building.code && (line.size() == 3 || line[3] == ' '))) {
        return;
    }
    inMultiline = false;
    awaitingReply = false;
    const bool portReply = portReplyAwaited;
    portReplyAwaited = false;
    replyClock = Clock::now();
    if (code >= 200 && repliesOwed > 0) --repliesOwed;
    // In active mode the server connects after the 150 (or has, for a 125):
    // libcurl 7.88 gives no socket to wait on for that accept either.
    if (code == 227 || code == 229 || (!settings.passive && (code == 150 || code == 125))) {
        dataConnectPending = true;
        dataConnectSliceMs = 1;
    }
    if (storing && (code == 125 || code == 150)) storeAccepted = true;
    if (tidying) {
        FinishDataEnd();
    } else if (transferSent && code >= 200) {
        BeginDataEnd();
    }
    if (portReply && code >= 200 && code < 300) AwaitOthersDataEnd();
    Exchange e;
    e.reply = std::move(building);
    building = Reply{};
    // The reply to the ABOR after a transfer is not the operation's.
    if (!tidying) {
        lastResponse = e.reply.text;
        lastReplyCode = e.reply.code;
    }
    exchanges.push_back(std::move(e));
}

void FtpSession::Impl::OnHeaderOut(const char* data, std::size_t size) {
    std::string cmd(data, size);
    while (!cmd.empty() && (cmd.back() == '\n' || cmd.back() == '\r')) cmd.pop_back();
    if (cmd.compare(0, 5, "PASS ") == 0) cmd = "PASS";  // never kept
    storing = cmd.compare(0, 5, "STOR ") == 0;
    storeSent = storeSent || storing;
    // libcurl listens before it says where.
    portReplyAwaited = cmd.compare(0, 5, "PORT ") == 0 || cmd.compare(0, 5, "EPRT ") == 0;
    portListener = portReplyAwaited ? ListeningSocket() : CURL_SOCKET_BAD;
    connectedBack = false;
    tidying = cmd == "ABOR";
    transferSent = false;
    for (const char* verb : {"STOR ", "RETR ", "LIST", "MLSD", "NLST"}) {
        transferSent = transferSent || cmd.compare(0, std::strlen(verb), verb) == 0;
    }
    if (tidying) tidySentAt = Clock::now();
    Exchange e;
    e.command = std::move(cmd);
    exchanges.push_back(std::move(e));
    awaitingReply = true;
    replyClock = Clock::now();
    ++repliesOwed;
    dataConnectPending = false;  // connected, or given up
}

int FtpSession::Impl::DebugCb(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
    auto* self = static_cast<Impl*>(user);
    switch (type) {
        case CURLINFO_HEADER_IN:
            self->Touch();
            self->OnHeaderIn(data, size);
            break;
        case CURLINFO_HEADER_OUT:
            self->Touch();
            self->OnHeaderOut(data, size);
            break;
        case CURLINFO_DATA_IN:
            // A listing is kept as it arrived: libcurl takes listings to
            // be ASCII text and turns every lone CR in what it hands the
            // write callback into a line end, which would cut a name
            // holding a CR into a name that does not exist.
            if (self->listing) {
                if (self->sink.size() + size > kMaxListingBytes) {
                    self->listingTooBig = true;
                } else {
                    self->sink.append(data, size);
                }
            }
            self->Touch();
            self->awaitingReply = false;
            self->replyClock = self->lastActivity;
            self->dataConnectPending = false;
            break;
        case CURLINFO_DATA_OUT:
            self->Touch();
            self->awaitingReply = false;
            self->replyClock = self->lastActivity;
            self->dataConnectPending = false;
            break;
        default:
            break;
    }
    return 0;
}

// The reply to the first command starting with `prefix` (code 0 if none).
Reply FtpSession::Impl::ReplyTo(const std::string& prefix) const {
    for (std::size_t i = 0; i < exchanges.size(); ++i) {
        if (exchanges[i].command.empty() ||
            exchanges[i].command.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        for (std::size_t j = i + 1; j < exchanges.size(); ++j) {
            if (exchanges[j].command.empty()) return exchanges[j].reply;
        }
        return {};
    }
    return {};
}

// The final (non-1xx) reply to the first command starting with `prefix`
// (code 0 if none came).
Reply FtpSession::Impl::FinalReplyTo(const std::string& prefix) const {
    bool sent = false;
    for (const auto& e : exchanges) {
        if (!sent) {
            sent = !e.command.empty() && e.command.compare(0, prefix.size(), prefix) == 0;
        } else if (!e.command.empty()) {
            return {};
        } else if (e.reply.code >= 200) {
            return e.reply;
        }
    }
    return {};
}

bool FtpSession::Impl::Sent(const std::string& prefix) const {
    for (const auto& e : exchanges) {
        if (!e.command.empty() && e.command.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
}

// The code of this operation's last reply (0 when none was read).
int FtpSession::Impl::TranscriptReplyCode() const {
    for (auto it = exchanges.rbegin(); it != exchanges.rend(); ++it) {
        if (it->command.empty()) return it->reply.code;
    }
    return 0;
}

void FtpSession::Impl::ResetTranscript() {
    exchanges.clear();
    lineBuffer.clear();
    building = Reply{};
    inMultiline = false;
    awaitingReply = false;
    anyActivity = false;
    repliesOwed = 0;
    watchdogFired = false;
    stopped = false;
    aborted = false;
    outOfStep = false;
    dataConnectPending = false;
    portReplyAwaited = false;
    portListener = CURL_SOCKET_BAD;
    connectedBack = false;
    portReplyLost = false;
    uploadEnded = false;
    storeReplyLost = false;
    tidying = false;
    transferSent = false;
    resendOffset = 0;
    bytesMoved = 0;
    dataStarted = false;
    windowBytes = 0;
    lastActivity = driveStart = Clock::now();
    // A new connection's greeting may come once the connect is made.
    replyClock = driveStart + std::chrono::milliseconds(settings.connectTimeoutMs);
}

// The bound of one Drive from now: the operation's own and what is left
// of BoundOperations; 0 for none, -1 when the bound has passed.
int FtpSession::Impl::DriveLimitMs() const {
    int limit = operationLimitMs;
    if (!bounded) return limit;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(boundDeadline - Clock::now()).count();
    if (left <= 0) return -1;
    if (limit <= 0 || left < limit) limit = static_cast<int>(left);
    return limit;
}

int FtpSession::Impl::WatchdogLimitMs() const {
    if (!anyActivity) return settings.connectTimeoutMs + settings.replyTimeoutMs;
    return awaitingReply ? settings.replyTimeoutMs : settings.dataIdleTimeoutMs;
}

// The next moment a bound of the watchdog may be broken: the idle bound,
// the bound on the reply awaited, on the whole operation and the end of
// the rate window.
Clock::time_point FtpSession::Impl::NextDeadline() const {
    using std::chrono::milliseconds;
    Clock::time_point next = lastActivity + milliseconds(WatchdogLimitMs());
    if (awaitingReply || inMultiline) {
        next = std::min(next, replyClock + milliseconds(settings.replyTimeoutMs));
    }
    if (driveLimitMs > 0) next = std::min(next, driveStart + milliseconds(driveLimitMs));
    if (portReplyAwaited && connectedBack) {
        next = std::min(next, connectedBackAt + milliseconds(kPortReplyGraceMs));
    }
    if (uploadEnded && resendKept) {
        next = std::min(next, uploadEndedAt + milliseconds(kStoreReplyGraceMs));
    }
    if (tidying) next = std::min(next, tidySentAt + milliseconds(kTidyReplyMs));
    if (rateFloor && dataStarted && settings.minRateWindowMs > 0 &&
        settings.minRateBytesPerSec > 0) {
        next = std::min(next, windowStart + milliseconds(settings.minRateWindowMs));
    }
    return next;
}

// True when the whole-operation bound or the rate floor is broken.
bool FtpSession::Impl::OperationTooSlow(Clock::time_point now) {
    using std::chrono::milliseconds;
    if (driveLimitMs > 0 && now - driveStart > milliseconds(driveLimitMs)) return true;
    const int window = settings.minRateWindowMs;
    if (!rateFloor || !dataStarted || window <= 0 || settings.minRateBytesPerSec <= 0) {
        return false;
    }
    if (now - windowStart < milliseconds(window)) return false;
    const std::uint64_t floor =
        static_cast<std::uint64_t>(settings.minRateBytesPerSec) * window / 1000;
    if (bytesMoved - windowBytes < floor) return true;
    windowStart = now;
    windowBytes = bytesMoved;
    return false;
}

// The idle bounds restart on every line or byte; a server that trickles
// (a multi-line reply that never ends, one line a second) is caught by
// the bound on the whole reply, the whole operation or the rate floor.
// libcurl's own reply bound is in whole seconds and is not relied on.
bool FtpSession::Impl::WatchdogExpired(Clock::time_point now) {
    using std::chrono::milliseconds;
    if (now - lastActivity > milliseconds(WatchdogLimitMs())) return true;
    if ((awaitingReply || inMultiline) &&
        now - replyClock > milliseconds(settings.replyTimeoutMs)) {
        return true;
    }
    return OperationTooSlow(now);
}

// libcurl waits for the reply that ends a transfer in a blocking loop of
// its own (up to its whole-second reply bound), calling this about once
// a second while the server is silent: the abort flag and the watchdog
// are heard there too, if less promptly than in Drive.
int FtpSession::Impl::ProgressCb(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* self = static_cast<Impl*>(user);
    if (self->AbortRequested()) {
        self->aborted = true;
        return 1;
    }
    if (self->WatchdogExpired(Clock::now())) {
        self->watchdogFired = true;
        return 1;
    }
    if (self->StoreReplyLost(Clock::now())) {
        self->storeReplyLost = true;
        return 1;
    }
    if (self->TidyOverdue(Clock::now())) return 1;
    return 0;
}

// The socket libcurl listens on for an active data connection.
curl_socket_t FtpSession::Impl::ListeningSocket() {
    std::lock_guard<std::mutex> lock(socketsMutex);
    for (curl_socket_t s : sockets) {
        int listening = 0;
        socklen_t len = sizeof listening;
        if (getsockopt(s, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && listening) {
            return s;
        }
    }
    return CURL_SOCKET_BAD;
}

// True when the server connected to the data port kPortReplyGraceMs ago
// and has not answered the PORT or EPRT since. A server that connects
// before it answers (pyftpdlib) answers the moment it sees its connection
// made; pyftpdlib 1.5.7 may stop watching that connection when another
// session's data connection ends (it unregisters a descriptor number it
// no longer owns), and then never answers at all.
bool FtpSession::Impl::PortReplyLost(Clock::time_point now) {
    if (!portReplyAwaited || portListener == CURL_SOCKET_BAD) return false;
    if (!connectedBack) {
        pollfd p{portListener, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return false;
        connectedBack = true;
        connectedBackAt = now;
    }
    return now - connectedBackAt >= std::chrono::milliseconds(kPortReplyGraceMs);
}

// True when a whole upload, kept for sending again, went out
// kStoreReplyGraceMs ago and its final reply has not come. pyftpdlib 1.5.7
// may stop watching a data connection under way (as above): it then
// never reads the data, and never answers.
bool FtpSession::Impl::StoreReplyLost(Clock::time_point now) const {
    return uploadEnded && resendKept && repliesOwed > 0 &&
           now - uploadEndedAt >= std::chrono::milliseconds(kStoreReplyGraceMs);
}

bool FtpSession::Impl::TidyOverdue(Clock::time_point now) const {
    return tidying && awaitingReply && now - tidySentAt >= std::chrono::milliseconds(kTidyReplyMs);
}

bool FtpSession::Impl::AbortRequested() const {
    return abortFlag && abortFlag->load(std::memory_order_acquire);
}

}  // namespace kestrel
