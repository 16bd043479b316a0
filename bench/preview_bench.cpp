// The preview while the Down arrow is held through a projector folder of 200
// JPEGs of 2 MiB each (pyftpdlib on loopback), in the real main window,
// connected: a key press every 33 ms (the usual autorepeat rate) from the
// first file to the last. Figures:
//
//   longest GUI stall    the longest gap between ticks of a 10 ms precise
//                        timer, from the first press until the last file's
//                        preview shows and 200 ms after (target < 50 ms);
//   rest -> shown        from the last press (the selection rests) to the
//                        last file's image in the pane (target < 300 ms);
//   fetches at once      the most the preview's fetcher ever ran at once
//                        (target 1: a cancelled fetch is not waited for);
//   resident growth      the peak resident size over the walk minus the
//                        resident size before it, against the cache setting
//                        (target < cache + 32 MiB).
//
// Then the same walk back up with the preview hidden (View > Preview off),
// whose longest stall is the tree's own: the ratio says what the preview
// adds.
//
// The times are reported with their targets, never failed on; the exit
// status is non-zero when the walk could not be made (no connection, no
// listing, the last preview never shown) or a count or size target is
// missed.
//
// Usage: bench_preview_bench [files [interval-ms]]   (QT_QPA_PLATFORM=offscreen)
#include <unistd.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QKeyEvent>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "app/AppSettings.h"
#include "bench/BenchUtil.h"
#include "bench/StallMeter.h"
#include "catalog/UiText.h"
#include "components/devicecommand/CommandPeer.h"
#include "frame/MainFrame.h"
#include "preview/PreviewPane.h"
#include "projector/KestrelView.h"
#include "tests/support/FtpTestServer.h"

using namespace kestrel;
using namespace kestrel::bench;
namespace fs = std::filesystem;
using State = preview::PreviewPane::State;

namespace {

constexpr qint64 kStallTargetMs = 50;
constexpr qint64 kShownTargetMs = 300;
constexpr long kRssSlackKb = 32 * 1024;
constexpr int kSettleMs = 200;
constexpr qint64 kFileBytes = 2 << 20;

// A camera-like JPEG of 2 MiB: 8 megapixels of gradients and grain at a
// quality that comes close to the size, padded after its end (readers stop
// there) to exactly 2 MiB.
std::string CameraJpeg() {
    QImage image(3264, 2448, QImage::Format_RGB32);
    QRandomGenerator random(18);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int grain = int(random.bounded(24u));
            line[x] = qRgb((x / 13 + grain) & 0xFF, (y / 10 + grain) & 0xFF,
                           ((x + y) / 23 + grain) & 0xFF);
        }
    }
    for (int quality = 90; quality >= 30; quality -= 5) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPG", quality);
        if (bytes.size() <= kFileBytes) {
            std::string out(bytes.constData(), std::size_t(bytes.size()));
            out.resize(std::size_t(kFileBytes), '\0');
            return out;
        }
    }
    return std::string();
}

QString Name(int i) {
    return QString::asprintf("IMG_%04d.jpg", i);
}

QTreeWidgetItem* Child(QTreeWidgetItem* item, const QString& text) {
    for (int i = 0; item && i < item->childCount(); ++i)
        if (item->child(i)->text(0) == text) return item->child(i);
    return nullptr;
}

// Runs the event loop until `done` holds, for `ms` at most.
bool Until(const std::function<bool()>& done, int ms) {
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < ms) QTest::qWait(5);
    return done();
}

// The Down arrow held through `folder`, as autorepeat sends it.
struct Walk {
    qint64 stallMs = 0, stallAtMs = 0;  // the longest gap between ticks, and when it ended
    qint64 restAtMs = -1;               // the key released on the last file
    qint64 shownAtMs = -1;              // the last file's image in the pane
    int presses = 0;
};

void SendKey(QWidget* to, QEvent::Type type, Qt::Key key, bool autoRepeat) {
    QKeyEvent event(type, key, Qt::NoModifier, QString(), autoRepeat);
    QApplication::sendEvent(to, &event);
}

