// The slide-show list editor against real FTP servers on loopback, driven as
// a user drives it: the tree from the keyboard, ">", the File menu's
// commands by their keys, the projector file dialog.
#include <gtest/gtest.h>

#include <QAction>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "app/AppSettings.h"
#include "slideshow/FtpFileDialog.h"
#include "slideshow/FtpListCtrl.h"
#include "slideshow/MakeDispFileListDlg.h"
#include "tests/projector/MessageBoxRecorder.h"
#include "tests/slideshow/SlideShowUiSupport.h"
#include "tests/support/FtpTestServer.h"
#include "transfer/BusyWait.h"

namespace fs = std::filesystem;
using kestrel::test::PyFtpServer;
using kestrel::test::ReadFile;
using kestrel::test::ScriptedConnection;
using kestrel::test::ScriptedFtpServer;
using kestrel::test::WriteFile;

namespace {

// The line a saved list must begin with, and the line an opened file is checked for.
const std::string kHeader = "[Qorin Slide Show List File]";
// The refusal text, compared verbatim as the editor shows it.
const QString kNotAList = "You selected file do not Slide show list file.";

// Short timeouts for the editor's own session, so a stalled exchange fails the test within
// seconds.
kestrel::FtpSettings Quick() {
    kestrel::FtpSettings s;
    s.connectTimeoutMs = s.replyTimeoutMs = s.dataIdleTimeoutMs = 3000;
    return s;
}

// The application-wide counterparts of Quick(), with the busy delay set long. The hanging-listing
// test lowers the delay and then restores it to 60000 ms.
void QuickAppSettings() {
    settings::kBusyDelayMs.Set(60000);
    settings::kConnectTimeoutMs.Set(3000);
    settings::kReplyTimeoutMs.Set(3000);
    settings::kDataIdleTimeoutMs.Set(3000);
}

// Reads one column from every top-level row of the list: column 0 holds the "No." numbers and
// column 1 the projector paths.
QStringList Column(const CMakeDispFileListDlg& dlg, int column) {
    QStringList t;
    for (int i = 0; i < dlg.m_list->topLevelItemCount(); ++i)
        t << dlg.m_list->topLevelItem(i)->text(column);
    return t;
}

// Clicks, then double-clicks the named item, as a real mouse does. Used on a dialog found through
// WhenShown.
void DoubleClick(CFtpFileDialog* dlg, const QString& name) {
    QListWidgetItem* item = ItemNamed(dlg->m_list, name);
    ASSERT_NE(item, nullptr) << name.toStdString();
    const QPoint at = dlg->m_list->visualItemRect(item).center();
    QTest::mouseClick(dlg->m_list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(dlg->m_list->viewport(), Qt::LeftButton, {}, at);
}

// A key to the editor as the active window (a closed modal window or popup
// leaves no window active offscreen).
void Key(CMakeDispFileListDlg& dlg, Qt::Key key, Qt::KeyboardModifiers mods) {
    dlg.activateWindow();
    // Fails the test at once if the editor cannot become active, rather than sending the key to no
    // window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    QTest::keyClick(&dlg, key, mods);
}

// Save or Open through the dialog: into `folder`, then the file `name`
// (typed when saving, double-clicked when opening).
void ChooseInDialog(const QString& folder, const QString& name, bool save) {
    // Registers a callback for the next CFtpFileDialog to be shown and returns at once. The caller
    // then gives the command that opens the dialog, and the callback acts while the dialog is up.
    WhenShown<CFtpFileDialog>([folder, name, save](CFtpFileDialog* dlg) {
        if (!folder.isEmpty()) DoubleClick(dlg, folder);
        if (save) {
            QTest::keyClicks(dlg->m_editName, name);
            QTest::mouseClick(dlg->m_btnOk, Qt::LeftButton);
        } else {
            DoubleClick(dlg, name);
        }
        // If the choice did not close the dialog, for example after No at the overwrite question,
        // the dialog is rejected so the command that opened it can return instead of waiting for
        // ever.
        if (dlg->isVisible()) dlg->reject();
    });
}

// Each test starts with a server holding folders A and lists, A/a.jpg, and b.png at the root.
class EditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        QuickAppSettings();
        ASSERT_TRUE(server.ok());
        fs::create_directories(server.root() / "A");
        fs::create_directories(server.root() / "lists");
        WriteFile(server.root() / "A" / "a.jpg", "a");
        WriteFile(server.root() / "b.png", "b");
    }

