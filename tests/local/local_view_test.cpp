// The local pane driven as a user would, offscreen, over real temporary
// folders; and the overwrite question.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "catalog/UiText.h"
#include "core/catalog/MessageCatalog.h"
#include "core/ftp/FtpSession.h"
#include "core/local/LocalFs.h"
#include "local/LocalPcView.h"
#include "tests/support/FtpTestServer.h"
#include "transfer/OverwriteMsg.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a unique folder under /tmp and deletes it, with everything inside, when the
// object goes out of scope.
class TempFolder {
public:
    TempFolder() {
        // The template must be a writable array, because mkdtemp replaces the six X's in place
        // with the folder's unique name.
        char tmpl[] = "/tmp/kestrel-view-XXXXXX";
        // If mkdtemp fails, path stays empty, and the fixtures stop at their
        // ASSERT_FALSE(path.empty()) check.
        if (mkdtemp(tmpl)) path = tmpl;
    }
    ~TempFolder() {
        std::error_code ec;
        // The error_code overload keeps remove_all from throwing inside a destructor when removal
        // fails.
        fs::remove_all(path, ec);
    }
    void Touch(const std::string& rel) const {
        // Parent folders are created first, so a path such as "only/x.gif" works without a
        // separate Folder call.
        fs::create_directories((path / rel).parent_path());
        std::ofstream(path / rel) << "x";
    }
    void Folder(const std::string& rel) const { fs::create_directories(path / rel); }
    fs::path path;
};

// Returns the column-0 text of the direct children in tree order, so tests can compare both which
// items are listed and their order.
std::vector<std::string> Labels(const QTreeWidgetItem* parent) {
    std::vector<std::string> out;
    for (int i = 0; i < parent->childCount(); ++i)
        out.push_back(parent->child(i)->text(0).toStdString());
    return out;
}

class LocalViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The view is pointed at one drive, the temporary folder, before OnInitialUpdate builds
        // the tree from the drive labels.
        ASSERT_FALSE(dir.path.empty());
        view.SetDriveLabels({dir.path.string()});
        view.OnInitialUpdate();
        view.resize(500, 700);
        view.show();
        // Mouse clicks are sent to on-screen positions, so the window has to be exposed before any
        // test clicks.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    // Valid only after OnInitialUpdate has added at least one drive under the root item.
    QTreeWidgetItem* Drive() const { return view.RootItem()->child(0); }
    // Searches only direct children, by exact label. It returns nullptr when nothing matches,
    // which is why most callers assert before using the result.
    static QTreeWidgetItem* Child(QTreeWidgetItem* parent, const char* label) {
        for (int i = 0; i < parent->childCount(); ++i)
            if (parent->child(i)->text(0) == QLatin1String(label)) return parent->child(i);
        return nullptr;
    }
    void Click(QTreeWidgetItem* item, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        ASSERT_NE(item, nullptr);
        // Scrolling first makes visualItemRect return an on-screen rectangle. The click goes to
        // its centre, in viewport coordinates.
        view.scrollToItem(item);
        QTest::mouseClick(view.viewport(), Qt::LeftButton, mods,
                          view.visualItemRect(item).center());
    }
    // Opens `item` as a user does: a click reads it, a double-click opens it.
    void Open(QTreeWidgetItem* item) {
        ASSERT_NE(item, nullptr);
        Click(item);
        // Expansion is set directly instead of with a second click. The check leaves an item that
        // is already open unchanged.
        if (!item->isExpanded()) item->setExpanded(true);
    }
    // Checks only the direct children of one folder, so marks held in any other folder are not
    // reported here.
    std::vector<std::string> Marked(QTreeWidgetItem* folder) const {
        std::vector<std::string> out;
        for (int i = 0; i < folder->childCount(); ++i)
            if (view.IsMarked(folder->child(i)))
                out.push_back(folder->child(i)->text(0).toStdString());
        return out;
    }

    // Members are built in declaration order, so the folder exists before the view. They are
    // destroyed in reverse, so the view goes before its folder is deleted.
    TempFolder dir;
    CLocalPcView view{nullptr};
};

