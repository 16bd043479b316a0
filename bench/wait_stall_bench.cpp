// The projector pane's waits for the network, driven as the program drives
// them: how long the GUI thread stalls (the longest gap between ticks of a
// 10 ms precise timer, from the call to its return and a moment after, when
// the tree lays out what came), and how soon a Cancel pressed in the busy
// window ends the operation.
//
//   connect, silent server    a server that accepts and never greets;
//                              Cancel about 2 s in. Not connected afterwards.
//   list, data drips          a listing whose data comes one byte a second;
//   list, 150 reply drips     ... whose "150" reply comes one byte a second;
//   list, 226 reply drips     ... whose final "226" reply comes one byte a
//                              second (libcurl reads that one in a blocking
//                              loop of its own). Cancel about 2 s in; the
//                              folder stays unlisted, no message box.
//   list 5,000 entries        pyftpdlib, LIST on both sides (it offers no
//                              MLSD here); the time is also compared with the
//                              curl tool's LIST of the same folder (its own
//                              start and login included), as a ratio only.
//
// Targets: stall < 100 ms, Cancel -> return < 1 s. Exits non-zero on a miss.
// The settings are the program's defaults (a fresh configuration folder).
//
// Usage: bench_wait_stall_bench [rounds-of-the-large-listing [case]]
//   case: run only the cases whose name contains it ("226", "silent" ...)
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchUtil.h"
#include "bench/StallMeter.h"
#include "catalog/UiText.h"
#include "components/devicecommand/CommandPeer.h"
#include "projector/KestrelView.h"
#include "tests/support/FtpTestServer.h"
#include "transfer/BusyWait.h"

using namespace kestrel;
using namespace kestrel::bench;
using test::ScriptedConnection;

