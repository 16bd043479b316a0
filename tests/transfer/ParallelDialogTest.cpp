// The progress dialog of a job that copies several files at once: a line for
// each file under way, the job's bytes over all of them, and the overwrite
// questions of two copies put to the user one by one in the job's order.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTimer>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "catalog/UiText.h"
#include "core/catalog/CatalogNumbers.h"
#include "core/text/ByteSize.h"
#include "core/transfer/JobLanes.h"
#include "core/transfer/JobLists.h"
#include "core/transfer/TransferWorker.h"
#include "tests/support/FtpTestServer.h"
#include "tests/transfer/TransferTestSupport.h"
#include "transfer/OverwriteMsg.h"
#include "transfer/TransProgressDlg.h"

using namespace kestrel;
namespace cat = kestrel::catalog;
namespace fs = std::filesystem;

namespace {

// Builds expected label text with the same FormatByteSize call the dialog uses, so the checks
// never hard-code a unit or rounding.
QString Size(quint64 n) {
    return QString::fromStdString(kestrel::FormatByteSize(n));
}

// Runs the dialog modally and returns exec()'s result; after 20 seconds a single-shot guard
// records a failure and stops the worker, so a hung dialog ends the test instead of blocking it.
int RunBounded(CTransProgressDlg& dlg) {
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &dlg, [&] {
        ADD_FAILURE() << "the dialog did not end";
        // State() is checked for null before being stopped.
        if (auto* s = dlg.State()) s->Stop();
    });
    guard.start(20000);
    return dlg.exec();
}

// Every message box answered Yes or OK, and kept.
class Boxes {
public:
    Boxes() {
        // Each box text is kept; the answer is Yes when the box offers it, otherwise OK.
        SetMessageBoxHook([this](const MessageBoxRequest& r) {
            seen.push_back(r.text);
            return r.buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
        });
    }
    // Clears the hook so no later test is answered by this object after it is gone.
    ~Boxes() { SetMessageBoxHook({}); }
    std::vector<QString> seen;
};

std::vector<QString> VisibleLines(const CTransProgressDlg& dlg) {
    std::vector<QString> out;
    // Hidden lines are skipped, and each shown line must carry its text as its accessible name
    // too.
    for (QLabel* line : dlg.m_arrUnderWay) {
        if (!line->isVisible()) continue;
        EXPECT_EQ(line->accessibleName(), line->text());
        out.push_back(line->text());
    }
    return out;
}

TEST(ParallelProgress, ALineForEachFileUnderWayAndTheJobsBytesOverAll) {
    Boxes boxes;
    CTransProgressDlg dlg;
    dlg.m_bUpload = true;
    dlg.m_strDestBase = "/DCIM";
    // The job's total is 1000 + 3000 + 5000 = 9000 bytes, the denominator in both job-byte checks.
    dlg.m_arrFiles = {{"/home/u/p/a.jpg", "/home/u/p/", true, 1000},
                      {"/home/u/p/b.jpg", "/home/u/p/", true, 3000},
                      {"/home/u/p/c.jpg", "/home/u/p/", true, 5000}};
    std::mutex m;
    std::condition_variable cv;
    int step = 0;
    // Parks the worker until the UI side has raised step to n; the 10-second bound keeps a failed
    // check from stranding the worker.
    auto waitStep = [&](int n) {
        std::unique_lock<std::mutex> l(m);
        cv.wait_for(l, std::chrono::seconds(10), [&] { return step >= n; });
    };
    auto next = [&] {
        std::lock_guard<std::mutex> l(m);
        ++step;
        cv.notify_all();
    };
    // The second argument of BeginFile matches the entry's position in m_arrFiles; b.jpg (entry 1)
    // begins before a.jpg (entry 0), yet the lines must list a.jpg first.
    dlg.Start([&](TransferState& s) {
        s.RaiseIndex(1);
        s.BeginFile(1, 1, "/DCIM/b.jpg", 3000);
        s.FileBytes(1, 1200);
        s.BeginFile(0, 0, "/DCIM/a.jpg", 1000);
        // Bytes so far: 1200 + 300 = 1500 of 9000, as the first refresh checks.
        s.FileBytes(0, 300);
        waitStep(1);
        // Ending a.jpg counts its whole 1000 bytes, so with b.jpg's 1200 the job stands at 2200,
        // as the second refresh checks.
        s.EndFile(0, FileResult::Copied);
        waitStep(2);
        s.EndFile(1, FileResult::Copied);
        s.RaiseIndex(2);
        s.BeginFile(0, 2, "/DCIM/c.jpg", 5000);
        s.EndFile(0, FileResult::Copied);
        // Marking all three entries done before Finish lets the dialog end Accepted with the done
        // message.
        s.SetIndex(3);
        s.Finish();
    });
    // At least twice a second the dialog catches up.
    QTimer::singleShot(600, &dlg, [&] {
        // In the order of the entries, whichever copy began first.
        EXPECT_EQ(
            VisibleLines(dlg),
            (std::vector<QString>{
                "/DCIM/a.jpg  " + CatalogMsg(cat::kBytesThisFile, {Size(300), Size(1000)}),
                "/DCIM/b.jpg  " + CatalogMsg(cat::kBytesThisFile, {Size(1200), Size(3000)})}));
        // startsWith, because the job label may carry more text after the byte counts.
        EXPECT_TRUE(dlg.m_staticJobBytes->text().startsWith(
            CatalogMsg(cat::kBytesAllFiles, {Size(1500), Size(9000)})))
            << dlg.m_staticJobBytes->text().toStdString();
        // Releases the worker to end a.jpg.
        next();
        // One file under way: the labels above tell it, no extra line.
        QTimer::singleShot(600, &dlg, [&] {
            EXPECT_TRUE(VisibleLines(dlg).empty());
            EXPECT_EQ(dlg.m_staticFileBytes->text(),
                      CatalogMsg(cat::kBytesThisFile, {Size(1200), Size(3000)}));
            EXPECT_TRUE(dlg.m_staticJobBytes->text().startsWith(
                CatalogMsg(cat::kBytesAllFiles, {Size(2200), Size(9000)})))
                << dlg.m_staticJobBytes->text().toStdString();
            // Releases the worker to end b.jpg, copy c.jpg and finish.
            next();
        });
    });
    EXPECT_EQ(RunBounded(dlg), QDialog::Accepted);
    // No overwrite or failure box reached the user, only the final one.
    EXPECT_EQ(boxes.seen, std::vector<QString>{CatalogMsg(cat::kTransferDone)});
}

