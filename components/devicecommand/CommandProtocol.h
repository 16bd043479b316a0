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
inline constexpr std::size_t kMaxLine = 127;

using Nonce = std::array<unsigned char, kNonceBytes>;
using Clock = net::Clock;

// Initialises libsodium once; false when it cannot be used.
bool CryptoReady();

std::string ToHex(const unsigned char* data, std::size_t n);
// Exactly 2*n hex digits into `out`; false otherwise.
bool FromHex(const std::string& hex, unsigned char* out, std::size_t n);

// HMAC-SHA256 over the nonce keyed with SHA-256(password), as 64 hex digits.
std::string ProofFor(const std::string& password, const Nonce& nonce);
// Constant-time check of a proof received as hex.
bool VerifyProof(const std::string& password, const Nonce& nonce, const std::string& proofHex);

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
