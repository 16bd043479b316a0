/*
 * Resolves host names within a time limit and under an abort flag. It runs the blocking lookup on
 * a detached thread while the caller waits in poll. The thread and the waiter share a Lookup
 * record through a shared_ptr, guarded by its mutex and signalled by an eventfd; when descriptors
 * are missing, the waiter wakes every 20 ms instead. SplitHostPort separately parses "host:port"
 * text, bracketed IPv6 included.
 */
#include "core/net/HostResolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/io/UniqueFd.h"

namespace kestrel {

namespace {
struct AddrInfoDeleter {
    void operator()(addrinfo* p) const { freeaddrinfo(p); }
};

// How often a waiting lookup looks at an abort flag that has no descriptor.
constexpr int kAbortPollMs = 20;

bool IsNumericAddress(const std::string& host) {
    in6_addr buf{};
    return inet_pton(AF_INET, host.c_str(), &buf) == 1 ||
           inet_pton(AF_INET6, host.c_str(), &buf) == 1;
}

bool IsAllDigits(const std::string& s) {
    // Five digits at most keeps atoi in range; 65536 still passes here and is refused by the range
    // test.
    if (s.empty() || s.size() > 5) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}
}  // namespace

std::vector<std::string> SystemResolve(const std::string& host) {
    std::vector<std::string> v4, v6;
    if (host.empty()) return {};
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* raw = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &raw) != 0 || !raw) return {};
    std::unique_ptr<addrinfo, AddrInfoDeleter> list(raw);
    for (addrinfo* p = list.get(); p; p = p->ai_next) {
        char buf[INET6_ADDRSTRLEN] = {};
        if (p->ai_family == AF_INET) {
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr, buf,
                      sizeof buf);
            v4.emplace_back(buf);
        } else if (p->ai_family == AF_INET6) {
            inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(p->ai_addr)->sin6_addr, buf,
                      sizeof buf);
            v6.emplace_back(buf);
        }
    }
    // IPv4 addresses come first, then IPv6, each in the order getaddrinfo gave them.
    v4.insert(v4.end(), v6.begin(), v6.end());
    return v4;
}

std::vector<std::string> ResolveBounded(const HostResolver& resolver, const std::string& host,
                                        int timeoutMs, const AbortFlag* abort) {
    // A literal address returns at once, before the empty, timeout and abort checks.
    if (IsNumericAddress(host)) return {host};
    if (host.empty() || timeoutMs <= 0 || Raised(abort)) return {};
    // Shared with the lookup thread, which may outlive the wait.
    struct Lookup {
        std::mutex mutex;
        bool finished = false;
        std::vector<std::string> addresses;
        UniqueFd done{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};  // readable once finished
    };
    auto lookup = std::make_shared<Lookup>();
    try {
        // The resolver and host are captured by value, so the thread needs nothing of the caller's
        // once the wait returns.
        std::thread([lookup, resolver, host] {
            std::vector<std::string> out;
            try {
                out = resolver ? resolver(host) : SystemResolve(host);
            } catch (...) {
                out.clear();
            }
            std::lock_guard<std::mutex> lock(lookup->mutex);
            lookup->addresses = std::move(out);
            lookup->finished = true;
            std::uint64_t one = 1;
            // This is written under the lock after finished is set, so a woken waiter always sees
            // the result.
            [[maybe_unused]] ssize_t n = ::write(lookup->done.Get(), &one, sizeof one);
        }).detach();
    } catch (const std::system_error&) {
        // A thread that cannot be started yields no addresses.
        return {};
    }
    // Asleep until the lookup ends, the flag rises or the time is up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const int abortFd = abort ? abort->WaitFd() : -1;
    // Each pass re-checks finished, the deadline and the flag, so the result of poll is not
    // needed; the eventfd is never read and stays readable once written.
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(lookup->mutex);
            // A finished result is checked before the deadline, so it wins even when it arrived
            // late; a raised flag still discards it.
            if (lookup->finished)
                return Raised(abort) ? std::vector<std::string>{} : std::move(lookup->addresses);
        }
        // Rounded up, so 0.3 ms left waits 1 ms instead of giving up with time remaining.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 || Raised(abort)) return {};
        int timeout = static_cast<int>(left);
        // Without descriptors (none to be had), every 20 ms instead.
        if (!lookup->done.Valid() || (abort && abortFd < 0)) {
            timeout = std::min(timeout, kAbortPollMs);
        }
        // poll() passes over a negative descriptor.
        pollfd fds[2] = {{lookup->done.Get(), POLLIN, 0}, {abortFd, POLLIN, 0}};
        ::poll(fds, 2, timeout);
    }
}

HostPort SplitHostPort(const std::string& address) {
    HostPort r;
    std::string rest;
    // "[::1]:21" gives host ::1 and port 21; "[]" and "[::1]x" are refused.
    if (!address.empty() && address[0] == '[') {
        auto close = address.find(']');
        if (close == std::string::npos || close == 1) return r;
        r.host = address.substr(1, close - 1);
        rest = address.substr(close + 1);
        if (!rest.empty() && rest[0] != ':') return r;
    } else {
        auto colon = address.find(':');
        if (colon != std::string::npos && address.find(':', colon + 1) != std::string::npos) {
            // Bare IPv6 address without brackets: no port.
            r.host = address;
            r.valid = true;
            return r;
        }
        r.host = address.substr(0, colon);
        if (colon != std::string::npos) rest = address.substr(colon);
    }
    if (r.host.empty()) return r;
    // Here rest starts with ':'. "host:" leaves no digits and is refused, as ":21" already was for
    // its empty host.
    if (!rest.empty()) {
        std::string digits = rest.substr(1);
        if (!IsAllDigits(digits)) return r;
        int port = std::atoi(digits.c_str());
        if (port < 1 || port > 65535) return r;
        r.port = port;
    }
    r.valid = true;
    return r;
}

}  // namespace kestrel