// `presses` presses of `key` every `intervalMs` into the focused tree; then,
// with a pane, until it shows `last` as an image (bounded), and a moment.
Walk HoldKey(QWidget& tree, Qt::Key key, int presses, int intervalMs, preview::PreviewPane* pane,
             const QString& last) {
    Walk w;
    StallMeter meter;
    QMetaObject::Connection shown;
    if (pane) {
        shown = QObject::connect(pane, &preview::PreviewPane::StateChanged, [&](State state) {
            if (w.restAtMs >= 0 && w.shownAtMs < 0 && state == State::Image &&
                pane->ShownItem().path == last)
                w.shownAtMs = meter.ElapsedMs();
        });
    }
    QTimer keys;
    keys.setTimerType(Qt::PreciseTimer);
    QObject::connect(&keys, &QTimer::timeout, [&] {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &tree;
        SendKey(target, QEvent::KeyPress, key, w.presses > 0);
        const bool done = ++w.presses == presses;
        SendKey(target, QEvent::KeyRelease, key, !done);
        if (done) {
            w.restAtMs = meter.ElapsedMs();
            keys.stop();
        }
    });
    meter.Start();
    keys.start(intervalMs);
    Until([&] { return w.restAtMs >= 0 && (!pane || w.shownAtMs >= 0); },
          presses * intervalMs + 30000);
    QEventLoop settle;
    QTimer::singleShot(kSettleMs, &settle, &QEventLoop::quit);
    settle.exec();
    meter.Stop();
    w.stallMs = meter.LongestMs();
    w.stallAtMs = meter.LongestEndedAtMs();
    QObject::disconnect(shown);
    return w;
}

// The peak resident size starts again from the present one.
bool ResetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return bool(clear.flush());
}

void Print(const char* what, long long value, const char* unit, const char* target, bool met) {
    std::printf("  %-34s %7lld %-3s  target %-16s %s\n", what, value, unit, target,
                met ? "met" : "MISSED");
}

// `files` names in /walk on the server, IMG_0000.jpg ...: one file linked
// under every name (the server reads each as a file of its own; the disk
// holds 2 MiB).
bool MakeFolder(const test::PyFtpServer& server, int files) {
    const fs::path folder = server.root() / "walk";
    fs::create_directories(folder);
    fs::create_directories(server.root() / "RAM");
    const std::string jpeg = CameraJpeg();
    if (jpeg.empty()) return false;
    test::WriteFile(folder / "IMG_0000.jpg", jpeg);
    for (int i = 1; i < files; ++i)
        fs::create_hard_link(folder / "IMG_0000.jpg", folder / Name(i).toStdString());
    return true;
}

QTreeWidgetItem* Failed(const char* why) {
    std::fprintf(stderr, "%s\n", why);
    return nullptr;
}