    // Builds the editor for this server's address and login with Quick() timeouts and opens its
    // session. It then waits until the window is active, which the keyboard shortcuts sent by Key
    // need.
    std::unique_ptr<CMakeDispFileListDlg> OpenEditor() {
        SlideShowProjector pj{server.address(), server.user(), server.password()};
        auto dlg = std::make_unique<CMakeDispFileListDlg>(pj, Quick());
        EXPECT_TRUE(dlg->OpenSession());
        dlg->show();
        dlg->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
        return dlg;
    }

    // Picks `path` in the tree from the keyboard (Right opens a folder, as
    // it lists it) and presses ">".
    void Add(CMakeDispFileListDlg& dlg, const QStringList& path) {
        // Walks down from the root. For {"A", "a.jpg"}: Right on the root, find A, Right on A,
        // find a.jpg. Then a.jpg is made the current item and ">" is pressed.
        QTreeWidgetItem* item = dlg.m_hRootItem;
        dlg.m_tree->setFocus();
        for (const QString& name : path) {
            dlg.m_tree->setCurrentItem(item);
            QTest::keyClick(dlg.m_tree, Qt::Key_Right);
            item = ChildNamed(item, name);
            ASSERT_NE(item, nullptr) << name.toStdString();
        }
        dlg.m_tree->setCurrentItem(item);
        QTest::mouseClick(dlg.m_btnAdd, Qt::LeftButton);
    }

    // Runs after every test, including one that failed before a dialog it waited for ever
    // appeared.
    void TearDown() override { StopWaitingForWindows(); }

    // The choice must be arranged before Ctrl+S, because the key opens the dialog and the callback
    // set up by ChooseInDialog has to be waiting already.
    static void Save(CMakeDispFileListDlg& dlg, const QString& folder, const QString& name) {
        ChooseInDialog(folder, name, true);
        Key(dlg, Qt::Key_S, Qt::ControlModifier);
    }
    static void Open(CMakeDispFileListDlg& dlg, const QString& folder, const QString& name) {
        ChooseInDialog(folder, name, false);
        Key(dlg, Qt::Key_O, Qt::ControlModifier);
    }

    PyFtpServer server;
};

}  // namespace

TEST_F(EditorTest, SavedListIsExactlyTheFormatAndOpensBackAppended) {
    // A user's own files of the working names are never touched.
    WriteFile("SaveFile.txt", "mine");
    WriteFile("LoadFile.txt", "mine too");
    MessageBoxRecorder boxes;
    auto dlg = OpenEditor();
    Add(*dlg, {"A", "a.jpg"});
    Add(*dlg, {"b.png"});
    // Rows are numbered in the order they were added.
    EXPECT_EQ(Column(*dlg, 0), (QStringList{"1", "2"}));
    EXPECT_EQ(Column(*dlg, 1), (QStringList{"/A/a.jpg", "/b.png"}));

    Save(*dlg, "lists", "show.txt");
    // The exact bytes: the header, then one path per line, every line ending in CRLF.
    EXPECT_EQ(ReadFile(server.root() / "lists" / "show.txt"),
              kHeader + "\r\n/A/a.jpg\r\n/b.png\r\n");
    EXPECT_TRUE(dlg->m_staticStatus->text().contains("/lists/show.txt"));
    // The status label's accessible name follows its text.
    EXPECT_EQ(dlg->m_staticStatus->accessibleName(), dlg->m_staticStatus->text());

    // Every row selected and removed: the empty list saves the header alone.
    dlg->m_list->setFocus();
    // Ctrl+A selects every row, and Remove then empties the list.
    QTest::keyClick(dlg->m_list, Qt::Key_A, Qt::ControlModifier);
    QTest::mouseClick(dlg->m_btnRemove, Qt::LeftButton);
    EXPECT_EQ(dlg->m_list->topLevelItemCount(), 0);
    Save(*dlg, "", "empty.txt");
    // An empty list still saves the header line with its CRLF.
    EXPECT_EQ(ReadFile(server.root() / "empty.txt"), kHeader + "\r\n");

    Open(*dlg, "lists", "show.txt");
    EXPECT_EQ(Column(*dlg, 0), (QStringList{"1", "2"}));
    EXPECT_EQ(Column(*dlg, 1), (QStringList{"/A/a.jpg", "/b.png"}));
    // Opening a list appends to the rows already there rather than replacing them: opening the
    // two-row file again gives four rows, numbered 1 to 4.
    Open(*dlg, "lists", "show.txt");
    EXPECT_EQ(Column(*dlg, 0), (QStringList{"1", "2", "3", "4"}));
    EXPECT_EQ(Column(*dlg, 1), (QStringList{"/A/a.jpg", "/b.png", "/A/a.jpg", "/b.png"}));

    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_EQ(ReadFile("SaveFile.txt"), "mine");
    EXPECT_EQ(ReadFile("LoadFile.txt"), "mine too");
    // The working directory holds exactly the two files written above, so saving and opening leave
    // nothing behind in it.
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::current_path()), {}), 2);
}

