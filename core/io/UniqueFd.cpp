/*
 * Holds one descriptor that can be moved but not copied. Release hands it over, Reset and the
 * destructor close it quietly with errno kept, and Close closes it and reports the result.
 * WriteAll and ReadSome retry system calls that a signal interrupted.
 */
#include "core/io/UniqueFd.h"

#include <unistd.h>

#include <cerrno>

namespace kestrel {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
}

int UniqueFd::Release() noexcept {
    int fd = m_fd;
    m_fd = -1;
    return fd;
}

void UniqueFd::Reset(int fd) noexcept {
    // Resetting to the descriptor already held keeps it open instead of closing the one that is
    // then kept.
    if (m_fd >= 0 && m_fd != fd) {
        int saved = errno;  // callers report the errno of what failed before
        ::close(m_fd);
        errno = saved;
    }
    m_fd = fd;
}

bool UniqueFd::Close() noexcept {
    int fd = Release();
    return fd < 0 || ::close(fd) == 0;
}

bool WriteAll(int fd, const void* data, std::size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A zero-byte write makes no progress, so failing with EIO stops an endless loop.
        if (w == 0) {
            errno = EIO;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

ssize_t ReadSome(int fd, void* buf, std::size_t cap) {
    for (;;) {
        ssize_t n = ::read(fd, buf, cap);
        if (n >= 0 || errno != EINTR) return n;
    }
}

}  // namespace kestrel
