/*
 * Plays a scripted PJLink projector on loopback. The constructor binds an ephemeral port and
 * starts an accept thread, which starts one Serve thread per connection. Serve greets the client,
 * checks an MD5 digest on the first line when a password is set, and splits input at carriage
 * returns. Each line is logged, then passed through Answer, which picks the value and stores sets,
 * and SendReply, which applies the chosen Flow. One mutex guards the logs, values and thread
 * lists, one condition variable wakes every waiter, and the eventfd wakes threads blocked in poll.
 */
#include "tests/support/PjlinkPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <random>

#include "core/pjlink/Md5.h"

namespace kestrel::test {

namespace {

constexpr const char* kPlainText = "Invalid Command";
// 1 << 20 is 1048576 'x' characters in the huge reply.
constexpr std::size_t kHugeBytes = 1 << 20;

// The generator and lock are shared by all Serve threads. rng() & 15 keeps the low four bits, an
// index from 0 to 15.
std::string RandomHex8() {
    static std::mutex lock;
    static std::mt19937 rng{std::random_device{}()};
    std::lock_guard<std::mutex> hold(lock);
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 8; ++i) s += kHex[rng() & 15];
    return s;
}

}  // namespace

PjlinkPeer::PjlinkPeer(Options options) : m_options(std::move(options)) {
    m_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // On any failure m_port stays 0, so ok() is false and no thread starts; the destructor still
    // closes whichever descriptors opened.
    if (m_listen < 0 || m_stopFd < 0) return;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    // sin_port is left zero, so the kernel picks the port and getsockname reads it back.
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(m_listen, 16) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return;
    m_port = ntohs(sa.sin_port);
    m_acceptThread = std::thread([this] { AcceptLoop(); });
}

PjlinkPeer::~PjlinkPeer() {
    {
        // Setting stop under the mutex keeps a waiter that has just tested its predicate from
        // missing the notify.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_cv.notify_all();
    if (m_stopFd >= 0) {
        std::uint64_t one = 1;
        // The eventfd is never read, so once written it stays readable and wakes every current and
        // later poll.
        [[maybe_unused]] ssize_t n = ::write(m_stopFd, &one, sizeof one);
    }
    // The accept thread is joined first because it is the only writer of m_threads and m_fds.
    if (m_acceptThread.joinable()) m_acceptThread.join();
    for (auto& t : m_threads) t.join();
    // Sockets close only after every thread is joined; Leave merely shuts them down, so no thread
    // touches a closed descriptor.
    for (int fd : m_fds) ::close(fd);
    if (m_listen >= 0) ::close(m_listen);
    if (m_stopFd >= 0) ::close(m_stopFd);
}

std::vector<std::string> PjlinkPeer::Commands() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands;
}

std::vector<std::string> PjlinkPeer::FirstLines() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_firstLines;
}

bool PjlinkPeer::WaitForCommand(const std::string& command, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        // The match is against the whole logged line, such as "%1POWR 1".
        return std::find(m_commands.begin(), m_commands.end(), command) != m_commands.end();
    });
}

bool PjlinkPeer::WaitForConnections(int count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                         [&] { return m_connections.load() >= count; });
}

// Serves as a sleep that stopping cuts short.
bool PjlinkPeer::Stopped(int ms) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_stop.load(); });
}

void PjlinkPeer::AcceptLoop() {
    for (;;) {
        pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        // After EINTR the revents stay zero, so the loop polls again.
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        // Stop is checked before the listening socket, so shutdown wins over a waiting connection.
        if (fds[1].revents || m_stop) return;
        if (!(fds[0].revents & POLLIN)) continue;
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_connections;
        m_fds.push_back(fd);
        // Serve first locks m_mutex, so it starts only after this loop releases it.
        m_threads.emplace_back([this, fd] { Serve(fd); });
        m_cv.notify_all();
    }
}

bool PjlinkPeer::Send(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE; a zero return
        // also counts as failure.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string PjlinkPeer::Answer(const std::string& command, const std::string& parameter) {
    // A command in both sets gets ERR1.
    if (m_options.lacking.count(command)) return "ERR1";
    if (m_options.plainTextErrors.count(command)) return kPlainText;
    const Flow flow = m_options.flow;
    if (flow == Flow::kStandbyOnlyPower) {
        // An empty answer makes Serve send nothing.
        if (command != "POWR") return {};  // silence
        if (parameter == "?") return "0";
    }
    if (flow == Flow::kWarmUp) {
        if (command != "POWR") return "ERR3";
        if (parameter == "?") return "3";
    }
    // The values map is shared by all connections, so the lock is held for every read and write
    // below.
    std::lock_guard<std::mutex> lock(m_mutex);
    auto& values = m_options.values;
    if (parameter == "?") return values.count(command) ? values[command] : "ERR1";
    if (command == "POWR" && (parameter == "0" || parameter == "1")) {
        values["POWR"] = parameter;
        return "OK";
    }
    if (command == "AVMT" && parameter.size() == 2) {
        values["AVMT"] = parameter;
        return "OK";
    }
    if (command == "INPT") {
        // The parameter is matched as a substring of INST, so "31" is accepted for "11 21 31 32".
        if (values["INST"].find(parameter) == std::string::npos) return "ERR2";
        values["INPT"] = parameter;
        return "OK";
    }
    return "ERR2";
}

