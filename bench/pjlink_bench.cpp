// Status of a room full of projectors: 256 PJLink peers on 127.0.0.1, each
// answering its greeting and every query after a few milliseconds, asked by
// 64 threads at once through QueryStatus (as a status export or the window
// would). Then the same with 32 of the 256 not answering at all (their
// connect never completes): the whole should cost about one connect timeout,
// not 32 of them in a row. Also the peak resident memory this adds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <deque>
#include <map>
#include <set>
#include <thread>

#include "bench/BenchUtil.h"
#include "core/pjlink/PjlinkClient.h"

using namespace kestrel;
using namespace kestrel::pjlink;
using Clock = std::chrono::steady_clock;

namespace {

// 256 peers over 64 asking threads make four waves, which is what main multiplies the lone query's
// time by.
constexpr int kPeers = 256;
constexpr int kAtOnce = 64;
// Matches the i % 8 == 0 pick in main: 256 / 8 = 32 silent peers.
constexpr int kSilent = 32;
constexpr int kDelayMs = 3;
// Passed to QueryStatus through PjlinkOptions; the mixed run's target is twice this, 2 s.
constexpr int kConnectTimeoutMs = 1000;

// Reply text keyed by the four-letter command; a command not listed here is answered ERR1.
const std::map<std::string, std::string> kValues = {
    {"POWR", "1"},      {"INPT", "31"},   {"AVMT", "30"},      {"ERST", "000000"},
    {"LAMP", "1234 1"}, {"NAME", "Room"}, {"INF1", "Lumen"},   {"INF2", "LX-100"},
    {"INFO", "Serial"}, {"CLSS", "1"},    {"INST", "11 21 31"}};

// Binds loopback with port 0, so the kernel picks a free port; getsockname after bind reads it
// back into `port`. Any failure ends the process, since a bench without its peers has nothing to
// measure.
int Listener(int backlog, int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        std::perror("listener");
        std::exit(1);
    }
    port = ntohs(sa.sin_port);
    return fd;
}

// Loopback PJLink peers served by one epoll thread; every greeting and reply
// goes out kDelayMs after its cause. Silent peers are listeners whose accept
// queue is kept full, so that a connect to them never completes.
class PeerFarm {
public:
    // The wake pipe is watched first, so the destructor can always stop Loop. Answering listeners
    // are put in m_listeners and watched; silent ones are neither, so they are never accepted. The
    // thread starts last, once every descriptor is registered.
    PeerFarm(int answering, int silent) : m_epoll(::epoll_create1(EPOLL_CLOEXEC)) {
        ::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK);
        Watch(m_wake[0]);
        for (int i = 0; i < answering; ++i) {
            int port = 0;
            const int fd = Listener(64, port);
            m_listeners.insert(fd);
            m_ports.push_back(port);
            Watch(fd);
        }
        for (int i = 0; i < silent; ++i) {
            int port = 0;
            // Kept in m_held rather than m_listeners, so it is only closed by the destructor,
            // never accepted.
            m_held.push_back(Listener(0, port));
            m_silentPorts.push_back(port);
            // Fill the accept queue (backlog 0 still takes one, and a few
            // more sit half-open): later SYNs are dropped.
            for (int k = 0; k < 3; ++k) {
                const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
                sockaddr_in sa{};
                sa.sin_family = AF_INET;
                sa.sin_port = htons(static_cast<std::uint16_t>(port));
                sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                ::connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
                // These three clients stay open until the destructor, keeping the queue full for
                // the whole run.
                m_held.push_back(c);
            }
        }
        m_thread = std::thread([this] { Loop(); });
    }
    // The pipe write makes Loop return; the join comes before any close, so the loop thread never
    // touches a closed descriptor.
    ~PeerFarm() {
        [[maybe_unused]] ssize_t n = ::write(m_wake[1], "x", 1);
        m_thread.join();
        for (auto& [fd, conn] : m_conns) ::close(fd);
        for (int fd : m_listeners) ::close(fd);
        for (int fd : m_held) ::close(fd);
        ::close(m_wake[0]);
        ::close(m_wake[1]);
        ::close(m_epoll);
    }
    const std::vector<int>& Ports() const { return m_ports; }
    const std::vector<int>& SilentPorts() const { return m_silentPorts; }