TEST_F(LocalViewTest, RootAndDrivesWithoutReadingAnyFolder) {
    ASSERT_EQ(view.topLevelItemCount(), 1);
    QTreeWidgetItem* root = view.RootItem();
    EXPECT_EQ(root, view.topLevelItem(0));
    EXPECT_EQ(CLocalPcView::ItemImage(root), kestrel::kLocalImageComputer);
    EXPECT_EQ(root->text(0), CatalogMsg(1));
    EXPECT_TRUE(root->isExpanded());
    ASSERT_EQ(root->childCount(), 1);
    EXPECT_EQ(Drive()->text(0).toStdString(), dir.path.string());
    EXPECT_EQ(CLocalPcView::ItemImage(Drive()), kestrel::kLocalImageDrive);
    EXPECT_EQ(Drive()->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    EXPECT_EQ(Drive()->childCount(), 0);  // read on the first click, never before
    EXPECT_FALSE(root->icon(0).isNull());
    EXPECT_FALSE(view.accessibleName().isEmpty());
    // For a drive, the full path is exactly its label.
    EXPECT_EQ(view.GetItemFullPath(Drive()), dir.path.string());
}

TEST_F(LocalViewTest, ClickListsFoldersFirstThenFilesIgnoringCase) {
    // x.gif, the accented name and the names containing a comma or a semicolon are created, yet
    // none of them appears in the expected listing below.
    for (const char* f :
         {"B.jpg", "a.TXT", "c.png", "x.gif", "A.JPG", "caf\xc3\xa9.jpg", "a,b.jpg", "a;b.png"})
        dir.Touch(f);
    dir.Folder("Zed");
    dir.Folder("only");
    dir.Touch("only/x.gif");
    dir.Touch("only/y.doc");

    Click(Drive());
    // Folders come first and names ignore case. By raw byte value 'Z' (0x5A) sorts before 'o'
    // (0x6F), so "Zed" would lead; ignoring case, "only" comes before "zed".
    EXPECT_EQ(Labels(Drive()),
              (std::vector<std::string>{"only", "Zed", "A.JPG", "a.TXT", "B.jpg", "c.png"}));
    QTreeWidgetItem* zed = Child(Drive(), "Zed");
    EXPECT_EQ(CLocalPcView::ItemImage(zed), kestrel::kLocalImageFolder);
    EXPECT_EQ(zed->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    QTreeWidgetItem* file = Child(Drive(), "B.jpg");
    EXPECT_EQ(CLocalPcView::ItemImage(file), kestrel::kLocalImageFile);
    EXPECT_FALSE(CLocalPcView::HasChildrenIndicator(file));
    EXPECT_FALSE(file->icon(0).isNull());

    // A folder with nothing the tool can transfer loses its expand button.
    QTreeWidgetItem* only = Child(Drive(), "only");
    // The drive is expanded so that "only" can be scrolled to and clicked.
    Drive()->setExpanded(true);
    Click(only);
    EXPECT_EQ(only->childCount(), 0);
    EXPECT_EQ(only->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicator);
    // A second click does not list twice.
    Click(Drive());
    // The count is still six after the repeat click; a second reading would have doubled it.
    EXPECT_EQ(Drive()->childCount(), 6);
}

TEST_F(LocalViewTest, PathsJoinLabelsWithOneSeparator) {
    dir.Folder("a");
    dir.Touch("a/b.jpg");
    // A drive label ending in a separator, as "/" does.
    view.SetDriveLabels({"/", dir.path.string() + "/"});
    view.OnInitialUpdate();
    QTreeWidgetItem* slash = view.RootItem()->child(0);
    QTreeWidgetItem* tmpDrive = view.RootItem()->child(1);
    EXPECT_EQ(view.GetItemFullPath(slash), "/");
    EXPECT_EQ(view.GetItemFullPath(view.RootItem()), "");
    // Lists the folder directly, without a click.
    view.ListLocalFolder(slash);
    QTreeWidgetItem* tmp = Child(slash, "tmp");
    ASSERT_NE(tmp, nullptr);
    // Joining "/" and "tmp" gives "/tmp", not "//tmp".
    EXPECT_EQ(view.GetItemFullPath(tmp), "/tmp");

    view.ListLocalFolder(tmpDrive);
    QTreeWidgetItem* a = Child(tmpDrive, "a");
    ASSERT_NE(a, nullptr);
    view.ListLocalFolder(a);
    QTreeWidgetItem* b = Child(a, "b.jpg");
    ASSERT_NE(b, nullptr);
    // The trailing "/" of the drive label and the two joins below it leave exactly one separator
    // between each part.
    EXPECT_EQ(view.GetItemFullPath(b), (dir.path / "a" / "b.jpg").string());
    EXPECT_EQ(kestrel::ProbeLocalPath(view.GetItemFullPath(b), true), 1);
}

TEST_F(LocalViewTest, FolderLinkToItsParentShowsAsFolderAndListsOneLevel) {
    dir.Folder("sub");
    dir.Touch("sub/p.png");
    // A relative link target is resolved from the link's own folder, so sub/up points back to the
    // temporary folder itself.
    fs::create_directory_symlink("..", dir.path / "sub" / "up");
    Open(Drive());
    QTreeWidgetItem* sub = Child(Drive(), "sub");
    Open(sub);
    QTreeWidgetItem* up = Child(sub, "up");
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(CLocalPcView::ItemImage(up), kestrel::kLocalImageFolder);
    EXPECT_TRUE(CLocalPcView::IsLinkItem(up));
    EXPECT_FALSE(CLocalPcView::IsLinkItem(sub));
    EXPECT_EQ(up->childCount(), 0);  // shown, not read
    Click(up);
    EXPECT_EQ(Labels(up), (std::vector<std::string>{"sub"}));  // one level, no further
    // Listing the link's target does not go on to read its children, so the loop the link creates
    // is never followed.
    EXPECT_EQ(Child(up, "sub")->childCount(), 0);
    EXPECT_EQ(kestrel::ProbeLocalPath(view.GetItemFullPath(up), false), 1);
}

TEST_F(LocalViewTest, MarkingRules) {
    for (const char* f : {"f1.jpg", "f2.jpg", "f3.jpg"}) dir.Touch(std::string("pics/") + f);
    dir.Folder("pics/S");
    dir.Touch("pics/S/deep.txt");
    dir.Touch("other/g.jpg");
    dir.Touch("other/h.jpg");
    Open(Drive());
    QTreeWidgetItem* pics = Child(Drive(), "pics");
    QTreeWidgetItem* other = Child(Drive(), "other");
    Open(pics);
    Open(other);
    // "other" was opened last, and a plain click marks only the clicked item.
    EXPECT_EQ(Marked(Drive()),
              (std::vector<std::string>{"other"}));  // a plain click marks it alone

    QTreeWidgetItem* f1 = Child(pics, "f1.jpg");
    QTreeWidgetItem* f2 = Child(pics, "f2.jpg");
    QTreeWidgetItem* f3 = Child(pics, "f3.jpg");
    for (QTreeWidgetItem* f : {f1, f2, f3}) Click(f, Qt::ControlModifier);
    EXPECT_EQ(Marked(pics), (std::vector<std::string>{"f1.jpg", "f2.jpg", "f3.jpg"}));
    // Marks belong to one folder at a time; Ctrl-clicking in pics cleared the mark on "other"
    // under the drive.
    EXPECT_TRUE(Marked(Drive()).empty());  // the previous folder's marks are gone
    EXPECT_EQ(view.currentItem(), f3);
    // The marked items come back in tree order, here the same as the order they were clicked.
    EXPECT_EQ(view.MarkedItemsOfCaretFolder(), (QList<QTreeWidgetItem*>{f1, f2, f3}));

    Click(f2, Qt::ControlModifier);  // toggles one off
    EXPECT_EQ(Marked(pics), (std::vector<std::string>{"f1.jpg", "f3.jpg"}));
    // A plain click clears the other marks and leaves f2 as the only selected item.
    Click(f2);  // a plain click leaves the clicked file alone
    EXPECT_EQ(Marked(pics), (std::vector<std::string>{"f2.jpg"}));
    EXPECT_EQ(view.selectedItems().size(), 1);

    Click(f1, Qt::ControlModifier);
    QTreeWidgetItem* s = Child(pics, "S");
    // The Ctrl-click moves the caret to the folder but does not leave it marked.
    Click(s, Qt::ControlModifier);  // a folder never keeps a Ctrl mark
    EXPECT_FALSE(view.IsMarked(s));
    EXPECT_EQ(view.currentItem(), s);

    Click(f1, Qt::ControlModifier);
    Click(f3, Qt::ControlModifier);
    EXPECT_EQ(Marked(pics), (std::vector<std::string>{"f1.jpg", "f3.jpg"}));
    QTreeWidgetItem* g = Child(other, "g.jpg");
    // A Ctrl-click in a different folder first clears every mark in the previous one.
    Click(g, Qt::ControlModifier);  // another folder: the marks of pics go
    EXPECT_TRUE(Marked(pics).empty());
    EXPECT_EQ(Marked(other), (std::vector<std::string>{"g.jpg"}));
    Click(Child(other, "h.jpg"), Qt::ControlModifier);
    EXPECT_EQ(Marked(other), (std::vector<std::string>{"g.jpg", "h.jpg"}));
    Click(f1);  // plain click in another folder
    EXPECT_TRUE(Marked(other).empty());
    EXPECT_EQ(view.selectedItems(), (QList<QTreeWidgetItem*>{f1}));
    // Ctrl-clicking a drive clears the selection as well and does not mark the drive.
    Click(Drive(), Qt::ControlModifier);  // nor does a drive
    EXPECT_TRUE(view.selectedItems().isEmpty());
}

TEST_F(LocalViewTest, KeyboardMovesMarksOpensAndToggles) {
    dir.Touch("k/a.jpg");
    dir.Touch("k/b.jpg");
    Open(Drive());
    QTreeWidgetItem* k = Child(Drive(), "k");
    Click(k);
    view.setFocus();
    // Enter opens the folder under the caret and reads its two files.
    QTest::keyClick(&view, Qt::Key_Return);  // Enter opens the folder
    EXPECT_TRUE(k->isExpanded());
    ASSERT_EQ(k->childCount(), 2);
    QTest::keyClick(&view, Qt::Key_Down);
    EXPECT_EQ(view.currentItem(), k->child(0));
    EXPECT_EQ(view.selectedItems(), (QList<QTreeWidgetItem*>{k->child(0)}));
    // Ctrl with Down moves only the caret and leaves the existing mark on a.jpg.
    QTest::keyClick(&view, Qt::Key_Down, Qt::ControlModifier);  // caret moves, marks stay
    EXPECT_EQ(view.currentItem(), k->child(1));
    // Ctrl with Space toggles the mark on the caret's item, here adding b.jpg.
    QTest::keyClick(&view, Qt::Key_Space, Qt::ControlModifier);
    EXPECT_EQ(Marked(k), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);  // no select-all around the rules
    // Still exactly the two marks set by hand after Ctrl+A.
    EXPECT_EQ(view.selectedItems().size(), 2);
}

TEST_F(LocalViewTest, ExpandingFromTheKeyboardReadsTheFolder) {
    dir.Touch("e/z.txt");
    // NoUpdate moves the caret without selecting the drive, so no click reads it. The listing
    // checked below can only come from the Right key.
    view.setCurrentItem(Drive(), 0, QItemSelectionModel::NoUpdate);
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_Right);
    EXPECT_TRUE(Drive()->isExpanded());
    EXPECT_EQ(Labels(Drive()), (std::vector<std::string>{"e"}));
}

// "*" would expand every folder below the caret, reading each as it opens:
// on a whole drive (with folder links that lead back up) it never ends.
// It opens the caret as Right does, and reads nothing more.
TEST_F(LocalViewTest, AsteriskOpensTheCaretWithoutReadingTheFoldersBelow) {
    dir.Touch("d1/d2/d3/z.jpg");
    // A nested chain plus a link back up: reading every folder below the caret would go through
    // d1/up into d1 again.
    fs::create_directory_symlink("..", dir.path / "d1" / "up");
    view.setCurrentItem(Drive(), 0, QItemSelectionModel::NoUpdate);
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_Asterisk);
    EXPECT_TRUE(Drive()->isExpanded());
    QTreeWidgetItem* d1 = Child(Drive(), "d1");
    ASSERT_NE(d1, nullptr);
    // The caret's own folder is read, but d1 is neither read nor opened.
    EXPECT_EQ(d1->childCount(), 0);
    EXPECT_FALSE(d1->isExpanded());
}

