#pragma once
// A transfer job run on a thread of its own, its questions answered on the
// test's thread by a function, every file event kept.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/transfer/TransferState.h"

namespace kestrel::test {

using Answerer = std::function<int(const TransferState::Request&)>;

inline int AlwaysCopy(const TransferState::Request&) {
    return ANS_COPY;
}

// Runs a worker on its own thread and answers its questions on this one;
// keeps every file event. `during` runs on this thread while the worker
// works (to press Cancel); the whole run is bounded.
struct JobRun {
    std::vector<TransferState::Request> asked;
    std::vector<FileEvent> events;
    bool finished = false;
    std::chrono::milliseconds took{0};

    void Go(TransferState& state, const std::function<void()>& worker, const Answerer& answer,
            const std::function<bool(TransferState&)>& during = {}) {
        std::mutex m;
        std::condition_variable cv;
        bool poked = false;
        state.SetNotify([&] {
            {
                std::lock_guard<std::mutex> l(m);
                poked = true;
            }
            cv.notify_one();
        });
        std::mutex em;
        state.SetFileObserver([&](const FileEvent& e) {
            std::lock_guard<std::mutex> l(em);
            events.push_back(e);
        });
        const auto start = std::chrono::steady_clock::now();
        std::thread t(worker);
        const auto deadline = start + std::chrono::seconds(60);
        bool duringDone = !during;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::unique_lock<std::mutex> l(m);
                cv.wait_for(l, std::chrono::milliseconds(duringDone ? 1000 : 2),
                            [&] { return poked; });
                poked = false;
            }
            if (!duringDone) duringDone = during(state);
            TransferState::Request r;
            if (state.Pending(r)) {
                asked.push_back(r);
                state.Answer(answer(r));
            }
            if (state.Finished()) {
                finished = true;
                break;
            }
        }
        if (!finished) state.Stop();  // never leaves the worker behind
        t.join();
        took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        state.SetNotify({});
        state.SetFileObserver({});
    }

    std::size_t Count(FileResult result) const {
        return static_cast<std::size_t>(
            std::count_if(events.begin(), events.end(),
                          [result](const FileEvent& e) { return e.result == result; }));
    }
};

}  // namespace kestrel::test
