#pragma once
// One abort flag raised as soon as either of two others is. A session takes
// a single abort flag; an extra connection's login must end both at a
// signal (the process's stop flag) and when the job no longer needs that
// connection (the job's flag). While it lives, a thread waits in poll() on
// both flags' descriptors and on one of its own for its end: no flag is
// read on a timer, unless the system had no descriptor to give.
#include <thread>

#include "core/io/AbortFlag.h"

namespace kestrel::cli {

class EitherFlag {
public:
    // `second` may be null: Get() is then `first` itself and no thread runs.
    EitherFlag(const AbortFlag& first, const AbortFlag* second);
    ~EitherFlag();
    EitherFlag(const EitherFlag&) = delete;
    EitherFlag& operator=(const EitherFlag&) = delete;

    // Raised once `first` or `second` is; valid while this object lives.
    const AbortFlag& Get() const { return m_second ? m_either : m_first; }
    // Whether `first` or `second` reads raised now (Get() may follow a
    // moment later, from the thread).
    bool Raised() const;

private:
    void Run();

    const AbortFlag& m_first;
    const AbortFlag* m_second;
    AbortFlag m_either{false};
    AbortFlag m_end{false};  // raised by the destructor: the thread leaves
    std::thread m_thread;
};

}  // namespace kestrel::cli