TEST_F(EditorTest, HeaderCheckOnOpen) {
    // Blanks and a tab around the header are accepted. A lower-case header and an empty file are
    // both refused.
    WriteFile(server.root() / "lists" / "blanks.txt", "  " + kHeader + " \t\r\n/x.jpg\r\n");
    WriteFile(server.root() / "lists" / "lower.txt", "[qorin slide show list file]\r\n/y.jpg\r\n");
    WriteFile(server.root() / "lists" / "empty.txt", "");
    auto dlg = OpenEditor();
    Add(*dlg, {"b.png"});

    MessageBoxRecorder boxes;
    Open(*dlg, "lists", "blanks.txt");
    // The accepted file's /x.jpg is appended after the /b.png added earlier.
    EXPECT_EQ(Column(*dlg, 1), (QStringList{"/b.png", "/x.jpg"}));
    EXPECT_TRUE(boxes.seen.empty());

    for (const QString& name : {QString("lower.txt"), QString("empty.txt")}) {
        MessageBoxRecorder refused;
        Open(*dlg, "lists", name);
        ASSERT_EQ(refused.Texts(), std::vector<QString>{kNotAList}) << name.toStdString();
        EXPECT_EQ(refused.seen[0].icon, QMessageBox::Critical);
        // A refused file leaves the rows exactly as they were after the accepted open.
        EXPECT_EQ(Column(*dlg, 1), (QStringList{"/b.png", "/x.jpg"})) << name.toStdString();
    }
}

TEST_F(EditorTest, SaveOverAnExistingFileAsksAndNoLeavesItAlone) {
    WriteFile(server.root() / "lists" / "show.txt", "old list");
    auto dlg = OpenEditor();
    Add(*dlg, {"b.png"});
    std::vector<QString> asked;
    SetMessageBoxHook([&](const MessageBoxRequest& r) {
        asked.push_back(r.text);
        return QMessageBox::No;
    });
    // The hook answers No to the overwrite question, so the dialog stays open and ChooseInDialog
    // rejects it.
    Save(*dlg, "lists", "show.txt");  // No, then the dialog is cancelled
    SetMessageBoxHook({});
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].contains("/lists/show.txt already exists"));
    EXPECT_EQ(ReadFile(server.root() / "lists" / "show.txt"), "old list");
    // No upload was even started: the server logged no STOR, and the old bytes remain.
    EXPECT_EQ(server.Count("CMD STOR"), 0);
}

TEST_F(EditorTest, FetchThatFailsSaysSoAndKeepsTheList) {
    WriteFile(server.root() / "lists" / "gone.txt", kHeader + "\r\n/z.jpg\r\n");
    auto dlg = OpenEditor();
    Add(*dlg, {"b.png"});
    MessageBoxRecorder boxes;
    // The file goes away while the dialog shows it.
    WhenShown<CFtpFileDialog>([this](CFtpFileDialog* fd) {
        DoubleClick(fd, "lists");
        // The file is listed while the dialog shows /lists, then deleted before it is
        // double-clicked, so the dialog accepts it but fetching it from the server fails.
        fs::remove(server.root() / "lists" / "gone.txt");
        DoubleClick(fd, "gone.txt");
    });
    Key(*dlg, Qt::Key_O, Qt::ControlModifier);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_TRUE(boxes.seen[0].text.contains("/lists/gone.txt"));
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Critical);
    // The failed fetch raises one Critical box naming the path and leaves the rows as they were.
    EXPECT_EQ(Column(*dlg, 1), QStringList{"/b.png"});
}

