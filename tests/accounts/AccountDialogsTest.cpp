// The login dialog, the password dialog and the editor window, driven
// offscreen the way a user would: typing into labelled fields, clicking.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "components/accounts/AccountStore.h"
#include "components/accounts/AcctEditWindow.h"
#include "components/accounts/LoginDialog.h"
#include "components/accounts/UserCfgDialog.h"

using namespace kestrel::accounts;

namespace {

// A status line, found by its object name: its accessible name is the text
// it shows, and that must be so.
QLabel* Status(QWidget* parent, const char* objectName) {
    // findChild searches every descendant by object name; when none matches, the failure is
    // recorded without stopping the test and the caller gets null.
    auto* label = parent->findChild<QLabel*>(QString::fromLatin1(objectName));
    if (!label) {
        ADD_FAILURE() << "no status line " << objectName;
        return nullptr;
    }
    // Both the accessible name and the accessible description must equal the text shown, so a
    // screen reader announces exactly what is on screen; a drift in either fails the calling test.
    EXPECT_EQ(label->accessibleName(), label->text());
    EXPECT_EQ(label->accessibleDescription(), label->text());
    return label;
}

// Returns the first descendant of type T whose accessible name matches exactly. Tests find
// controls this way rather than by object name, so a control that loses its accessible name cannot
// be found and the test fails.
template <typename T>
T* Named(QWidget* parent, const QString& accessibleName) {
    for (T* w : parent->findChildren<T*>())
        if (w->accessibleName() == accessibleName) return w;
    ADD_FAILURE() << "no widget named " << accessibleName.toStdString();
    return nullptr;
}

class AccountDialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // m_tmp is a fresh temporary folder for each test, so every test starts without an account
        // store file.
        ASSERT_TRUE(m_tmp.isValid());
        // The dialogs find the store through XDG_CONFIG_HOME, as in the program.
        qputenv("XDG_CONFIG_HOME", m_tmp.path().toLocal8Bit());
        // The assertion pins the store under the temporary folder before anything is written, so
        // no test reads or changes a store outside it.
        m_path = DefaultStorePath();
        ASSERT_EQ(m_path, (m_tmp.path() + "/Kestrel/accounts").toStdString());
        // LoggedInUser is read after logins in several tests; clearing it here keeps one test's
        // successful login from showing in the next.
        SetLoggedInUser("");
    }
    void AddAccounts() {
        // HashCost::Minimum keeps hashing quick. The first account gets 8, the right LogIn
        // requires; the second gets 1 | 4, so its correct password still must not let it in.
        AccountStore s(m_path, HashCost::Minimum());
        ASSERT_TRUE(s.Load());
        ASSERT_TRUE(s.Add("alice", "right-pw", 8));
        ASSERT_TRUE(s.Add("bob", "bob-pw", 1 | 4));
        ASSERT_TRUE(s.Save());
    }
    // One showing of a fresh dialog, as the program does it.
    int LogIn(const QString& user, const QString& password, QString* info = nullptr) {
        // A new dialog for each call, as in the program. Its status line is read before typing, so
        // info holds what a fresh dialog says about the attempt before it.
        CLoginDialog dlg;
        dlg.m_nRequiredRight = 8;
        dlg.show();
        if (info) *info = Status(&dlg, "loginStatus")->text();
        QTest::keyClicks(Named<QLineEdit>(&dlg, "User name"), user);
        QTest::keyClicks(Named<QLineEdit>(&dlg, "Password"), password);
        // Clicking Log in closes the dialog whatever the outcome; result() then tells success (1)
        // from failure (0).
        QTest::mouseClick(Named<QPushButton>(&dlg, "Log in"), Qt::LeftButton);
        EXPECT_FALSE(dlg.isVisible());
        return dlg.result();
    }
    // Opens a fresh dialog only to read its status line, which reports the outcome of the previous
    // attempt.
    QString NextDialogInfo() {
        CLoginDialog dlg;
        dlg.show();
        return Status(&dlg, "loginStatus")->text();
    }

    QTemporaryDir m_tmp;
    std::string m_path;
};

