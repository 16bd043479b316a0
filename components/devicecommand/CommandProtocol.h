#pragma once
// Pieces of the command channel shared by the client (CSocketCtrl) and the
// projector-side peer (CommandPeer). See SocketCtrl.h for the protocol.
#include <array>
#include <chrono>
#include <cstdint>
#include <string>

namespace kestrel::cmdchannel {

inline constexpr const char* kGreeting = "KESTREL-CMD 1";
inline constexpr std::size_t kNonceBytes = 32;
inline constexpr std::size_t kMaxLine = 127;

using Nonce = std::array<unsigned char, kNonceBytes>;
using Clock = std::chrono::steady_clock;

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
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : m_fd(fd) {}
    ~Socket();
    Socket(Socket&& o) noexcept : m_fd(o.release()) {}
    Socket& operator=(Socket&& o) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release() {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd = -1;
};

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

// Writes all of `text` before `deadline`; never raises SIGPIPE.
bool WriteAll(int fd, const std::string& text, Clock::time_point deadline);

// Milliseconds left until `deadline`, at least 0.
int MsLeft(Clock::time_point deadline);

}  // namespace kestrel::cmdchannel