class ScriptedDlg : public CTransProgressDlg {
public:
    std::vector<int> overwriteAnswers;
    std::vector<QString> overwriteAsked;

protected:
    // at() throws when more questions come than scripted answers, failing the test rather than
    // inventing a reply.
    int AskOverwrite(const QString& text) override {
        overwriteAsked.push_back(text);
        return overwriteAnswers.at(overwriteAsked.size() - 1);
    }
};

// Two copies against a real server: No for the first file, Yes to all for
// the second; the rest is replaced without a question and the first file
// keeps its old content.
TEST(ParallelProgress, NoThenYesToAllWithTwoCopies) {
    test::PyFtpServer server;
    ASSERT_TRUE(server.ok());
    test::TempDir local;
    std::vector<MarkedItem> marked;
    constexpr int kFiles = 8;
    fs::create_directories(server.root() / "DCIM");
    // Every file exists on both sides with different content, so each copy meets an overwrite
    // question unless Yes to all covers it.
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "f" + std::to_string(i) + ".jpg";
        test::WriteFile(local.path() / name, "new " + name);
        test::WriteFile(server.root() / "DCIM" / name, "old " + name);
        marked.push_back({(local.path() / name).string(), name, true});
    }
    const FtpSettings settings = test::Fast();
    FtpSession session(settings);
    ASSERT_TRUE(session.Open(server.address(), server.user(), server.password()));
    const FileInfoList jobs = EnumerateLocalMarked(marked).files;
    const ParallelCopies parallel =
        SameProjector(2, settings, server.address(), server.user(), server.password());

    Boxes boxes;
    ScriptedDlg dlg;
    dlg.m_arrFiles = jobs;
    dlg.m_strDestBase = "/DCIM";
    // Only two answers: f2 to f7 must then be replaced without asking.
    dlg.overwriteAnswers = {COverwriteMsg::kNo, COverwriteMsg::kYesToAll};
    dlg.Start([&](TransferState& s) { UploadWorker(session, jobs, "/DCIM", s, {}, parallel); });
    EXPECT_EQ(RunBounded(dlg), QDialog::Accepted);
    // Exactly two questions, in entry order, though two copies ran at once.
    EXPECT_EQ(dlg.overwriteAsked,
              (std::vector<QString>{CatalogMsg(cat::kOverwriteExists, {"/DCIM/f0.jpg"}),
                                    CatalogMsg(cat::kOverwriteExists, {"/DCIM/f1.jpg"})}));
    EXPECT_EQ(boxes.seen, std::vector<QString>{CatalogMsg(cat::kTransferDone)});
    // The No kept f0's old content.
    EXPECT_EQ(test::ReadFile(server.root() / "DCIM/f0.jpg"), "old f0.jpg");
    for (int i = 1; i < kFiles; ++i) {
        const std::string name = "f" + std::to_string(i) + ".jpg";
        EXPECT_EQ(test::ReadFile(server.root() / "DCIM" / name), "new " + name);
    }
    // Exactly kFiles names remain, so nothing else, such as a temporary file, was left in the
    // folder.
    EXPECT_EQ(test::Names(server.root() / "DCIM").size(), static_cast<std::size_t>(kFiles));
    // Two logins in all, the session opened above included, for two copies.
    EXPECT_EQ(server.Count("LOGIN"), 2);
}

}  // namespace