TEST_F(LocalViewTest, UpdateRelistsTheCaretsFolderOrTheDrives) {
    dir.Touch("u/one.jpg");
    Open(Drive());
    QTreeWidgetItem* u = Child(Drive(), "u");
    Open(u);
    // With a file as the caret, a refresh relists its folder. The caret then moves to that folder,
    // as the check below shows.
    Click(Child(u, "one.jpg"));
    dir.Touch("u/two.bmp");
    dir.Folder("u/new");
    view.RefreshLocalTree();
    // The new folder is listed before both files.
    EXPECT_EQ(Labels(u), (std::vector<std::string>{"new", "one.jpg", "two.bmp"}));
    EXPECT_EQ(view.currentItem(), u);

    // The marks' folder goes with its drive's listing; the next click must not
    // reach for it (it would be a deleted item).
    Click(Child(u, "two.bmp"));
    EXPECT_EQ(view.MarkFolder(), u);
    // With the drive as the caret, its whole listing is rebuilt, so the old item for u no longer
    // exists.
    view.setCurrentItem(Drive(), 0, QItemSelectionModel::NoUpdate);
    dir.Folder("later");
    view.RefreshLocalTree();
    // The marks' folder is reset to nullptr rather than left pointing at the removed item.
    EXPECT_EQ(view.MarkFolder(), nullptr);
    EXPECT_EQ(Labels(Drive()), (std::vector<std::string>{"later", "u"}));
    EXPECT_TRUE(view.selectedItems().isEmpty());
    QTreeWidgetItem* later = Child(Drive(), "later");
    // The Ctrl-click reads the empty folder, which removes its expand button, and moves the caret
    // onto it.
    Click(later, Qt::ControlModifier);

    // A folder that was empty and got files shows them, and its button again.
    EXPECT_EQ(later->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicator);
    dir.Touch("later/l.png");
    // "later" is the caret here, so this refresh relists it.
    view.RefreshLocalTree();
    EXPECT_EQ(Labels(later), (std::vector<std::string>{"l.png"}));
    EXPECT_TRUE(CLocalPcView::HasChildrenIndicator(later));

    // This computer as caret: the drive list is built again.
    TempFolder second;
    view.SetDriveLabels({dir.path.string(), second.path.string()});
    // With the root as the caret, the drive items are rebuilt from the current labels.
    view.setCurrentItem(view.RootItem(), 0, QItemSelectionModel::NoUpdate);
    view.RefreshLocalTree();
    ASSERT_EQ(view.RootItem()->childCount(), 2);
    EXPECT_EQ(view.RootItem()->child(1)->text(0).toStdString(), second.path.string());
    // Rebuilt drives start unread, like those shown at start.
    EXPECT_EQ(view.RootItem()->child(0)->childCount(), 0);
}

