#pragma once
// Hands what a fetcher delivers on its own thread to the GUI thread, as long
// as the widgets it is for are there. The owner closes the relay first
// thing when it goes; a delivery after that is dropped, and one under way
// finishes its posting before Close returns.
#include <QMetaObject>
#include <QObject>
#include <memory>
#include <mutex>
#include <utility>

namespace preview {

class DeliveryRelay {
public:
    // Queues `fn` to run on `context`'s thread (dropped if `context` goes
    // before it runs). `context` must live while the relay is open.
    template <class Fn>
    void Post(QObject* context, Fn&& fn) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_open) QMetaObject::invokeMethod(context, std::forward<Fn>(fn), Qt::QueuedConnection);
    }
    void Close() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = false;
    }

private:
    std::mutex m_mutex;
    bool m_open = true;
};

}  // namespace preview