TEST_F(AccountDialogsTest, LoginAcceptsOnlyTheRightPasswordWithTheRequiredRight) {
    AddAccounts();
    EXPECT_EQ(LogIn("alice", "wrong"), 0);
    // Read right after each failure so the two messages can be compared word for word.
    const QString afterWrongPassword = NextDialogInfo();
    EXPECT_EQ(LogIn("nobody", "right-pw"), 0);
    const QString afterUnknownUser = NextDialogInfo();
    // Never tells whether the name or the password was wrong.
    EXPECT_EQ(afterWrongPassword, afterUnknownUser);
    EXPECT_TRUE(afterWrongPassword.contains("failed"));

    EXPECT_EQ(LogIn("bob", "bob-pw"), 0);  // correct, but without right 8
    EXPECT_TRUE(NextDialogInfo().contains("not allowed"));
    // A refused login must not leave anyone recorded as logged in.
    EXPECT_EQ(LoggedInUser(), "");

    EXPECT_EQ(LogIn("alice", "right-pw"), 1);
    EXPECT_EQ(LoggedInUser(), "alice");
    EXPECT_FALSE(NextDialogInfo().contains("failed"));  // the note is gone after success
}

TEST_F(AccountDialogsTest, QuitAccountsAndEscapeHaveTheirOwnResults) {
    AddAccounts();
    // Each case is a way to close the dialog without logging in and the result it must give: 2 for
    // quitting (button, Escape, Alt+Q), 3 for opening the accounts editor (button, Alt+A).
    struct Case {
        const char* what;
        std::function<void(CLoginDialog&)> act;
        int expected;
    };
    const Case cases[] = {
        {"Quit",
         [](CLoginDialog& d) { QTest::mouseClick(Named<QPushButton>(&d, "Quit"), Qt::LeftButton); },
         2},
        {"Accounts",
         [](CLoginDialog& d) {
             QTest::mouseClick(Named<QPushButton>(&d, "Accounts"), Qt::LeftButton);
         },
         3},
        {"Escape", [](CLoginDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }, 2},
        {"Alt+A", [](CLoginDialog& d) { QTest::keyClick(&d, Qt::Key_A, Qt::AltModifier); }, 3},
        {"Alt+Q", [](CLoginDialog& d) { QTest::keyClick(&d, Qt::Key_Q, Qt::AltModifier); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CLoginDialog dlg;
        dlg.m_nRequiredRight = 8;
        dlg.show();
        // Keyboard events and Alt mnemonics reach the dialog only once it is the active window,
        // hence the wait before acting.
        dlg.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
        c.act(dlg);
        // A mnemonic clicks its button after a short animation.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !dlg.isVisible(); }, 5000));
        EXPECT_EQ(dlg.result(), c.expected);
    }
}

TEST_F(AccountDialogsTest, WithoutAccountsOrWithADamagedStoreTheDialogSaysSo) {
    {
        // No store file exists yet in the fresh folder, so the dialog must say there are no
        // accounts, point to Accounts, and keep Log in disabled.
        CLoginDialog dlg;
        dlg.show();
        EXPECT_TRUE(Status(&dlg, "loginStatus")->text().contains("No account"));
        EXPECT_TRUE(Status(&dlg, "loginStatus")->text().contains("Accounts"));
        EXPECT_FALSE(Named<QPushButton>(&dlg, "Log in")->isEnabled());
        EXPECT_TRUE(Named<QPushButton>(&dlg, "Accounts")->isEnabled());
    }
    AddAccounts();
    // Appending one unparsable line after the valid accounts makes the whole store unreadable,
    // while the valid part stays in the file.
    std::ofstream(m_path, std::ios::app) << "garbage line\n";
    CLoginDialog dlg;
    dlg.m_nRequiredRight = 8;
    dlg.show();
    const QString info = Status(&dlg, "loginStatus")->text();
    EXPECT_TRUE(info.contains("damaged")) << info.toStdString();
    EXPECT_FALSE(Named<QPushButton>(&dlg, "Log in")->isEnabled());
    // Even a click that gets through does not let anyone in.
    QMetaObject::invokeMethod(Named<QPushButton>(&dlg, "Log in"), "click");
    EXPECT_NE(dlg.result(), 1);
}

TEST_F(AccountDialogsTest, UserChangesOwnPasswordOnlyWithTheCurrentOne) {
    AddAccounts();
    // The password dialog works on the logged-in account, so a login comes first.
    ASSERT_EQ(LogIn("alice", "right-pw"), 1);
    // Fills the three fields of a fresh dialog and returns its result with its status text, so
    // each attempt starts from empty fields.
    auto change = [](const QString& current, const QString& next, const QString& repeat) {
        CUserCfgDialog dlg;
        dlg.show();
        QTest::keyClicks(Named<QLineEdit>(&dlg, "Current password"), current);
        QTest::keyClicks(Named<QLineEdit>(&dlg, "New password"), next);
        QTest::keyClicks(Named<QLineEdit>(&dlg, "Repeat new password"), repeat);
        QTest::mouseClick(Named<QPushButton>(&dlg, "Change password"), Qt::LeftButton);
        return std::make_pair(dlg.result(), Status(&dlg, "passwordStatus")->text());
    };
    auto [r1, t1] = change("wrong", "new-pw", "new-pw");
    EXPECT_NE(r1, QDialog::Accepted);
    EXPECT_TRUE(t1.contains("not correct"));
    auto [r2, t2] = change("right-pw", "new-pw", "typo");
    EXPECT_NE(r2, QDialog::Accepted);
    EXPECT_TRUE(t2.contains("differ"));
    // An empty new password, even when repeated, must be refused too.
    auto [r3, t3] = change("right-pw", "", "");
    EXPECT_NE(r3, QDialog::Accepted);
    {
        AccountStore s(m_path);
        ASSERT_TRUE(s.Load());
        EXPECT_EQ(s.Check("alice", "right-pw", 8), LoginCheck::Accepted);
    }
    auto [r4, t4] = change("right-pw", "new-pw", "new-pw");
    EXPECT_EQ(r4, QDialog::Accepted) << t4.toStdString();
    AccountStore s(m_path);
    ASSERT_TRUE(s.Load());
    EXPECT_EQ(s.Check("alice", "right-pw", 8), LoginCheck::Denied);
    EXPECT_EQ(s.Check("alice", "new-pw", 8), LoginCheck::Accepted);
    EXPECT_EQ(s.Check("bob", "bob-pw", 1), LoginCheck::Accepted);  // others untouched
}

TEST_F(AccountDialogsTest, PasswordDialogWithoutLoginChangesNothing) {
    // SetUp cleared the logged-in user, so the dialog has no account to change and must say so.
    CUserCfgDialog dlg;
    dlg.show();
    EXPECT_TRUE(Status(&dlg, "passwordStatus")->text().contains("Nobody"));
    EXPECT_FALSE(Named<QPushButton>(&dlg, "Change password")->isEnabled());
}

TEST_F(AccountDialogsTest, EditorShowsAndChangesNothingUntilAManagerUnlocksIt) {
    AddAccounts();
    {
        AccountStore s(m_path, HashCost::Minimum());
        ASSERT_TRUE(s.Load());
        ASSERT_TRUE(s.Add("root", "root-pw", kRightManageAccounts));
        ASSERT_TRUE(s.Save());
    }
    // The store holds an account with the manage right, so the editor opens locked: no names are
    // listed and adding is disabled until Unlock succeeds.
    CAcctEditWindow win(m_path);
    win.show();
    auto* list = Named<QListWidget>(&win, "Accounts");
    EXPECT_EQ(list->count(), 0);  // not even the names
    EXPECT_FALSE(Named<QPushButton>(&win, "Add account")->isEnabled());
    EXPECT_TRUE(Status(&win, "storeStatus")->text().contains("manage accounts"));
    // Whoever calls the changes directly is refused as well.
    EXPECT_FALSE(win.AddAccount("mallory", "m-pw", 8).isEmpty());
    EXPECT_FALSE(win.SetRights("alice", 0xFFFF).isEmpty());

    struct Case {
        const char* name;
        const char* password;
    } refused[] = {{"alice", "right-pw"},  // may use Kestrel, may not manage
                   {"root", "wrong"},
                   {"nobody", "root-pw"},
                   {"", ""}};
    // Each refused attempt must leave the window locked and empty the password field. The name
    // field is cleared by hand before the next case, since keyClicks appends to what is already
    // there.
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        QTest::keyClicks(Named<QLineEdit>(&win, "Manager name"), c.name);
        QTest::keyClicks(Named<QLineEdit>(&win, "Manager password"), c.password);
        QTest::mouseClick(Named<QPushButton>(&win, "Unlock"), Qt::LeftButton);
        EXPECT_FALSE(win.IsUnlocked());
        EXPECT_EQ(list->count(), 0);
        EXPECT_TRUE(Status(&win, "storeStatus")->text().contains("Not unlocked"));
        EXPECT_TRUE(Named<QLineEdit>(&win, "Manager password")->text().isEmpty());
        Named<QLineEdit>(&win, "Manager name")->clear();
    }
    {
        // Neither the refused unlocks nor the direct calls reached the disk: still three accounts,
        // and the first keeps right 8.
        AccountStore s(m_path);
        ASSERT_TRUE(s.Load());
        EXPECT_EQ(s.Accounts().size(), 3u);
        EXPECT_EQ(s.Find("alice")->rights, 8u);
    }

    QTest::keyClicks(Named<QLineEdit>(&win, "Manager name"), "root");
    QTest::keyClicks(Named<QLineEdit>(&win, "Manager password"), "root-pw");
    // Return in the password field unlocks just as the Unlock button does.
    QTest::keyClick(Named<QLineEdit>(&win, "Manager password"), Qt::Key_Return);
    ASSERT_TRUE(win.IsUnlocked());
    EXPECT_EQ(list->count(), 3);
    // A second manager is added so the next checks can tell the last-manager rule apart from a
    // plain refusal: while it holds the right, either manager could be demoted.
    EXPECT_EQ(win.AddAccount("carol", "c-pw", 8 | kRightManageAccounts), QString());
    // The last manager cannot go or give up the right: nobody could ever
    // change the store again.
    EXPECT_EQ(win.SetRights("carol", 8), QString());
    // With carol back to 8, root is the only manager again, so its demotion and its removal are
    // both refused with a message naming the right.
    EXPECT_TRUE(win.SetRights("root", 8).contains("manage accounts"));
    EXPECT_TRUE(win.RemoveAccount("root").contains("manage accounts"));
    EXPECT_EQ(win.SetRights("carol", 8 | kRightManageAccounts), QString());
    // A manager that loses the right locks the window again at once.
    EXPECT_EQ(win.SetRights("root", 8), QString());
    EXPECT_FALSE(win.IsUnlocked());
    EXPECT_EQ(list->count(), 0);
    // Once locked, edits are refused again; the manager right given to carol while unlocked
    // remains on disk.
    EXPECT_FALSE(win.RemoveAccount("carol").isEmpty());
    AccountStore s(m_path);
    ASSERT_TRUE(s.Load());
    EXPECT_EQ(s.Find("carol")->rights, 8u | kRightManageAccounts);
}

TEST_F(AccountDialogsTest, TheFirstAccountIsFreeAndManagesTheOthers) {
    // With no store file the editor starts unlocked, so the first account can be created.
    CAcctEditWindow win(m_path);
    win.show();
    EXPECT_TRUE(win.IsUnlocked());
    EXPECT_EQ(win.AddAccount("first", "f-pw", 0), QString());
    AccountStore s(m_path);
    ASSERT_TRUE(s.Load());
    // The rights asked for (0) are replaced by both the use and the manage right, so the first
    // account can log in and also manage.
    EXPECT_EQ(s.Find("first")->rights, kRightUseProgram | kRightManageAccounts);
    // Its creator goes on managing; another window must unlock first.
    EXPECT_EQ(win.AddAccount("second", "s-pw", 8), QString());
    // A second window on the same store finds a manager in it and starts locked, so it must unlock
    // before adding.
    CAcctEditWindow other(m_path);
    EXPECT_FALSE(other.IsUnlocked());
    EXPECT_FALSE(other.AddAccount("third", "t-pw", 8).isEmpty());
    EXPECT_EQ(other.Unlock("first", "f-pw"), QString());
    // The list shows both accounts made by the first window.
    EXPECT_EQ(Named<QListWidget>(&other, "Accounts")->count(), 2);
}

TEST_F(AccountDialogsTest, EditorWindowListsAccountsAndSetsTheUseRight) {
    AddAccounts();
    {
        AccountStore s(m_path, HashCost::Minimum());
        ASSERT_TRUE(s.Load());
        ASSERT_TRUE(s.Add("root", "root-pw", kRightManageAccounts));
        ASSERT_TRUE(s.Save());
    }
    CAcctEditWindow win(m_path);
    win.show();
    ASSERT_EQ(win.Unlock("root", "root-pw"), QString());
    auto* list = Named<QListWidget>(&win, "Accounts");
    ASSERT_EQ(list->count(), 3);
    // Every button must carry an accessible name, since this is how the tests find controls.
    for (auto* w : win.findChildren<QPushButton*>()) EXPECT_FALSE(w->accessibleName().isEmpty());

    // The use box reflects bit 8: bob, holding 1 | 4, starts unchecked, and one click saves 1 | 4
    // | 8 at once, which LogIn then honours.
    win.Select("bob");
    auto* use = Named<QCheckBox>(&win, "Use Kestrel");
    EXPECT_FALSE(use->isChecked());
    use->click();  // as the user would toggle it
    EXPECT_EQ(LogIn("bob", "bob-pw"), 1);
    {
        AccountStore s(m_path);
        ASSERT_TRUE(s.Load());
        EXPECT_EQ(s.Find("bob")->rights, 1u | 4u | 8u);  // the other rights stay
    }
    // alice holds only 8, so unchecking the box removes the right and her next login is refused.
    win.Select("alice");
    EXPECT_TRUE(use->isChecked());
    use->click();
    EXPECT_EQ(LogIn("alice", "right-pw"), 0);

    EXPECT_EQ(win.AddAccount("carol", "c-pw", 8), QString());
    // Adding the same name a second time is refused with a message.
    EXPECT_FALSE(win.AddAccount("carol", "c-pw", 8).isEmpty());
    // Renaming keeps the renamed account selected, and its new password works at once in a fresh
    // login dialog.
    EXPECT_EQ(win.RenameAccount("carol", "caroline"), QString());
    EXPECT_EQ(win.SelectedName(), "caroline");
    EXPECT_EQ(win.SetPassword("caroline", "c2"), QString());
    EXPECT_EQ(LogIn("caroline", "c2"), 1);
    EXPECT_EQ(win.RemoveAccount("caroline"), QString());
    // After the removal the list is back to root, alice and bob, and the removed name can no
    // longer log in.
    EXPECT_EQ(list->count(), 3);
    EXPECT_EQ(LogIn("caroline", "c2"), 0);
}

// Rights a store may carry that this editor has no box for: set by AcctEdit
// --set-rights or a later version. The top bit is outside a signed int.
constexpr unsigned kOtherRights = 64u | 0x80000000u;

TEST_F(AccountDialogsTest, EditorSetsRightsWithTwoCheckBoxesAndKeepsOtherBits) {
    {
        AccountStore s(m_path, HashCost::Minimum());
        ASSERT_TRUE(s.Load());
        ASSERT_TRUE(s.Add("root", "root-pw", kRightManageAccounts));
        ASSERT_TRUE(s.Add("alice", "a-pw", kRightUseProgram));
        ASSERT_TRUE(s.Add("dave", "d-pw", kRightUseProgram | kOtherRights));
        ASSERT_TRUE(s.Save());
    }
    // Reads an account's rights from a fresh load of the file, so each check sees what was saved;
    // a missing account yields a fixed sentinel value that matches none of the expected rights.
    auto rightsOf = [&](const char* name) {
        AccountStore s(m_path);
        EXPECT_TRUE(s.Load());
        const Account* a = s.Find(name);
        return a ? a->rights : 0xDEADu;
    };
    CAcctEditWindow win(m_path);
    win.show();
    ASSERT_EQ(win.Unlock("root", "root-pw"), QString());
    auto* use = Named<QCheckBox>(&win, "Use Kestrel");
    auto* manage = Named<QCheckBox>(&win, "Manage accounts");
    ASSERT_TRUE(use && manage);
    // Named as they read (without the shortcut marker).
    for (QCheckBox* box : {use, manage})
        EXPECT_EQ(box->text().remove(QLatin1Char('&')), box->accessibleName());

    win.Select("alice");
    EXPECT_TRUE(use->isChecked());
    EXPECT_FALSE(manage->isChecked());
    // Each click on a box saves the account's rights at once, with no separate save step.
    manage->click();
    EXPECT_EQ(rightsOf("alice"), kRightManageAccounts | kRightUseProgram);  // 16 | 8
    // root holds only the manage right, so selecting it must refill both boxes; going back to
    // alice checks that the boxes follow the selected account.
    win.Select("root");
    EXPECT_FALSE(use->isChecked());
    EXPECT_TRUE(manage->isChecked());
    win.Select("alice");
    EXPECT_TRUE(manage->isChecked());
    manage->click();
    EXPECT_EQ(rightsOf("alice"), kRightUseProgram);

    // Bits without a box are shown as the number AcctEdit takes, and survive
    // every change of the two that have one.
    auto* others = Status(&win, "otherRights");
    EXPECT_FALSE(others->isVisible());
    win.Select("dave");
    EXPECT_TRUE(others->isVisible());
    EXPECT_TRUE(others->text().contains(QString::number(kOtherRights)))
        << others->text().toStdString();
    // Four clicks step through every combination of the two boxes, each saved immediately;
    // kOtherRights must survive every one.
    manage->click();
    EXPECT_EQ(rightsOf("dave"), kRightUseProgram | kRightManageAccounts | kOtherRights);
    use->click();
    EXPECT_EQ(rightsOf("dave"), kRightManageAccounts | kOtherRights);
    manage->click();
    EXPECT_EQ(rightsOf("dave"), kOtherRights);
    use->click();
    EXPECT_EQ(rightsOf("dave"), kRightUseProgram | kOtherRights);

    // Moving through the window with Tab, as a keyboard user reads it,
    // changes nothing.
    win.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&win));
    Named<QListWidget>(&win, "Accounts")->setFocus();
    // Pressing Tab twice as many times as the window has child widgets moves through every
    // focusable control at least once; a Tab that toggled a box or changed the selection would
    // show up in the checks below.
    for (int i = 0; i < 2 * static_cast<int>(win.findChildren<QWidget*>().size()); ++i) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    EXPECT_EQ(win.SelectedName(), "dave");
    EXPECT_EQ(rightsOf("dave"), kRightUseProgram | kOtherRights);
    EXPECT_EQ(rightsOf("alice"), kRightUseProgram);
}

