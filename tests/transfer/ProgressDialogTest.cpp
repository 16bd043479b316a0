// The progress dialog with scripted copy workers: which questions reach the
// user and how, what each answer tells the worker, how the dialog ends, and
// that the window keeps running while the worker works or stops.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "catalog/UiText.h"
#include "core/catalog/CatalogNumbers.h"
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
              CatalogMsg(cat::kBytesThisFile,
                         {QLocale().formattedDataSize(400, 1, QLocale::DataSizeIecFormat),
                          QLocale().formattedDataSize(1000, 1, QLocale::DataSizeIecFormat)}));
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
            EXPECT_EQ(dlg.m_progress->value(), 1);
            next();
        });
    });
    EXPECT_EQ(RunBounded(dlg), QDialog::Accepted);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_TRUE(boxes.seen[0].text.startsWith(CatalogMsg(cat::kTransferDone)));
    EXPECT_TRUE(boxes.seen[0].text.contains(CatalogMsg(cat::kFoldersNotRead)));
    EXPECT_TRUE(boxes.seen[0].text.endsWith("/DCIM/locked"));
}

}  // namespace