// Connects the window's projector pane, lists /walk, and selects its first
// file in the focused tree; the folder's item, or null.
QTreeWidgetItem* ConnectAndSelect(CMainFrame& frame, const test::PyFtpServer& server,
                                  const CommandPeer& peer, int files) {
    CKestrelView& pj = *frame.GetProjectorView();
    pj.m_strAddress = server.address();
    pj.m_strUserId = server.user();
    pj.m_strFtpPassword = server.password();
    pj.m_strProjectorName = "bench";
    pj.m_nCommandPort = peer.Port();
    pj.ConnectProjector();
    if (!pj.m_bConnected) return Failed("not connected");
    pj.expandItem(pj.m_hSlashItem);
    QTreeWidgetItem* walk = Child(pj.m_hSlashItem, QStringLiteral("walk"));
    if (walk) pj.expandItem(walk);
    if (!walk || walk->childCount() != files) return Failed("/walk not listed whole");
    // The busy windows of the connection and the listings took the focus.
    QApplication::setActiveWindow(&frame);
    if (!QTest::qWaitForWindowActive(&frame)) return Failed("the window did not become active");
    pj.setFocus();
    pj.setCurrentItem(walk->child(0));
    return walk;
}

}  // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::max(2, std::atoi(argv[1])) : 200;
    const int intervalMs = argc > 2 ? std::atoi(argv[2]) : 33;
    QTemporaryDir config, work;
    setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (chdir(work.path().toLocal8Bit().constData()) != 0) return 2;
    QApplication app(argc, argv);
    LoadProgramCatalog();
    SetMessageBoxHook([](const MessageBoxRequest& r) {
        std::fprintf(stderr, "message box: %s\n", r.text.toUtf8().constData());
        return QMessageBox::Ok;
    });
    test::PyFtpServer server;
    CommandPeer peer(CommandPeer::Options{});
    if (!server.ok() || !peer.Start() || !MakeFolder(server, files)) {
        std::fprintf(stderr, "the loopback server, the command peer or the files failed\n");
        return 2;
    }
    CMainFrame frame;
    frame.resize(1100, 750);
    frame.show();
    QApplication::setActiveWindow(&frame);
    if (!QTest::qWaitForWindowActive(&frame)) return 2;
    CKestrelView& pj = *frame.GetProjectorView();
    preview::PreviewPane& pane = *frame.Preview();
    const QString first = "/walk/" + Name(0), last = "/walk/" + Name(files - 1);
    if (!ConnectAndSelect(frame, server, peer, files) || !pane.Fetcher()) {
        std::fprintf(stderr, "the walk cannot be made\n");
        return 1;
    }
    if (!Until(
            [&] { return pane.ShownItem().path == first && pane.CurrentState() == State::Image; },
            10000)) {
        std::fprintf(stderr, "the first file's preview did not show: %s, state %d, %s\n",
                     pane.ShownItem().path.toUtf8().constData(), int(pane.CurrentState()),
                     pane.Caption().toUtf8().constData());
        return 1;
    }

    const std::uint64_t cacheBytes = std::uint64_t(settings::kPreviewCacheBytes.Get());
    const long rssBefore = StatusKb("VmRSS");
    const bool peakReset = ResetPeak();
    const Walk down = HoldKey(pj, Qt::Key_Down, files - 1, intervalMs, &pane, last);
    const long peakKb = StatusKb("VmHWM");
    const int mostAtOnce = pane.Fetcher()->MostAtOnce();
    const int retrs = server.Count("CMD RETR");
    frame.ShowPreview(false);
    const Walk up = HoldKey(pj, Qt::Key_Up, files - 1, intervalMs, nullptr, QString());
    const bool backAtFirst = pj.currentItem() && pj.currentItem()->text(0) == Name(0);

    std::printf(
        "preview: Down held through %d projector JPEGs of 2 MiB (a press every %d ms), "
        "pyftpdlib on loopback\n",
        files, intervalMs);
    const bool shown = down.shownAtMs >= 0;
    if (!shown) std::printf("  the last file's preview did not show\n");
    Print("longest GUI stall", down.stallMs, "ms", "< 50 ms", down.stallMs < kStallTargetMs);
    std::printf(
        "    (ended %lld ms after the first press; the walk back up with the preview "
        "hidden: %lld ms, ratio %.2f)\n",
        static_cast<long long>(down.stallAtMs), static_cast<long long>(up.stallMs),
        up.stallMs > 0 ? double(down.stallMs) / double(up.stallMs) : 0.0);
    const qint64 restToShown = shown ? down.shownAtMs - down.restAtMs : -1;
    Print("selection rests -> preview shown", restToShown, "ms", "< 300 ms",
          shown && restToShown < kShownTargetMs);
    const bool oneAtOnce = mostAtOnce <= 1;
    Print("most fetches at once", mostAtOnce, "", "<= 1", oneAtOnce);
    const long growthKb = peakKb - rssBefore;
    const long boundKb = long(cacheBytes / 1024) + kRssSlackKb;
    const std::string bound = "< " + std::to_string(boundKb / 1024) + " MiB";
    const bool rssMet = peakReset && growthKb < boundKb;
    Print("resident growth (peak - before)", growthKb / 1024, "MiB", bound.c_str(), rssMet);
    std::printf("    (cache setting %llu MiB, resident before %ld MiB%s)\n",
                static_cast<unsigned long long>(cacheBytes >> 20), rssBefore / 1024,
                peakReset ? "" : "; the peak could not be reset: not a valid figure");
    std::printf("  %d presses down, %d RETR at the server, %d connection(s) of the fetcher\n",
                down.presses, retrs, pane.Fetcher() ? pane.Fetcher()->ConnectionsOpened() : 0);
    std::fflush(stdout);
    SetMessageBoxHook({});
    return shown && backAtFirst && oneAtOnce && rssMet ? 0 : 1;
}
