// The status view in the window (View > Projector status), and the PJLink
// fields of the projector dialog with the .pjlink file the window keeps
// beside its settings file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDockWidget>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <functional>

#include "catalog/UiText.h"
#include "core/catalog/CatalogNumbers.h"
#include "core/settings/PjlinkInfoFile.h"
#include "core/settings/UserInfoFile.h"
#include "frame/FrameStrings.h"
#include "frame/MainFrame.h"
#include "registry/AccessibleText.h"
#include "registry/AddPJGenralDlg.h"
#include "registry/AddPJPjlinkDlg.h"
#include "registry/Conn2PJAddDlg.h"
#include "registry/ConnectDlg2.h"
#include "status/StatusText.h"
#include "status/StatusView.h"
#include "tests/status/StatusTestSupport.h"
#include "tests/support/PjlinkPeer.h"

namespace {

// The settings file name is relative to the working directory; PjlinkInfoPath derives the PJLink
// record file's path from it.
const char* const kSettingsFile = "QORINUSRINF";

// Only the name and address vary between the projectors of a test; the login fields and command
// port 23 are the same for every projector built here.
kestrel::CUserInfo Projector(const std::string& name, const std::string& address) {
    kestrel::CUserInfo u;
    u.m_strProjectorName = name;
    u.m_strAddress = address;
    u.m_strUserId = "user";
    u.m_strFtpPassword = "ftp";
    u.m_nCommandPort = 23;
    return u;
}

// A file that cannot be loaded fails the test without stopping it, printing the loader's error,
// and the list returned is whatever the loader left in it.
kestrel::PjlinkInfoList ReadPjlinkFile() {
    kestrel::PjlinkInfoList list;
    std::string error;
    EXPECT_TRUE(kestrel::LoadPjlinkInfoFile(kestrel::PjlinkInfoPath(kSettingsFile), list, &error))
        << error;
    return list;
}

// Runs at the start and end of each test, so files left by an earlier run are not read in as
// registered projectors.
void RemoveFiles() {
    QFile::remove(QString::fromLatin1(kSettingsFile));
    QFile::remove(QString::fromStdString(kestrel::PjlinkInfoPath(kSettingsFile)));
}

// Runs Projector > Connect; `answer` plays the user in the connect dialog,
// which is closed afterwards.
void RunConnect(CMainFrame& f, const std::function<void(CConnectDlg2&)>& answer) {
    bool answered = false;
    // A zero-delay timer fires only once the connect dialog's own event loop runs, because
    // trigger() blocks while the dialog is modal. If the active modal window is not a
    // CConnectDlg2, answered stays false and the check below fails.
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<CConnectDlg2*>(QApplication::activeModalWidget());
        if (!dlg) return;
        answered = true;
        answer(*dlg);
        dlg->reject();
    });
    f.CommandAction(frame::ID_PJ_CONNECT)->trigger();
    EXPECT_TRUE(answered);
}

void SelectRow(CConnectDlg2& dlg, int row) {
    // The click lands on the centre of the row's first cell, so the row is selected through the
    // view as a user's click would select it.
    const QRect r = dlg.m_list->visualRect(dlg.m_list->model()->index(row, 0));
    QTest::mouseClick(dlg.m_list->viewport(), Qt::LeftButton, {}, r.center());
}

// The add/edit dialog, shown; `type` fills it, then OK.
CConnectDlg2::DialogRunner TypeAndOk(std::function<void(CConn2PJAddDlg&)> type) {
    // The runner receives the add/edit dialog instead of running it modally. It shows the dialog,
    // lets `type` fill it, clicks OK, and returns the result that OK set.
    return [type](QDialog& d) {
        auto& dlg = static_cast<CConn2PJAddDlg&>(d);
        dlg.show();
        type(dlg);
        QTest::mouseClick(dlg.m_btnOk, Qt::LeftButton);
        return dlg.result();
    };
}

}  // namespace

