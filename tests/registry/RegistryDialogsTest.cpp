// The connect dialog and the add/edit projector dialog, offscreen.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>

#include "app/AppSettings.h"
#include "catalog/UiText.h"
#include "registry/AddPJCommandDlg.h"
#include "registry/AddPJGenralDlg.h"
#include "registry/Conn2PJAddDlg.h"
#include "registry/ConnectDlg2.h"
#include "registry/IMEOffEdit.h"

using kestrel::CUserInfo;
using kestrel::UserInfoList;

namespace {

CUserInfo Entry(const std::string& name, const std::string& address, int port = 23,
                bool auth = false) {
    CUserInfo u;
    u.m_strProjectorName = name;
    u.m_strAddress = address;
    u.m_strUserId = "user-" + name;
    u.m_strFtpPassword = "pw-" + name;
    u.m_nCommandPort = port;
    u.m_bAuthentication = auth;
    u.m_strAuthPassword = auth ? "auth-" + name : "";
    return u;
}

// Clicks the centre of the row's first cell on the viewport, so the selection comes from a real
// mouse event and not from the selection model directly.
void ClickRow(CConnectDlg2& dlg, int row) {
    const QRect r = dlg.m_list->visualRect(dlg.m_list->model()->index(row, 0));
    QTest::mouseClick(dlg.m_list->viewport(), Qt::LeftButton, {}, r.center());
}

// Double-clicks the row the same way; on a selected row this opens the edit dialog, as the edit
// test relies on.
void DoubleClickRow(CConnectDlg2& dlg, int row) {
    const QRect r = dlg.m_list->visualRect(dlg.m_list->model()->index(row, 0));
    QTest::mouseDClick(dlg.m_list->viewport(), Qt::LeftButton, {}, r.center());
}

// True only when OK, Edit and Delete are all enabled. A mixed state fails both this and
// ButtonsDisabled, so neither is the negation of the other.
bool ButtonsEnabled(const CConnectDlg2& dlg) {
    return dlg.m_btnOk->isEnabled() && dlg.m_btnEdit->isEnabled() && dlg.m_btnDelete->isEnabled();
}
bool ButtonsDisabled(const CConnectDlg2& dlg) {
    return !dlg.m_btnOk->isEnabled() && !dlg.m_btnEdit->isEnabled() &&
           !dlg.m_btnDelete->isEnabled();
}

// Reads the column 0 text of every row in shown order, so a test can check both the names and
// their positions.
std::vector<std::string> ListedNames(const CConnectDlg2& dlg) {
    std::vector<std::string> names;
    for (int r = 0; r < dlg.m_list->rowCount(); ++r)
        names.push_back(dlg.m_list->item(r, 0)->text().toStdString());
    return names;
}

// Runs the add/edit dialog as a user would: shown, fields typed, then a
// button pressed.
CConnectDlg2::DialogRunner TypeAndPress(std::function<void(CConn2PJAddDlg&)> type, bool ok) {
    // Captures the typing step and the button choice by value. The static_cast assumes this runner
    // is only ever handed a CConn2PJAddDlg. It returns dlg.result() after the click, which is
    // Accepted after OK and Rejected after Cancel.
    return [type, ok](QDialog& d) {
        auto& dlg = static_cast<CConn2PJAddDlg&>(d);
        dlg.show();
        type(dlg);
        QTest::mouseClick(ok ? dlg.m_btnOk : dlg.m_btnCancel, Qt::LeftButton);
        return dlg.result();
    };
}

// Installs a message box hook for its lifetime. The hook records each request and answers with the
// fixed button. The destructor resets the hook to an empty function. The hook captures this, so
// each instance stays in its own scope block and its seen list counts only that block's boxes.
class MessageBoxes {
public:
    explicit MessageBoxes(QMessageBox::StandardButton answer) {
        SetMessageBoxHook([this, answer](const MessageBoxRequest& r) {
            seen.push_back(r);
            return answer;
        });
    }
    ~MessageBoxes() { SetMessageBoxHook({}); }
    std::vector<MessageBoxRequest> seen;
};

}  // namespace