namespace {

constexpr qint64 kStallTargetMs = 100;
constexpr qint64 kCancelTargetMs = 1000;
constexpr int kPressAfterMs = 2000;
// After the call returns the timer keeps ticking this long: the tree lays out
// and paints the rows that came in the next turns of the event loop.
constexpr int kSettleMs = 200;

int g_boxes = 0;  // message boxes asked for so far

// One operation on the GUI thread, watched.
struct Outcome {
    qint64 stallMs = 0;      // longest gap between ticks
    qint64 stallAtMs = -1;   // when that gap ended, from the call
    qint64 totalMs = 0;      // call to return
    qint64 windowAtMs = -1;  // the busy window first seen
    qint64 pressAtMs = -1;   // Cancel pressed (-1: not pressed)
    qint64 cancelToReturnMs = -1;
};

// Runs `op` and, when `pressAfterMs` >= 0, presses the busy window's Cancel
// once it shows and that much time has passed since the call.
Outcome Watch(const std::function<void()>& op, int pressAfterMs) {
    Outcome o;
    StallMeter meter;
    bool returned = false;
    meter.OnTick([&](qint64 now) {
        if (returned) return;
        CBusyDlg* window = busywait::CurrentBusyWindow();
        if (window && window->isVisible() && o.windowAtMs < 0) o.windowAtMs = now;
        if (window && window->isVisible() && pressAfterMs >= 0 && o.pressAtMs < 0 &&
            now >= pressAfterMs && window->m_pCancelButton->isEnabled()) {
            o.pressAtMs = meter.ElapsedMs();
            window->m_pCancelButton->click();
        }
    });
    meter.Start();
    op();
    o.totalMs = meter.ElapsedMs();
    returned = true;
    meter.Mark(o.totalMs);
    if (o.pressAtMs >= 0) o.cancelToReturnMs = o.totalMs - o.pressAtMs;
    QEventLoop settle;
    QTimer::singleShot(kSettleMs, &settle, &QEventLoop::quit);
    settle.exec();
    meter.Mark(meter.ElapsedMs());
    meter.Stop();
    o.stallMs = meter.LongestMs();
    o.stallAtMs = meter.LongestEndedAtMs();
    return o;
}

QTreeWidgetItem* Child(QTreeWidgetItem* item, const QString& text) {
    for (int i = 0; item && i < item->childCount(); ++i)
        if (item->child(i)->text(0) == text) return item->child(i);
    return nullptr;
}

std::unique_ptr<CKestrelView> MakeView(const std::string& address, const std::string& user,
                                       const std::string& password, int commandPort) {
    auto view = std::make_unique<CKestrelView>(nullptr);
    view->m_strAddress = address;
    view->m_strUserId = user;
    view->m_strFtpPassword = password;
    view->m_strProjectorName = "bench";
    view->m_nCommandPort = commandPort;
    view->resize(400, 600);
    view->show();
    view->OnInitialUpdate();
    return view;
}

std::string ListLine(bool folder, const std::string& name) {
    return std::string(folder ? "drwxr-xr-x" : "-rw-r--r--") + " 1 owner group 4 Jan 01  2024 " +
           name + "\r\n";
}

// Sends `text` one byte a second; false once the client has gone.
bool Drip(ScriptedConnection& c, const std::string& text, bool data) {
    for (char ch : text) {
        if (!(data ? c.SendData(std::string(1, ch)) : c.Send(std::string(1, ch)))) return false;
        if (!c.Pause(1000)) return false;
    }
    return true;
}

enum class DripAt { Data, Preliminary, Final };

// Greets and logs in at once, lists "/" (one folder, "slow") and "/RAM"
// (empty) at once; the listing of "/slow" drips where `at` says.
void DrippingServer(ScriptedConnection& conn, DripAt at) {
    conn.Serve([at](ScriptedConnection& c, const std::string& verb, const std::string& arg) {
        if (verb != "LIST" && verb != "NLST" && verb != "MLSD") return false;
        std::string listing;
        if (arg == "/" || arg.empty()) listing = ListLine(true, "slow") + ListLine(false, "a.jpg");
        if (arg.rfind("/slow", 0) != 0) {
            c.Reply(150, "Opening data connection");
            if (c.OpenData()) c.SendData(listing);
            c.CloseData();
            c.Reply(226, "Transfer complete");
            return true;
        }
        std::string slow;
        for (int i = 0; i < 100; ++i) slow += ListLine(false, "IMG_" + std::to_string(i) + ".jpg");
        if (at == DripAt::Preliminary) {
            if (!Drip(c, "150 Opening data connection\r\n", false)) return true;
        } else {
            c.Reply(150, "Opening data connection");
        }
        if (!c.OpenData()) return true;
        if (at == DripAt::Data) {
            if (!Drip(c, slow, true)) return true;
        } else {
            c.SendData(slow);
        }
        c.CloseData();
        if (at == DripAt::Final) {
            Drip(c, "226 Transfer complete\r\n", false);
        } else {
            c.Reply(226, "Transfer complete");
        }
        return true;
    });
}

struct Line {
    std::string name;
    qint64 stallMs = 0;
    qint64 cancelMs = -1;  // -1: not a Cancel case
    bool pass = false;
    std::string notes;
};

void Print(const Line& l) {
    char cancel[32];
    if (l.cancelMs >= 0)
        std::snprintf(cancel, sizeof cancel, "%5lld ms", static_cast<long long>(l.cancelMs));
    else
        std::snprintf(cancel, sizeof cancel, "%8s", "-");
    std::printf("  %-24s stall %5lld ms   cancel->return %s   %-4s  %s\n", l.name.c_str(),
                static_cast<long long>(l.stallMs), cancel, l.pass ? "pass" : "MISS",
                l.notes.c_str());
    std::fflush(stdout);
}

std::string Details(const Outcome& o) {
    char s[160];
    std::snprintf(s, sizeof s,
                  "(call %lld ms, window at %lld ms, Cancel at %lld ms, stall ends %lld ms)",
                  static_cast<long long>(o.totalMs), static_cast<long long>(o.windowAtMs),
                  static_cast<long long>(o.pressAtMs), static_cast<long long>(o.stallAtMs));
    return s;
}

// Checks of a Cancel case: the targets, and a Cancel that was pressed at all.
bool CancelMet(const Outcome& o) {
    return o.stallMs < kStallTargetMs && o.pressAtMs >= 0 && o.cancelToReturnMs >= 0 &&
           o.cancelToReturnMs < kCancelTargetMs;
}

constexpr const char* kSilentConnect = "connect, silent server";
constexpr const char* kLargeListing = "list 5,000 entries";

Line SilentConnect(int commandPort) {
    test::ScriptedFtpServer server([](ScriptedConnection& c) { c.WaitForClose(); });
    auto view = MakeView(server.address(), "u", "p", commandPort);
    const int boxes = g_boxes;
    const Outcome o = Watch([&] { view->ConnectProjector(); }, kPressAfterMs);
    Line l{kSilentConnect, o.stallMs, o.cancelToReturnMs, false, ""};
    const bool connected = view->m_bConnected;
    const int shown = g_boxes - boxes;
    l.pass = CancelMet(o) && !connected && shown == 0;
    l.notes = Details(o) + (connected ? " CONNECTED" : "") +
              (shown ? " boxes " + std::to_string(shown) : "");
    if (o.pressAtMs < 0) l.notes += " no busy window to cancel";
    return l;
}

Line DrippingList(const char* name, DripAt at, int commandPort) {
    test::ScriptedFtpServer server([at](ScriptedConnection& c) { DrippingServer(c, at); });
    auto view = MakeView(server.address(), "u", "p", commandPort);
    Line l{name, 0, -1, false, ""};
    view->ConnectProjector();
    if (!view->m_bConnected) {
        l.notes = "setup: not connected";
        return l;
    }
    view->expandItem(view->m_hSlashItem);
    QTreeWidgetItem* slow = Child(view->m_hSlashItem, QStringLiteral("slow"));
    if (!slow) {
        l.notes = "setup: no folder \"slow\"";
        return l;
    }
    const int boxes = g_boxes;
    const Outcome o = Watch([&] { view->expandItem(slow); }, kPressAfterMs);
    l.stallMs = o.stallMs;
    l.cancelMs = o.cancelToReturnMs;
    const int shown = g_boxes - boxes;
    const bool unlisted = slow->childCount() == 0;
    l.pass = CancelMet(o) && unlisted && shown == 0;
    l.notes =
        Details(o) + (unlisted ? "" : " LISTED") + (shown ? " boxes " + std::to_string(shown) : "");
    if (o.pressAtMs < 0) l.notes += " no busy window to cancel";
    return l;
}

Line LargeListing(int commandPort, int rounds) {
    constexpr int kEntries = 5000;
    Line l{kLargeListing, 0, -1, false, ""};
    test::PyFtpServer::Options options;
    options.mlsd = false;  // both sides send LIST
    test::PyFtpServer server(options);
    if (!server.ok()) {
        l.notes = "setup: pyftpdlib did not start";
        return l;
    }
    const auto folder = server.root() / "big";
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(server.root() / "RAM");
    for (int i = 0; i < kEntries; ++i) {
        char file[32];
        std::snprintf(file, sizeof file, "IMG_%05d.jpg", i);
        test::WriteFile(folder / file, "");
    }
    auto view = MakeView(server.address(), server.user(), server.password(), commandPort);
    view->ConnectProjector();
    if (!view->m_bConnected) {
        l.notes = "setup: not connected";
        return l;
    }
    view->expandItem(view->m_hSlashItem);
    QTreeWidgetItem* big = Child(view->m_hSlashItem, QStringLiteral("big"));
    if (!big) {
        l.notes = "setup: no folder \"big\"";
        return l;
    }
    const std::string url = "ftp://127.0.0.1:" + std::to_string(server.port()) + "/big/";
    const std::vector<std::string> curl = {
        "curl", "-s",        "-S", "--ftp-port", "-", "-u", server.user() + ":" + server.password(),
        "-o",   "/dev/null", url};
    std::vector<double> ours, tool;
    bool allListed = true;
    const int boxes = g_boxes;
    for (int r = 0; r < rounds; ++r) {
        big->setExpanded(false);
        qDeleteAll(big->takeChildren());
        big->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        const auto ourSide = [&] {
            const Outcome o = Watch([&] { view->expandItem(big); }, -1);
            ours.push_back(o.totalMs / 1000.0);
            if (o.stallMs > l.stallMs) {
                l.stallMs = o.stallMs;
            }
            allListed &= big->childCount() == kEntries;
        };
        if (OursFirst(r)) ourSide();
        tool.push_back(RunTimed(curl, nullptr, 60));
        if (!OursFirst(r)) ourSide();
    }
    const double mine = Median(ours), theirs = Median(tool);
    const int shown = g_boxes - boxes;
    l.pass = l.stallMs < kStallTargetMs && allListed && theirs > 0 && shown == 0;
    char s[200];
    std::snprintf(s, sizeof s,
                  "(expand %.3f s, curl LIST %.3f s, ours/curl %.2fx, median of %d)%s%s", mine,
                  theirs, theirs > 0 ? mine / theirs : 0.0, rounds,
                  allListed ? "" : " NOT ALL LISTED", theirs > 0 ? "" : " CURL FAILED");
    l.notes = s;
    if (shown) l.notes += " boxes " + std::to_string(shown);
    return l;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string only = argc > 2 ? argv[2] : "";
    const auto wanted = [&only](const char* name) {
        return std::string(name).find(only) != std::string::npos;
    };
    // The program's defaults, whatever this machine's configuration holds.
    QTemporaryDir config, work;
    setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (chdir(work.path().toLocal8Bit().constData()) != 0) return 2;
    std::signal(SIGPIPE, SIG_IGN);
    QApplication app(argc, argv);
    LoadProgramCatalog();
    SetMessageBoxHook([](const MessageBoxRequest& r) {
        ++g_boxes;
        std::fprintf(stderr, "message box: %s\n", r.text.toUtf8().constData());
        return QMessageBox::Ok;
    });
    CommandPeer peer(CommandPeer::Options{});
    if (!peer.Start()) {
        std::fprintf(stderr, "the command channel peer did not start\n");
        return 2;
    }

    std::printf(
        "projector pane waits: GUI thread's longest stall (target < %lld ms), Cancel in the "
        "busy window -> return (target < %lld ms), busy window after %d ms\n",
        static_cast<long long>(kStallTargetMs), static_cast<long long>(kCancelTargetMs),
        busywait::BusyDelayMs());
    std::fflush(stdout);
    bool ok = true;
    const auto report = [&ok](const Line& l) {
        Print(l);
        ok &= l.pass;
    };
    if (wanted(kSilentConnect)) report(SilentConnect(peer.Port()));
    const struct {
        const char* name;
        DripAt at;
    } drips[] = {{"list, data drips", DripAt::Data},
                 {"list, 150 reply drips", DripAt::Preliminary},
                 {"list, 226 reply drips", DripAt::Final}};
    for (const auto& d : drips)
        if (wanted(d.name)) report(DrippingList(d.name, d.at, peer.Port()));
    if (wanted(kLargeListing)) report(LargeListing(peer.Port(), rounds));
    SetMessageBoxHook({});
    return ok ? 0 : 1;
}
