#pragma once
// Name resolution that callers and tests can replace. The program uses the
// system resolver; tests pass their own so that no test ever asks DNS.
#include <functional>
#include <string>
#include <vector>

namespace kestrel {

// Numeric addresses of `host` ("127.0.0.1", "::1"), first preferred; empty
// when the name does not resolve. A numeric `host` comes back unchanged.
using HostResolver = std::function<std::vector<std::string>(const std::string& host)>;

// getaddrinfo (thread-safe), IPv4 first.
std::vector<std::string> SystemResolve(const std::string& host);

// A registered address is "host", "host:port", "[v6]" or "[v6]:port".
struct HostPort {
    std::string host;  // without brackets
    int port = 0;      // 0 when the address carries none
    bool valid = false;
};
HostPort SplitHostPort(const std::string& address);

}  // namespace kestrel