TEST(ConnectDialog, EmptyListStartsDisabledAndAddAppends) {
    // An empty list: nothing is selected, so OK, Edit and Delete start disabled.
    CConnectDlg2 dlg(UserInfoList{});
    dlg.show();
    EXPECT_EQ(dlg.m_list->rowCount(), 0);
    EXPECT_TRUE(ButtonsDisabled(dlg));
    EXPECT_EQ(dlg.m_list->columnCount(), 2);
    // Header and title texts come from catalog messages, so these checks compare against the
    // catalog rather than against literal strings.
    EXPECT_EQ(dlg.m_list->horizontalHeaderItem(0)->text(), CatalogMsg(98));
    EXPECT_EQ(dlg.m_list->horizontalHeaderItem(1)->text(), CatalogMsg(99));
    EXPECT_EQ(dlg.windowTitle(), CatalogMsg(94));
    // Column 0 takes half the viewport width, within one pixel for odd widths. For example, a
    // 401-pixel viewport gives 200.
    EXPECT_NEAR(dlg.m_list->columnWidth(0), dlg.m_list->viewport()->width() / 2, 1);

    // OK without a selection does nothing.
    dlg.OnChoose();
    // Still visible means OnChoose did not accept the dialog without a selected row.
    EXPECT_TRUE(dlg.isVisible());

    // The runner is set before Add is clicked, so the click opens the add dialog through
    // TypeAndPress and fills only name and address.
    dlg.SetDialogRunner(TypeAndPress(
        [](CConn2PJAddDlg& a) {
            a.m_generalPage->m_editName->setText(QStringLiteral("Hall"));
            a.m_generalPage->m_editAddress->setText(QStringLiteral("127.0.0.1"));
        },
        true));
    QTest::mouseClick(dlg.m_btnAdd, Qt::LeftButton);
    ASSERT_EQ(dlg.m_arrUserInfo.size(), 1u);
    const CUserInfo& u = dlg.m_arrUserInfo[0];
    EXPECT_EQ(u.m_strProjectorName, "Hall");
    EXPECT_EQ(u.m_strAddress, "127.0.0.1");
    // User and FTP password were not typed, so they keep the settings defaults that the add dialog
    // shows.
    EXPECT_EQ(u.m_strUserId, settings::kDefaultFtpUser.Get().toStdString());
    EXPECT_EQ(u.m_strFtpPassword, settings::kDefaultFtpPassword.Get().toStdString());
    // Port 23 comes from the port combo's default entry.
    EXPECT_EQ(u.m_nCommandPort, 23);
    EXPECT_FALSE(u.m_bAuthentication);
    EXPECT_EQ(ListedNames(dlg), std::vector<std::string>{"Hall"});
    EXPECT_EQ(dlg.m_list->item(0, 1)->text(), QStringLiteral("127.0.0.1"));

    // A cancelled add changes nothing.
    dlg.SetDialogRunner(TypeAndPress(
        [](CConn2PJAddDlg& a) { a.m_generalPage->m_editName->setText(QStringLiteral("X")); },
        false));
    // The runner presses Cancel, so the typed name "X" is dropped and the list keeps its single
    // record.
    QTest::mouseClick(dlg.m_btnAdd, Qt::LeftButton);
    EXPECT_EQ(dlg.m_arrUserInfo.size(), 1u);
}