TEST_F(EditorTest, RowCommandsRenumberAndTheContextMenuFollowsTheSelection) {
    auto dlg = OpenEditor();
    // ">" with the root as the caret item gives "/".
    dlg->m_tree->setCurrentItem(dlg->m_hRootItem);
    // The root as the current item adds "/". Adding folder A adds "/A", the folder itself.
    QTest::mouseClick(dlg->m_btnAdd, Qt::LeftButton);
    Add(*dlg, {"A", "a.jpg"});
    Add(*dlg, {"b.png"});
    Add(*dlg, {"A"});
    EXPECT_EQ(Column(*dlg, 1), (QStringList{"/", "/A/a.jpg", "/b.png", "/A"}));

    // With nothing selected the context menu offers Up and Down grayed.
    dlg->m_list->clearSelection();
    bool sawMenu = false;
    // sendEvent returns only once the menu closes, so this zero-delay timer runs inside the menu's
    // own loop. sawMenu is therefore already set when it is checked after the event.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        sawMenu = true;
        const QList<QAction*> items = menu->actions();
        ASSERT_EQ(items.size(), 2);
        EXPECT_EQ(items[0]->text(), "Up");
        EXPECT_EQ(items[1]->text(), "Down");
        EXPECT_FALSE(items[0]->isEnabled());
        EXPECT_FALSE(items[1]->isEnabled());
        menu->close();
    });
    QContextMenuEvent ev(QContextMenuEvent::Keyboard, QPoint(5, 5),
                         dlg->m_list->viewport()->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(dlg->m_list->viewport(), &ev);
    EXPECT_TRUE(sawMenu);

    // Rows 3 and 4 (b.png, /A) up one place from the keyboard.
    dlg->m_list->topLevelItem(2)->setSelected(true);
    dlg->m_list->topLevelItem(3)->setSelected(true);
    // Ctrl+Up moves the selected rows 3 and 4 (/b.png, /A) up one place. /, /A/a.jpg, /b.png, /A
    // becomes /, /b.png, /A, /A/a.jpg, and the numbers are rewritten as 1 to 4.
    Key(*dlg, Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(Column(*dlg, 1), (QStringList{"/", "/b.png", "/A", "/A/a.jpg"}));
    EXPECT_EQ(Column(*dlg, 0), (QStringList{"1", "2", "3", "4"}));

    // Down through the context menu, the selection kept.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(menu->actions()[1]->isEnabled());
        // Down moves the same two rows back, to /, /A/a.jpg, /b.png, /A. This shows that the
        // selection survived the move up.
        menu->actions()[1]->trigger();
        menu->close();
    });
    QApplication::sendEvent(dlg->m_list->viewport(), &ev);
    EXPECT_EQ(Column(*dlg, 1), (QStringList{"/", "/A/a.jpg", "/b.png", "/A"}));

    // Remove the first: "No." reads 1, 2, 3 again.
    dlg->m_list->clearSelection();
    dlg->m_list->topLevelItem(0)->setSelected(true);
    // Removing the "/" row leaves three rows, renumbered 1, 2, 3.
    QTest::mouseClick(dlg->m_btnRemove, Qt::LeftButton);
    EXPECT_EQ(Column(*dlg, 0), (QStringList{"1", "2", "3"}));
    EXPECT_EQ(Column(*dlg, 1), (QStringList{"/A/a.jpg", "/b.png", "/A"}));
}

TEST(SlideShowEditor, RefusedUploadShowsAnErrorAndTheListStays) {
    QuickAppSettings();
    // A scripted server whose root listing holds b.png and which answers every STOR with 553, so
    // the upload is always refused.
    ScriptedFtpServer server([](ScriptedConnection& c) {
        c.listing = "-rw-r--r-- 1 u g 3 Jan 01 00:00 b.png\r\n";
        c.Serve([](ScriptedConnection& c, const std::string& verb, const std::string&) {
            if (verb != "STOR") return false;
            c.Reply(553, "Could not create file");
            return true;
        });
    });
    SlideShowProjector pj{server.address(), "u", "p"};
    CMakeDispFileListDlg dlg(pj, Quick());
    ASSERT_TRUE(dlg.OpenSession());
    dlg.show();
    // b.png appears under the root after OpenSession, without expanding anything.
    ASSERT_NE(ChildNamed(dlg.m_hRootItem, "b.png"), nullptr);
    dlg.m_tree->setCurrentItem(ChildNamed(dlg.m_hRootItem, "b.png"));
    QTest::mouseClick(dlg.m_btnAdd, Qt::LeftButton);

    MessageBoxRecorder boxes;
    ChooseInDialog("", "show.txt", true);
    // The Save action is triggered directly rather than through Ctrl+S.
    dlg.m_actSave->trigger();
    StopWaitingForWindows();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(boxes.seen[0].text.contains("/show.txt")) << boxes.seen[0].text.toStdString();
    // After the refused upload the status does not report a save, and the rows are unchanged.
    EXPECT_FALSE(dlg.m_staticStatus->text().startsWith("Saved"));
    EXPECT_EQ(Column(dlg, 1), QStringList{"/b.png"});
}

