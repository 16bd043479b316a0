// Copying by drag and drop through the real main window, as a user does it:
// mouse drags between the two panes, the progress dialog, the overwrite
// questions and Cancel, against pyftpdlib on loopback (and a scripted server
// that drops the connection mid-job).
#include <QLabel>
#include <QMimeData>
#include <QStatusBar>
#include <QUrl>

#include "tests/e2e/EndToEnd.h"
#include "transfer/OverwriteMsg.h"
#include "transfer/TransProgressDlg.h"

using kestrel::test::PatternBytes;
using kestrel::test::ScriptedConnection;
using kestrel::test::ScriptedFtpServer;

namespace {

// Writes a file, making its folders first.
void Put(const fs::path& path, const std::string& data) {
    // Making the folders first lets one call write a nested path such as trip/c/d.txt under a
    // fresh temporary drive or server root.
    fs::create_directories(path.parent_path());
    WriteFile(path, data);
}

// Only the direct entries of `dir`, not their contents, are listed. Sorting makes the result
// independent of directory iteration order, so the tests can compare against a fixed vector.
std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Answers message boxes from a script (then Yes to questions, OK otherwise),
// and notes what the progress dialog showed when each box came up.
class ScriptedBoxes {
public:
    // Installs the hook on construction and clears it on destruction, so one instance covers
    // exactly the scope it lives in. The answers are used in order, one per box. After they run
    // out, a box that offers Yes gets Yes and any other box gets Ok.
    explicit ScriptedBoxes(std::vector<QMessageBox::StandardButton> answers = {})
        : m_answers(std::move(answers)) {
        SetMessageBoxHook([this](const MessageBoxRequest& r) {
            seen.push_back(r);
            // Only boxes that come up while a progress dialog is the active modal widget add an
            // entry, so `shownWith` can be shorter than `seen`.
            if (auto* dlg = qobject_cast<CTransProgressDlg*>(QApplication::activeModalWidget()))
                shownWith.emplace_back(dlg->m_staticFrom->text(), dlg->m_staticTo->text());
            if (m_next < m_answers.size()) return m_answers[m_next++];
            return r.buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
        });
    }
    // Clearing the hook keeps boxes that come up after this object is gone from calling a lambda
    // that holds a dangling `this`.
    ~ScriptedBoxes() { SetMessageBoxHook({}); }
    std::vector<QString> Texts() const {
        std::vector<QString> t;
        for (const auto& r : seen) t.push_back(r.text);
        return t;
    }
    std::vector<MessageBoxRequest> seen;
    std::vector<std::pair<QString, QString>> shownWith;  // From, To

private:
    std::vector<QMessageBox::StandardButton> m_answers;
    std::size_t m_next = 0;
};

// Plays the user in the overwrite questions: each one that comes up gets the
// next button of the script.
class OverwriteAnswers {
public:
    // Polls every 5 ms, and the timer keeps firing inside the modal dialogs' own event loops. Each
    // visible overwrite dialog is recorded and answered with the next scripted button. Questions
    // beyond the script are answered with Cancel.
    explicit OverwriteAnswers(std::vector<int> script) : m_script(std::move(script)) {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto* dlg = qobject_cast<COverwriteMsg*>(QApplication::activeModalWidget());
            // A dialog that exists but is not yet shown is skipped until a later tick, so the
            // click lands on a visible button.
            if (!dlg || !dlg->isVisible()) return;
            texts.push_back(dlg->m_strText);
            const int r = asked < m_script.size() ? m_script[asked] : COverwriteMsg::kCancel;
            // `asked` counts every question, including those answered by the Cancel fallback, so
            // tests can compare it with the script length.
            ++asked;
            QPushButton* b = r == COverwriteMsg::kYes        ? dlg->YesButton()
                             : r == COverwriteMsg::kYesToAll ? dlg->YesToAllButton()
                             : r == COverwriteMsg::kNo       ? dlg->NoButton()
                                                             : dlg->CancelButton();
            QTest::mouseClick(b, Qt::LeftButton);
        });
        m_timer.start();
    }
    std::size_t asked = 0;
    std::vector<QString> texts;

private:
    std::vector<int> m_script;
    QTimer m_timer;
};

