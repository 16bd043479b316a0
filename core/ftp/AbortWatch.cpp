/*
 * Runs one background thread that lets a raised abort flag trigger the callback while an operation
 * is under way. The thread polls its own eventfd and the flag's descriptor. Begin and End change
 * the watched flag under the mutex, then write the eventfd so the thread rereads that state. The
 * destructor sets the quit flag, wakes the thread and joins it.
 */
#include "core/ftp/AbortWatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace kestrel {

AbortWatch::AbortWatch(std::function<void()> onRaised)
    : m_onRaised(std::move(onRaised)), m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

AbortWatch::~AbortWatch() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    Wake();
    if (m_thread.joinable()) m_thread.join();
}

void AbortWatch::Begin(const AbortFlag* flag) {
    if (!flag) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_flag = flag;
        m_fired = false;
    }
    // The thread starts on the first Begin with a flag; later Begins reuse it.
    if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
    Wake();
}

void AbortWatch::End() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_flag) return;
        m_flag = nullptr;
    }
    Wake();
}

void AbortWatch::Wake() {
    std::uint64_t one = 1;
    // If the eventfd could not be made, this write fails; Run then falls back to polling every
    // kFlagPollMs.
    [[maybe_unused]] ssize_t n = ::write(m_wake.Get(), &one, sizeof one);
}

void AbortWatch::Run() {
    for (;;) {
        int flagFd = -1;
        bool watching = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_quit) return;
            watching = m_flag && !m_fired;
            if (watching) flagFd = m_flag->WaitFd();
        }
        pollfd fds[2] = {{m_wake.Get(), POLLIN, 0}, {flagFd, POLLIN, 0}};
        // Without descriptors (none to be had), every kFlagPollMs instead.
        const int timeout = !m_wake.Valid() || (watching && flagFd < 0) ? kFlagPollMs : -1;
        ::poll(fds, watching && flagFd >= 0 ? 2 : 1, timeout);
        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            // Draining the counter lets the next poll() block again.
            [[maybe_unused]] ssize_t n = ::read(m_wake.Get(), &count, sizeof count);
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        // Checked again under the lock because End may have cleared the flag during the wait;
        // m_fired limits the callback to once per Begin.
        if (m_flag && !m_fired && m_flag->load(std::memory_order_acquire)) {
            m_onRaised();
            m_fired = true;
        }
    }
}

}  // namespace kestrel