TEST(ConnectDialog, ClickSelectsAndOkChoosesIt) {
    CConnectDlg2 dlg(UserInfoList{Entry("A", "10.0.0.1"), Entry("B", "10.0.0.2")});
    dlg.show();
    // Clicking row 1 selects the second record and enables all three buttons.
    ClickRow(dlg, 1);
    EXPECT_TRUE(ButtonsEnabled(dlg));
    QTest::mouseClick(dlg.m_btnOk, Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    // m_nSelected holds the chosen row index, here 1 for "B".
    EXPECT_EQ(dlg.m_nSelected, 1);
}

TEST(ConnectDialog, EditInPlaceKeepsPositionAndClearsSelection) {
    CConnectDlg2 dlg(
        UserInfoList{Entry("A", "10.0.0.1"), Entry("B", "10.0.0.2"), Entry("C", "10.0.0.3")});
    dlg.show();
    bool sawRecord = false;
    // The runner checks that the edit dialog was filled from row 1 ("B" and "user-B") before it
    // renames the record to "B2".
    dlg.SetDialogRunner(TypeAndPress(
        [&sawRecord](CConn2PJAddDlg& a) {
            sawRecord = a.m_generalPage->m_editName->text() == QStringLiteral("B") &&
                        a.m_generalPage->m_editUser->text() == QStringLiteral("user-B");
            a.m_generalPage->m_editName->setText(QStringLiteral("B2"));
        },
        true));
    // A single click and then a double-click on the same row, as a user would do it; the
    // double-click opens the edit dialog.
    ClickRow(dlg, 1);
    DoubleClickRow(dlg, 1);
    EXPECT_TRUE(sawRecord);
    // The edited record stays at index 1 rather than moving to the end.
    EXPECT_EQ(ListedNames(dlg), (std::vector<std::string>{"A", "B2", "C"}));
    EXPECT_EQ(dlg.m_arrUserInfo[1].m_strProjectorName, "B2");
    EXPECT_EQ(dlg.m_arrUserInfo[1].m_strUserId, "user-B");  // the rest kept
    // The edit clears the selection, but the buttons keep their enabled state.
    EXPECT_TRUE(dlg.m_list->selectionModel()->selectedRows().isEmpty());
    // Buttons keep their state, but with no selection OK does nothing.
    EXPECT_TRUE(dlg.m_btnOk->isEnabled());
    QTest::mouseClick(dlg.m_btnOk, Qt::LeftButton);
    EXPECT_TRUE(dlg.isVisible());
    // OK with no selection leaves the dialog open and m_nSelected at -1.
    EXPECT_EQ(dlg.m_nSelected, -1);

    // Edit button on a fresh selection, cancelled: unchanged.
    dlg.SetDialogRunner(TypeAndPress(
        [](CConn2PJAddDlg& a) { a.m_generalPage->m_editName->setText(QStringLiteral("Z")); },
        false));
    // A new selection on row 2, then the Edit button with a cancelling runner: "C" is not renamed
    // to "Z".
    ClickRow(dlg, 2);
    QTest::mouseClick(dlg.m_btnEdit, Qt::LeftButton);
    EXPECT_EQ(ListedNames(dlg), (std::vector<std::string>{"A", "B2", "C"}));
}

TEST(ConnectDialog, DeleteAsksWithTheNameAndObeysTheAnswer) {
    CConnectDlg2 dlg(UserInfoList{Entry("A", "10.0.0.1"), Entry("Hall-2", "10.0.0.2")});
    dlg.show();
    ClickRow(dlg, 1);
    {
        // The user answers No: the box is shown once and nothing is removed.
        MessageBoxes boxes(QMessageBox::No);
        QTest::mouseClick(dlg.m_btnDelete, Qt::LeftButton);
        ASSERT_EQ(boxes.seen.size(), 1u);
        // The question is catalog message 112 with the name as its argument. The literal name
        // check below also fails if that catalog text has no placeholder for it.
        EXPECT_EQ(boxes.seen[0].text, CatalogMsg(112, {QStringLiteral("Hall-2")}));
        EXPECT_TRUE(boxes.seen[0].text.contains(QStringLiteral("Hall-2")))
            << boxes.seen[0].text.toStdString();
        // The box offers Yes and No and uses the question icon.
        EXPECT_EQ(boxes.seen[0].buttons, QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Question);
        EXPECT_EQ(dlg.m_arrUserInfo.size(), 2u);
        EXPECT_EQ(dlg.m_list->rowCount(), 2);
    }
    {
        // The answer Yes removes the selected record from both the list widget and m_arrUserInfo.
        MessageBoxes boxes(QMessageBox::Yes);
        QTest::mouseClick(dlg.m_btnDelete, Qt::LeftButton);
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(ListedNames(dlg), std::vector<std::string>{"A"});
        ASSERT_EQ(dlg.m_arrUserInfo.size(), 1u);
        EXPECT_EQ(dlg.m_arrUserInfo[0].m_strProjectorName, "A");
        // The buttons stay enabled after the delete even though no row is selected any more.
        EXPECT_TRUE(ButtonsEnabled(dlg));
        // Without a selection, a second Delete asks nothing and removes nothing.
        QTest::mouseClick(dlg.m_btnDelete, Qt::LeftButton);
        // The second Delete had no selection, so no further box was requested.
        EXPECT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(dlg.m_arrUserInfo.size(), 1u);
    }
}

TEST(ConnectDialog, CloseAndEscapeRejectButKeepEdits) {
    CConnectDlg2 dlg(UserInfoList{Entry("A", "10.0.0.1")});
    dlg.show();
    dlg.SetDialogRunner(TypeAndPress(
        [](CConn2PJAddDlg& a) {
            a.m_generalPage->m_editName->setText(QStringLiteral("New"));
            a.m_generalPage->m_editAddress->setText(QStringLiteral("10.0.0.9"));
        },
        true));
    QTest::mouseClick(dlg.m_btnAdd, Qt::LeftButton);
    // Close rejects the dialog, yet the record added before it stays in m_arrUserInfo.
    QTest::mouseClick(dlg.m_btnClose, Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    ASSERT_EQ(dlg.m_arrUserInfo.size(), 2u);
    EXPECT_EQ(dlg.m_arrUserInfo[1].m_strProjectorName, "New");

    CConnectDlg2 dlg2(UserInfoList{Entry("A", "10.0.0.1")});
    dlg2.show();
    ClickRow(dlg2, 0);
    // Escape rejects even while a row is selected.
    QTest::keyClick(&dlg2, Qt::Key_Escape);
    EXPECT_EQ(dlg2.result(), QDialog::Rejected);
}

TEST(ConnectDialog, KeyboardSelectionEnablesTheButtons) {
    CConnectDlg2 dlg(UserInfoList{Entry("A", "10.0.0.1"), Entry("B", "10.0.0.2")});
    dlg.show();
    dlg.m_list->setFocus();
    QTest::keyClick(dlg.m_list, Qt::Key_Down);
    // Down alone may move the current row without selecting it, so Space follows only when nothing
    // is selected yet.
    if (dlg.m_list->selectionModel()->selectedRows().isEmpty())
        QTest::keyClick(dlg.m_list, Qt::Key_Space);
    ASSERT_FALSE(dlg.m_list->selectionModel()->selectedRows().isEmpty());
    EXPECT_TRUE(ButtonsEnabled(dlg));
}

namespace {
// One fake discovery result: four address bytes and a name.
struct FoundProjector {
    unsigned char bytes[4];
    std::string name;  // written into the 65-byte entry
};

// Fills the three caller buffers at strides of 4, 65 and 32 bytes per entry. Each name slot is
// zeroed first, so a name shorter than 65 bytes ends in NUL; a 65-byte name would fill the slot
// with no terminator. The extra slots get 32 'x' bytes each. The runner returns the entry count
// and, if a counter is given, counts its calls.
CConnectDlg2::DiscoveryRunner Found(std::vector<FoundProjector> found, int* calls = nullptr) {
    return [found, calls](unsigned char* addresses, char* names, char* extra) {
        if (calls) ++*calls;
        for (std::size_t i = 0; i < found.size(); ++i) {
            std::memcpy(addresses + 4 * i, found[i].bytes, 4);
            std::memset(names + 65 * i, 0, 65);
            std::memcpy(names + 65 * i, found[i].name.data(),
                        std::min<std::size_t>(65, found[i].name.size()));
            std::memset(extra + 32 * i, 'x', 32);
        }
        return static_cast<int>(found.size());
    };
}
}  // namespace

TEST(ConnectDialog, DiscoveryAppendsNamedAndUnnamedProjectors) {
    // The defaults are set before discovery, so the discovered records must take these values
    // ("fresh-user", "fresh-pass") at discovery time.
    settings::kDefaultFtpUser.Set(QStringLiteral("fresh-user"));
    settings::kDefaultFtpPassword.Set(QStringLiteral("fresh-pass"));
    CConnectDlg2 dlg(UserInfoList{Entry("Old", "192.168.1.5")});
    dlg.show();
    int calls = 0;
    // Three results: one at the address of the existing record, one unnamed, and one with a
    // 64-byte name that still fits its slot with a NUL.
    dlg.SetDiscoveryRunner(Found({{{192, 168, 1, 5}, "Hall-2"},
                                  {{10, 200, 255, 0}, ""},
                                  {{127, 0, 0, 1}, std::string(64, 'N')}},
                                 &calls));
    QTest::mouseClick(dlg.m_btnDiscovery, Qt::LeftButton);
    EXPECT_EQ(calls, 1);
    ASSERT_EQ(dlg.m_arrUserInfo.size(), 4u);
    // A discovered projector at the same address neither changes nor replaces the existing record;
    // it is appended as a new record.
    EXPECT_EQ(dlg.m_arrUserInfo[0], Entry("Old", "192.168.1.5"));  // never changed
    const CUserInfo& hall = dlg.m_arrUserInfo[1];
    EXPECT_EQ(hall.m_strProjectorName, "Hall-2");
    EXPECT_EQ(hall.m_strAddress, "192.168.1.5");
    EXPECT_EQ(hall.m_nCommandPort, 23);
    EXPECT_FALSE(hall.m_bAuthentication);
    EXPECT_EQ(hall.m_strAuthPassword, "");
    EXPECT_EQ(hall.m_strUserId, "fresh-user");
    EXPECT_EQ(hall.m_strFtpPassword, "fresh-pass");
    // An unnamed result is named after its index in the found list. The second entry, index 1,
    // gives "[DISCOVERY_1]".
    EXPECT_EQ(dlg.m_arrUserInfo[2].m_strProjectorName, "[DISCOVERY_1]");
    // The four bytes are written in dotted decimal, in order.
    EXPECT_EQ(dlg.m_arrUserInfo[2].m_strAddress, "10.200.255.0");
    EXPECT_EQ(dlg.m_arrUserInfo[3].m_strProjectorName, std::string(64, 'N'));
    EXPECT_EQ(ListedNames(dlg),
              (std::vector<std::string>{"Old", "Hall-2", "[DISCOVERY_1]", std::string(64, 'N')}));
    // These values are restored because later tests expect "lumenbase" as the defaults, such as
    // the add-mode password check, which sets only the user.
    settings::kDefaultFtpUser.Set(QStringLiteral("lumenbase"));
    settings::kDefaultFtpPassword.Set(QStringLiteral("lumenbase"));
}

TEST(ConnectDialog, RepeatedDiscoveryOfTheSameUnnamedProjectorAddsItTwice) {
    CConnectDlg2 dlg(UserInfoList{});
    dlg.SetDiscoveryRunner(Found({{{192, 168, 0, 7}, ""}}));
    // Two runs that find the same unnamed projector give two identical records; discovery does no
    // de-duplication.
    dlg.RunDiscovery();
    dlg.RunDiscovery();
    ASSERT_EQ(dlg.m_arrUserInfo.size(), 2u);
    for (const CUserInfo& u : dlg.m_arrUserInfo) {
        EXPECT_EQ(u.m_strProjectorName, "[DISCOVERY_0]");
        EXPECT_EQ(u.m_strAddress, "192.168.0.7");
    }
    // Nothing found: unchanged. A count beyond the buffers is clamped.
    dlg.SetDiscoveryRunner([](unsigned char*, char*, char*) { return 0; });
    // A count of zero leaves the list as it was.
    dlg.RunDiscovery();
    EXPECT_EQ(dlg.m_arrUserInfo.size(), 2u);
    dlg.SetDiscoveryRunner([](unsigned char*, char*, char*) { return 100000; });
    // The count 100000 is clamped to 256 entries, so the list grows from 2 to 258.
    dlg.RunDiscovery();
    EXPECT_EQ(dlg.m_arrUserInfo.size(), 2u + 256u);
}

TEST(ConnectDialog, DiscoveredNameLineBreaksCannotSplitTheSettingsRecord) {
    CConnectDlg2 dlg(UserInfoList{});
    dlg.SetDiscoveryRunner(Found({{{127, 0, 0, 2}, "Hall\nEvil\r"}}));
    dlg.RunDiscovery();
    ASSERT_EQ(dlg.m_arrUserInfo.size(), 1u);
    // CR and LF are removed from a discovered name, not replaced: "Hall\nEvil\r" becomes
    // "HallEvil".
    EXPECT_EQ(dlg.m_arrUserInfo[0].m_strProjectorName, "HallEvil");
}

// ------------------------------------------------------------ add/edit dialog

TEST(AddEditDialog, AddModeDefaultsAndOkFollowsNameAndAddress) {
    // Only the user default is set here; the password default of "lumenbase" is left as the
    // discovery test restored it.
    settings::kDefaultFtpUser.Set(QStringLiteral("lumenbase"));
    CConn2PJAddDlg dlg;
    // The mode is set before show(), and the title and default fields shown are checked against
    // it.
    dlg.m_bAddMode = true;
    dlg.show();
    auto* g = dlg.m_generalPage;
    auto* c = dlg.m_commandPage;
    EXPECT_EQ(dlg.windowTitle(), CatalogMsg(103));
    EXPECT_EQ(dlg.m_tab->tabText(0), CatalogMsg(100));
    EXPECT_EQ(dlg.m_tab->tabText(1), CatalogMsg(101));
    EXPECT_TRUE(g->m_editName->text().isEmpty());
    EXPECT_TRUE(g->m_editAddress->text().isEmpty());
    EXPECT_EQ(g->m_editUser->text(), QStringLiteral("lumenbase"));
    EXPECT_EQ(g->m_editPassword->text(), QStringLiteral("lumenbase"));
    EXPECT_EQ(g->m_editPassword->echoMode(), QLineEdit::Password);
    EXPECT_EQ(c->m_editAuthPass->echoMode(), QLineEdit::Password);
    EXPECT_EQ(c->m_comboPort->currentText(), QStringLiteral("23"));
    EXPECT_FALSE(c->m_checkAuth->isChecked());
    // OK stays disabled until both the name and the address are non-empty.
    EXPECT_FALSE(dlg.m_btnOk->isEnabled());

    QTest::keyClicks(g->m_editName, QStringLiteral("PJ"));
    EXPECT_FALSE(dlg.m_btnOk->isEnabled());
    QTest::keyClicks(g->m_editAddress, QStringLiteral("1"));
    EXPECT_TRUE(dlg.m_btnOk->isEnabled());
    g->m_editAddress->clear();
    EXPECT_FALSE(dlg.m_btnOk->isEnabled());
    // Enter while OK is disabled does not accept.
    QTest::keyClick(g->m_editName, Qt::Key_Return);
    // Return in the name field does not accept the dialog while OK is disabled.
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    // Any non-empty address enables OK; "x" passes, so the address format is not checked here.
    QTest::keyClicks(g->m_editAddress, QStringLiteral("x"));
    EXPECT_TRUE(dlg.m_btnOk->isEnabled());
    QTest::mouseClick(dlg.m_btnOk, Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.m_userInfo.m_strProjectorName, "PJ");
    EXPECT_EQ(dlg.m_userInfo.m_strAddress, "x");
    EXPECT_EQ(dlg.m_userInfo.m_nCommandPort, 23);
}

TEST(AddEditDialog, EditRoundTripsPort9715AndAuthentication) {
    CConn2PJAddDlg dlg;
    dlg.m_bAddMode = false;
    // The record uses port 9715 with authentication on, which the command page must show as they
    // are.
    dlg.m_userInfo = Entry("PJ1", "192.168.0.10", 9715, true);
    const CUserInfo before = dlg.m_userInfo;
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), CatalogMsg(104));
    EXPECT_EQ(dlg.m_commandPage->m_comboPort->currentText(), QStringLiteral("9715"));
    EXPECT_TRUE(dlg.m_commandPage->m_checkAuth->isChecked());
    EXPECT_EQ(dlg.m_generalPage->m_editUser->text(), QStringLiteral("user-PJ1"));
    EXPECT_TRUE(dlg.m_btnOk->isEnabled());
    QTest::mouseClick(dlg.m_btnOk, Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    // OK with nothing changed gives back a record equal to the one loaded.
    EXPECT_EQ(dlg.m_userInfo, before);
}

TEST(AddEditDialog, OddStoredPortSurvivesUnlessTheUserPicksOne) {
    // A pick of -1 means the user never touches the port combo; 0 and 1 pick its first and second
    // entries.
    for (int pick : {-1, 0, 1}) {
        SCOPED_TRACE(pick);
        CConn2PJAddDlg dlg;
        dlg.m_userInfo = Entry("PJ", "10.1.1.1", 2323, false);
        dlg.show();
        // A stored port of 2323 has no entry in the combo, so the combo shows 23 while the record
        // still holds 2323.
        EXPECT_EQ(dlg.m_commandPage->m_comboPort->currentText(), QStringLiteral("23"));
        if (pick >= 0) {
            dlg.m_commandPage->m_comboPort->setCurrentIndex(pick);
            // setCurrentIndex does not emit activated, which Qt sends only on user interaction, so
            // the test emits it by hand to simulate a pick.
            emit dlg.m_commandPage->m_comboPort->activated(pick);
        }
        QTest::mouseClick(dlg.m_btnOk, Qt::LeftButton);
        // With no pick, 2323 survives. Index 0 stores 23 and index 1 stores 9715.
        EXPECT_EQ(dlg.m_userInfo.m_nCommandPort, pick < 0 ? 2323 : pick == 0 ? 23 : 9715);
    }
}

TEST(AddEditDialog, CancelLeavesTheRecordAndAuthPasswordIsKeptWhenOff) {
    CConn2PJAddDlg dlg;
    dlg.m_userInfo = Entry("PJ", "10.1.1.1", 23, true);
    const CUserInfo before = dlg.m_userInfo;
    dlg.show();
    dlg.m_generalPage->m_editName->setText(QStringLiteral("changed"));
    QTest::mouseClick(dlg.m_btnCancel, Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    // Cancel discards the typed name, and the record equals the one loaded.
    EXPECT_EQ(dlg.m_userInfo, before);

    CConn2PJAddDlg dlg2;
    dlg2.m_userInfo = before;
    dlg2.show();
    // Turning authentication off clears only the flag. The auth password stays stored, so turning
    // it back on later can reuse it.
    dlg2.m_commandPage->m_checkAuth->setChecked(false);
    QTest::mouseClick(dlg2.m_btnOk, Qt::LeftButton);
    EXPECT_FALSE(dlg2.m_userInfo.m_bAuthentication);
    EXPECT_EQ(dlg2.m_userInfo.m_strAuthPassword, before.m_strAuthPassword);
}

TEST(AddEditDialog, TabChangeMovesTheFocus) {
    CConn2PJAddDlg dlg;
    dlg.m_bAddMode = true;
    dlg.show();
    dlg.activateWindow();
    // The window is made active so that QApplication::focusWidget reports focus on the offscreen
    // platform.
    QApplication::setActiveWindow(&dlg);
    // Showing the command tab moves focus to the port combo, and returning to the general tab
    // moves it to the name field.
    dlg.m_tab->setCurrentIndex(1);
    EXPECT_TRUE(dlg.m_commandPage->isVisible());
    EXPECT_FALSE(dlg.m_generalPage->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), dlg.m_commandPage->m_comboPort);
    dlg.m_tab->setCurrentIndex(0);
    EXPECT_EQ(QApplication::focusWidget(), dlg.m_generalPage->m_editName);
}

TEST(AddEditDialog, EveryControlHasANameOrLabel) {
    CConn2PJAddDlg dlg;
    dlg.show();
    // Every line edit, combo box, check box and push button in the dialog must have an accessible
    // name.
    for (QWidget* w : dlg.findChildren<QWidget*>()) {
        if (qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) ||
            qobject_cast<QCheckBox*>(w) || qobject_cast<QPushButton*>(w)) {
            EXPECT_FALSE(w->accessibleName().isEmpty()) << w->metaObject()->className();
        }
    }
}

