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
    m_lastFailure = Exchange(a, b, c, reply, port, address, auth, password);
    return m_lastFailure == Failure::None ? 0 : -1;
}

CSocketCtrl::Failure CSocketCtrl::Prove(int fd, LineReader& reader, const std::string& greeting,
                                        const std::string& password, Clock::time_point deadline) {
    // A greeting in the old form (no salt), asking for more than the ceiling
    // or for less than the floor is refused before any work is done and
    // before anything is sent.
    Nonce nonce{};
    KeyParams params;
    switch (ParseAuthGreeting(greeting, nonce, params)) {
        case GreetingCheck::Accepted:
            break;
        case GreetingCheck::TooWeak:
            return Failure::WeakProofAsked;
        case GreetingCheck::Malformed:
        case GreetingCheck::TooCostly:
            return Failure::Failed;
    }
    std::string proof;
    {
        // The derivation cannot be interrupted; the bounds keep it short,
        // and a Cancel during it ends the call right after.
        SecretKey key;
        if (!DeriveKey(password, params, key)) return Failure::Failed;
        proof = ProofFor(key, nonce);
    }
    // The derivation and the send together get one reply wait from the
    // greeting on; a proof that is ready only after it is not sent (a send
    // to a writable socket would not notice the deadline).
    if (proof.empty() || m_bCancelled || Clock::now() >= deadline) return Failure::Failed;
    if (!WriteAll(fd, "AUTH " + proof + "\n", deadline)) return Failure::Failed;
    std::string answer;
    const auto replyWait = std::chrono::milliseconds(m_nReplyTimeoutMs);
    if (!reader.ReadLine(answer, Clock::now() + replyWait) || answer != "OK")
        return Failure::Failed;
    return Failure::None;
}

CSocketCtrl::Failure CSocketCtrl::Exchange(std::uint16_t a, std::uint16_t b, std::uint16_t c,
                                           char* reply, int port, const char* address, int auth,
                                           const char* password) {
    std::array<unsigned char, 4> ip{};
    if (!address || !kestrel::ParseDottedIPv4(address, ip)) return Failure::Failed;
    if (port < 1 || port > 65535) return Failure::Failed;
    // Without its wake-up descriptor a call could not be cancelled.
    if (m_bCancelled || !m_wake.Valid()) return Failure::Failed;

    Socket s = ConnectTo(ip, port, m_nConnectTimeoutMs, m_wake.Get());
    if (!s.Valid()) return Failure::Failed;
    auto replyWait = std::chrono::milliseconds(m_nReplyTimeoutMs);
    LineReader reader(s.Get(), m_wake.Get());

    std::string greeting;
    if (!reader.ReadLine(greeting, Clock::now() + replyWait)) return Failure::Failed;
    const auto greeted = Clock::now();
    const std::string authPrefix = std::string(kGreeting) + " AUTH ";
    if (StartsWith(greeting, authPrefix.c_str())) {
        // Without a configured password there is nothing to prove; the
        // command is not sent where it would be refused anyway.
        if (!auth) return Failure::Failed;
        Failure proved =
            Prove(s.Get(), reader, greeting, password ? password : "", greeted + replyWait);
        if (proved != Failure::None) return proved;
    } else if (greeting != kGreeting) {
        return Failure::Failed;
    }

    std::string cmd =
        "CMD " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + "\n";
    if (!WriteAll(s.Get(), cmd, Clock::now() + replyWait)) return Failure::Failed;
    std::string answer;
    if (!reader.ReadLine(answer, Clock::now() + replyWait)) return Failure::Failed;
    if (reply) {
        std::size_t n = std::min<std::size_t>(answer.size(), 127);
        std::memcpy(reply, answer.data(), n);
        reply[n] = '\0';
    }
    return StartsWith(answer, "ACK ") ? Failure::None : Failure::Failed;
}
