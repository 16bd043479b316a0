#include "core/net/HostResolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdlib>
#include <memory>

namespace kestrel {

namespace {
struct AddrInfoDeleter {
    void operator()(addrinfo* p) const { freeaddrinfo(p); }
};

bool IsAllDigits(const std::string& s) {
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
    v4.insert(v4.end(), v6.begin(), v6.end());
    return v4;
}

HostPort SplitHostPort(const std::string& address) {
    HostPort r;
    std::string rest;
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
