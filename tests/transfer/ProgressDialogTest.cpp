// The progress dialog with scripted copy workers: which questions reach the
// user and how, what each answer tells the worker, how the dialog ends, and
// that the window keeps running while the worker works or stops.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <vector>

#include "catalog/UiText.h"
#include "core/catalog/CatalogNumbers.h"
#include "core/ftp/FtpSession.h"
#include "core/text/ByteSize.h"
#include "core/transfer/JobLists.h"
#include "core/transfer/TransferWorker.h"
#include "tests/support/FtpTestServer.h"
#include "tests/transfer/TransferTestSupport.h"
#include "transfer/OverwriteMsg.h"
#include "transfer/TransProgressDlg.h"

using namespace kestrel;
namespace cat = kestrel::catalog;

namespace {

// Answers the program's message boxes from a script (Yes when it runs out)
// and keeps what was asked.
class Boxes {
public:
    explicit Boxes(std::vector<QMessageBox::StandardButton> answers = {})
        : m_answers(std::move(answers)) {
        SetMessageBoxHook([this](const MessageBoxRequest& r) {
            seen.push_back(r);
            if (m_next < m_answers.size()) return m_answers[m_next++];
            return r.buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
        });
    }
    ~Boxes() { SetMessageBoxHook({}); }
    std::vector<MessageBoxRequest> seen;

private:
    std::vector<QMessageBox::StandardButton> m_answers;
    std::size_t m_next = 0;
};

// The overwrite question answered from a script instead of COverwriteMsg.
class ScriptedDlg : public CTransProgressDlg {
public:
    std::vector<int> overwriteAnswers;
    std::vector<QString> overwriteAsked;

protected:
    int AskOverwrite(const QString& text) override {
        overwriteAsked.push_back(text);
        return overwriteAnswers.at(overwriteAsked.size() - 1);
    }
};

FileInfoList Files(int n) {
    FileInfoList list;
    for (int i = 0; i < n; ++i)
        list.push_back({"/home/u/p/f" + std::to_string(i) + ".jpg", "/home/u/p/", true, 10});
    return list;
}

// Runs the dialog to its end, bounded; the result of exec().
int RunBounded(CTransProgressDlg& dlg) {
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &dlg, [&] {
        ADD_FAILURE() << "the dialog did not end";
        if (auto* s = dlg.State()) s->Stop();
    });
    guard.start(20000);
    return dlg.exec();
}

