#pragma once
// Socket plumbing shared by the discovery search and the loopback responder.
// PJLink lines end with a single "\r".
#include <chrono>
#include <string>

namespace kestrel::pjlink {

using Clock = std::chrono::steady_clock;

// PJLink's longest line is 136 bytes including the terminator.
inline constexpr std::size_t kMaxLine = 136;
inline constexpr const char* kSearch = "%2SRCH\r";
inline constexpr const char* kAckPrefix = "%2ACKN=";

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd();
    Fd(Fd&& o) noexcept : m_fd(o.release()) {}
    Fd& operator=(Fd&& o) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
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

int MsLeft(Clock::time_point deadline);

// One "\r"-terminated line (without it) of at most kMaxLine bytes; false on
// timeout, close, error, an over-long line, or when `wakeFd` (if >= 0)
// becomes readable. `pending` keeps bytes read past the line.
bool ReadCrLine(int fd, std::string& pending, std::string& line, Clock::time_point deadline,
                int wakeFd);

// All of `text` before `deadline`; never raises SIGPIPE.
bool WriteAll(int fd, const std::string& text, Clock::time_point deadline);

}  // namespace kestrel::pjlink