// A screen reader reads each button as the user sees it.
TEST(RegistryDialogs, ButtonsAreNamedAsTheyRead) {
    CConnectDlg2 connect(UserInfoList{});
    CConn2PJAddDlg add;
    connect.show();  // the captions are read from the catalog as they show
    add.show();
    for (QWidget* window : {static_cast<QWidget*>(&connect), static_cast<QWidget*>(&add)}) {
        for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
            // Buttons with no text are skipped, since there is no caption to match.
            if (b->text().isEmpty()) continue;
            QString shown = b->text();
            // Mnemonic markers are removed before comparing, so "&Add" must be read as "Add".
            shown.remove(QLatin1Char('&'));
            EXPECT_EQ(b->accessibleName(), shown);
        }
    }
    // The two that read otherwise before.
    EXPECT_EQ(connect.m_btnOk->accessibleName(), QString(connect.m_btnOk->text()).remove('&'));
    // The discovery button is checked again by itself, beside the OK button.
    EXPECT_EQ(connect.m_btnDiscovery->accessibleName(),
              QString(connect.m_btnDiscovery->text()).remove('&'));
}

TEST(IMEOffEdit, KeepsInputMethodsAndContextMenuOff) {
    CIMEOffEdit edit;
    // Input methods are switched off by attribute, by hint and by query, and the context menu is
    // off too.
    EXPECT_FALSE(edit.testAttribute(Qt::WA_InputMethodEnabled));
    EXPECT_TRUE(edit.inputMethodHints() & Qt::ImhLatinOnly);
    EXPECT_EQ(edit.contextMenuPolicy(), Qt::NoContextMenu);
    EXPECT_FALSE(edit.inputMethodQuery(Qt::ImEnabled).toBool());
    edit.show();
    QInputMethodEvent compose;
    // A composed commit string sent straight to the edit is dropped, and the text stays empty.
    compose.setCommitString(QStringLiteral("\u65e5\u672c"));
    QApplication::sendEvent(&edit, &compose);
    EXPECT_TRUE(edit.text().isEmpty());
    // Plain key presses still type, so only input method text is refused.
    QTest::keyClicks(&edit, QStringLiteral("NewFolder"));
    EXPECT_EQ(edit.text(), QStringLiteral("NewFolder"));
}
