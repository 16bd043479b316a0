#include "cli/EitherFlag.h"

#include <poll.h>

namespace kestrel::cli {

namespace {

// How often the flags are read where one of them has no descriptor.
constexpr int kBlindPollMs = 20;

}  // namespace

EitherFlag::EitherFlag(const AbortFlag& first, const AbortFlag* second)
    : m_first(first), m_second(second) {
    if (m_second) m_thread = std::thread([this] { Run(); });
}

EitherFlag::~EitherFlag() {
    m_end.store(true);
    if (m_thread.joinable()) m_thread.join();
}

bool EitherFlag::Raised() const {
    return kestrel::Raised(&m_first) || kestrel::Raised(m_second);
}

void EitherFlag::Run() {
    for (;;) {
        if (Raised()) {
            m_either.store(true);
            return;
        }
        if (m_end.load(std::memory_order_acquire)) return;
        // A raised flag's descriptor stays readable: poll() returns at once
        // for one raised since the look above.
        pollfd fds[3] = {{m_first.WaitFd(), POLLIN, 0},
                         {m_second->WaitFd(), POLLIN, 0},
                         {m_end.WaitFd(), POLLIN, 0}};
        const bool blind = fds[0].fd < 0 || fds[1].fd < 0 || fds[2].fd < 0;
        ::poll(fds, 3, blind ? kBlindPollMs : -1);
    }
}

}  // namespace kestrel::cli
