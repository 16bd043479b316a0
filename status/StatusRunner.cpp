#include "status/StatusRunner.h"

#include <QMetaObject>
#include <QPointer>
#include <utility>

namespace status {

using namespace kestrel::pjlink;

StatusRunner::StatusRunner(QObject* parent)
    : QObject(parent), m_abort(std::make_shared<kestrel::AbortFlag>()) {
    m_pool.setMaxThreadCount(kAtOnce);
    // Idle workers go soon: a view that is not refreshing holds no threads.
    m_pool.setExpiryTimeout(5000);
}

StatusRunner::~StatusRunner() {
    m_abort->store(true);
    m_pool.clear();
    // Every wait of a round or a command ends when its flag is raised, so
    // this only waits for workers that are already on their way out.
    m_pool.waitForDone();
}

template <class Work, class Deliver>
void StatusRunner::Submit(Work work, Deliver deliver) {
    ++m_outstanding;
    const quint64 generation = m_generation;
    std::shared_ptr<kestrel::AbortFlag> abort = m_abort;
    QPointer<StatusRunner> self(this);
    m_pool.start(
        [self, generation, abort, work = std::move(work), deliver = std::move(deliver)]() mutable {
            if (abort->load()) return;
            auto result = work(abort.get());
            if (abort->load()) return;
            // Queued to the runner's (the GUI) thread; dropped there when the
            // runner has gone. The destructor waits for this worker, so the
            // pointer is still good while it is read here.
            QMetaObject::invokeMethod(
                self.data(),
                [self, generation, deliver = std::move(deliver), result = std::move(result)] {
                    if (!self || generation != self->m_generation) return;
                    deliver(self.data(), result);
                    self->Delivered(generation);
                },
                Qt::QueuedConnection);
        });
}

void StatusRunner::Query(quint64 key, const PjlinkTarget& target, const PjlinkOptions& options) {
    Submit(
        [target, options](const kestrel::AbortFlag* abort) {
            return QueryStatus(target, options, abort);
        },
        [key](StatusRunner* runner, const ProjectorStatus& s) { emit runner->RoundDone(key, s); });
}

void StatusRunner::Command(quint64 key, const PjlinkTarget& target, const PjlinkCommand& command,
                           const PjlinkOptions& options) {
    Submit(
        [target, command, options](const kestrel::AbortFlag* abort) {
            return SendCommand(target, command, options, abort);
        },
        [key](StatusRunner* runner, const CommandResult& r) { emit runner->CommandDone(key, r); });
}

void StatusRunner::Delivered(quint64 generation) {
    if (generation != m_generation || m_outstanding <= 0) return;
    if (--m_outstanding == 0) emit Idle();
}

void StatusRunner::Cancel() {
    // The workers of this generation keep their own flag; the next work gets
    // a fresh one.
    m_abort->store(true);
    m_abort = std::make_shared<kestrel::AbortFlag>();
    m_pool.clear();
    ++m_generation;
    const bool any = m_outstanding > 0;
    m_outstanding = 0;
    if (any) emit Idle();
}

}  // namespace status