// Presses Cancel in the progress dialog once `ready` says so.
class CancelWhen {
public:
    // Polls every 2 ms while the progress dialog runs modally. The `pressed` flag limits it to one
    // click, however long the dialog stays open after Cancel.
    explicit CancelWhen(std::function<bool(CTransProgressDlg&)> ready) {
        m_timer.setInterval(2);
        QObject::connect(&m_timer, &QTimer::timeout, [this, ready] {
            auto* dlg = qobject_cast<CTransProgressDlg*>(QApplication::activeModalWidget());
            if (!dlg || pressed || !ready(*dlg)) return;
            pressed = true;
            QTest::mouseClick(dlg->m_pCancelButton, Qt::LeftButton);
        });
        m_timer.start();
    }
    bool pressed = false;

private:
    QTimer m_timer;
};

// Never lets a progress dialog that stays open hang the run.
class NoStuckDialog {
public:
    // The single-shot timer starts when the fixture is built, so the 30 s covers the whole test.
    // If a progress dialog is still modal then, the test fails and the job is stopped so the run
    // can go on.
    NoStuckDialog() {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, [] {
            if (auto* dlg = qobject_cast<CTransProgressDlg*>(QApplication::activeModalWidget())) {
                ADD_FAILURE() << "the progress dialog stayed open";
                if (dlg->State()) dlg->State()->Stop();
            }
        });
        m_timer.start(30000);
    }

private:
    QTimer m_timer;
};

class TransferEndToEnd : public EndToEnd {
protected:
    // The temporary drive is made the local pane's only drive, which `LocalItem` relies on when it
    // takes the root's first child.
    void SetUp() override {
        EndToEnd::SetUp();
        if (HasFatalFailure()) return;
        Local().SetDriveLabels({drive.path().string()});
        Local().OnInitialUpdate();
    }

    CLocalPcView& Local() { return *frame->GetLocalView(); }

    // An ASSERT failing here returns only from this helper and the test carries on. Pressing Right
    // on the selected /DCIM expands it, so its items can be found and dropped on.
    void ConnectAndOpenDcim() {
        RegisterAndConnect(Projector(QStringLiteral("Hall")));
        ASSERT_TRUE(Pj().m_bConnected);
        OpenSlashWithKeyboard();
        QTreeWidgetItem* dcim = Pj().FindItemByPath("/DCIM");
        ASSERT_NE(dcim, nullptr);
        ClickItem(Pj(), dcim);
        QTest::keyClick(&Pj(), Qt::Key_Right);
    }

    // The local item at `rel` below the drive, its folders read and opened
    // on the way as a user opens them.
    QTreeWidgetItem* LocalItem(const std::string& rel) {
        QTreeWidgetItem* root = Local().RootItem();
        if (!root) {
            ADD_FAILURE() << "this computer's tree is empty";
            return nullptr;
        }
        // The walk starts at the temporary drive's item. An empty `rel` returns that item itself.
        QTreeWidgetItem* item = root->child(0);
        std::string rest = rel;
        while (item && !rest.empty()) {
            // A folder is read only when it has no children yet, so revisiting a path does not
            // list it twice.
            if (item->childCount() == 0) Local().ListLocalFolder(item);
            item->setExpanded(true);
            const std::size_t slash = rest.find('/');
            const std::string name = rest.substr(0, slash);
            // For "p/1.jpg" the first pass takes name "p" and leaves rest "1.jpg". The second pass
            // takes "1.jpg" and leaves rest "", which ends the loop.
            rest = slash == std::string::npos ? "" : rest.substr(slash + 1);
            QTreeWidgetItem* next = nullptr;
            for (int i = 0; i < item->childCount(); ++i)
                if (item->child(i)->text(0).toStdString() == name) next = item->child(i);
            // On a miss, the failure names the children that were there. `item` becomes null,
            // which ends the loop and returns null.
            if (!next) {
                std::string have;
                for (int i = 0; i < item->childCount(); ++i)
                    have += item->child(i)->text(0).toStdString() + " ";
                ADD_FAILURE() << "no " << name << " in " << item->text(0).toStdString() << ": "
                              << have;
            }
            item = next;
        }
        return item;
    }