TEST_F(AccountDialogsTest, TheAddDialogOffersBothRights) {
    {
        AccountStore s(m_path, HashCost::Minimum());
        ASSERT_TRUE(s.Load());
        ASSERT_TRUE(s.Add("root", "root-pw", kRightManageAccounts));
        ASSERT_TRUE(s.Save());
    }
    CAcctEditWindow win(m_path);
    win.show();
    ASSERT_EQ(win.Unlock("root", "root-pw"), QString());
    struct Case {
        const char* name;
        bool use, manage;
        unsigned rights;
    } cases[] = {
        {"user", true, false, kRightUseProgram},  // as the dialog opens
        {"both", true, true, kRightUseProgram | kRightManageAccounts},
        {"admin", false, true, kRightManageAccounts},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool filled = false;
        // Clicking Add account opens a modal dialog that blocks in its own event loop, so filling
        // it is queued with a zero timer and runs once that dialog is up; filled records that it
        // ran.
        QTimer::singleShot(0, [&] {
            QWidget* dlg = QApplication::activeModalWidget();
            ASSERT_NE(dlg, nullptr);
            auto* use = Named<QCheckBox>(dlg, "Use Kestrel");
            auto* manage = Named<QCheckBox>(dlg, "Manage accounts");
            if (!use || !manage) {
                // Rejecting a dialog without both boxes lets the click return, so the test fails
                // on its checks instead of hanging.
                if (auto* d = qobject_cast<QDialog*>(dlg)) d->reject();  // the test goes on
                return;
            }
            // The dialog opens with only the use right checked, matching the first case.
            EXPECT_TRUE(use->isChecked());
            EXPECT_FALSE(manage->isChecked());
            QTest::keyClicks(Named<QLineEdit>(dlg, "Account name"), c.name);
            QTest::keyClicks(Named<QLineEdit>(dlg, "Password"), "pw");
            QTest::keyClicks(Named<QLineEdit>(dlg, "Repeat password"), "pw");
            if (use->isChecked() != c.use) use->click();
            if (manage->isChecked() != c.manage) manage->click();
            filled = true;
            // Return in the last field submits the dialog, which saves the new account.
            QTest::keyClick(Named<QLineEdit>(dlg, "Repeat password"), Qt::Key_Return);
        });
        // The click returns only after the modal dialog has closed, so the store can be read right
        // after it.
        QTest::mouseClick(Named<QPushButton>(&win, "Add account"), Qt::LeftButton);
        EXPECT_TRUE(filled);
        AccountStore s(m_path);
        ASSERT_TRUE(s.Load());
        const Account* a = s.Find(c.name);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->rights, c.rights);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