// This test never shows a window, so nothing in it depends on clicks.
TEST(LocalViewDrives, NoDriveLeavesThisComputerAlone) {
    CLocalPcView view(nullptr);
    view.SetDriveLabels({});
    view.OnInitialUpdate();
    ASSERT_EQ(view.topLevelItemCount(), 1);
    // An empty drive list leaves the root item with no children, and a refresh keeps that single
    // top-level item.
    EXPECT_EQ(view.RootItem()->childCount(), 0);
    view.setCurrentItem(view.RootItem());
    view.RefreshLocalTree();
    EXPECT_EQ(view.topLevelItemCount(), 1);
}

TEST(LocalViewDownload, CopiesThroughThePanesSessionAndStopFlag) {
    CLocalPcView view(nullptr);
    kestrel::test::TempDir local;
    const std::string target = (local.path() / "a.jpg").string();
    // Without a session the call returns 1 and creates no file.
    EXPECT_EQ(view.DownloadFile("/DCIM/a.jpg", target), 1);  // no session yet
    EXPECT_FALSE(fs::exists(target));

    kestrel::test::PyFtpServer server;
    ASSERT_TRUE(server.ok());
    fs::create_directories(server.root() / "DCIM");
    // Two full 65536-byte blocks plus 7 bytes, so the size is not a multiple of 65536.
    const std::string data = kestrel::test::PatternBytes(65536 * 2 + 7);
    kestrel::test::WriteFile(server.root() / "DCIM" / "a.jpg", data);
    // The session is set directly on the public member and must open before downloading.
    view.m_hFtpConnect = std::make_shared<kestrel::FtpSession>();
    ASSERT_TRUE(view.m_hFtpConnect->Open(server.address(), server.user(), server.password()));

    // A result of 0, and the local copy matches the server file byte for byte.
    EXPECT_EQ(view.DownloadFile("/DCIM/a.jpg", target), 0);
    EXPECT_EQ(kestrel::test::ReadFile(target), data);

    const std::string stopped = (local.path() / "b.jpg").string();
    // With the stop flag already set, the call returns 2 and leaves no partial file behind.
    view.m_bTransferCancel = true;
    EXPECT_EQ(view.DownloadFile("/DCIM/a.jpg", stopped), 2);
    EXPECT_FALSE(fs::exists(stopped));
}

