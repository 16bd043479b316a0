#pragma once
// The GUI thread's longest stall: the longest gap between the ticks of a
// precise 10 ms timer while the meter runs (a tick comes only when the
// thread gets back to its event loop).
//
//     StallMeter meter;
//     meter.Start();
//     ... work on this thread's event loop ...
//     meter.Stop();
//     meter.LongestMs();
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>

namespace kestrel::bench {

class StallMeter {
public:
    static constexpr int kTickMs = 10;

    // `fromStart`: the time from Start to the first tick counts as a gap
    // (false: only gaps between ticks, for work that starts with a window
    // being shown).
    explicit StallMeter(bool fromStart = true) : m_fromStart(fromStart) {
        m_ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_ticker, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            Mark(now);
            if (m_onTick) m_onTick(now);
        });
    }

    // Called after each tick with the time since Start, in ms.
    void OnTick(std::function<void(qint64)> onTick) { m_onTick = std::move(onTick); }

    void Start() {
        m_last = m_fromStart ? 0 : -1;
        m_longest = m_longestAt = 0;
        m_clock.start();
        m_ticker.start(kTickMs);
    }
    void Stop() { m_ticker.stop(); }
    // A tick by hand: the thread is known to be back at `now`.
    void Mark(qint64 now) {
        if (m_last >= 0 && now - m_last > m_longest) {
            m_longest = now - m_last;
            m_longestAt = now;
        }
        m_last = now;
    }

    qint64 ElapsedMs() const { return m_clock.elapsed(); }
    qint64 LongestMs() const { return m_longest; }
    qint64 LongestEndedAtMs() const { return m_longestAt; }

private:
    bool m_fromStart;
    QElapsedTimer m_clock;
    QTimer m_ticker;
    std::function<void(qint64)> m_onTick;
    qint64 m_last = 0, m_longest = 0, m_longestAt = 0;
};

}  // namespace kestrel::bench