    // A mouse drag from `item` in `src` to `target` in `dst`, released there.
    static void Drag(QTreeWidget& src, QTreeWidgetItem* item, QTreeWidget& dst,
                     QTreeWidgetItem* target, Qt::KeyboardModifiers mods = {}) {
        // A null item or target makes this static helper return before any mouse event is sent.
        ASSERT_NE(item, nullptr);
        ASSERT_NE(target, nullptr);
        src.scrollToItem(item);
        dst.scrollToItem(target);
        // The press and the first move go to the source viewport in its own coordinates. Moving
        // more than startDragDistance begins the pane's drag, and the move and release over the
        // target's centre deliver the drop there.
        const QPoint from = src.visualItemRect(item).center();
        QTest::mousePress(src.viewport(), Qt::LeftButton, mods, from);
        QTest::mouseMove(src.viewport(), from + QPoint(QApplication::startDragDistance() + 5, 2));
        const QPoint to = dst.visualItemRect(target).center();
        QTest::mouseMove(dst.viewport(), to);
        QTest::mouseRelease(dst.viewport(), Qt::LeftButton, mods, to);
    }

    // Absolute path below the drive, in the form the progress dialog's From label and desktop
    // drops use.
    std::string D(const std::string& rel) const { return (drive.path() / rel).string(); }