// --- the overwrite question ---------------------------------------------------------

class OverwriteMsgTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Changing into the empty temporary folder controls which marker files the catalog code
        // can find in the current directory.
        ASSERT_EQ(chdir(work.path.c_str()), 0);  // marker files are looked for here
        kestrel::CatalogEnvironment env;
        env.systemLangId = 1033;
        env.searchDirs = {KESTREL_BIN_DIR};
        // Replaces the program-wide catalog, so each test loads from the build directory's catalog
        // files.
        kestrel::ProgramCatalog() = kestrel::MessageCatalog(env);
        // Loading must return 0, or the caption checks below have nothing to compare against.
        ASSERT_EQ(kestrel::LoadMessageCatalog(), 0);
    }
    // Frees the catalog after every test, so each SetUp starts from a freshly loaded one.
    void TearDown() override { kestrel::FreeMessageCatalog(); }
    // Runs the dialog modally and lets `act` answer it once it is up.
    static int Run(const std::function<void(COverwriteMsg&)>& act) {
        COverwriteMsg dlg;
        dlg.m_strText = QStringLiteral("holiday.jpg already exists.");
        // A zero-delay timer fires only once exec has started its event loop, so act runs while
        // the dialog is up and modal.
        QTimer::singleShot(0, &dlg, [&] {
            if (QTest::qWaitForWindowExposed(&dlg)) act(dlg);
        });
        return dlg.exec();
    }
    TempFolder work;
};