TEST(ProgressDialog, OneEntryJobAsksWithAYesNoBox) {
    for (auto [button, expected] :
         {std::pair{QMessageBox::No, int(ANS_SKIP)}, std::pair{QMessageBox::Yes, int(ANS_COPY)}}) {
        Boxes boxes({button});
        CTransProgressDlg dlg;
        dlg.m_arrFiles = Files(1);
        dlg.m_strDestBase = "/DCIM";
        std::atomic<int> answer{0};
        dlg.Start([&](TransferState& s) {
            answer = s.Ask(REQ_OVERWRITE, "/DCIM/f0.jpg");
            s.SetIndex(1);
            s.Finish();
        });
        EXPECT_EQ(RunBounded(dlg), QDialog::Accepted);
        EXPECT_EQ(answer.load(), expected);
        ASSERT_EQ(boxes.seen.size(), 2u);
        EXPECT_EQ(boxes.seen[0].text, CatalogMsg(cat::kOverwriteExists, {"/DCIM/f0.jpg"}) + "\r\n" +
                                          CatalogMsg(cat::kOverwriteQuestion, {"/DCIM/f0.jpg"}));
        EXPECT_EQ(boxes.seen[0].buttons, QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(boxes.seen[1].text, CatalogMsg(cat::kTransferDone));
        EXPECT_EQ(boxes.seen[1].caption, AppName());
    }
}

TEST(ProgressDialog, YesToAllHoldsForTheRestOfTheRunOnly) {
    Boxes boxes;
    ScriptedDlg dlg;
    dlg.m_arrFiles = Files(4);
    dlg.m_strDestBase = "/DCIM";
    dlg.overwriteAnswers = {COverwriteMsg::kNo, COverwriteMsg::kYesToAll};
    std::vector<int> answers;
    dlg.Start([&](TransferState& s) {
        for (int i = 0; i < 4; ++i) {
            s.SetIndex(i);
            answers.push_back(s.Ask(REQ_OVERWRITE, "/DCIM/f" + std::to_string(i) + ".jpg"));
        }
        s.SetIndex(4);
        s.Finish();
    });
    EXPECT_EQ(RunBounded(dlg), QDialog::Accepted);
    EXPECT_EQ(answers, (std::vector<int>{ANS_SKIP, ANS_COPY, ANS_COPY, ANS_COPY}));
    ASSERT_EQ(dlg.overwriteAsked.size(), 2u);
    EXPECT_EQ(dlg.overwriteAsked[1], CatalogMsg(cat::kOverwriteExists, {"/DCIM/f1.jpg"}));

    // A new transfer asks again.
    ScriptedDlg next;
    next.m_arrFiles = Files(2);
    next.overwriteAnswers = {COverwriteMsg::kYes, COverwriteMsg::kYes};
    next.Start([](TransferState& s) {
        s.Ask(REQ_OVERWRITE, "/DCIM/f0.jpg");
        s.Ask(REQ_OVERWRITE, "/DCIM/f1.jpg");
        s.SetIndex(2);
        s.Finish();
    });
    EXPECT_EQ(RunBounded(next), QDialog::Accepted);
    EXPECT_EQ(next.overwriteAsked.size(), 2u);
}

TEST(ProgressDialog, FailuresAreToldAndAJobEndedByOneClosesByItself) {
    struct Case {
        int request;
        int catalogNumber;
        QMessageBox::StandardButton button;
        int expectedAnswer;
    };
    const std::vector<Case> cases = {
        {REQ_KIND_CLASH, cat::kTransferKindClash, QMessageBox::Ok, ANS_COPY},
        {REQ_MKDIR_FAILED, cat::kMkdirFailed, QMessageBox::Ok, ANS_COPY},
        {REQ_COPY_FAILED, cat::kCopyFailedQuestion, QMessageBox::No, ANS_SKIP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.catalogNumber);
        Boxes boxes({c.button});
        CTransProgressDlg dlg;
        dlg.m_arrFiles = Files(3);
        dlg.m_strDestBase = "/DCIM";
        std::atomic<int> answer{0};
        dlg.Start([&](TransferState& s) {
            answer = s.Ask(c.request, "/DCIM/trip");
            s.Stop();  // the job ends at the failure, as the worker's do
            s.SetIndex(3);
            s.Finish();
        });
        EXPECT_EQ(RunBounded(dlg), QDialog::Accepted);
        EXPECT_EQ(answer.load(), c.expectedAnswer);
        ASSERT_EQ(boxes.seen.size(), 2u);
        EXPECT_EQ(boxes.seen[0].text, CatalogMsg(c.catalogNumber, {"/DCIM/trip"}));
        // Stopped, once, by the dialog itself.
        EXPECT_EQ(boxes.seen[1].text, CatalogMsg(cat::kTransferCancelled));
    }
}

TEST(ProgressDialog, CancelWaitsForTheWorkerWithoutBlockingTheWindow) {
    Boxes boxes;
    CTransProgressDlg dlg;
    dlg.m_arrFiles = Files(2);
    dlg.m_strDestBase = "/DCIM";
    std::atomic<bool> workerEnded{false};
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    dlg.Start([&](TransferState& s) {
        s.BeginFile(1000);
        s.FileBytes(400);
        // Streams until stopped, then needs a while to clean up.
        while (!s.StopRequested()) std::this_thread::yield();
        std::unique_lock<std::mutex> l(m);
        cv.wait_for(l, std::chrono::seconds(10), [&] { return release; });
        workerEnded = true;
        s.Finish();
    });
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    QTimer::singleShot(300, &dlg, [&] {
        QTest::mouseClick(dlg.m_pCancelButton, Qt::LeftButton);
        EXPECT_TRUE(dlg.isVisible());  // still there until the worker has ended
        EXPECT_FALSE(dlg.m_pCancelButton->isEnabled());
        const int before = ticks;
        QTimer::singleShot(200, [&, before] {
            EXPECT_GT(ticks, before + 5);  // the window ran meanwhile
            {
                std::lock_guard<std::mutex> l(m);
                release = true;
            }
            cv.notify_all();
        });
    });
    EXPECT_EQ(RunBounded(dlg), QDialog::Rejected);
    EXPECT_TRUE(workerEnded.load());
    EXPECT_TRUE(boxes.seen.empty());  // the caller tells the user
    EXPECT_EQ(dlg.m_staticFileBytes->text(),
              CatalogMsg(cat::kBytesThisFile, {QStringLiteral("400 B"), QStringLiteral("1000 B")}));
}

TEST(ProgressDialog, LabelsFollowTheWorkerAndTheEndNamesUnreadFolders) {
    Boxes boxes;
    CTransProgressDlg dlg;
    dlg.m_bUpload = false;
    dlg.m_arrFiles = {{"/DCIM", "/DCIM", false}, {"/DCIM/x.jpg", "/DCIM", true, 5}};
    dlg.m_strDestBase = "/tmp/DCIM";
    dlg.m_arrUnreadable = {"/DCIM/locked"};
    std::mutex m;
    std::condition_variable cv;
    int step = 0;
    auto waitStep = [&](int n) {
        std::unique_lock<std::mutex> l(m);
        cv.wait_for(l, std::chrono::seconds(10), [&] { return step >= n; });
    };
    dlg.Start([&](TransferState& s) {
        waitStep(1);
        s.SetIndex(1);
        s.BeginFile(5);
        s.FileBytes(2);
        waitStep(2);
        s.SetIndex(2);
        s.Finish();
    });
    auto next = [&] {
        std::lock_guard<std::mutex> l(m);
        ++step;
        cv.notify_all();
    };
    QTimer::singleShot(50, &dlg, [&] {
        EXPECT_EQ(dlg.m_staticFrom->text(), "/DCIM");
        EXPECT_EQ(dlg.m_staticTo->text(), "/tmp/DCIM");
        next();
        // At least twice a second the labels catch up.
        QTimer::singleShot(600, &dlg, [&] {
            EXPECT_EQ(dlg.m_staticFrom->text(), "/DCIM/x.jpg");
            EXPECT_EQ(dlg.m_staticTo->text(), "/tmp/DCIM/x.jpg");
            EXPECT_EQ(dlg.m_staticTo->accessibleName(), "/tmp/DCIM/x.jpg");
            // Two of the job's five bytes.
            EXPECT_EQ(dlg.m_progress->value() * 5, dlg.m_progress->maximum() * 2);
            next();
        });
    });
    EXPECT_EQ(RunBounded(dlg), QDialog::Accepted);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_TRUE(boxes.seen[0].text.startsWith(CatalogMsg(cat::kTransferDone)));
    EXPECT_TRUE(boxes.seen[0].text.contains(CatalogMsg(cat::kFoldersNotRead)));
    EXPECT_TRUE(boxes.seen[0].text.endsWith("/DCIM/locked"));
}

QString Size(quint64 n) {
    return QString::fromStdString(kestrel::FormatByteSize(n));
}

// A large file replacing one the projector has, through the real worker: while
// it streams (what the server holds grows), the bytes of the file and of the
// job move on screen, as for any other copy.
TEST(ProgressDialog, BytesMoveWhileALargeFileReplacesAnOlderOne) {
    constexpr std::uint64_t kSize = 64u << 20;
    kestrel::test::PyFtpServer::Options slow;  // a projector taking 16 MiB a second
    slow.receiveBytesPerSec = 16 << 20;
    kestrel::test::PyFtpServer server(slow);
    ASSERT_TRUE(server.ok());
    kestrel::test::TempDir local;
    {
        std::ofstream out(local.path() / "big.jpg", std::ios::binary);
        const std::string block = kestrel::test::PatternBytes(1 << 20, 7);
        for (std::uint64_t left = kSize; left > 0; left -= block.size())
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    kestrel::test::WriteFile(server.root() / "big.jpg", "older");
    // The program's own bounds: this copy must succeed, and a throttled Python
    // server on a busy machine can be slower to answer than the short test
    // bounds allow.
    FtpSession session{FtpSettings{}};
    ASSERT_TRUE(session.Open(server.address(), server.user(), server.password()));
    const FileInfoList jobs =
        EnumerateLocalMarked({{(local.path() / "big.jpg").string(), "big.jpg", true}}).files;

    Boxes boxes;  // Yes to the replace question
    CTransProgressDlg dlg;
    dlg.m_arrFiles = jobs;
    dlg.m_strDestBase = "/";
    dlg.Start([&](TransferState& s) { UploadWorker(session, jobs, "/", s); });
    std::vector<std::pair<QString, QString>> seen;  // (this file, all files) mid-copy
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &dlg, [&] {
        // The data streams under a temporary name beside big.jpg.
        std::uint64_t onServer = 0;
        for (const auto& e : std::filesystem::directory_iterator(server.root()))
            if (e.path().filename() != "big.jpg") onServer = e.file_size();
        if (onServer < (8u << 20) || onServer > kSize - (24u << 20)) return;
        // Within the refresh (at least twice a second) the labels follow.
        QTimer::singleShot(600, &dlg, [&] {
            seen.emplace_back(dlg.m_staticFileBytes->text(), dlg.m_staticJobBytes->text());
        });
        watch.stop();
    });
    watch.start(20);
    EXPECT_EQ(RunBounded(dlg), QDialog::Accepted);
    QStringList texts;
    for (const auto& b : boxes.seen) texts << b.text;
    ASSERT_EQ(boxes.seen.size(), 2u) << texts.join(" | ").toStdString();
    EXPECT_EQ(boxes.seen[1].text, CatalogMsg(cat::kTransferDone));
    ASSERT_EQ(seen.size(), 1u) << "the copy was not seen streaming";
    const QString zero = Size(0);
    EXPECT_FALSE(seen[0].first.startsWith(CatalogMsg(cat::kBytesThisFile, {zero, Size(kSize)})))
        << seen[0].first.toStdString();
    EXPECT_TRUE(seen[0].first.endsWith(Size(kSize))) << seen[0].first.toStdString();
    EXPECT_FALSE(seen[0].second.startsWith(CatalogMsg(cat::kBytesAllFiles, {zero, Size(kSize)})))
        << seen[0].second.toStdString();
    EXPECT_EQ(kestrel::test::ReadFile(server.root() / "big.jpg").size(), kSize);
}

// The bar through the real worker: it follows the job's bytes, so a single
// large file moves it while it streams; a job whose bytes are all zero moves
// it by files. Every value the bar takes before the end is kept (each one
// replacing an older file is asked about, and the bar is brought up to date
// before each question).
TEST(ProgressDialog, TheBarFollowsTheBytesOrElseTheFiles) {
    struct Case {
        const char* what;
        int files;
        std::uint64_t size;  // of each file
        bool older;          // the projector has an older file of each name
    };
    const Case cases[] = {
        {"one large file", 1, 32u << 20, false},
        {"empty files replacing older ones", 5, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kestrel::test::PyFtpServer::Options slow;  // a projector taking 8 MiB a second
        slow.receiveBytesPerSec = 8 << 20;
        kestrel::test::PyFtpServer server(slow);
        ASSERT_TRUE(server.ok());
        kestrel::test::TempDir local;
        std::vector<MarkedItem> marks;
        for (int i = 0; i < c.files; ++i) {
            const std::string name = "f" + std::to_string(i) + ".jpg";
            std::ofstream out(local.path() / name, std::ios::binary);
            const std::string block = kestrel::test::PatternBytes(1 << 20, 7);
            for (std::uint64_t left = c.size; left > 0; left -= block.size())
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
            if (c.older) kestrel::test::WriteFile(server.root() / name, "older");
            marks.push_back({(local.path() / name).string(), name, true});
        }
        FtpSession session{FtpSettings{}};
        ASSERT_TRUE(session.Open(server.address(), server.user(), server.password()));
        const FileInfoList jobs = EnumerateLocalMarked(marks).files;
        ASSERT_EQ(jobs.size(), static_cast<std::size_t>(c.files));

        Boxes boxes;
        ScriptedDlg dlg;
        dlg.overwriteAnswers.assign(static_cast<std::size_t>(c.files), COverwriteMsg::kYes);
        dlg.m_arrFiles = jobs;
        dlg.m_strDestBase = "/";
        std::vector<int> before;   // the values the bar took before the end
        QString accessibleMidway;  // its accessible value at a value between the ends
        QObject::connect(dlg.m_progress, &QProgressBar::valueChanged, &dlg, [&](int v) {
            if (dlg.State() && dlg.State()->Finished()) return;
            before.push_back(v);
            if (v > 0 && v < dlg.m_progress->maximum() && accessibleMidway.isEmpty())
                accessibleMidway =
                    QAccessible::queryAccessibleInterface(dlg.m_progress)->text(QAccessible::Value);
        });
        dlg.Start([&](TransferState& s) { UploadWorker(session, jobs, "/", s); });
        EXPECT_EQ(RunBounded(dlg), QDialog::Accepted);
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].text, CatalogMsg(cat::kTransferDone));
        EXPECT_EQ(dlg.m_progress->value(), dlg.m_progress->maximum());

        const int max = dlg.m_progress->maximum();
        QStringList shown;
        for (int v : before) shown << QString::number(v);
        const std::string trace =
            "of " + std::to_string(max) + ": " + shown.join(' ').toStdString();
        if (c.size > 0) {
            EXPECT_TRUE(std::any_of(before.begin(), before.end(), [&](int v) {
                return v > 0 && v < max;
            })) << trace;
            // Read out as the share done in percent, neither nothing nor all.
            EXPECT_EQ(max, 100);
            bool number = false;
            const int readOut = accessibleMidway.toInt(&number);
            EXPECT_TRUE(number && readOut > 0 && readOut < 100) << accessibleMidway.toStdString();
        } else {
            EXPECT_EQ(max, c.files);
            // Each file ended moves it one step.
            std::vector<int> expected;
            for (int i = 0; i < c.files; ++i) expected.push_back(i);
            std::vector<int> distinct = before;
            distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
            // A refresh may fall between the last file's end and the end.
            if (!distinct.empty() && distinct.back() == max) distinct.pop_back();
            EXPECT_EQ(distinct, expected) << trace;
        }
    }
}

