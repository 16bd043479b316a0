/*
 * Gives Connection its three steps: a non-blocking TCP connect to one numeric address, the PJLink
 * greeting, then request and reply exchanges. Open must succeed before Exchange is called. Both
 * read through NextLine, which takes whole lines from the splitter m_lines and polls the socket
 * together with the abort flag's descriptor. A password digest made in Open waits in m_digest and
 * is put only in front of the next Exchange.
 */
#include "core/pjlink/PjlinkConnection.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "core/net/SocketIo.h"
#include "core/pjlink/Md5.h"

namespace kestrel::pjlink {

namespace {

int AbortFd(const AbortFlag* abort) {
    // A null flag gives -1, which poll ignores, so the same two-entry poll also serves callers
    // without an abort flag.
    return abort ? abort->WaitFd() : -1;
}

// A non-blocking connect to a numeric address, waited for until `deadline`.
UniqueFd ConnectTo(const std::string& address, int port, Connection::Clock::time_point deadline,
                   const AbortFlag* abort, std::string& why) {
    addrinfo hints{};
    // The numeric-only flags keep getaddrinfo from asking DNS; the caller has already resolved any
    // name.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 ||
        !found) {
        why = "not a numeric address: " + address;
        return {};
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> hold(found, ::freeaddrinfo);
    UniqueFd fd(::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.Valid()) {
        why = std::string("socket: ") + std::strerror(errno);
        return {};
    }
    // A connect that completes at once needs no wait.
    if (::connect(fd.Get(), found->ai_addr, found->ai_addrlen) == 0) return fd;
    if (errno != EINPROGRESS) {
        why = std::string("connect: ") + std::strerror(errno);
        return {};
    }
    pollfd fds[2] = {{fd.Get(), POLLOUT, 0}, {AbortFd(abort), POLLIN, 0}};
    int n;
    do {
        n = ::poll(fds, 2, net::MsLeft(deadline));
    } while (n < 0 && errno == EINTR);
    // The flag is checked before the poll result, so a raised flag reports "cancelled" even when
    // the connect also finished.
    if (Raised(abort)) {
        why = "cancelled";
        return {};
    }
    if (n <= 0) {
        why = "no connection within the connect timeout";
        return {};
    }
    int err = 0;
    socklen_t len = sizeof err;
    // Poll only says the socket became writable. SO_ERROR gives the connect's real outcome, such
    // as a refusal.
    if (::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
        why = std::string("connect: ") + std::strerror(err ? err : errno);
        return {};
    }
    return fd;
}

}  // namespace

Connection::Opened Connection::Open(const std::string& address, int port,
                                    Clock::time_point connectDeadline, const PjlinkOptions& options,
                                    const AbortFlag* abort, std::string& why) {
    m_fd = ConnectTo(address, port, connectDeadline, abort, why);
    // The flag is checked first because ConnectTo also returns an empty descriptor when cancelled.
    if (Raised(abort)) return Opened::kCancelled;
    if (!m_fd.Valid()) return Opened::kNoConnection;
    // One reply timeout covers every line read before the greeting.
    const auto deadline = Clock::now() + std::chrono::milliseconds(options.replyTimeoutMs);
    bool anyLine = false;
    for (;;) {
        std::string line;
        switch (NextLine(line, deadline, abort)) {
            case Wait::kLine:
                break;
            case Wait::kTooLong:
                anyLine = true;
                // An over-long line shows that something is talking, so a later close or timeout
                // reports kNotPjlink, not kNoGreeting.
                continue;
            case Wait::kCancelled:
                why = "cancelled";
                return Opened::kCancelled;
            case Wait::kClosed:
            case Wait::kTimeout:
                why = anyLine ? "no PJLink greeting (not a PJLink projector?)"
                              : "no PJLink greeting within the reply timeout";
                return anyLine ? Opened::kNotPjlink : Opened::kNoGreeting;
        }
        anyLine = true;
        const Greeting g = ParseGreeting(line);
        switch (g.kind) {
            case Greeting::Kind::kNotPjlink:
                // Lines that do not read as a PJLink greeting are skipped for as long as the
                // deadline lasts.
                continue;
            case Greeting::Kind::kOpen:
                return Opened::kOk;
            case Greeting::Kind::kAuthError:
                why = "the projector refused the password";
                return Opened::kAuthRefused;
            case Greeting::Kind::kAuth:
                if (options.password.empty()) {
                    why = "the projector asks for a password";
                    return Opened::kNeedsPassword;
                }
                // With a password, the digest is only stored here. The projector's verdict comes
                // as the reply to the first Exchange, which is why kOk is returned now.
                m_digest = Md5Hex(g.random + options.password);
                return Opened::kOk;
        }
    }
}

Connection::Wait Connection::NextLine(std::string& line, Clock::time_point deadline,
                                      const AbortFlag* abort) {
    for (;;) {
        // Buffered lines are returned before any poll, so several lines from one recv come out one
        // by one without waiting for more data.
        switch (m_lines.Take(line)) {
            case LineSplitter::Next::kLine:
                return Wait::kLine;
            case LineSplitter::Next::kTooLong:
                return Wait::kTooLong;
            case LineSplitter::Next::kNeedMore:
                break;
        }
        if (Raised(abort)) return Wait::kCancelled;
        pollfd fds[2] = {{m_fd.Get(), POLLIN, 0}, {AbortFd(abort), POLLIN, 0}};
        const int n = ::poll(fds, 2, net::MsLeft(deadline));
        if (n < 0 && errno == EINTR) continue;
        // The flag is checked again after the poll, because the poll may have been woken by the
        // flag's descriptor.
        if (Raised(abort)) return Wait::kCancelled;
        if (n == 0) return Wait::kTimeout;
        // A poll error other than EINTR is treated as a closed connection.
        if (n < 0) return Wait::kClosed;
        // Small reads: at most this many lines wait in the splitter at once.
        char chunk[LineSplitter::kMaxLine];
        const ssize_t got = ::recv(m_fd.Get(), chunk, sizeof chunk, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) return Wait::kClosed;
        m_lines.Feed(chunk, static_cast<std::size_t>(got));
    }
}

Connection::Exchanged Connection::Exchange(const std::string& command, const std::string& parameter,
                                           Clock::time_point deadline, const AbortFlag* abort) {
    Exchanged ex;
    // For example "%1POWR ?\r", or the same text after the 32 hex digits of a pending digest.
    std::string text = m_digest + "%1" + command + " " + parameter + "\r";
    // Clearing the digest means only the first command after an authenticated greeting carries it.
    m_digest.clear();
    if (Raised(abort)) {
        ex.outcome = Outcome::kCancelled;
        return ex;
    }
    if (!net::WriteAll(m_fd.Get(), text, deadline)) {
        // WriteAll gives no reason, so the time left decides: a failure before the deadline counts
        // as a close, one at the deadline as a timeout.
        ex.outcome = net::MsLeft(deadline) > 0 ? Outcome::kClosed : Outcome::kTimeout;
        return ex;
    }
    for (;;) {
        std::string line;
        switch (NextLine(line, deadline, abort)) {
            case Wait::kLine:
                ex.reply = ParseReply(line, command);
                // A line that does not answer this command is dropped, and the wait goes on under
                // the same deadline.
                if (ex.reply.kind == ReplyKind::kUnrelated) continue;
                ex.outcome = Outcome::kReply;
                return ex;
            case Wait::kTooLong:
                ex.outcome = Outcome::kTooLong;
                return ex;
            case Wait::kTimeout:
                ex.outcome = Outcome::kTimeout;
                return ex;
            case Wait::kClosed:
                ex.outcome = Outcome::kClosed;
                return ex;
            case Wait::kCancelled:
                ex.outcome = Outcome::kCancelled;
                return ex;
        }
    }
}

}  // namespace kestrel::pjlink