TEST_F(OverwriteMsgTest, ButtonsEscapeAndCloseGiveTheirResults) {
    // The four buttons return 0, 1, 2 and 3, in the order Yes, Yes to all, No, Cancel.
    EXPECT_EQ(Run([](COverwriteMsg& d) { QTest::mouseClick(d.YesButton(), Qt::LeftButton); }), 0);
    EXPECT_EQ(Run([](COverwriteMsg& d) { QTest::mouseClick(d.YesToAllButton(), Qt::LeftButton); }),
              1);
    EXPECT_EQ(Run([](COverwriteMsg& d) { QTest::mouseClick(d.NoButton(), Qt::LeftButton); }), 2);
    EXPECT_EQ(Run([](COverwriteMsg& d) { QTest::mouseClick(d.CancelButton(), Qt::LeftButton); }),
              3);
    // Escape and closing the window both give the same result as Cancel.
    EXPECT_EQ(Run([](COverwriteMsg& d) { QTest::keyClick(&d, Qt::Key_Escape); }), 3);
    EXPECT_EQ(Run([](COverwriteMsg& d) { d.close(); }), 3);
    // From the keyboard: Tab to "No", Space presses it.
    EXPECT_EQ(Run([](COverwriteMsg& d) {
                  d.NoButton()->setFocus();
                  QTest::keyClick(d.NoButton(), Qt::Key_Space);
              }),
              2);
}

