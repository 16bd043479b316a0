#pragma once
// Pieces of the command channel shared by the client (CSocketCtrl) and the
// projector-side peer (CommandPeer). See SocketCtrl.h for the protocol.
#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "core/net/SocketIo.h"

namespace kestrel::cmdchannel {

inline constexpr const char* kGreeting = "KESTREL-CMD 1";
inline constexpr std::size_t kNonceBytes = 32;
inline constexpr std::size_t kSaltBytes = 16;  // crypto_pwhash_SALTBYTES
inline constexpr std::size_t kKeyBytes = 32;   // an HMAC-SHA256 key
inline constexpr std::size_t kMaxLine = 127;

// The cost of the key derivation is the projector's to choose, but the
// client pays it before it knows whether the projector is genuine, and the
// proof it sends lets whoever receives it test guesses at the password for
// one derivation each. The ceiling keeps one exchange at about half a second
// of one core and 64 MiB, well inside the reply timeout, whatever a hostile
// greeting asks for. The floor keeps every guess at least half as dear as at
// the default cost: two passes (fewer weaken Argon2's defence against
// trading memory for time) over at least 32 MiB. A projector asking for less
// gets no proof at all.
inline constexpr unsigned long long kDefaultOpsLimit = 2;  // libsodium's "interactive" cost
inline constexpr std::size_t kDefaultMemLimitKiB = 64 * 1024;
inline constexpr unsigned long long kMinOpsLimit = 2;
inline constexpr unsigned long long kMaxOpsLimit = 4;
inline constexpr std::size_t kMinMemLimitKiB = 32 * 1024;
inline constexpr std::size_t kMaxMemLimitKiB = 64 * 1024;

using Nonce = std::array<unsigned char, kNonceBytes>;
using Salt = std::array<unsigned char, kSaltBytes>;
using Clock = net::Clock;

// How a cost compares with the bounds above.
enum class CostCheck { Accepted, TooWeak, TooCostly };

// What the projector's greeting says about its key: Argon2id over the
// password with this salt and cost.
struct KeyParams {
    Salt salt{};
    unsigned long long opsLimit = kDefaultOpsLimit;
    std::size_t memLimitKiB = kDefaultMemLimitKiB;
    // Below the floor in either passes or memory is weak, whatever the other.
    CostCheck CheckCost() const {
        if (opsLimit < kMinOpsLimit || memLimitKiB < kMinMemLimitKiB) return CostCheck::TooWeak;
        if (opsLimit > kMaxOpsLimit || memLimitKiB > kMaxMemLimitKiB) return CostCheck::TooCostly;
        return CostCheck::Accepted;
    }
    bool WithinBounds() const { return CheckCost() == CostCheck::Accepted; }
};

// The HMAC key derived from a password; wiped when it goes.
class SecretKey {
public:
    SecretKey() = default;
    ~SecretKey();
    SecretKey(const SecretKey&) = delete;
    SecretKey& operator=(const SecretKey&) = delete;
    unsigned char* Data() { return m_key.data(); }
    const unsigned char* Data() const { return m_key.data(); }

private:
    std::array<unsigned char, kKeyBytes> m_key{};
};

// Initialises libsodium once; false when it cannot be used.
bool CryptoReady();

std::string ToHex(const unsigned char* data, std::size_t n);
// Exactly 2*n hex digits into `out`; false otherwise.
bool FromHex(const std::string& hex, unsigned char* out, std::size_t n);

// "KESTREL-CMD 1 AUTH <nonce> <salt> <opslimit> <memlimit in KiB>".
std::string AuthGreeting(const Nonce& nonce, const KeyParams& params);
// Reads an authentication greeting. `nonce` and `params` are set only when
// it is accepted.
enum class GreetingCheck {
    Accepted,
    Malformed,  // not exactly that form
    TooWeak,    // a cost below the floor
    TooCostly,  // a cost above the ceiling
};
GreetingCheck ParseAuthGreeting(const std::string& line, Nonce& nonce, KeyParams& params);

// Argon2id (crypto_pwhash) of the password. False when the cost is outside
// the bounds or the memory is not there. Takes as long as the cost says.
bool DeriveKey(const std::string& password, const KeyParams& params, SecretKey& key);

// HMAC-SHA256 over the nonce with the derived key, as 64 hex digits.
std::string ProofFor(const SecretKey& key, const Nonce& nonce);
// Constant-time check of a proof received as hex.
bool VerifyProof(const SecretKey& key, const Nonce& nonce, const std::string& proofHex);

// Owns one socket descriptor.
using Socket = kestrel::UniqueFd;

// Reads "\n"-terminated lines of at most kMaxLine bytes with a deadline.
// `wakeFd` (optional) ends a wait early when it becomes readable.
class LineReader {
public:
    explicit LineReader(int fd, int wakeFd = -1) : m_fd(fd), m_wakeFd(wakeFd) {}
    // The line without its "\r\n"; false on timeout, close, error, wake-up or
    // a line that is too long.
    bool ReadLine(std::string& line, Clock::time_point deadline);

private:
    int m_fd;
    int m_wakeFd;
    std::string m_buf;
};

using net::MsLeft;
using net::WriteAll;

}  // namespace kestrel::cmdchannel
