#pragma once
// The watcher that lets an abort flag end whatever an FTP session waits in.
// libcurl waits for the reply that ends a transfer in a blocking loop of its
// own, which hears nothing of the flag: while an operation runs with a flag,
// a thread waits in poll() on the flag's descriptor (readable while it is
// raised) and on a wake-up descriptor of its own (Begin, End, quit), and once
// the flag rises calls `onRaised` (which shuts the session's sockets down).
// One thread per session, started with the first operation that has a flag,
// asleep in between.
#include <functional>
#include <mutex>
#include <thread>

#include "core/io/AbortFlag.h"
#include "core/io/UniqueFd.h"

namespace kestrel {

// How often a flag is read where there is no descriptor to wait on (the
// system had none to give).
inline constexpr int kFlagPollMs = 20;

class AbortWatch {
public:
    explicit AbortWatch(std::function<void()> onRaised);
    ~AbortWatch();
    AbortWatch(const AbortWatch&) = delete;
    AbortWatch& operator=(const AbortWatch&) = delete;

    // Watches `flag` (nothing when null) until End; `onRaised` is called at
    // most once per Begin, on the watcher's thread.
    void Begin(const AbortFlag* flag);
    // After End, the flag is no longer read: it may go.
    void End();

private:
    void Wake();
    void Run();

    std::function<void()> m_onRaised;
    UniqueFd m_wake;
    std::mutex m_mutex;
    const AbortFlag* m_flag = nullptr;  // while an operation runs
    bool m_fired = false;
    bool m_quit = false;
    std::thread m_thread;
};

}  // namespace kestrel