bool PjlinkPeer::SendReply(int fd, const std::string& command, const std::string& value) {
    const Flow flow = m_options.flow;
    const bool hit = command == m_options.at;
    // The explicit length of 10 is needed because the literal begins with a NUL byte.
    if (flow == Flow::kNoise && !Send(fd, std::string("\x00\xff\x1b[2J\x80%\xfe\x01", 10) + "\r"))
        return false;
    // Plain-text errors go out bare; otherwise POWR with "1" becomes "%1POWR=1", then lineEnd and
    // prompt.
    std::string text = value == kPlainText ? value : "%1" + command + "=" + value;
    if (flow == Flow::kHugeReply && hit) text = "%1" + command + "=" + std::string(kHugeBytes, 'x');
    text += m_options.lineEnd + m_options.prompt;
    if (flow == Flow::kCloseMidReply && hit) {
        // Returning false makes Serve return, and Leave shuts the socket down.
        Send(fd, text.substr(0, text.size() / 2));
        return false;
    }
    if (flow == Flow::kDrip && hit) {
        for (char c : text) {
            // Stopped(1000) paces one byte a second and ends at once on destruction.
            if (!Send(fd, std::string(1, c)) || Stopped(1000)) return false;
        }
        return true;
    }
    return Send(fd, text);
}

void PjlinkPeer::Serve(int fd) {
    // Leave runs on every return once m_serving is counted, so a held-back second connection
    // always learns the first ended.
    struct Leave {
        PjlinkPeer* peer;
        int fd;
        bool serving;
        ~Leave() {
            ::shutdown(fd, SHUT_RDWR);
            if (!serving) return;
            {
                std::lock_guard<std::mutex> lock(peer->m_mutex);
                --peer->m_serving;
            }
            peer->m_cv.notify_all();
        }
    };
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The second connection waits until the first's Leave brings m_serving to 0, then is shut
        // down ungreeted.
        if (m_options.oneConnection && m_serving > 0) {
            // Hung: accepted, never greeted, closed when the first one ends.
            m_cv.wait(lock, [&] { return m_stop || m_serving == 0; });
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
        ++m_serving;
    }
    Leave leave{this, fd, true};
    if (m_options.flow == Flow::kNoGreeting) {
        // Waits a day or until destruction.
        Stopped(24 * 3600 * 1000);
        return;
    }
    const std::string random = RandomHex8();
    const bool auth = !m_options.password.empty();
    if (!Send(fd, auth ? "PJLINK 1 " + random + "\r" : "PJLINK 0\r")) return;
    bool first = true;
    std::string pending;
    for (;;) {
        std::size_t cr;
        while ((cr = pending.find('\r')) != std::string::npos) {
            std::string line = pending.substr(0, cr);
            pending.erase(0, cr + 1);
            if (auth && first) {
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_firstLines.push_back(line);
                }
                // Only the first line carries the 32-character hex MD5 of random plus password;
                // the remainder, e.g. "%1POWR ?", is what gets logged.
                if (line.size() < 32 || line.substr(0, 32) != Md5Hex(random + m_options.password)) {
                    ++m_authFailures;
                    Send(fd, "PJLINK ERRA\r");
                    return;
                }
                line.erase(0, 32);
            }
            first = false;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_commands.push_back(line);
            }
            m_cv.notify_all();
            // Such lines are logged but get no reply.
            if (line.size() < 6 || line[0] != '%') continue;
            // From "%1POWR ?" the command is "POWR" and, from index 7, the parameter is "?".
            const std::string command = line.substr(2, 4);
            if (line[1] != '1') {  // claims a class it does not speak
                // The echo carries no prompt.
                if (!Send(fd, line.substr(0, 6) + "=ERR1" + m_options.lineEnd)) return;
                continue;
            }
            const std::string parameter = line.size() > 7 ? line.substr(7) : std::string();
            const std::string value = Answer(command, parameter);
            if (!value.empty() && !SendReply(fd, command, value)) return;
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (fds[1].revents) return;
        char buf[512];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the client closed the connection.
        if (n <= 0) return;
        // A partial line stays in pending until its carriage return arrives.
        pending.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace kestrel::test
