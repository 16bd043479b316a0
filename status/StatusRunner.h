#pragma once
// Runs PJLink status rounds and commands for the window on a pool of worker
// threads, a bounded number at once, and hands each result to the GUI thread
// by a queued call: the GUI thread never waits on a projector. Cancel raises
// the abort flag of everything under way (each wait of a round ends at once)
// and drops what has not started; nothing cancelled is delivered. The
// destructor cancels, then waits only for workers that are already ending.
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <memory>
#include <string>

#include "core/pjlink/PjlinkClient.h"

namespace status {

class StatusRunner : public QObject {
    Q_OBJECT
public:
    static constexpr int kAtOnce = 16;

    explicit StatusRunner(QObject* parent = nullptr);
    ~StatusRunner() override;

    // A status round of `target` with `options`; RoundDone(key, ...) follows
    // unless cancelled first.
    void Query(quint64 key, const kestrel::pjlink::PjlinkTarget& target,
               const kestrel::pjlink::PjlinkOptions& options);
    // A command; CommandDone(key, ...) follows unless cancelled first.
    void Command(quint64 key, const kestrel::pjlink::PjlinkTarget& target,
                 const kestrel::pjlink::PjlinkCommand& command,
                 const kestrel::pjlink::PjlinkOptions& options);
    // Ends everything under way and queued; Idle follows when anything was.
    void Cancel();
    // Rounds and commands asked for and neither delivered nor cancelled.
    int Outstanding() const { return m_outstanding; }

signals:
    void RoundDone(quint64 key, const kestrel::pjlink::ProjectorStatus& status);
    void CommandDone(quint64 key, const kestrel::pjlink::CommandResult& result);
    // Nothing is outstanding any more.
    void Idle();

private:
    template <class Work, class Deliver>
    void Submit(Work work, Deliver deliver);
    void Delivered(quint64 generation);

    QThreadPool m_pool;
    std::shared_ptr<kestrel::AbortFlag> m_abort;
    quint64 m_generation = 0;
    int m_outstanding = 0;
};

}  // namespace status

Q_DECLARE_METATYPE(kestrel::pjlink::ProjectorStatus)
Q_DECLARE_METATYPE(kestrel::pjlink::CommandResult)
