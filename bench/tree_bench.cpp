// Lists a projector folder of 5,000 entries into the projector tree
// (CKestrelView::ListRemoteFolder on the open session) and fetches the same
// raw LIST with the curl tool from the same loopback server; prints the times
// and their ratio. Then counts, at the server, what one click on a folder's
// expand indicator costs on the open control connection.
#include <QApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

#include "app/AppSettings.h"
#include "bench/BenchUtil.h"
#include "catalog/UiText.h"
#include "components/devicecommand/CommandPeer.h"
#include "projector/KestrelView.h"
#include "tests/support/FtpTestServer.h"

using namespace kestrel;
using namespace kestrel::bench;

namespace {
// Returns the first direct child whose column-0 text equals `text`, or nullptr when none matches;
// `item` is dereferenced without a check, so callers pass a non-null item.
QTreeWidgetItem* Child(QTreeWidgetItem* item, const QString& text) {
    for (int i = 0; i < item->childCount(); ++i)
        if (item->child(i)->text(0) == text) return item->child(i);
    return nullptr;
}
}  // namespace

// Sets up a loopback pyftpdlib server and a command peer, connects a real projector view, then
// times the listing rounds and the single click. Exits 2 if it cannot enter the work folder, 1 on
// a failed setup or a missed check, and 0 otherwise.
int main(int argc, char** argv) {
    constexpr int kEntries = 5000;
    constexpr int kRounds = 7;
    QTemporaryDir config, work;
    // A fresh configuration folder gives the program's defaults, and the offscreen platform needs
    // no display; both are set before QApplication is built, since it reads them then.
    setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (chdir(work.path().toLocal8Bit().constData()) != 0) return 2;
    QApplication app(argc, argv);
    // Every message box the view asks for is logged and answered Ok at once, so no modal dialog
    // can block the run.
    SetMessageBoxHook([](const MessageBoxRequest& r) {
        std::fprintf(stderr, "message box: %s\n", r.text.toUtf8().constData());
        return QMessageBox::Ok;
    });

    test::PyFtpServer::Options o;
    o.mlsd = false;  // both sides send LIST
    test::PyFtpServer server(o);
    CommandPeer peer(CommandPeer::Options{});
    if (!server.ok() || !peer.Start()) {
        std::fprintf(stderr, "server or peer did not start\n");
        return 1;
    }
    auto folder = server.root() / "big";
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(server.root() / "RAM");
    // Writes 5,000 empty files, IMG_00000.jpg through IMG_04999.jpg; the %05d keeps each name the
    // same width.
    for (int i = 0; i < kEntries; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "IMG_%05d.jpg", i);
        test::WriteFile(folder / name, "");
    }

    // The view needs the server's address and login and the peer's command port before
    // OnInitialUpdate and ConnectProjector; if ConnectProjector leaves m_bConnected false, the run
    // ends with 1.
    CKestrelView view(nullptr);
    view.m_strAddress = server.address();
    view.m_strUserId = server.user();
    view.m_strFtpPassword = server.password();
    view.m_strProjectorName = "bench";
    view.m_nCommandPort = peer.Port();
    view.resize(400, 600);
    view.show();
    view.OnInitialUpdate();
    view.ConnectProjector();
    if (!view.m_bConnected) return 1;
    // Expanding the root lists "/", which is what makes "big" appear as a child; if that listing
    // failed, Child finds nothing and the run exits 1.
    view.expandItem(view.m_hSlashItem);
    QTreeWidgetItem* big = Child(view.m_hSlashItem, QStringLiteral("big"));
    if (!big) return 1;

    std::vector<double> ours, tool;
    int inserted = 0;
    for (int r = 0; r < kRounds; ++r) {
        // Each round empties the folder first, so ListRemoteFolder inserts all 5,000 items again;
        // the time also covers the processEvents layout pass.
        qDeleteAll(big->takeChildren());
        double t0 = Now();
        inserted = view.ListRemoteFolder("/big", big);
        QCoreApplication::processEvents();  // the tree lays the new items out
        ours.push_back(Now() - t0);

        // curl's "--ftp-port -" selects active mode, and its output goes to /dev/null; RunTimed's
        // figure includes curl's own start and login.
        std::string url = "ftp://127.0.0.1:" + std::to_string(server.port()) + "/big/";
        tool.push_back(RunTimed({"curl", "-s", "-S", "--ftp-port", "-", "-u",
                                 server.user() + ":" + server.password(), "-o", "/dev/null", url}));
    }

    // One click on a folder's expand indicator, counted at the server.
    qDeleteAll(big->takeChildren());
    // Collapsed and emptied, but still showing its indicator, the folder now looks like one never
    // opened, so expandItem below does what a user's click would.
    big->setExpanded(false);
    big->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    // Server counters taken just before the click; the differences afterwards belong to that one
    // click alone.
    const int connects = server.Count("CONNECT"), logins = server.Count("LOGIN");
    const int lists = server.Count("CMD LIST"), bigLists = server.Count("CMD LIST /big");
    const int retrs = server.Count("CMD RETR");
    double t0 = Now();
    view.expandItem(big);
    QCoreApplication::processEvents();
    const double click = Now() - t0;
    const int clickLists = server.Count("CMD LIST") - lists;
    const int clickBigLists = server.Count("CMD LIST /big") - bigLists;
    // Unchanged CONNECT and LOGIN counts mean the click reused the session that is already open.
    const bool sameConnection =
        server.Count("CONNECT") == connects && server.Count("LOGIN") == logins;

    const double mine = Median(ours), curl = Median(tool);
    std::printf("projector tree: list %d entries into the tree (%d items), median of %d\n",
                kEntries, inserted, kRounds);
    std::printf("  ListRemoteFolder (open session)  %.4f s\n", mine);
    std::printf("  curl tool (login+LIST)           %.4f s\n", curl);
    // The ratio is only printed; the exit status depends on the entry counts, on the connection
    // staying the same and on exactly one LIST of /big.
    std::printf("  ratio tree/curl                  %.2fx  (target <= 2x)\n", mine / curl);
    std::printf(
        "  one click on the folder: %.4f s, LIST exchanges %d (of the folder itself %d), "
        "RETR %d, new connection/login: %s\n",
        click, clickLists, clickBigLists, server.Count("CMD RETR") - retrs,
        sameConnection ? "none" : "YES");
    std::fflush(stdout);
    return inserted == kEntries && big->childCount() == kEntries && sameConnection &&
                   clickBigLists == 1
               ? 0
               : 1;
}
