// The projector file dialog against a real FTP server on loopback, driven as
// a user drives it: double-clicks, the location box from the keyboard, Up,
// typing a name, OK.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "app/AppSettings.h"
#include "slideshow/FtpFileDialog.h"
#include "slideshow/FtpListCtrl.h"
#include "tests/projector/MessageBoxRecorder.h"
#include "tests/slideshow/SlideShowUiSupport.h"
#include "tests/support/FtpTestServer.h"

namespace fs = std::filesystem;
using kestrel::test::PyFtpServer;
using kestrel::test::WriteFile;

namespace {

class FtpFileDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Sets the busy delay to 60000 ms, as QuickAppSettings in the editor tests also does. The
        // hanging-listing test lowers it to 50 ms to bring up a busy window, so this long value is
        // the setting these dialog listings run under.
        settings::kBusyDelayMs.Set(60000);
        ASSERT_TRUE(server.ok());
        // The server tree that every test here starts from: folders DCIM, DCIM/100 and zeta, and
        // files x.jpg in DCIM/100, a.jpg in DCIM, and b.JPG, Apple.txt and show.txt at the root.
        fs::create_directories(server.root() / "DCIM" / "100");
        fs::create_directories(server.root() / "zeta");
        WriteFile(server.root() / "DCIM" / "100" / "x.jpg", "x");
        WriteFile(server.root() / "DCIM" / "a.jpg", "a");
        WriteFile(server.root() / "b.JPG", "b");
        WriteFile(server.root() / "Apple.txt", "t");
        // show.txt holds "old". The overwrite test saves over it under the name SHOW.txt.
        WriteFile(server.root() / "show.txt", "old");
        kestrel::FtpSettings s;
        // 3-second connect, reply and data-idle timeouts make a stalled exchange fail the test
        // within seconds instead of hanging it.
        s.connectTimeoutMs = s.replyTimeoutMs = s.dataIdleTimeoutMs = 3000;
        session = std::make_unique<kestrel::CFtpSession>(s);
        session->m_strAddress = server.address();
        session->m_strUserId = server.user();
        session->m_strFtpPassword = server.password();
        // An ASSERT in SetUp stops the test before its body runs, so no test body ever uses a
        // session that failed to connect.
        ASSERT_TRUE(session->Connect());
    }

    // The dialog gets *session. The fixture, and with it the session, is destroyed only after the
    // test body's locals, so the session outlives every dialog returned here. show() gives the
    // list real geometry for visualItemRect and makes the isVisible checks meaningful.
    std::unique_ptr<CFtpFileDialog> Open(CFtpFileDialog::Mode mode) {
        auto dlg = std::make_unique<CFtpFileDialog>(mode, *session);
        dlg->show();
        return dlg;
    }

    // Sends a click before the double-click, as a real mouse does. The item is made current and
    // selected before the double-click event arrives.
    static void DoubleClick(CFtpFileDialog& dlg, const QString& name) {
        QListWidgetItem* item = ItemNamed(dlg.m_list, name);
        ASSERT_NE(item, nullptr) << name.toStdString();
        const QPoint at = dlg.m_list->visualItemRect(item).center();
        QTest::mouseClick(dlg.m_list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(dlg.m_list->viewport(), Qt::LeftButton, {}, at);
    }

    // Counts both listing commands the server logged, MLSD and LIST. A test compares counts before
    // and after an action to prove that no listing was asked for.
    int Listings() const { return server.Count("CMD MLSD") + server.Count("CMD LIST"); }

    PyFtpServer server;
    std::unique_ptr<kestrel::CFtpSession> session;
};

}  // namespace

TEST_F(FtpFileDialogTest, FoldersFirstThenNamesWithoutCase) {
    auto dlg = Open(CFtpFileDialog::kOpen);
    // Folders come first (DCIM, zeta), then files (Apple.txt, b.JPG, show.txt).
    EXPECT_EQ(Texts(dlg->m_list), (QStringList{"DCIM", "zeta", "Apple.txt", "b.JPG", "show.txt"}));
}

