#pragma once
// A TCP relay on loopback that makes a control connection behave as one over
// a real network: every byte is passed on `delayMs` after it arrived, in each
// direction, so a command and its reply cost 2 x delayMs more than on
// loopback. No queueing discipline of the host is touched, nothing is
// rewritten: the server's passive answers (PASV gives the server's own
// address, EPSV only a port that the client pairs with the address it
// connected to) and the client's EPRT/PORT lead the data connections
// straight to the other side, past the relay, as for a projector on a LAN
// whose data moves at full speed while each exchange waits for the round
// trip.
//
//     DelayRelay relay("127.0.0.1", server.port(), 5);   // 10 ms round trip
//     ... connect to 127.0.0.1:relay.port() ...
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrel::bench {

class DelayRelay {
public:
    DelayRelay(const std::string& host, int port, int delayMs)
        : m_host(host), m_port(port), m_delay(std::chrono::milliseconds(delayMs)) {
        m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(m_listen, 128) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        m_ownPort = ntohs(a.sin_port);
        m_accept = std::thread([this] { AcceptLoop(); });
    }
    ~DelayRelay() {
        m_stop = true;
        const std::uint64_t one = 1;
        (void)!::write(m_wake, &one, sizeof one);
        if (m_accept.joinable()) m_accept.join();
        std::lock_guard<std::mutex> lock(m_mutex);
        for (std::thread& t : m_pairs)
            if (t.joinable()) t.join();
        if (m_listen >= 0) ::close(m_listen);
        if (m_wake >= 0) ::close(m_wake);
    }
    DelayRelay(const DelayRelay&) = delete;
    DelayRelay& operator=(const DelayRelay&) = delete;

    bool ok() const { return m_ownPort > 0; }
    int port() const { return m_ownPort; }
    std::string address() const { return "127.0.0.1:" + std::to_string(m_ownPort); }

private:
    using Clock = std::chrono::steady_clock;
    struct Chunk {
        Clock::time_point due;
        std::string bytes;
    };
    // One direction: bytes read from `from`, written to `to` when due.
    struct Lane {
        int from, to;
        std::deque<Chunk> queue;
        bool eof = false;  // `from` ended: `to` is shut for writing once the queue is empty
        bool shut = false;
    };

    void AcceptLoop() {
        while (!m_stop) {
            pollfd p[2] = {{m_listen, POLLIN, 0}, {m_wake, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) continue;
            if (p[1].revents) return;
            const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            const int server = Connect();
            if (server < 0) {
                ::close(client);
                continue;
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            m_pairs.emplace_back([this, client, server] { Pump(client, server); });
        }
    }

    int Connect() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(m_port));
        ::inet_pton(AF_INET, m_host.c_str(), &a.sin_addr);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            if (fd >= 0) ::close(fd);
            return -1;
        }
        return fd;
    }

    // Both directions of one connection until both have ended.
    void Pump(int client, int server) {
        for (int fd : {client, server}) {
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        }
        Lane lanes[2] = {{client, server, {}, false, false}, {server, client, {}, false, false}};
        char buf[65536];
        while (!m_stop && !(lanes[0].shut && lanes[1].shut)) {
            // Sleep until a chunk is due, a side has bytes, or the relay ends.
            int timeout = -1;
            const Clock::time_point now = Clock::now();
            for (const Lane& l : lanes) {
                if (l.queue.empty()) continue;
                const auto wait =
                    std::chrono::duration_cast<std::chrono::milliseconds>(l.queue.front().due - now)
                        .count() +
                    1;
                const int ms = wait < 0 ? 0 : static_cast<int>(wait);
                timeout = timeout < 0 ? ms : std::min(timeout, ms);
            }
            pollfd p[3] = {{lanes[0].eof ? -1 : client, POLLIN, 0},
                           {lanes[1].eof ? -1 : server, POLLIN, 0},
                           {m_wake, POLLIN, 0}};
            if (::poll(p, 3, timeout) < 0) continue;
            if (p[2].revents) break;
            for (int i = 0; i < 2; ++i) {
                Lane& l = lanes[i];
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = ::read(l.from, buf, sizeof buf);
                if (n > 0)
                    l.queue.push_back({Clock::now() + m_delay, std::string(buf, n)});
                else
                    l.eof = true;
            }
            // What is due goes on, in order; a side that ended is shut after
            // its last bytes.
            for (Lane& l : lanes) {
                while (!l.queue.empty() && l.queue.front().due <= Clock::now()) {
                    const std::string& b = l.queue.front().bytes;
                    std::size_t done = 0;
                    while (done < b.size()) {
                        const ssize_t w = ::write(l.to, b.data() + done, b.size() - done);
                        if (w <= 0) break;
                        done += static_cast<std::size_t>(w);
                    }
                    l.queue.pop_front();
                }
                if (l.eof && l.queue.empty() && !l.shut) {
                    ::shutdown(l.to, SHUT_WR);
                    l.shut = true;
                }
            }
        }
        ::close(client);
        ::close(server);
    }

    std::string m_host;
    int m_port;
    std::chrono::milliseconds m_delay;
    int m_listen = -1, m_wake = -1, m_ownPort = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_accept;
    std::mutex m_mutex;
    std::vector<std::thread> m_pairs;
};

}  // namespace kestrel::bench
