#include "CommandProtocol.h"

#include <sodium.h>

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

bool LineReader::ReadLine(std::string& line, Clock::time_point deadline) {
    // Room for a "\r" before the "\n"; the line itself is checked once it is off.
    if (!net::ReadUntil(m_fd, m_buf, '\n', kMaxLine + 1, line, deadline, m_wakeFd)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line.size() <= kMaxLine;
}

}  // namespace kestrel::cmdchannel
