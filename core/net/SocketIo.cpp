/*
 * Sends and reads lines on a socket descriptor, with each wait limited by one deadline. Every wait
 * is a poll whose timeout MsLeft takes from that deadline, so retries after EINTR or EAGAIN never
 * lengthen the total wait.
 */
#include "core/net/SocketIo.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace kestrel::net {

int MsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The clamp matters because poll waits forever on a negative timeout but returns at once on 0,
    // so a passed deadline ends the caller's loop.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool WriteAll(int fd, const std::string& text, Clock::time_point deadline) {
    std::size_t done = 0;
    while (done < text.size()) {
        pollfd p{fd, POLLOUT, 0};
        int n = ::poll(&p, 1, MsLeft(deadline));
        if (n < 0 && errno == EINTR) continue;
        // Zero ready descriptors means the deadline passed, and any other poll error also ends the
        // write with false.
        if (n <= 0) return false;
        ssize_t put = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (put < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

bool ReadUntil(int fd, std::string& pending, char terminator, std::size_t maxBefore,
               std::string& line, Clock::time_point deadline, int wakeFd) {
    for (;;) {
        auto end = pending.find(terminator);
        if (end != std::string::npos) {
            // The terminator was found but too far in. With maxBefore 4, "abcdef\n" gives end 6
            // and is refused, while "abcd\n" gives end 4 and is accepted.
            if (end > maxBefore) return false;
            line = pending.substr(0, end);
            pending.erase(0, end + 1);
            return true;
        }
        if (pending.size() > maxBefore) return false;
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        int n = ::poll(fds, wakeFd >= 0 ? 2 : 1, MsLeft(deadline));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (wakeFd >= 0 && fds[1].revents) return false;
        char chunk[256];
        ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        // Non-blocking sockets may be woken without data: wait again.
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) return false;
        pending.append(chunk, static_cast<std::size_t>(got));
    }
}

}  // namespace kestrel::net