// What the worker left on the projector and could not remove is named in the
// message that ends the transfer, however it ended.
TEST(ProgressDialog, TheEndNamesWhatWasLeftOnTheProjector) {
    const std::string left = "/DCIM/a.jpg.kestrel-x1y2z3";
    const QString named =
        QStringLiteral("\n\n") + CatalogMsg(cat::kLeftOnProjector, {QString::fromStdString(left)});
    enum class End { Done, EndedByAFailure, Cancelled };
    for (const End end : {End::Done, End::EndedByAFailure, End::Cancelled}) {
        SCOPED_TRACE(static_cast<int>(end));
        Boxes boxes;
        QTimer cancel;
        if (end == End::Cancelled) {
            QObject::connect(&cancel, &QTimer::timeout, [&] {
                if (auto* dlg = qobject_cast<CTransProgressDlg*>(QApplication::activeModalWidget()))
                    QTest::mouseClick(dlg->m_pCancelButton, Qt::LeftButton);
            });
            cancel.start(20);
        }
        const bool finished = CTransProgressDlg::RunTransfer(
            nullptr, Files(2), "/DCIM", true, {}, [&](TransferState& s) {
                if (end == End::Cancelled) {
                    std::mutex m;
                    std::condition_variable cv;
                    std::unique_lock<std::mutex> l(m);
                    // Bounded: the stop flag's own wake-up is not a condition
                    // variable; it is looked at every 10 ms.
                    for (int i = 0; i < 1000 && !s.StopRequested(); ++i)
                        cv.wait_for(l, std::chrono::milliseconds(10));
                }
                s.LeftBehind(left);
                if (end == End::EndedByAFailure) s.Stop();
                if (end != End::Cancelled) s.SetIndex(2);
                s.Finish();
            });
        EXPECT_EQ(finished, end != End::Cancelled);
        ASSERT_EQ(boxes.seen.size(), 1u);
        const QString expected = (end == End::Done ? CatalogMsg(cat::kTransferDone)
                                                   : CatalogMsg(cat::kTransferCancelled)) +
                                 named;
        EXPECT_EQ(boxes.seen[0].text, expected);
        EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
    }
}

