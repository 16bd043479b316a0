#pragma once
// A stop flag that can be waited on. It reads like std::atomic<bool> (load,
// store, assignment), and while it is raised its descriptor is readable, so
// a thread that waits in poll() for a socket also wakes the moment someone
// raises the flag: nobody polls it on a timer.
#include <atomic>
#include <mutex>

#include "core/io/UniqueFd.h"

namespace kestrel {

class AbortFlag {
public:
    explicit AbortFlag(bool raised = false);
    AbortFlag(const AbortFlag&) = delete;
    AbortFlag& operator=(const AbortFlag&) = delete;

    bool load(std::memory_order order = std::memory_order_seq_cst) const {
        return m_raised.load(order);
    }
    // Raising makes WaitFd() readable, lowering drains it.
    void store(bool raised, std::memory_order order = std::memory_order_seq_cst);
    AbortFlag& operator=(bool raised) {
        store(raised);
        return *this;
    }
    operator bool() const { return load(std::memory_order_acquire); }

    // Readable while the flag is raised (an eventfd); -1 only when the
    // system had no descriptor to give, and then waiters fall back to
    // their own bounds.
    int WaitFd() const { return m_fd.Get(); }

private:
    std::atomic<bool> m_raised{false};
    std::mutex m_mutex;  // keeps the descriptor's state in step with the flag
    UniqueFd m_fd;
};

// True when `flag` is given and raised.
inline bool Raised(const AbortFlag* flag) {
    return flag && flag->load(std::memory_order_acquire);
}

}  // namespace kestrel
