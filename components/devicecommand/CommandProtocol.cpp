/*
 * Shared pieces of the command channel. The peer builds a greeting with a fresh nonce and its key
 * parameters. The client parses that greeting, derives the Argon2id key and answers with an HMAC
 * proof over the nonce, which the peer checks in constant time. Hex carries every binary value on
 * the text lines, and LineReader splits the stream into bounded lines.
 */
#include "CommandProtocol.h"

#include <sodium.h>

#include <cerrno>
#include <vector>

namespace kestrel::cmdchannel {

bool CryptoReady() {
    // A function-local static, so sodium_init runs once and every later call reuses its result.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::string ToHex(const unsigned char* data, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        // Lower-case, high nibble first: byte 0xA7 gives "a7".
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

// Strict unsigned decimal: 1 to 9 digits, nothing else.
bool ParseDecimal(const std::string& text, unsigned long long& value) {
    // At most nine digits keep stoull from overflowing or throwing; signs, blanks and empty text
    // are refused, but leading zeros are allowed ("0002" reads as 2).
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoull(text);
    return true;
}

std::vector<std::string> SplitBlanks(const std::string& line) {
    std::vector<std::string> words;
    std::size_t start = 0;
    for (;;) {
        auto pos = line.find(' ', start);
        // Each blank ends a word, so "a  b" gives "a", "", "b", and a trailing blank gives an
        // empty last word.
        words.push_back(line.substr(start, pos - start));
        if (pos == std::string::npos) return words;
        start = pos + 1;
    }
}
}  // namespace

bool FromHex(const std::string& hex, unsigned char* out, std::size_t n) {
    if (hex.size() != n * 2) return false;
    for (std::size_t i = 0; i < n; ++i) {
        int hi = HexValue(hex[2 * i]);
        int lo = HexValue(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        // For "4f", hi is 4 and lo is 15, giving byte 0x4f; a bad digit returns false with the
        // earlier bytes already written.
        out[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return true;
}

SecretKey::~SecretKey() {
    sodium_memzero(m_key.data(), m_key.size());
}

std::string AuthGreeting(const Nonce& nonce, const KeyParams& params) {
    return std::string(kGreeting) + " AUTH " + ToHex(nonce.data(), nonce.size()) + " " +
           ToHex(params.salt.data(), params.salt.size()) + " " + std::to_string(params.opsLimit) +
           " " + std::to_string(params.memLimitKiB);
}

GreetingCheck ParseAuthGreeting(const std::string& line, Nonce& nonce, KeyParams& params) {
    // Split on single blanks, so that any stray blank makes an empty word.
    auto words = SplitBlanks(line);
    if (words.size() != 7 || words[0] + " " + words[1] != kGreeting || words[2] != "AUTH")
        return GreetingCheck::Malformed;
    // Parsed into locals, so the caller's nonce and params change only on Accepted.
    Nonce n{};
    KeyParams p;
    unsigned long long mem = 0;
    if (!FromHex(words[3], n.data(), n.size()) ||
        !FromHex(words[4], p.salt.data(), p.salt.size()) || !ParseDecimal(words[5], p.opsLimit) ||
        !ParseDecimal(words[6], mem))
        return GreetingCheck::Malformed;
    p.memLimitKiB = static_cast<std::size_t>(mem);
    // Passes of 1 give TooWeak whatever the memory; 3 passes with 32768 KiB give Accepted; 65537
    // KiB gives TooCostly.
    switch (p.CheckCost()) {
        case CostCheck::TooWeak:
            return GreetingCheck::TooWeak;
        case CostCheck::TooCostly:
            return GreetingCheck::TooCostly;
        case CostCheck::Accepted:
            break;
    }
    nonce = n;
    params = p;
    return GreetingCheck::Accepted;
}

bool DeriveKey(const std::string& password, const KeyParams& params, SecretKey& key) {
    // These asserts tie the protocol's sizes and floors to libsodium's limits, so a floor below
    // what crypto_pwhash accepts does not compile.
    static_assert(kSaltBytes == crypto_pwhash_SALTBYTES);
    static_assert(kKeyBytes == crypto_auth_hmacsha256_KEYBYTES);
    static_assert(kMinOpsLimit >= crypto_pwhash_OPSLIMIT_MIN);
    static_assert(kMinMemLimitKiB * 1024 >= crypto_pwhash_MEMLIMIT_MIN);
    if (!CryptoReady() || !params.WithinBounds()) return false;
    // The memory limit is passed in bytes, so the default 65536 KiB becomes 67108864; any nonzero
    // result, such as for missing memory, gives false.
    return crypto_pwhash(key.Data(), kKeyBytes, password.data(), password.size(),
                         params.salt.data(), params.opsLimit, params.memLimitKiB * 1024,
                         crypto_pwhash_ALG_ARGON2ID13) == 0;
}

std::string ProofFor(const SecretKey& key, const Nonce& nonce) {
    if (!CryptoReady()) return {};
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256(mac, nonce.data(), nonce.size(), key.Data());
    return ToHex(mac, sizeof mac);
}

bool VerifyProof(const SecretKey& key, const Nonce& nonce, const std::string& proofHex) {
    if (!CryptoReady()) return false;
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    // A proof must be exactly 64 hex digits to reach the check.
    if (!FromHex(proofHex, mac, sizeof mac)) return false;
    return crypto_auth_hmacsha256_verify(mac, nonce.data(), nonce.size(), key.Data()) == 0;
}

bool LineReader::ReadLine(std::string& line, Clock::time_point deadline) {
    // Room for a "\r" before the "\n"; the line itself is checked once it is off.
    if (!net::ReadUntil(m_fd, m_buf, '\n', kMaxLine + 1, line, deadline, m_wakeFd)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line.size() <= kMaxLine;
}

}  // namespace kestrel::cmdchannel