private:
    // `in` holds bytes up to the next CR; `out` holds replies in order with the time each is due.
    struct Conn {
        std::string in;
        std::deque<std::pair<Clock::time_point, std::string>> out;
    };
    void Watch(int fd) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev);
    }
    void Close(int fd) {
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
        ::close(fd);
        m_conns.erase(fd);
    }
    // Each entry is due kDelayMs after now, and now only grows, so `out` stays sorted by due time
    // and Loop need only look at its front.
    void Later(Conn& c, std::string text) {
        c.out.emplace_back(Clock::now() + std::chrono::milliseconds(kDelayMs), std::move(text));
    }
    // m_conns[fd] creates the entry if absent. A recv of 0 or an error closes the connection and
    // drops its queued replies.
    void Read(int fd) {
        Conn& c = m_conns[fd];
        char buf[512];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return Close(fd);
        c.in.append(buf, static_cast<std::size_t>(n));
        for (std::size_t cr; (cr = c.in.find('\r')) != std::string::npos;) {
            const std::string line = c.in.substr(0, cr);
            c.in.erase(0, cr + 1);
            // Characters 2 to 5 are the command: "%1POWR ?" gives POWR and the reply "%1POWR=1\r".
            // A line shorter than 6 gives an empty command, answered ERR1.
            const std::string cmd = line.size() >= 6 ? line.substr(2, 4) : "";
            auto it = kValues.find(cmd);
            Later(c, "%1" + cmd + "=" + (it == kValues.end() ? "ERR1" : it->second) + "\r");
        }
    }
    // One loop serves every connection without blocking on any peer.
    void Loop() {
        epoll_event events[64];
        for (;;) {
            int timeout = -1;
            const auto now = Clock::now();
            for (auto& [fd, c] : m_conns) {
                if (c.out.empty()) continue;
                const auto ms =
                    std::chrono::duration_cast<std::chrono::milliseconds>(c.out.front().first - now)
                        .count() +
                    1;
                // The wait is the earliest due reply, rounded up: due in 2.4 ms gives 2 + 1 = 3,
                // so the wake never comes early. With nothing queued it stays -1 and waits for an
                // event.
                timeout = timeout < 0 ? static_cast<int>(std::max<long>(0, ms))
                                      : std::min(timeout, static_cast<int>(std::max<long>(0, ms)));
            }
            const int n = ::epoll_wait(m_epoll, events, 64, timeout);
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                // The wake pipe ends the loop at once; replies still queued are not sent.
                if (fd == m_wake[0]) return;
                if (m_listeners.count(fd)) {
                    const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                    if (c < 0) continue;
                    Watch(c);
                    // The greeting is due kDelayMs after the accept, as every reply is.
                    Later(m_conns[c], "PJLINK 0\r");
                } else {
                    Read(fd);
                }
            }
            // Read after the wait, so replies that fell due during it go out now.
            const auto later = Clock::now();
            for (auto& [fd, c] : m_conns) {
                while (!c.out.empty() && c.out.front().first <= later) {
                    ::send(fd, c.out.front().second.data(), c.out.front().second.size(),
                           MSG_NOSIGNAL);
                    c.out.pop_front();
                }
            }
        }
    }

    int m_epoll;
    int m_wake[2] = {-1, -1};
    std::set<int> m_listeners;
    std::vector<int> m_held, m_ports, m_silentPorts;
    std::map<int, Conn> m_conns;
    std::thread m_thread;
};

struct Run {
    double seconds = 0;
    int complete = 0;     // reachable, every field answered
    int unreachable = 0;  // no connection within the timeout
};