TEST_F(FtpFileDialogTest, LocationChainIndentsUpAndResult) {
    auto dlg = Open(CFtpFileDialog::kOpen);
    QComboBox* loc = dlg->m_comboLocation;
    DoubleClick(*dlg, "DCIM");
    DoubleClick(*dlg, "100");
    // After entering DCIM and then 100, the location box holds one entry for each level: /, DCIM,
    // 100. Their indents run 1, 2, 3, that is i + 1.
    ASSERT_EQ(loc->count(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(loc->itemData(i, CFtpFileDialog::kIndentRole), i + 1);
    EXPECT_EQ(dlg->GetLocationPath(), "/DCIM/100");
    EXPECT_EQ(Texts(dlg->m_list), QStringList{"x.jpg"});

    // Choosing item 1 from the keyboard lists /DCIM and drops the third item.
    loc->setFocus();
    // Key_Up moves the combo from index 2 to index 1. The dialog treats this as a choice of /DCIM:
    // it lists that folder and drops the deeper entry.
    QTest::keyClick(loc, Qt::Key_Up);
    EXPECT_EQ(loc->count(), 2);
    EXPECT_EQ(dlg->m_list->m_strCurrentFolder, "/DCIM");
    EXPECT_EQ(Texts(dlg->m_list), (QStringList{"100", "a.jpg"}));

    // From /DCIM, Up goes to the root, which leaves a single location entry.
    QTest::mouseClick(dlg->m_btnUp, Qt::LeftButton);
    EXPECT_EQ(loc->count(), 1);
    EXPECT_EQ(dlg->GetLocationPath(), "/");
    // Up at the root does nothing, and asks the server nothing.
    const int before = Listings();
    QTest::mouseClick(dlg->m_btnUp, Qt::LeftButton);
    EXPECT_EQ(loc->count(), 1);
    EXPECT_EQ(Listings(), before);

    // Open mode: no name box; OK with nothing selected does nothing.
    EXPECT_FALSE(dlg->m_editName->isVisible());
    EXPECT_FALSE(dlg->m_staticName->isVisible());
    // In open mode the OK button reads "Open", and OK with an empty selection leaves the dialog
    // open.
    EXPECT_EQ(dlg->m_btnOk->text(), "Open");
    dlg->m_list->clearSelection();
    QTest::mouseClick(dlg->m_btnOk, Qt::LeftButton);
    EXPECT_TRUE(dlg->isVisible());

    // Double-clicking a file in open mode accepts the dialog at once. The root "/" joined with
    // "b.JPG" gives "/b.JPG" with a single slash.
    DoubleClick(*dlg, "b.JPG");
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_EQ(dlg->m_strResult, "/b.JPG");
}

TEST_F(FtpFileDialogTest, FileInASubfolderGivesItsFullPath) {
    auto dlg = Open(CFtpFileDialog::kOpen);
    DoubleClick(*dlg, "DCIM");
    // The current folder /DCIM joined with a.jpg gives /DCIM/a.jpg.
    DoubleClick(*dlg, "a.jpg");
    EXPECT_EQ(dlg->m_strResult, "/DCIM/a.jpg");
}

TEST_F(FtpFileDialogTest, SaveNameBoxFollowsTheSelectionAndOkText) {
    auto dlg = Open(CFtpFileDialog::kSave);
    EXPECT_EQ(dlg->m_btnOk->text(), "Save");
    // In save mode, clicking a file copies its name into the name box. Clicking a folder clears
    // the box and turns OK into "Open". Typing a character turns it back to "Save", and the
    // accessible name follows the text.
    QTest::mouseClick(dlg->m_list->viewport(), Qt::LeftButton, {},
                      dlg->m_list->visualItemRect(ItemNamed(dlg->m_list, "Apple.txt")).center());
    EXPECT_EQ(dlg->m_editName->text(), "Apple.txt");
    EXPECT_EQ(dlg->m_btnOk->text(), "Save");
    QTest::mouseClick(dlg->m_list->viewport(), Qt::LeftButton, {},
                      dlg->m_list->visualItemRect(ItemNamed(dlg->m_list, "DCIM")).center());
    EXPECT_EQ(dlg->m_editName->text(), "");
    EXPECT_EQ(dlg->m_btnOk->text(), "Open");
    QTest::keyClicks(dlg->m_editName, "n");
    EXPECT_EQ(dlg->m_btnOk->text(), "Save");
    EXPECT_EQ(dlg->m_btnOk->accessibleName(), "Save");
}

TEST_F(FtpFileDialogTest, TypedNameAtTheRootHasOneSlash) {
    auto dlg = Open(CFtpFileDialog::kSave);
    QTest::keyClicks(dlg->m_editName, "new.txt");
    // Return in the name box acts as OK. The root joined with "new.txt" gives "/new.txt", not
    // "//new.txt".
    QTest::keyClick(dlg->m_editName, Qt::Key_Return);
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_EQ(dlg->m_strResult, "/new.txt");
}

TEST_F(FtpFileDialogTest, BadNamesAreRefusedInTheDialog) {
    // Each name breaks a different rule: a path separator, blanks only, a tab, a control
    // character, "..", a backslash. Each name gets a fresh recorder and dialog, so exactly one
    // warning box is expected for each.
    const QString bad[] = {"a/b.txt", "   ", "tab\there", "bell\x07", "..", "back\\slash"};
    for (const QString& name : bad) {
        MessageBoxRecorder boxes;
        auto dlg = Open(CFtpFileDialog::kSave);
        dlg->m_editName->setText(name);  // as pasted
        QTest::mouseClick(dlg->m_btnOk, Qt::LeftButton);
        EXPECT_TRUE(dlg->isVisible()) << name.toStdString();
        EXPECT_EQ(dlg->m_strResult, "") << name.toStdString();
        ASSERT_EQ(boxes.seen.size(), 1u) << name.toStdString();
        EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
    }
}

TEST_F(FtpFileDialogTest, SavingOverAnExistingFileAsksFirst) {
    std::vector<QString> asked;
    QMessageBox::StandardButton answer = QMessageBox::No;
    // The hook records every box's text and returns whatever `answer` holds at that moment.
    // `answer` is captured by reference, so changing it later changes the reply.
    SetMessageBoxHook([&](const MessageBoxRequest& r) {
        asked.push_back(r.text);
        return answer;
    });
    auto dlg = Open(CFtpFileDialog::kSave);
    // Projector names do not tell case apart.
    QTest::keyClicks(dlg->m_editName, "SHOW.txt");
    QTest::mouseClick(dlg->m_btnOk, Qt::LeftButton);
    ASSERT_EQ(asked.size(), 1u);
    // The typed name matches the existing show.txt without regard to case, yet the question quotes
    // the path as typed: /SHOW.txt. Answering No keeps the dialog open with no result.
    EXPECT_TRUE(asked[0].contains("/SHOW.txt already exists"));
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->m_strResult, "");

    // Double-clicking the file asks as well; Yes takes it.
    answer = QMessageBox::Yes;
    DoubleClick(*dlg, "show.txt");
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_EQ(dlg->m_strResult, "/show.txt");
    // Removes the hook, whose lambda refers to this test's locals.
    SetMessageBoxHook({});
}

TEST_F(FtpFileDialogTest, EveryControlHasItsName) {
    auto dlg = Open(CFtpFileDialog::kSave);
    EXPECT_EQ(dlg->m_comboLocation->accessibleName(), "File Location:");
    EXPECT_EQ(dlg->m_editName->accessibleName(), "File Name:");
    EXPECT_EQ(dlg->m_btnUp->accessibleName(), "Up");
    EXPECT_EQ(dlg->m_btnCancel->accessibleName(), "Cancel");
    EXPECT_FALSE(dlg->m_list->accessibleName().isEmpty());
    EXPECT_FALSE(dlg->m_btnUp->icon().isNull());
    // The window title and the dialog's accessible name must be the same string.
    EXPECT_EQ(dlg->windowTitle(), dlg->accessibleName());
}

// A link to a folder (which the server lists as a folder in MLSD) is never
// entered: it is listed as a file, and choosing it chooses its name.
TEST_F(FtpFileDialogTest, ALinkIsListedAsAFileAndNeverEntered) {
    // The relative target "DCIM" resolves inside the server root, so shortcut points at the DCIM
    // folder. As a file it sorts after b.JPG and before show.txt, because "shor" comes before
    // "show".
    fs::create_directory_symlink("DCIM", server.root() / "shortcut");
    auto dlg = Open(CFtpFileDialog::kOpen);
    EXPECT_EQ(Texts(dlg->m_list),
              (QStringList{"DCIM", "zeta", "Apple.txt", "b.JPG", "shortcut", "show.txt"}));
    DoubleClick(*dlg, "shortcut");
    // Choosing the link must not list it as a folder: no MLSD or LIST for /shortcut may reach the
    // server. It is returned as the chosen path instead.
    EXPECT_EQ(server.Count("CMD MLSD /shortcut") + server.Count("CMD LIST /shortcut"), 0);
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_EQ(dlg->m_strResult, "/shortcut");
}
