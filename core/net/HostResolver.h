#pragma once
// Name resolution that callers and tests can replace. The program uses the
// system resolver; tests pass their own so that no test ever asks DNS.
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "core/io/AbortFlag.h"

namespace kestrel {

// Numeric addresses of `host` ("127.0.0.1", "::1"), first preferred; empty
// when the name does not resolve. A numeric `host` comes back unchanged.
using HostResolver = std::function<std::vector<std::string>(const std::string& host)>;

// getaddrinfo (thread-safe), IPv4 first.
std::vector<std::string> SystemResolve(const std::string& host);

// `resolver` (SystemResolve when empty) on a thread of its own, waited for at
// most `timeoutMs`, and ended the moment `abort` (may be null) is raised
// (the wait sleeps on the lookup's end and the flag's descriptor): a lookup
// that hangs (a dead DNS server) cannot hold the caller. Empty when the name does not resolve, the
// resolver throws, the wait ends first, or `abort` was already true (then nothing is looked up). A
// numeric `host` comes back at once, on the caller's thread, whatever the
// flag. The lookup thread is detached and owns what it writes, so one that
// finishes after the caller gave up harms nothing; a resolver must therefore
// not refer to anything that may be gone by then. Safe to call from any
// thread.
std::vector<std::string> ResolveBounded(const HostResolver& resolver, const std::string& host,
                                        int timeoutMs, const AbortFlag* abort);

// A registered address is "host", "host:port", "[v6]" or "[v6]:port".
struct HostPort {
    std::string host;  // without brackets
    int port = 0;      // 0 when the address carries none
    bool valid = false;
};
HostPort SplitHostPort(const std::string& address);

}  // namespace kestrel
