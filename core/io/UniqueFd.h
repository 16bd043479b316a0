#pragma once
// Owner of one POSIX file descriptor, and the write loop every writer needs.
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace kestrel {

class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : m_fd(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;

    int Get() const noexcept { return m_fd; }
    bool Valid() const noexcept { return m_fd >= 0; }
    // Gives the descriptor up without closing it.
    int Release() noexcept;
    // Closes the held descriptor (a failed close is not reported) and takes `fd`.
    void Reset(int fd = -1) noexcept;
    // Closes and reports whether the close itself failed (it can, on NFS, and
    // then the data written may be lost); errno tells why. True when nothing
    // was open.
    bool Close() noexcept;

private:
    int m_fd = -1;
};

// Writes all `n` bytes, resuming after signals and short writes. False with
// errno set on the first failing write.
bool WriteAll(int fd, const void* data, std::size_t n);
inline bool WriteAll(int fd, const std::string& data) {
    return WriteAll(fd, data.data(), data.size());
}

// read(2) resumed after signals.
ssize_t ReadSome(int fd, void* buf, std::size_t cap);

}  // namespace kestrel
