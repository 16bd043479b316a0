// The projector status view refreshing a room of 256 PJLink projectors
// (loopback peers, every Class 1 query answered), shown in a window as the
// user sees it. Figures:
//
//   longest GUI stall   the longest gap between ticks of a 5 ms precise
//                       timer on the GUI thread, from the first refresh
//                       until the last round of the last refresh is in
//                       (target < 50 ms);
//   refresh             from Refresh to every row answered, per refresh
//                       (the view asks 16 projectors at once);
//   own processor time  the GUI thread's own processor time within the
//                       longest gap and within any gap: a gap far longer
//                       than that is other work of the machine holding the
//                       thread off, not work of the view.
//
// The view is shown (and painted, empty) first; then three refreshes in a
// row, the first filling the table, each one connecting to every peer (the
// 5 s gap between rounds to one projector is lifted for the measurement). The exit
// status is non-zero when a round does not come back answered or the stall
// target is missed.
//
// Usage: bench_status_view_bench [peers [refreshes]]   (QT_QPA_PLATFORM=offscreen)
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "catalog/UiText.h"
#include "status/StatusModel.h"
#include "status/StatusRunner.h"
#include "status/StatusView.h"
#include "tests/support/PjlinkPeer.h"

using kestrel::test::PjlinkPeer;

namespace {

constexpr int kTickMs = 5;
constexpr qint64 kStallTargetMs = 50;

double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// The longest gap between ticks of a precise timer on this thread, and the
// most processor time this thread itself spent within one gap (a gap much
// longer than that is the machine's other work holding the thread off).
class Heartbeat {
public:
    Heartbeat() {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            const double cpu = ThreadCpuMs();
            if (now - m_last > m_longest) {
                m_longest = now - m_last;
                m_longestCpu = cpu - m_lastCpu;
            }
            m_mostCpu = std::max(m_mostCpu, cpu - m_lastCpu);
            m_last = now;
            m_lastCpu = cpu;
        });
    }
    void Start() {
        m_clock.start();
        m_last = 0;
        m_lastCpu = ThreadCpuMs();
        m_timer.start(kTickMs);
    }
    void Stop() { m_timer.stop(); }
    qint64 LongestMs() const { return m_longest; }
    double LongestCpuMs() const { return m_longestCpu; }
    double MostCpuMs() const { return m_mostCpu; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0, m_longest = 0;
    double m_lastCpu = 0, m_longestCpu = 0, m_mostCpu = 0;
};

int Answered(const status::StatusModel& model) {
    int answered = 0;
    for (int r = 0; r < model.rowCount(); ++r) {
        const auto& row = model.At(r);
        if (row.asked && row.status.reachable && !row.status.authError &&
            row.status.Answered(kestrel::pjlink::Field::kPower))
            ++answered;
    }
    return answered;
}

}  // namespace

int main(int argc, char** argv) {
    const int peers = argc > 1 ? std::max(1, std::atoi(argv[1])) : 256;
    const int refreshes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    QTemporaryDir config, work, state;
    setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (chdir(work.path().toLocal8Bit().constData()) != 0) return 2;
    QApplication app(argc, argv);
    LoadProgramCatalog();

    std::vector<std::unique_ptr<PjlinkPeer>> room;
    std::vector<status::StatusTarget> targets;
    for (int i = 0; i < peers; ++i) {
        PjlinkPeer::Options o;
        if (i % 4 == 0) o.password = "secret";
        room.push_back(std::make_unique<PjlinkPeer>(o));
        if (!room.back()->ok()) {
            std::fprintf(stderr, "peer %d could not listen\n", i);
            return 2;
        }
        targets.push_back({QStringLiteral("Projector %1").arg(i, 3, 10, QLatin1Char('0')), i,
                           room.back()->address(), o.password});
    }

    kestrel::pjlink::PjlinkOptions options;
    options.connectTimeoutMs = 3000;
    options.replyTimeoutMs = 5000;
    options.minGapMs = 0;
    options.stateFolder = state.path().toStdString();
    status::StatusView view;
    view.resize(1200, 800);
    view.SetOptions(options);
    QSignalSpy idle(&view, &status::StatusView::Idle);
    // The window is up and painted before the clock starts: what is measured
    // is the refreshing, not the first showing of a window.
    QElapsedTimer opening;
    opening.start();
    view.show();
    if (!QTest::qWaitForWindowExposed(&view)) return 2;
    QCoreApplication::processEvents();
    const qint64 openingMs = opening.elapsed();
    view.SetTargetSource([&] { return targets; });

    Heartbeat beat;
    beat.Start();
    std::vector<qint64> times;
    bool ok = true;
    for (int round = 0; round < refreshes && ok; ++round) {
        QElapsedTimer clock;
        clock.start();
        idle.clear();
        view.Refresh();
        if (view.Outstanding() > 0 && !idle.wait(120000)) {
            std::fprintf(stderr, "refresh %d did not end\n", round + 1);
            ok = false;
        }
        times.push_back(clock.elapsed());
        const int answered = Answered(*view.Model());
        if (answered != peers) {
            std::fprintf(stderr, "refresh %d: %d of %d answered\n", round + 1, answered, peers);
            ok = false;
        }
    }
    beat.Stop();

    std::printf(
        "status view, %d loopback PJLink projectors (a quarter with a password), "
        "%d at once\n",
        peers, status::StatusRunner::kAtOnce);
    for (std::size_t i = 0; i < times.size(); ++i)
        std::printf("  refresh %zu: %lld ms to every row answered\n", i + 1,
                    static_cast<long long>(times[i]));
    const bool stallOk = beat.LongestMs() < kStallTargetMs;
    std::printf("  longest GUI stall: %lld ms (5 ms heartbeat; target < %lld ms) %s\n",
                static_cast<long long>(beat.LongestMs()), static_cast<long long>(kStallTargetMs),
                stallOk ? "ok" : "MISSED");
    std::printf(
        "  GUI thread's own processor time: %.1f ms in the longest gap, at most %.1f ms "
        "in any gap\n",
        beat.LongestCpuMs(), beat.MostCpuMs());
    std::printf("  (the window's first showing, before: %lld ms)\n",
                static_cast<long long>(openingMs));
    return ok && stallOk ? 0 : 1;
}