// Links in the projector's tree are never entered as folders: a link to a
// folder, and one to the folder above its own (which would go round for
// ever), show as files; opening them lists nothing.
TEST_F(EditorTest, LinksAreNeverEnteredAsFolders) {
    // shortcut points at A, and A/up points at the root, which would make a walk down the tree go
    // round for ever.
    fs::create_directory_symlink("A", server.root() / "shortcut");
    fs::create_directory_symlink("..", server.root() / "A" / "up");
    auto dlg = OpenEditor();
    QTreeWidgetItem* root = dlg->m_hRootItem;
    QStringList top;
    for (int i = 0; i < root->childCount(); ++i) top << root->child(i)->text(0);
    // Folders A and lists come first, then the files b.png and shortcut.
    EXPECT_EQ(top, (QStringList{"A", "lists", "b.png", "shortcut"}));
    dlg->m_tree->setFocus();
    dlg->m_tree->setCurrentItem(ChildNamed(root, "A"));
    QTest::keyClick(dlg->m_tree, Qt::Key_Right);
    QTreeWidgetItem* a = ChildNamed(root, "A");
    ASSERT_NE(a, nullptr);
    // A holds a.jpg and the link up, both listed as files.
    ASSERT_EQ(a->childCount(), 2);
    EXPECT_EQ(a->child(0)->text(0), "a.jpg");
    EXPECT_EQ(a->child(1)->text(0), "up");
    for (QTreeWidgetItem* link : {ChildNamed(root, "shortcut"), ChildNamed(a, "up")}) {
        ASSERT_NE(link, nullptr);
        // Neither link shows an expand indicator, and Right on it adds no children. The server log
        // must also show no listing of either path.
        EXPECT_NE(link->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
        dlg->m_tree->setCurrentItem(link);
        QTest::keyClick(dlg->m_tree, Qt::Key_Right);
        EXPECT_EQ(link->childCount(), 0);
    }
    for (const char* path : {"/shortcut", "/A/up"}) {
        EXPECT_EQ(server.Count(std::string("CMD MLSD ") + path) +
                      server.Count(std::string("CMD LIST ") + path),
                  0)
            << path;
    }
}

TEST(SlideShowEditor, UsesTheCurrentProjectorsCredentialsAndRefusesToOpenWithoutThem) {
    QuickAppSettings();
    PyFtpServer::Options o;
    o.user = "pj-owner";
    o.password = "any pass 42";
    // A server with its own user name and password, so the listings only work if the editor uses
    // exactly these credentials.
    PyFtpServer server(o);
    ASSERT_TRUE(server.ok());
    WriteFile(server.root() / "only-here.jpg", "x");

    // Through the Tool menu's entry: the editor and its dialog list that
    // projector.
    bool editorShown = false;
    QStringList treeSeen, dialogSeen;
    // When the editor appears, this records its tree and arms a second callback for its file
    // dialog. It then opens that dialog, which the second callback records and rejects, and exits
    // the editor.
    WhenShown<CMakeDispFileListDlg>([&](CMakeDispFileListDlg* dlg) {
        editorShown = true;
        for (int i = 0; i < dlg->m_hRootItem->childCount(); ++i)
            treeSeen << dlg->m_hRootItem->child(i)->text(0);
        WhenShown<CFtpFileDialog>([&](CFtpFileDialog* fd) {
            dialogSeen = Texts(fd->m_list);
            fd->reject();
        });
        dlg->m_actOpen->trigger();
        dlg->m_actExit->trigger();
    });
    {
        MessageBoxRecorder boxes;
        // The editor is started here, the way its Tool menu entry starts it, with this projector's
        // address and login. On success no box is shown.
        RunSlideShowEditor(nullptr, {server.address(), o.user, o.password});
        EXPECT_TRUE(boxes.seen.empty());
    }
    EXPECT_TRUE(editorShown);
    EXPECT_EQ(treeSeen, QStringList{"only-here.jpg"});
    EXPECT_EQ(dialogSeen, QStringList{"only-here.jpg"});

    // A refused login: the FTP error text, and no editor.
    editorShown = false;
    // With a wrong password the login is refused: one box with the login-failure text, and the
    // editor is never shown.
    auto shown = WhenShown<CMakeDispFileListDlg>([&](CMakeDispFileListDlg* dlg) {
        editorShown = true;
        dlg->reject();
    });
    MessageBoxRecorder boxes;
    RunSlideShowEditor(nullptr, {server.address(), o.user, "Kx7-demo-pass"});
    // Drops the editor callback, which never fired.
    StopWaitingForWindows();
    EXPECT_FALSE(editorShown);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text.toStdString(),
              kestrel::FtpErrorText(kestrel::ftperr::kLoginFailure));
}