TEST_F(OverwriteMsgTest, ShowsTheLineTheQuestionAndCatalogCaptions) {
    COverwriteMsg dlg;
    dlg.m_strText = QStringLiteral("a<b>.jpg");
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    EXPECT_EQ(dlg.windowTitle(), AppName());
    EXPECT_EQ(dlg.YesButton()->text(), CatalogMsg(129));
    EXPECT_EQ(dlg.YesToAllButton()->text(), CatalogMsg(130));
    EXPECT_EQ(dlg.NoButton()->text(), CatalogMsg(131));
    EXPECT_EQ(dlg.CancelButton()->text(), CatalogMsg(132));
    // The Yes caption must contain no ';' character.
    EXPECT_FALSE(dlg.YesButton()->text().contains(';'));
    bool sawLine = false, sawQuestion = false;
    for (QLabel* label : dlg.findChildren<QLabel*>()) {
        // Every label is scanned, so the check does not depend on the dialog's layout or its label
        // order.
        sawLine |= label->text() == dlg.m_strText;
        sawQuestion |= label->text() == CatalogMsg(128);
    }
    EXPECT_TRUE(sawLine);
    EXPECT_TRUE(sawQuestion);
    dlg.reject();
    // reject() also gives 3, the Cancel result.
    EXPECT_EQ(dlg.result(), 3);
}

}  // namespace

int main(int argc, char** argv) {
    // The QApplication must exist before any widget is made, so it is created before the tests
    // run.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// Without drives given, the user's home folder comes first, counts as a
// drive and is open at start; the mounted file systems follow.
TEST(LocalViewHome, HomeFolderFirstAndOpen) {
    TempFolder home;
    home.Folder("pics");
    home.Touch("a.jpg");
    // The value is copied into a string before setenv, which may change the memory that getenv's
    // pointer refers to.
    const char* before = std::getenv("HOME");
    const std::string saved = before ? before : "";
    setenv("HOME", home.path.c_str(), 1);
    CLocalPcView view{nullptr};
    view.OnInitialUpdate();
    // HOME is restored straight after the tree is built, so later code sees the original value
    // again.
    if (before)
        setenv("HOME", saved.c_str(), 1);
    else
        unsetenv("HOME");
    QTreeWidgetItem* root = view.RootItem();
    ASSERT_GE(root->childCount(), 1);
    QTreeWidgetItem* first = root->child(0);
    EXPECT_EQ(first->text(0).toStdString(), home.path.string());
    EXPECT_EQ(CLocalPcView::ItemImage(first), kestrel::kLocalImageDrive);
    EXPECT_EQ(view.GetItemFullPath(first), home.path.string());
    EXPECT_TRUE(first->isExpanded());
    // The home folder is already read at start, folder before file.
    EXPECT_EQ(Labels(first), (std::vector<std::string>{"pics", "a.jpg"}));
    EXPECT_EQ(view.currentItem(), first);
    // The home folder is listed only once, not again among the mounted file systems.
    for (int i = 1; i < root->childCount(); ++i)
        EXPECT_NE(root->child(i)->text(0).toStdString(), home.path.string());
}
