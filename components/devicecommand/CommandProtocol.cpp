#include "CommandProtocol.h"

#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace kestrel::cmdchannel {

bool CryptoReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::string ToHex(const unsigned char* data, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        s.push_back(digits[data[i] >> 4]);
        s.push_back(digits[data[i] & 0x0f]);
    }
    return s;
}

namespace {
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

using Key = std::array<unsigned char, crypto_auth_hmacsha256_KEYBYTES>;

Key KeyFor(const std::string& password) {
    static_assert(crypto_hash_sha256_BYTES == crypto_auth_hmacsha256_KEYBYTES);
    Key key{};
    crypto_hash_sha256(key.data(), reinterpret_cast<const unsigned char*>(password.data()),
                       password.size());
    return key;
}
}  // namespace

bool FromHex(const std::string& hex, unsigned char* out, std::size_t n) {
    if (hex.size() != n * 2) return false;
    for (std::size_t i = 0; i < n; ++i) {
        int hi = HexValue(hex[2 * i]);
        int lo = HexValue(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return true;
}

std::string ProofFor(const std::string& password, const Nonce& nonce) {
    if (!CryptoReady()) return {};
    Key key = KeyFor(password);
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256(mac, nonce.data(), nonce.size(), key.data());
    sodium_memzero(key.data(), key.size());
    return ToHex(mac, sizeof mac);
}

bool VerifyProof(const std::string& password, const Nonce& nonce, const std::string& proofHex) {
    if (!CryptoReady()) return false;
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    if (!FromHex(proofHex, mac, sizeof mac)) return false;
    Key key = KeyFor(password);
    bool ok = crypto_auth_hmacsha256_verify(mac, nonce.data(), nonce.size(), key.data()) == 0;
    sodium_memzero(key.data(), key.size());
    return ok;
}

Socket::~Socket() {
    if (m_fd >= 0) ::close(m_fd);
}

Socket& Socket::operator=(Socket&& o) noexcept {
    if (this != &o) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = o.release();
    }
    return *this;
}

int MsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool LineReader::ReadLine(std::string& line, Clock::time_point deadline) {
    for (;;) {
        auto nl = m_buf.find('\n');
        if (nl != std::string::npos) {
            if (nl > kMaxLine + 1) return false;
            line = m_buf.substr(0, nl);
            m_buf.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line.size() <= kMaxLine;
        }
        if (m_buf.size() > kMaxLine + 1) return false;
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        int n = ::poll(fds, m_wakeFd >= 0 ? 2 : 1, MsLeft(deadline));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (m_wakeFd >= 0 && fds[1].revents) return false;
        char chunk[256];
        ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        m_buf.append(chunk, static_cast<std::size_t>(got));
    }
}

bool WriteAll(int fd, const std::string& text, Clock::time_point deadline) {
    std::size_t done = 0;
    while (done < text.size()) {
        pollfd p{fd, POLLOUT, 0};
        int n = ::poll(&p, 1, MsLeft(deadline));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        ssize_t put = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (put < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace kestrel::cmdchannel