TEST(ProjectorDialogPjlink, RecordIsWrittenPrivatelyReadBackFollowsARenameAndGoesWithItsProjector) {
    RemoveFiles();
    CMainFrame f;
    // Added with a PJLink address and password.
    RunConnect(f, [](CConnectDlg2& dlg) {
        dlg.SetDialogRunner(TypeAndOk([](CConn2PJAddDlg& a) {
            // The dialog has three tabs, the third labelled PJLink, and the PJLink password field
            // masks what is typed.
            EXPECT_EQ(a.m_tab->count(), 3);
            EXPECT_EQ(a.m_tab->tabText(2), CatalogMsg(kestrel::catalog::kTabPjlink));
            EXPECT_EQ(a.m_pjlinkPage->m_editPassword->echoMode(), QLineEdit::Password);
            a.m_generalPage->m_editName->setText(QStringLiteral("Hall"));
            a.m_generalPage->m_editAddress->setText(QStringLiteral("127.0.0.1:2121"));
            a.m_pjlinkPage->m_editAddress->setText(QStringLiteral("127.0.0.1:4999"));
            a.m_pjlinkPage->m_editPassword->setText(QStringLiteral("lumen pw"));
        }));
        dlg.OnAdd();
    });
    kestrel::PjlinkInfoList list = ReadPjlinkFile();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].projector, "Hall");
    EXPECT_EQ(list[0].address, "127.0.0.1:4999");
    EXPECT_EQ(list[0].password, "lumen pw");
    // The PJLink record file holds passwords, and the test requires it to be readable and writable
    // by its owner only, mode 0600.
    struct stat st {};
    ASSERT_EQ(::stat(kestrel::PjlinkInfoPath(kSettingsFile).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The projectors' file keeps its seven lines a projector.
    kestrel::UserInfoList users;
    // The PJLink fields are kept out of the projectors' file, which still loads as one projector.
    kestrel::LoadUserInfoFile(kSettingsFile, users);
    ASSERT_EQ(users.size(), 1u);

    // A window started afresh shows the record in the edit dialog; renamed,
    // the record follows.
    CMainFrame again;
    // A new window reads both files afresh, so the edit dialog shows the PJLink address and
    // password loaded from disk rather than from the first window's memory.
    RunConnect(again, [](CConnectDlg2& dlg) {
        dlg.SetDialogRunner(TypeAndOk([](CConn2PJAddDlg& a) {
            EXPECT_EQ(a.m_pjlinkPage->m_editAddress->text(), QStringLiteral("127.0.0.1:4999"));
            EXPECT_EQ(a.m_pjlinkPage->m_editPassword->text(), QStringLiteral("lumen pw"));
            a.m_generalPage->m_editName->setText(QStringLiteral("Hall B"));
        }));
        // Edit acts on the selected row, so row 0 has to be selected first.
        SelectRow(dlg, 0);
        dlg.OnEdit();
    });
    // After the rename, the single record carries the new projector name and keeps its address.
    list = ReadPjlinkFile();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].projector, "Hall B");
    EXPECT_EQ(list[0].address, "127.0.0.1:4999");

    // Removed with its projector.
    SetMessageBoxHook([](const MessageBoxRequest&) { return QMessageBox::Yes; });
    // The hook answers Yes to the delete confirmation; deleting the projector also deletes its
    // PJLink record, which leaves the file empty.
    RunConnect(again, [](CConnectDlg2& dlg) {
        SelectRow(dlg, 0);
        dlg.OnDelete();
    });
    // The hook is cleared again, so later tests see real message boxes.
    SetMessageBoxHook({});
    EXPECT_TRUE(ReadPjlinkFile().empty());
    RemoveFiles();
}

TEST(ProjectorStatusInTheWindow, ViewMenuShowsTheRegisteredProjectorsAskedWhereTheirRecordSays) {
    RemoveFiles();
    // Plain takes no password. Guarded requires one and is given a POWR value of 0; the records
    // point each projector at its peer, an address other than its FTP address.
    kestrel::test::PjlinkPeer plain({}), guarded([] {
        kestrel::test::PjlinkPeer::Options o;
        o.password = "secret";
        o.values["POWR"] = "0";
        return o;
    }());
    ASSERT_TRUE(plain.ok() && guarded.ok());
    std::string error;
    ASSERT_TRUE(kestrel::SaveUserInfoFile(
        kSettingsFile, {Projector("Plain", "127.0.0.1:2121"), Projector("Guarded", "127.0.0.1")},
        &error));
    ASSERT_TRUE(kestrel::SavePjlinkInfoFile(
        kestrel::PjlinkInfoPath(kSettingsFile),
        {{"Plain", plain.address(), ""}, {"Guarded", guarded.address(), "secret"}}, &error));
    QTemporaryDir state;
    CMainFrame f;
    status::StatusView* view = f.ProjectorStatus();
    ASSERT_NE(view, nullptr);
    // statustest::Options keeps the rounds' state in the temporary folder and never resolves
    // names, so the records' loopback addresses are used as given.
    view->SetOptions(statustest::Options(state));
    f.show();
    // The view starts hidden, with its menu item unchecked, even though the window is shown.
    EXPECT_FALSE(view->isVisible());
    QAction* toggle = f.CommandAction(frame::ID_VIEW_PROJECTOR_STATUS);
    ASSERT_NE(toggle, nullptr);
    EXPECT_FALSE(toggle->isChecked());
    // Triggering the item shows the view and starts a round; the test then waits until every reply
    // is in.
    toggle->trigger();
    EXPECT_TRUE(view->isVisible());
    EXPECT_TRUE(toggle->isChecked());
    ASSERT_TRUE(statustest::WaitIdle(*view));

    ASSERT_EQ(view->Model()->rowCount(), 2);
    const QString on = CatalogMsg(kestrel::catalog::kStatusOn);
    const QString standby = CatalogMsg(kestrel::catalog::kStatusStandby);
    // Plain is shown On with no POWR value set for its peer, and Guarded is shown Standby, its
    // POWR 0, which it could report only after accepting the password from its record.
    EXPECT_EQ(view->Model()->index(0, status::kColPower).data().toString(), on);
    EXPECT_EQ(view->Model()->index(1, status::kColPower).data().toString(), standby);
    // Buttons and the table are named as they read.
    EXPECT_EQ(view->Table()->accessibleName(), CatalogMsg(kestrel::catalog::kStatusTitle));
    // Each button's accessible name is its label as ShownText renders it.
    for (QPushButton* b : view->findChildren<QPushButton*>())
        EXPECT_EQ(b->accessibleName(), ShownText(b->text()));

    // Closed by its own button, the view stops and the menu item follows.
    f.ProjectorStatusDock()->close();
    // Closing the dock unchecks the menu item and leaves no request outstanding.
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_EQ(view->Outstanding(), 0);
    RemoveFiles();
}
