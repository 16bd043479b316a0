#include "SocketCtrl.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "CommandProtocol.h"
#include "DottedAddress.h"

using namespace kestrel::cmdchannel;

namespace {

// Non-blocking connect bounded by `timeoutMs` and ended early when `wakeFd`
// becomes readable; the socket stays non-blocking, all later waits go
// through poll.
Socket ConnectTo(const std::array<unsigned char, 4>& ip, int port, int timeoutMs, int wakeFd) {
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s.Valid()) return {};
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    std::memcpy(&sa.sin_addr, ip.data(), 4);
    if (::connect(s.Get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return s;
    if (errno != EINPROGRESS) return {};
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pollfd p[2] = {{s.Get(), POLLOUT, 0}, {wakeFd, POLLIN, 0}};
        int n = ::poll(p, 2, MsLeft(deadline));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || p[1].revents) return {};
        break;
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(s.Get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return {};
    return s;
}

bool StartsWith(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

CSocketCtrl::CSocketCtrl() : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
CSocketCtrl::~CSocketCtrl() = default;

void CSocketCtrl::Cancel() {
    m_bCancelled = true;
    if (m_wake.Valid()) {
        const std::uint64_t one = 1;
        (void)!::write(m_wake.Get(), &one, sizeof one);
    }
}

void CSocketCtrl::SetTimeouts(int connectMs, int replyMs) {
    if (connectMs > 0) m_nConnectTimeoutMs = connectMs;
    if (replyMs > 0) m_nReplyTimeoutMs = replyMs;
}

int CSocketCtrl::ExecCommand(std::uint16_t a, std::uint16_t b, std::uint16_t c, char* reply,
                             int port, const char* address, int auth, const char* password) {
    if (reply) reply[0] = '\0';
    std::array<unsigned char, 4> ip{};
    if (!address || !kestrel::ParseDottedIPv4(address, ip)) return -1;
    if (port < 1 || port > 65535) return -1;
    // Without its wake-up descriptor a call could not be cancelled.
    if (m_bCancelled || !m_wake.Valid()) return -1;

    Socket s = ConnectTo(ip, port, m_nConnectTimeoutMs, m_wake.Get());
    if (!s.Valid()) return -1;
    auto replyWait = std::chrono::milliseconds(m_nReplyTimeoutMs);
    LineReader reader(s.Get(), m_wake.Get());

    std::string greeting;
    if (!reader.ReadLine(greeting, Clock::now() + replyWait)) return -1;
    const auto greeted = Clock::now();
    const std::string authPrefix = std::string(kGreeting) + " AUTH ";
    if (StartsWith(greeting, authPrefix.c_str())) {
        // Without a configured password there is nothing to prove; the
        // command is not sent where it would be refused anyway.
        if (!auth) return -1;
        // A greeting in the old form (no salt) or asking for more than the
        // bounds is refused before any work is done.
        Nonce nonce{};
        KeyParams params;
        if (!ParseAuthGreeting(greeting, nonce, params)) return -1;
        std::string proof;
        {
            // The derivation cannot be interrupted; the bounds keep it short,
            // and a Cancel during it ends the call right after.
            SecretKey key;
            if (!DeriveKey(password ? password : "", params, key)) return -1;
            proof = ProofFor(key, nonce);
        }
        // The derivation and the send together get one reply wait; a proof
        // that is ready only after it is not sent (a send to a writable
        // socket would not notice the deadline).
        if (proof.empty() || m_bCancelled || Clock::now() >= greeted + replyWait) return -1;
        if (!WriteAll(s.Get(), "AUTH " + proof + "\n", greeted + replyWait)) return -1;
        std::string answer;
        if (!reader.ReadLine(answer, Clock::now() + replyWait) || answer != "OK") return -1;
    } else if (greeting != kGreeting) {
        return -1;
    }

    std::string cmd =
        "CMD " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + "\n";
    if (!WriteAll(s.Get(), cmd, Clock::now() + replyWait)) return -1;
    std::string answer;
    if (!reader.ReadLine(answer, Clock::now() + replyWait)) return -1;
    if (reply) {
        std::size_t n = std::min<std::size_t>(answer.size(), 127);
        std::memcpy(reply, answer.data(), n);
        reply[n] = '\0';
    }
    return StartsWith(answer, "ACK ") ? 0 : -1;
}
