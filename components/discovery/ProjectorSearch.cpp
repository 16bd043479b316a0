/*
 * Finds PJLink Class 2 projectors and packs them into fixed buffers. Run sends one search datagram
 * from a broadcast-capable UDP socket, can also listen on a fixed port, and collects
 * acknowledgements until the wait ends, the cap is reached or Cancel fires. It keeps one entry per
 * sender address. Then it asks each found projector for its name over TCP, with up to 16 threads
 * taking indices from a shared counter. Cancel writes to an eventfd that nothing reads, so every
 * later poll on it sees it readable, and both the running Run and any later one end early.
 */
#include "ProjectorSearch.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

namespace kestrel::pjlink {

namespace {

// For example, 40 silent projectors with a 2 s name timeout take about 3 rounds (6 s) instead of
// 80 s.
constexpr int kNameQueriesAtOnce = 16;

bool IsWoken(int fd) {
    pollfd p{fd, POLLIN, 0};
    // A zero timeout only peeks; the eventfd is not read, so it stays set.
    return ::poll(&p, 1, 0) > 0;
}

Fd UdpSocket() {
    return Fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
}

std::string Errno(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Cuts `s` to at most `max` bytes without splitting a UTF-8 sequence.
std::string CutUtf8(std::string s, std::size_t max) {
    if (s.size() <= max) return s;
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    s.resize(end);
    return s;
}

}  // namespace

bool ParseAcknowledge(const std::string& datagram, std::string& mac) {
    const std::size_t prefix = std::strlen(kAckPrefix);
    // A datagram shorter than the prefix simply fails to match, so a truncated acknowledgement is
    // rejected.
    if (datagram.compare(0, prefix, kAckPrefix) != 0) return false;
    std::string text = datagram.substr(prefix);
    auto cr = text.find('\r');
    if (cr != std::string::npos) text.resize(cr);
    mac.clear();
    for (char c : text) {
        // Keeps only printable, non-space ASCII, at most kExtraBytes-1 characters so that
        // FillPjtBuffers can add its NUL. An acknowledgement that leaves nothing still counts,
        // with an empty MAC.
        if (c > 0x20 && c < 0x7f && mac.size() < kExtraBytes - 1) mac.push_back(c);
    }
    return true;
}

std::string NameFromReply(const std::string& line) {
    static const std::string prefix = "%1NAME=";
    if (line.compare(0, prefix.size(), prefix) != 0) return {};
    std::string name = line.substr(prefix.size());
    // PJLink error answers are not names; such a projector is listed unnamed.
    if (name == "ERR1" || name == "ERR2" || name == "ERR3" || name == "ERR4") return {};
    name.erase(
        std::remove_if(name.begin(), name.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }),
        name.end());
    return CutUtf8(name, kNameBytes);
}

std::string QueryName(const std::array<unsigned char, 4>& address, int port, int timeoutMs,
                      int wakeFd) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s.Valid()) return {};
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    std::memcpy(&sa.sin_addr, address.data(), 4);
    if (::connect(s.Get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        // EINPROGRESS is the normal start of a nonblocking connect; poll waits for it to finish,
        // and SO_ERROR gives the result.
        if (errno != EINPROGRESS) return {};
        pollfd fds[2] = {{s.Get(), POLLOUT, 0}, {wakeFd, POLLIN, 0}};
        int n;
        do {
            // Without a wake fd only the socket is polled. The connect, the greeting and the reply
            // all share one deadline, so one projector costs at most timeoutMs.
            n = ::poll(fds, wakeFd >= 0 ? 2 : 1, MsLeft(deadline));
        } while (n < 0 && errno == EINTR);
        if (n <= 0 || (wakeFd >= 0 && fds[1].revents)) return {};
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(s.Get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return {};
    }
    std::string pending, line;
    // "PJLINK 1 <random>" asks for a password: such a projector stays
    // unnamed, as does anything that is not a PJLink greeting.
    if (!ReadCrLine(s.Get(), pending, line, deadline, wakeFd) || line != "PJLINK 0") return {};
    if (!WriteAll(s.Get(), "%1NAME ?\r", deadline)) return {};
    if (!ReadCrLine(s.Get(), pending, line, deadline, wakeFd)) return {};
    return NameFromReply(line);
}

int FillPjtBuffers(const std::vector<FoundProjector>& found, unsigned char* addresses, char* names,
                   char* extra) {
    // A null buffer is skipped, so a caller can ask for only some of the fields.
    const std::size_t n = std::min(found.size(), kMaxProjectors);
    for (std::size_t i = 0; i < n; ++i) {
        const FoundProjector& p = found[i];
        if (addresses) std::memcpy(addresses + 4 * i, p.address.data(), 4);
        if (names) {
            // Entries are kNameBytes+1 wide. Zeroing the whole entry first leaves the name
            // NUL-terminated and the rest of the entry blank.
            char* entry = names + (kNameBytes + 1) * i;
            std::memset(entry, 0, kNameBytes + 1);
            std::string name = CutUtf8(p.name, kNameBytes);
            std::memcpy(entry, name.data(), name.size());
        }
        if (extra) {
            char* entry = extra + kExtraBytes * i;
            std::memset(entry, 0, kExtraBytes);
            std::memcpy(entry, p.mac.data(), std::min(p.mac.size(), kExtraBytes - 1));
        }
    }
    return static_cast<int>(n);
}

Fd OpenSearchSocket() {
    Fd s = UdpSocket();
    // Whether an address is a subnet's broadcast address (192.168.1.255) is
    // known only to the routing table, and without SO_BROADCAST the kernel
    // refuses such a send with EACCES; for a single host the flag is harmless.
    int one = 1;
    if (s.Valid() && ::setsockopt(s.Get(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0)
        return Fd();
    return s;
}

// If the eventfd fails to open, every Run fails with the eventfd error.
ProjectorSearch::ProjectorSearch() : m_cancel(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
ProjectorSearch::~ProjectorSearch() = default;

void ProjectorSearch::Cancel() {
    std::uint64_t one = 1;
    while (::write(m_cancel.Get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

std::vector<FoundProjector> ProjectorSearch::Run(const SearchOptions& options, std::string* error) {
    auto fail = [&](std::string text) {
        if (error) *error = std::move(text);
        return std::vector<FoundProjector>{};
    };
    if (!m_cancel.Valid()) return fail(Errno("eventfd"));
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<std::uint16_t>(options.searchPort));
    // A host name fails here; only dotted IPv4 is accepted.
    if (inet_pton(AF_INET, options.searchAddress.c_str(), &target.sin_addr) != 1)
        return fail("not an IPv4 search address: " + options.searchAddress);
    if (options.searchPort < 1 || options.searchPort > 65535)
        return fail("search port out of range");

    Fd sender = OpenSearchSocket();
    if (!sender.Valid()) return fail(Errno("search socket"));
    // Class 2 projectors answer to the sender's port or to port 4352; the
    // second socket is a help, not a need (another program may hold it).
    Fd listener;
    if (options.listenPort > 0) {
        listener = UdpSocket();
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(static_cast<std::uint16_t>(options.listenPort));
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        // If the bind fails (the port is taken), the listener is dropped; answers sent to the
        // sender's port still arrive.
        if (::bind(listener.Get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0)
            listener = Fd();
    }
    if (::sendto(sender.Get(), kSearch, std::strlen(kSearch), 0,
                 reinterpret_cast<sockaddr*>(&target), sizeof target) < 0)
        return fail(Errno("sending the search"));

    std::vector<FoundProjector> found;
    auto deadline = Clock::now() + std::chrono::milliseconds(std::max(0, options.waitMs));
    while (found.size() < kMaxProjectors) {
        pollfd fds[3] = {{m_cancel.Get(), POLLIN, 0},
                         {sender.Get(), POLLIN, 0},
                         {listener.Valid() ? listener.Get() : -1, POLLIN, 0}};
        int n = ::poll(fds, 3, MsLeft(deadline));
        if (n < 0 && errno == EINTR) continue;
        // n == 0 is the end of the wait; an EINTR restarts poll with whatever time is left.
        if (n <= 0 || fds[0].revents) break;
        for (int i = 1; i < 3; ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            char buf[512];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t got =
                ::recvfrom(fds[i].fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (got <= 0 || from.sin_family != AF_INET) continue;
            std::string mac;
            if (!ParseAcknowledge(std::string(buf, static_cast<std::size_t>(got)), mac)) continue;
            FoundProjector p;
            std::memcpy(p.address.data(), &from.sin_addr, 4);
            p.mac = mac;
            bool known = std::any_of(found.begin(), found.end(), [&](const FoundProjector& f) {
                return f.address == p.address;
            });
            // The first answer from an address wins, and repeats from the same projector are
            // dropped. The size check also keeps the second socket from going past the cap within
            // one round.
            if (!known && found.size() < kMaxProjectors) found.push_back(std::move(p));
        }
    }
    // The sockets are closed before the name phase, so late answers are no longer received.
    sender = Fd();
    listener = Fd();

    // Names are asked a few projectors at a time so that silent ones cost
    // one name timeout per batch, not each.
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        // Each worker takes the next index atomically, so every projector is queried once and each
        // thread writes only its own elements of found.
        for (std::size_t i; (i = next++) < found.size();) {
            if (IsWoken(m_cancel.Get())) return;
            found[i].name = QueryName(found[i].address, options.namePort, options.nameTimeoutMs,
                                      m_cancel.Get());
        }
    };
    std::vector<std::thread> workers;
    // No projectors means no threads are started.
    int count = std::min<int>(kNameQueriesAtOnce, static_cast<int>(found.size()));
    for (int i = 0; i < count; ++i) workers.emplace_back(work);
    for (auto& t : workers) t.join();
    // A search cancelled during the name phase still returns what it found; the names are missing
    // for projectors not queried by then.
    if (error) error->clear();
    return found;
}

}  // namespace kestrel::pjlink