// Cancel reaches the worker wherever it waits on the projector, not only in
// the data transfers: the worker has ended and the dialog is gone within a
// second, whatever the server keeps silent about.
TEST(ProgressDialog, CancelEndsTheWorkerWithinASecondWhereverItWaits) {
    using kestrel::test::ScriptedConnection;
    struct Case {
        const char* name;
        const char* verb;  // the command the server keeps the worker waiting on
        bool folder;       // the job is a folder (else one file that exists)
    };
    const std::vector<Case> cases = {
        {"a silent MKD", "MKD", true},
        {"a trickled destination listing", "LIST", false},
        {"a silent RNFR", "RNFR", false},
        {"a silent DELE", "DELE", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Boxes boxes;  // Yes to the replace question
        CTransProgressDlg dlg;
        QElapsedTimer sinceCancel;
        std::atomic<bool> cancelled{false};
        auto pressCancel = [&] {
            if (cancelled.exchange(true)) return;
            QMetaObject::invokeMethod(
                &dlg,
                [&] {
                    sinceCancel.start();
                    QTest::mouseClick(dlg.m_pCancelButton, Qt::LeftButton);
                },
                Qt::QueuedConnection);
        };
        kestrel::test::ScriptedFtpServer server([&](ScriptedConnection& conn) {
            conn.listing = "-rw-r--r-- 1 0 0 5 Jan  1 00:00 a.jpg\r\n";
            conn.Serve([&](ScriptedConnection& cc, const std::string& verb, const std::string&) {
                // The silent DELE is the cleanup's after a broken store.
                if (std::string(c.verb) == "DELE" && verb == "STOR" && cc.index() == 0) {
                    cc.BreakDuringStore(70000);
                    return true;
                }
                if (verb != c.verb) return false;
                if (verb == "LIST") {
                    cc.Reply(150, "Here it comes");
                    cc.OpenData();
                    pressCancel();
                    while (cc.SendData("-") && cc.Pause(1000)) {
                    }
                    return true;
                }
                pressCancel();
                cc.WaitForClose();
                return true;
            });
        });
        kestrel::test::TempDir local;
        std::filesystem::create_directories(local.path() / "trip");
        kestrel::test::WriteFile(local.path() / "trip/a.jpg", kestrel::test::PatternBytes(300000));
        FtpSession session(kestrel::test::Fast());
        ASSERT_TRUE(session.Open(server.address(), "u", "p"));
        const FileInfoList jobs =
            c.folder
                ? EnumerateLocalMarked({{(local.path() / "trip").string(), "trip", false}}).files
                : EnumerateLocalMarked({{(local.path() / "trip/a.jpg").string(), "a.jpg", true}})
                      .files;
        dlg.m_arrFiles = jobs;
        dlg.m_strDestBase = "/DCIM";
        dlg.Start([&](TransferState& s) {
            UploadWorker(session, jobs, "/DCIM", s, [&] { session.Reconnect(); });
        });
        EXPECT_EQ(RunBounded(dlg), QDialog::Rejected);
        ASSERT_TRUE(cancelled.load());
        EXPECT_LT(sinceCancel.elapsed(), 1000);
        EXPECT_TRUE(dlg.State()->Finished());
        EXPECT_FALSE(dlg.isVisible());
    }
}

}  // namespace
