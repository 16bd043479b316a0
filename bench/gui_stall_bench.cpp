// How long the GUI thread stalls while transfers run behind the progress
// dialog: the longest gap between ticks of a 10 ms timer during a job of 500
// small files up and back, and during a large file up and back, against
// pyftpdlib on loopback. Target: under 100 ms. Exits non-zero when missed.
//
// Usage: bench_gui_stall_bench [large-file-MiB]   (QT_QPA_PLATFORM=offscreen)
#include <QApplication>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "bench/StallMeter.h"
#include "catalog/UiText.h"
#include "core/ftp/FtpSession.h"
#include "core/transfer/JobLists.h"
#include "core/transfer/TransferWorker.h"
#include "tests/support/FtpTestServer.h"
#include "transfer/TransProgressDlg.h"

using namespace kestrel;
using kestrel::bench::StallMeter;
namespace fs = std::filesystem;

namespace {

constexpr qint64 kTargetMs = 100;

// Runs one job behind the progress dialog; the longest gap between ticks of
// a 10 ms timer meanwhile, in ms.
qint64 LongestStall(const FileInfoList& jobs, const std::string& dest, bool upload,
                    FtpSession& session) {
    CTransProgressDlg dlg;
    dlg.m_arrFiles = jobs;
    dlg.m_strDestBase = dest;
    dlg.m_bUpload = upload;
    dlg.Start([&](TransferState& state) {
        if (upload)
            UploadWorker(session, jobs, dest, state);
        else
            DownloadWorker(session, jobs, dest, state);
    });
    // Showing the dialog is not part of the job: gaps count from the first tick.
    StallMeter meter(false);
    meter.Start();
    dlg.exec();
    meter.Stop();
    return meter.LongestMs();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    LoadProgramCatalog();
    // The completion message is answered at once; it is not what is measured.
    SetMessageBoxHook([](const MessageBoxRequest&) { return QMessageBox::Ok; });
    const std::uint64_t largeMib = argc > 1 ? std::stoull(argv[1]) : 300;

    test::PyFtpServer server;
    if (!server.ok()) {
        std::fprintf(stderr, "the loopback FTP server did not start\n");
        return 2;
    }
    test::TempDir local("kestrel-gui-stall");
    FtpSession session;
    if (!session.Open(server.address(), server.user(), server.password())) {
        std::fprintf(stderr, "login failed: %d\n", session.LastError());
        return 2;
    }
    const std::string twenty = test::PatternBytes(20 * 1024, 3);
    for (int folder = 0; folder < 5; ++folder)
        for (int file = 0; file < 100; ++file) {
            const fs::path dir = local.path() / "trip" / ("f" + std::to_string(folder));
            fs::create_directories(dir);
            test::WriteFile(dir / ("p" + std::to_string(file) + ".jpg"), twenty);
        }
    fs::create_directories(local.path() / "big");
    test::WriteFile(local.path() / "big/large.jpg", test::PatternBytes(largeMib << 20, 5));
    fs::create_directories(server.root() / "DCIM");
    fs::create_directories(local.path() / "back");

    struct Figure {
        const char* what;
        qint64 ms;
    };
    std::vector<Figure> figures;
    const std::string trip = (local.path() / "trip").string();
    const std::string large = (local.path() / "big/large.jpg").string();
    FileInfoList up = EnumerateLocalMarked({{trip, "trip", false}}).files;
    figures.push_back({"500 files of 20 KB up", LongestStall(up, "/DCIM", true, session)});
    SessionLister lister(session);
    FileInfoList down = EnumerateRemote(lister, "/DCIM/trip", false).files;
    figures.push_back({"500 files of 20 KB back",
                       LongestStall(down, (local.path() / "back/trip").string(), false, session)});
    FileInfoList bigUp = EnumerateLocalMarked({{large, "large.jpg", true}}).files;
    figures.push_back({"large file up", LongestStall(bigUp, "/DCIM", true, session)});
    FileInfoList bigDown = EnumerateRemote(lister, "/DCIM/large.jpg", true).files;
    figures.push_back(
        {"large file back",
         LongestStall(bigDown, (local.path() / "back/large.jpg").string(), false, session)});

    bool ok = true;
    std::printf("GUI thread's longest stall behind the progress dialog (%llu MiB large file)\n",
                static_cast<unsigned long long>(largeMib));
    for (const Figure& f : figures) {
        const bool met = f.ms < kTargetMs;
        ok &= met;
        std::printf("  %-28s %5lld ms   target < %lld ms   %s\n", f.what,
                    static_cast<long long>(f.ms), static_cast<long long>(kTargetMs),
                    met ? "met" : "MISSED");
    }
    SetMessageBoxHook({});
    return ok ? 0 : 1;
}