    // Files dragged from the desktop and dropped on projector item `target`;
    // whether the drop was taken.
    bool DropFromDesktop(const std::vector<std::string>& paths, QTreeWidgetItem* target) {
        // Simulates a drag from another program by sending enter, move and drop events straight to
        // the projector viewport. No drop is sent if the move is refused.
        QMimeData mime;
        QList<QUrl> urls;
        for (const std::string& p : paths)
            urls.append(QUrl::fromLocalFile(QString::fromStdString(p)));
        mime.setUrls(urls);
        const QPoint at = Pj().visualItemRect(target).center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(Pj().viewport(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(Pj().viewport(), &move);
        if (!move.isAccepted()) return false;
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(Pj().viewport(), &drop);
        return drop.isAccepted();
    }

    TempDir drive{"kestrel-e2e-drive"};
    NoStuckDialog guard;
};

TEST_F(TransferEndToEnd, FolderTripGoesOntoTheProjectorWithoutWhatItCannotTake) {
    // 200000 patterned bytes give a.jpg real content, and the test expects b.gif to be left out.
    Put(drive.path() / "trip/a.jpg", PatternBytes(200000, 1));
    Put(drive.path() / "trip/b.gif", "gif");
    Put(drive.path() / "trip/c/d.txt", "notes");
    ConnectAndOpenDcim();
    ScriptedBoxes boxes;
    QTreeWidgetItem* trip = LocalItem("trip");
    ClickItem(Local(), trip);
    Drag(Local(), trip, Pj(), Pj().FindItemByPath("/DCIM"));

    // EXPECT_TRUE with == avoids gtest printing both 200000-byte strings on a mismatch.
    EXPECT_TRUE(ReadFile(server.root() / "DCIM/trip/a.jpg") == PatternBytes(200000, 1));
    EXPECT_EQ(ReadFile(server.root() / "DCIM/trip/c/d.txt"), "notes");
    // Listing the folder proves b.gif was not uploaded, not just that the wanted files arrived.
    EXPECT_EQ(Names(server.root() / "DCIM/trip"), (std::vector<std::string>{"a.jpg", "c"}));
    // Exactly one box is expected, and the progress dialog was still up when it came, showing the
    // first file's local and projector paths.
    ASSERT_EQ(boxes.Texts(), std::vector<QString>{CatalogMsg(15)});
    ASSERT_EQ(boxes.shownWith.size(), 1u);
    EXPECT_EQ(boxes.shownWith[0].first.toStdString(), D("trip/a.jpg"));
    EXPECT_EQ(boxes.shownWith[0].second, "/DCIM/trip/a.jpg");
    const std::vector<std::string> dcim = ChildTexts(Pj().FindItemByPath("/DCIM"));
    EXPECT_NE(std::find(dcim.begin(), dcim.end(), "trip"), dcim.end());
}

// The expectations below also rely on a.jpg and b.png already being in the server's DCIM.
TEST_F(TransferEndToEnd, ProjectorFolderComesBackWholeWithItsEmptyFolder) {
    Put(server.root() / "DCIM/sub/deep/x.bmp", PatternBytes(70000, 2));
    fs::create_directories(server.root() / "DCIM/empty");
    fs::create_directories(drive.path() / "here");
    ConnectAndOpenDcim();
    ScriptedBoxes boxes;
    Drag(Pj(), Pj().FindItemByPath("/DCIM"), Local(), LocalItem("here"));

    EXPECT_EQ(boxes.Texts(), std::vector<QString>{CatalogMsg(15)});
    EXPECT_EQ(ReadFile(drive.path() / "here/DCIM/a.jpg"), "jpeg");
    EXPECT_EQ(ReadFile(drive.path() / "here/DCIM/b.png"), "png");
    EXPECT_TRUE(ReadFile(drive.path() / "here/DCIM/sub/deep/x.bmp") == PatternBytes(70000, 2));
    EXPECT_TRUE(fs::is_directory(drive.path() / "here/DCIM/empty"));
    // The local tree shows only the new DCIM folder under here after the copy.
    EXPECT_EQ(ChildTexts(LocalItem("here")), std::vector<std::string>{"DCIM"});
}

TEST_F(TransferEndToEnd, OverwriteQuestionsYesToAllForOneDropNoForOneFile) {
    // Resets both sides before each round, so every projector file is old again and every drop
    // asks.
    auto prepare = [&] {
        for (const char* n : {"1.jpg", "2.jpg", "3.jpg"}) {
            Put(drive.path() / "p" / n, std::string("new ") + n);
            Put(server.root() / "DCIM" / n, std::string("old ") + n);
        }
    };
    auto dropThree = [&] {
        // A click selects 1.jpg, and the Ctrl-clicks add 2.jpg and 3.jpg. The drag then starts
        // from 3.jpg, carrying the whole selection.
        ClickItem(Local(), LocalItem("p/1.jpg"));
        for (const char* n : {"p/2.jpg", "p/3.jpg"}) {
            QTreeWidgetItem* item = LocalItem(n);
            QTest::mouseClick(Local().viewport(), Qt::LeftButton, Qt::ControlModifier,
                              Local().visualItemRect(item).center());
        }
        Drag(Local(), LocalItem("p/3.jpg"), Pj(), Pj().FindItemByPath("/DCIM"));
    };
    auto server3 = [&](const char* n) { return ReadFile(server.root() / "DCIM" / n); };
    prepare();
    ConnectAndOpenDcim();
    ScriptedBoxes boxes;
    {
        // Yes-to-all on the first question covers the rest of this drop, so only one question is
        // asked.
        OverwriteAnswers answers({COverwriteMsg::kYesToAll});
        dropThree();
        EXPECT_EQ(answers.asked, 1u);
        ASSERT_FALSE(answers.texts.empty());
        EXPECT_EQ(answers.texts[0], CatalogMsg(127, {"/DCIM/1.jpg"}));
    }
    EXPECT_EQ(server3("1.jpg"), "new 1.jpg");
    EXPECT_EQ(server3("2.jpg"), "new 2.jpg");
    EXPECT_EQ(server3("3.jpg"), "new 3.jpg");

    prepare();
    {
        // The answers go to 1.jpg, 2.jpg and 3.jpg in turn, so only 2.jpg keeps its old content.
        OverwriteAnswers answers({COverwriteMsg::kYes, COverwriteMsg::kNo, COverwriteMsg::kYes});
        dropThree();
        EXPECT_EQ(answers.asked, 3u);  // a new drop asks again
    }
    EXPECT_EQ(server3("1.jpg"), "new 1.jpg");
    EXPECT_EQ(server3("2.jpg"), "old 2.jpg");
    EXPECT_EQ(server3("3.jpg"), "new 3.jpg");
    // The listing shows that no extra files appeared beside the overwritten ones.
    EXPECT_EQ(Names(server.root() / "DCIM"),
              (std::vector<std::string>{"1.jpg", "2.jpg", "3.jpg", "a.jpg", "b.png", "sub"}));

    // One file alone: the Yes/No box.
    Put(server.root() / "DCIM/1.jpg", "old 1.jpg");
    // Cleared so that index 0 is this drop's question.
    boxes.seen.clear();
    ClickItem(Local(), LocalItem("p/1.jpg"));
    Drag(Local(), LocalItem("p/1.jpg"), Pj(), Pj().FindItemByPath("/DCIM"));
    // The Yes/No question, answered Yes by the default rule, and one more box.
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[0].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(boxes.seen[0].text,
              CatalogMsg(127, {"/DCIM/1.jpg"}) + "\r\n" + CatalogMsg(128, {"/DCIM/1.jpg"}));
    EXPECT_EQ(server3("1.jpg"), "new 1.jpg");
}

TEST_F(TransferEndToEnd, CancelDuringALargeCopyKeepsTheOlderFileEitherWay) {
    // 64 << 20 is 67108864 bytes, large enough that Cancel lands mid-file.
    const std::string big = PatternBytes(64 << 20, 9);
    Put(drive.path() / "p/big.jpg", big);
    Put(drive.path() / "q/big.jpg", "older here");
    Put(server.root() / "DCIM/big.jpg", "older on the projector");
    ConnectAndOpenDcim();
    auto moving = [](CTransProgressDlg& dlg) {
        // Cancel once more than 1u << 20 (1048576) bytes of the current file are done, which
        // guarantees a partial transfer.
        return dlg.State() && dlg.State()->Snapshot().fileDone > (1u << 20);
    };
    {
        // With no script, the overwrite question gets Yes, so the copy really starts before it is
        // cancelled.
        ScriptedBoxes boxes;  // Yes to the overwrite question
        CancelWhen cancel(moving);
        ClickItem(Local(), LocalItem("p/big.jpg"));
        Drag(Local(), LocalItem("p/big.jpg"), Pj(), Pj().FindItemByPath("/DCIM"));
        EXPECT_TRUE(cancel.pressed);
        ASSERT_EQ(boxes.seen.size(), 2u);
        EXPECT_EQ(boxes.seen[1].text, CatalogMsg(124));  // once
    }
    // After the cancelled upload the projector still has its older file and no partial or extra
    // file.
    EXPECT_EQ(ReadFile(server.root() / "DCIM/big.jpg"), "older on the projector");
    EXPECT_EQ(Names(server.root() / "DCIM"),
              (std::vector<std::string>{"a.jpg", "b.png", "big.jpg", "sub"}));

    // The projector now holds the big file. Refreshing the tree makes /DCIM/big.jpg findable for
    // the reverse drag.
    Put(server.root() / "DCIM/big.jpg", big);
    Pj().setCurrentItem(Pj().FindItemByPath("/DCIM"));
    Pj().UpdateTree();
    {
        ScriptedBoxes boxes;
        CancelWhen cancel(moving);
        Drag(Pj(), Pj().FindItemByPath("/DCIM/big.jpg"), Local(), LocalItem("q"));
        EXPECT_TRUE(cancel.pressed);
        ASSERT_EQ(boxes.seen.size(), 2u);
        EXPECT_EQ(boxes.seen[1].text, CatalogMsg(124));
    }
    EXPECT_EQ(ReadFile(drive.path() / "q/big.jpg"), "older here");
    // The only entry in q is the older file, so no partial download was left beside it.
    EXPECT_EQ(Names(drive.path() / "q"), std::vector<std::string>{"big.jpg"});
}

TEST_F(TransferEndToEnd, FolderOntoAFileOfItsNameEndsTheJobByItself) {
    Put(drive.path() / "trip/a.jpg", "a");
    Put(server.root() / "DCIM/trip", "a file");
    ConnectAndOpenDcim();
    ScriptedBoxes boxes;
    Drag(Local(), LocalItem("trip"), Pj(), Pj().FindItemByPath("/DCIM"));
    // The job ends with these two boxes, the first naming the clashing path, and no further
    // question.
    EXPECT_EQ(boxes.Texts(),
              (std::vector<QString>{CatalogMsg(17, {"/DCIM/trip"}), CatalogMsg(124)}));
    EXPECT_EQ(ReadFile(server.root() / "DCIM/trip"), "a file");
    // No progress or other modal dialog is left open.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(TransferEndToEnd, DropsOnWhatIsNoFolderDoNothing) {
    Put(drive.path() / "a.jpg", "a");
    Put(drive.path() / "f/b.jpg", "b");
    ConnectAndOpenDcim();
    ScriptedBoxes boxes;
    ClickItem(Local(), LocalItem("a.jpg"));
    // Three targets that are not folders: the slash item, the projector item and a file.
    Drag(Local(), LocalItem("a.jpg"), Pj(), Pj().m_hSlashItem);
    Drag(Local(), LocalItem("a.jpg"), Pj(), Pj().m_hProjectorItem);
    Drag(Local(), LocalItem("a.jpg"), Pj(), Pj().FindItemByPath("/DCIM/a.jpg"));
    // Counting STOR in the server's log proves that no upload even started.
    EXPECT_EQ(server.Count("CMD STOR"), 0);
    Drag(Pj(), Pj().FindItemByPath("/DCIM/b.png"), Local(), LocalItem("f/b.jpg"));
    // From the projector: dropping on a local file and on the local root, neither of which is a
    // folder.
    Drag(Pj(), Pj().FindItemByPath("/DCIM/b.png"), Local(), Local().RootItem());
    EXPECT_EQ(server.Count("CMD RETR"), 0);
    EXPECT_TRUE(boxes.seen.empty());
    // The drive holds exactly what was put there before the drags.
    EXPECT_EQ(Names(drive.path()), (std::vector<std::string>{"a.jpg", "f"}));
}

TEST_F(TransferEndToEnd, FilesDroppedFromTheDesktopAreUploaded) {
    Put(drive.path() / "desk/photo.png", "png");
    Put(drive.path() / "desk/album/x.jpg", "x");
    Put(drive.path() / "desk/album/skip.gif", "g");
    ConnectAndOpenDcim();
    ScriptedBoxes boxes;
    EXPECT_TRUE(
        DropFromDesktop({D("desk/photo.png"), D("desk/album")}, Pj().FindItemByPath("/DCIM")));
    // The other program gets its answer first; the copy follows at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !boxes.seen.empty(); }, 20000));
    EXPECT_EQ(boxes.Texts(), std::vector<QString>{CatalogMsg(15)});
    EXPECT_EQ(ReadFile(server.root() / "DCIM/photo.png"), "png");
    EXPECT_EQ(ReadFile(server.root() / "DCIM/album/x.jpg"), "x");
    // The gif inside the dropped folder is skipped like one dragged between the panes.
    EXPECT_FALSE(fs::exists(server.root() / "DCIM/album/skip.gif"));
}

// A projector whose connection drops in the middle of the first file's
// upload (whichever of the job's connections carries it).
TEST_F(TransferEndToEnd, DroppedConnectionAsksGoOnAndTheSessionRecovers) {
    // Every connection lists only DCIM. The upload of a.jpg is broken after 70000 of its 300000
    // bytes, and every other command is handled normally because the handler returns false.
    ScriptedFtpServer flaky([](ScriptedConnection& c) {
        c.listing = "drwxr-xr-x 1 0 0 0 Jan  1 00:00 DCIM\r\n";
        c.Serve([](ScriptedConnection& c, const std::string& verb, const std::string& arg) {
            if (verb != "STOR" || arg != "/DCIM/trip/a.jpg") return false;
            c.BreakDuringStore(70000);
            return true;
        });
    });
    Put(drive.path() / "trip/a.jpg", PatternBytes(300000, 1));
    Put(drive.path() / "trip/b.jpg", PatternBytes(300000, 2));
    NewProjector p = Projector(QStringLiteral("Flaky"));
    p.address = QString::fromStdString(flaky.address());
    RegisterAndConnect(p);
    ASSERT_TRUE(Pj().m_bConnected);
    OpenSlashWithKeyboard();
    // No answers the question about the broken file, which ends the job. The rest of the boxes
    // follow the default rule.
    ScriptedBoxes boxes({QMessageBox::No});
    Drag(Local(), LocalItem("trip"), Pj(), Pj().FindItemByPath("/DCIM"));
    ASSERT_EQ(boxes.Texts(),
              (std::vector<QString>{CatalogMsg(118, {"/DCIM/trip/a.jpg"}), CatalogMsg(124)}));
    // The next operation works: the folder is listed again on a new connection.
    EXPECT_GE(flaky.connections(), 2);
    ClickItem(Pj(), Pj().FindItemByPath("/DCIM"));
    frame->CommandAction(ID_UPDATE_BOTH_LISTS)->trigger();
    // Refreshing must raise no new box. On failure, the last box's text is printed.
    EXPECT_EQ(boxes.seen.size(), 2u) << boxes.seen.back().text.toStdString();
    EXPECT_TRUE(Pj().m_bConnected);
}

}  // namespace

TEST_F(TransferEndToEnd, NothingToCopyStartsNothingAndSaysSo) {
    Put(drive.path() / "desk/only.gif", "gif");
    ConnectAndOpenDcim();
    ScriptedBoxes boxes;
    // Clearing first stops an older status message from satisfying the wait below.
    frame->statusBar()->clearMessage();
    // The drop is still accepted even though only a gif is offered.
    EXPECT_TRUE(DropFromDesktop({D("desk/only.gif")}, Pj().FindItemByPath("/DCIM")));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return frame->statusBar()->currentMessage() == CatalogMsg(136); }, 20000));
    EXPECT_TRUE(boxes.seen.empty());
    // The status message is the only feedback: no box and no STOR reached the server.
    EXPECT_EQ(server.Count("CMD STOR"), 0);
}