TEST(SlideShowEditor, ListingThatHangsWaitsOffTheGuiThreadAndCancelEndsIt) {
    QuickAppSettings();
    settings::kBusyDelayMs.Set(50);
    settings::kListTimeoutMs.Set(60000);
    // A folder "slow" is listed at the root. Once any command so far has mentioned "slow", a
    // listing is never answered until the connection closes. Listings before that are left to
    // normal handling.
    ScriptedFtpServer server([](ScriptedConnection& c) {
        c.listing = "drwxr-xr-x 1 u g 0 Jan 01 00:00 slow\r\n";
        c.Serve([](ScriptedConnection& c, const std::string& verb, const std::string&) {
            if (verb != "LIST" && verb != "MLSD") return false;
            for (const std::string& line : c.commands)
                if (line.find("slow") != std::string::npos) {
                    c.WaitForClose();
                    return true;
                }
            return false;
        });
    });
    SlideShowProjector pj{server.address(), "u", "p"};
    kestrel::FtpSettings slow = Quick();
    // The reply, data-idle and list timeouts are all set to 60 seconds, so only Cancel can end the
    // wait within the test's 5-second limit.
    slow.replyTimeoutMs = slow.dataIdleTimeoutMs = slow.listTimeoutMs = 60000;
    CMakeDispFileListDlg dlg(pj, slow);
    ASSERT_TRUE(dlg.OpenSession());
    dlg.show();
    QTreeWidgetItem* folder = ChildNamed(dlg.m_hRootItem, "slow");
    ASSERT_NE(folder, nullptr);

    // The window keeps running its timers while the listing hangs; the busy
    // window's Cancel ends the wait.
    int ticks = 0;
    bool cancelled = false;
    QTimer poll;
    poll.setInterval(10);
    // The timer ticks every 10 ms, but only while the GUI thread's event loop runs during the
    // wait. After more than 20 ticks with a busy window up, it clicks Cancel once.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        ++ticks;
        if (CBusyDlg* busy = busywait::CurrentBusyWindow(); busy && !cancelled && ticks > 20) {
            cancelled = true;
            QTest::mouseClick(busy->m_pCancelButton, Qt::LeftButton);
        }
    });
    poll.start();
    MessageBoxRecorder boxes;
    QElapsedTimer clock;
    clock.start();
    dlg.m_tree->setFocus();
    dlg.m_tree->setCurrentItem(folder);
    // This key press returns only when the listing wait ends. The tick count shows that timers ran
    // meanwhile, and the elapsed time shows that Cancel ended the wait rather than a timeout.
    QTest::keyClick(dlg.m_tree, Qt::Key_Right);
    poll.stop();
    EXPECT_TRUE(cancelled);
    EXPECT_GT(ticks, 20);
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_TRUE(boxes.seen.empty());  // a Cancel is no failure to report
    // The cancelled folder stays collapsed and empty.
    EXPECT_FALSE(folder->isExpanded());
    EXPECT_EQ(folder->childCount(), 0);
    // Puts back the busy delay that QuickAppSettings sets, so the 50 ms value does not carry over
    // to later tests.
    settings::kBusyDelayMs.Set(60000);
}
