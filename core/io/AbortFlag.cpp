/*
 * Keeps an eventfd counter in step with the flag, so the descriptor is readable while the flag is
 * raised.
 */
#include "core/io/AbortFlag.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace kestrel {

AbortFlag::AbortFlag(bool raised) : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (raised) store(true);
}

void AbortFlag::store(bool raised, std::memory_order order) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool was = m_raised.exchange(raised, order);
    // Only a real change touches the counter, so it holds 0 or 1 and one read drains it.
    if (was == raised || !m_fd.Valid()) return;
    std::uint64_t value = 1;
    if (raised) {
        [[maybe_unused]] ssize_t n = ::write(m_fd.Get(), &value, sizeof value);
    } else {
        [[maybe_unused]] ssize_t n = ::read(m_fd.Get(), &value, sizeof value);
    }
}

}  // namespace kestrel