// Every thread draws indices from one atomic counter, so each port is asked exactly once. Each
// writes only its own slot of `got`, and all are joined before `got` is read.
Run Ask(const std::vector<int>& ports, const std::string& stateFolder) {
    PjlinkOptions o;
    o.connectTimeoutMs = kConnectTimeoutMs;
    o.replyTimeoutMs = 1000;
    o.stateFolder = stateFolder;
    std::vector<ProjectorStatus> got(ports.size());
    std::atomic<std::size_t> next{0};
    const double t0 = bench::Now();
    std::vector<std::thread> askers;
    for (int i = 0; i < kAtOnce; ++i) {
        askers.emplace_back([&] {
            // next++ yields the old value; a thread stops at the first index past the end.
            for (std::size_t k; (k = next++) < ports.size();)
                got[k] = QueryStatus({"127.0.0.1:" + std::to_string(ports[k])}, o, nullptr);
        });
    }
    for (auto& t : askers) t.join();
    Run r;
    r.seconds = bench::Now() - t0;
    for (const ProjectorStatus& s : got) {
        bool all = s.reachable;
        // A peer counts as complete only when it is reachable and every field is kAnswered.
        for (FieldState f : s.fields) all = all && f == FieldState::kAnswered;
        r.complete += all;
        r.unreachable += !s.reachable;
    }
    return r;
}

}  // namespace

int main() {
    // Each run gets its own state subfolder, so no run sees state another left.
    test::TempDir state;
    // Baseline for the peak taken at the end; VmHWM minus this is what the runs added.
    const long rssBefore = bench::StatusKb("VmRSS");
    bool ok = true;

    // One projector alone: what a round costs with these delays.
    double alone = 0;
    {
        // This farm is destroyed before the full one is built, so its thread and sockets do not
        // overlap the measured runs.
        PeerFarm farm(1, 0);
        alone = Ask(farm.Ports(), (state.path() / "alone").string()).seconds;
    }
    // With a lone query of 0.05 s: 0.05 × ceil(256 / 64) = 0.2 s ideal, and the target is 0.4 s.
    const double ideal = alone * std::ceil(double(kPeers) / kAtOnce);

    PeerFarm all(kPeers, 0);
    const Run full = Ask(all.Ports(), (state.path() / "all").string());
    std::printf(
        "%d peers answering after %d ms, %d at once: %.3f s (one alone %.3f s; "
        "%d waves of it %.3f s, ratio %.2f, target <= 2.0); %d/%d complete\n",
        kPeers, kDelayMs, kAtOnce, full.seconds, alone, kPeers / kAtOnce, ideal,
        full.seconds / ideal, full.complete, kPeers);
    ok = ok && full.complete == kPeers && full.seconds <= 2.0 * ideal;

    // Every eighth peer silent.
    PeerFarm mixed(kPeers - kSilent, kSilent);
    std::vector<int> ports;
    // Silent at 0, 8, ..., 248: 32 picks that use SilentPorts exactly once, and 224 that use Ports
    // exactly once.
    for (int i = 0, a = 0, s = 0; i < kPeers; ++i)
        ports.push_back(i % 8 == 0 ? mixed.SilentPorts()[s++] : mixed.Ports()[a++]);
    const Run part = Ask(ports, (state.path() / "mixed").string());
    // The silent peers sit spread across the 64 threads, so their timeouts overlap rather than add
    // up, hence the 2 s target.
    const double timeout = kConnectTimeoutMs / 1000.0;
    std::printf(
        "%d peers, %d never answering: %.3f s = %.2f x the connect timeout (%.1f s; "
        "target <= 2.0); %d complete, %d unreachable\n",
        kPeers, kSilent, part.seconds, part.seconds / timeout, timeout, part.complete,
        part.unreachable);
    ok = ok && part.complete == kPeers - kSilent && part.unreachable == kSilent &&
         part.seconds <= 2.0 * timeout;

    const long added = bench::StatusKb("VmHWM") - rssBefore;
    std::printf("peak resident memory added: %.1f MiB (target < 32 MiB)\n", added / 1024.0);
    // Both figures are in kB, so 32 × 1024 is 32 MiB.
    ok = ok && added < 32 * 1024;
    std::printf("%s\n", ok ? "pjlink_bench: all targets met" : "pjlink_bench: TARGET MISSED");
    return ok ? 0 : 1;
}
