#include "PjlinkResponder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrel::pjlink {

namespace {

bool IsLoopback(const in_addr& a) {
    return (ntohl(a.s_addr) >> 24) == 127;
}

bool Bind(int fd, const std::string& address, int port, std::string* error) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1 || !IsLoopback(sa.sin_addr)) {
        if (error) *error = "not a loopback address: " + address;
        return false;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        if (error)
            *error = "bind " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

int BoundPort(int fd) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    return ntohs(sa.sin_port);
}

}  // namespace

PjlinkResponder::PjlinkResponder(Options options) : m_options(std::move(options)) {}

PjlinkResponder::~PjlinkResponder() {
    Stop();
}

bool PjlinkResponder::Start(std::string* error) {
    m_udp = Fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    m_tcp = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!m_udp.Valid() || !m_tcp.Valid()) {
        if (error) *error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    int one = 1;
    ::setsockopt(m_tcp.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (!Bind(m_udp.Get(), m_options.bindAddress, m_options.udpPort, error) ||
        !Bind(m_tcp.Get(), m_options.bindAddress, m_options.tcpPort, error))
        return false;
    if (::listen(m_tcp.Get(), 16) != 0) {
        if (error) *error = std::string("listen: ") + std::strerror(errno);
        return false;
    }
    m_udpPort = BoundPort(m_udp.Get());
    m_tcpPort = BoundPort(m_tcp.Get());
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        if (error) *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    m_wakeRead = Fd(pipeFds[0]);
    m_wakeWrite = Fd(pipeFds[1]);
    m_thread = std::thread([this] { Serve(); });
    return true;
}

void PjlinkResponder::Stop() {
    // Not started, or already stopped: there is nothing to wake or join, so calling it again from
    // the destructor does nothing.
    if (!m_thread.joinable()) return;
    // One byte leaves the pipe readable for good, because Serve never reads it. A write
    // interrupted by a signal is retried.
    char byte = 1;
    while (::write(m_wakeWrite.Get(), &byte, 1) < 0 && errno == EINTR) {
    }
    m_thread.join();
}

void PjlinkResponder::Serve() {
    for (;;) {
        pollfd fds[3] = {
            {m_wakeRead.Get(), POLLIN, 0}, {m_udp.Get(), POLLIN, 0}, {m_tcp.Get(), POLLIN, 0}};
        int n = ::poll(fds, 3, -1);
        if (n < 0 && errno == EINTR) continue;
        // Readiness on the pipe ends the loop even when the sockets still have work pending.
        if (n < 0 || fds[0].revents) return;
        if (fds[1].revents & POLLIN) {
            char buf[512];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t got = ::recvfrom(m_udp.Get(), buf, sizeof buf, 0,
                                     reinterpret_cast<sockaddr*>(&from), &len);
            // Only a datagram equal to the whole search line, "\r" included, counts. "%2SRCH"
            // without "\r", or with bytes after it, is ignored.
            if (got > 0 && std::string(buf, static_cast<std::size_t>(got)) == kSearch) {
                ++m_searches;
                AnswerSearch(&from, len);
            }
        }
        if (fds[2].revents & POLLIN) {
            // Nonblocking, so that WriteAll and ReadCrLine wait in poll up to their deadline
            // instead of blocking the serving thread.
            int fd = ::accept4(m_tcp.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) AnswerNameQuery(fd);
        }
    }
}

void PjlinkResponder::AnswerSearch(const void* fromRaw, unsigned fromLen) {
    sockaddr_in to{};
    // Copying at most sizeof to bytes keeps a longer source address from overflowing the struct;
    // the family and loopback check then use the copy.
    std::memcpy(&to, fromRaw, std::min<std::size_t>(sizeof to, fromLen));
    // Answers go back to loopback senders only.
    if (to.sin_family != AF_INET || !IsLoopback(to.sin_addr)) return;
    if (m_options.replyToPort > 0)
        to.sin_port = htons(static_cast<std::uint16_t>(m_options.replyToPort));
    const std::string answer = std::string(kAckPrefix) + m_options.mac + "\r";
    ::sendto(m_udp.Get(), answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&to),
             sizeof to);
    for (const std::string& source : m_options.extraSources) {
        Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        // A fresh socket bound to each extra address with port 0 makes the answer come from that
        // address, so the searcher lists it as a projector of its own. A non-loopback entry fails
        // Bind and is skipped.
        if (!s.Valid() || !Bind(s.Get(), source, 0, nullptr)) continue;
        ::sendto(s.Get(), answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof to);
    }
}

void PjlinkResponder::AnswerNameQuery(int rawFd) {
    Fd client(rawFd);
    ++m_nameQueries;
    auto deadline = Clock::now() + std::chrono::seconds(3);
    // Password mode never grants access: after its greeting it answers any one line with ERRA, and
    // a silent client simply runs into the deadline.
    if (m_options.mode == Mode::Password) {
        WriteAll(client.Get(), "PJLINK 1 498e4a67\r", deadline);
        std::string pending, line;
        // Whatever comes is not the digest this projector wants.
        if (ReadCrLine(client.Get(), pending, line, deadline, m_wakeRead.Get()))
            WriteAll(client.Get(), "PJLINK ERRA\r", deadline);
        return;
    }
    if (!WriteAll(client.Get(), "PJLINK 0\r", deadline)) return;
    std::string pending, line;
    if (!ReadCrLine(client.Get(), pending, line, deadline, m_wakeRead.Get())) return;
    // Only the exact query is answered. Any other line gets its first six bytes back with "=ERR1":
    // "%1POWR ?" gives "%1POWR=ERR1\r".
    if (line != "%1NAME ?") {
        WriteAll(client.Get(), line.substr(0, 6) + "=ERR1\r", deadline);
        return;
    }
    // Unnamed mode answers "%1NAME=" with nothing after it.
    std::string name = m_options.mode == Mode::Named ? m_options.name : std::string();
    WriteAll(client.Get(), "%1NAME=" + name + "\r", deadline);
}

}  // namespace kestrel::pjlink
