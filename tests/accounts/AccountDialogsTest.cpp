// The login dialog, the password dialog and the editor window, driven
// offscreen the way a user would: typing into labelled fields, clicking.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "components/accounts/AccountStore.h"
#include "components/accounts/AcctEditWindow.h"
#include "components/accounts/LoginDialog.h"
#include "components/accounts/UserCfgDialog.h"

using namespace kestrel::accounts;

namespace {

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
        ASSERT_TRUE(m_tmp.isValid());
        // The dialogs find the store through XDG_CONFIG_HOME, as in the program.
        qputenv("XDG_CONFIG_HOME", m_tmp.path().toLocal8Bit());
        m_path = DefaultStorePath();
        ASSERT_EQ(m_path, (m_tmp.path() + "/Kestrel/accounts").toStdString());
        SetLoggedInUser("");
    }
    void AddAccounts() {
        AccountStore s(m_path, HashCost::Minimum());
        ASSERT_TRUE(s.Load());
        ASSERT_TRUE(s.Add("alice", "right-pw", 8));
        ASSERT_TRUE(s.Add("bob", "bob-pw", 1 | 4));
        ASSERT_TRUE(s.Save());
    }
    // One showing of a fresh dialog, as the program does it.
    int LogIn(const QString& user, const QString& password, QString* info = nullptr) {
        CLoginDialog dlg;
        dlg.m_nRequiredRight = 8;
        dlg.show();
        if (info) *info = Named<QLabel>(&dlg, "Login status")->text();
        QTest::keyClicks(Named<QLineEdit>(&dlg, "User name"), user);
        QTest::keyClicks(Named<QLineEdit>(&dlg, "Password"), password);
        QTest::mouseClick(Named<QPushButton>(&dlg, "Log in"), Qt::LeftButton);
        EXPECT_FALSE(dlg.isVisible());
        return dlg.result();
    }
    QString NextDialogInfo() {
        CLoginDialog dlg;
        dlg.show();
        return Named<QLabel>(&dlg, "Login status")->text();
    }

    QTemporaryDir m_tmp;
    std::string m_path;
};

TEST_F(AccountDialogsTest, LoginAcceptsOnlyTheRightPasswordWithTheRequiredRight) {
    AddAccounts();
    EXPECT_EQ(LogIn("alice", "wrong"), 0);
    const QString afterWrongPassword = NextDialogInfo();
    EXPECT_EQ(LogIn("nobody", "right-pw"), 0);
    const QString afterUnknownUser = NextDialogInfo();
    // Never tells whether the name or the password was wrong.
    EXPECT_EQ(afterWrongPassword, afterUnknownUser);
    EXPECT_TRUE(afterWrongPassword.contains("failed"));

    EXPECT_EQ(LogIn("bob", "bob-pw"), 0);  // correct, but without right 8
    EXPECT_TRUE(NextDialogInfo().contains("not allowed"));
    EXPECT_EQ(LoggedInUser(), "");

    EXPECT_EQ(LogIn("alice", "right-pw"), 1);
    EXPECT_EQ(LoggedInUser(), "alice");
    EXPECT_FALSE(NextDialogInfo().contains("failed"));  // the note is gone after success
}

TEST_F(AccountDialogsTest, QuitAccountsAndEscapeHaveTheirOwnResults) {
    AddAccounts();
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
        CLoginDialog dlg;
        dlg.show();
        EXPECT_TRUE(Named<QLabel>(&dlg, "Login status")->text().contains("No account"));
        EXPECT_TRUE(Named<QLabel>(&dlg, "Login status")->text().contains("Accounts"));
        EXPECT_FALSE(Named<QPushButton>(&dlg, "Log in")->isEnabled());
        EXPECT_TRUE(Named<QPushButton>(&dlg, "Accounts")->isEnabled());
    }
    AddAccounts();
    std::ofstream(m_path, std::ios::app) << "garbage line\n";
    CLoginDialog dlg;
    dlg.m_nRequiredRight = 8;
    dlg.show();
    const QString info = Named<QLabel>(&dlg, "Login status")->text();
    EXPECT_TRUE(info.contains("damaged")) << info.toStdString();
    EXPECT_FALSE(Named<QPushButton>(&dlg, "Log in")->isEnabled());
    // Even a click that gets through does not let anyone in.
    QMetaObject::invokeMethod(Named<QPushButton>(&dlg, "Log in"), "click");
    EXPECT_NE(dlg.result(), 1);
}

TEST_F(AccountDialogsTest, UserChangesOwnPasswordOnlyWithTheCurrentOne) {
    AddAccounts();
    ASSERT_EQ(LogIn("alice", "right-pw"), 1);
    auto change = [](const QString& current, const QString& next, const QString& repeat) {
        CUserCfgDialog dlg;
        dlg.show();
        QTest::keyClicks(Named<QLineEdit>(&dlg, "Current password"), current);
        QTest::keyClicks(Named<QLineEdit>(&dlg, "New password"), next);
        QTest::keyClicks(Named<QLineEdit>(&dlg, "Repeat new password"), repeat);
        QTest::mouseClick(Named<QPushButton>(&dlg, "Change password"), Qt::LeftButton);
        return std::make_pair(dlg.result(), Named<QLabel>(&dlg, "Status")->text());
    };
    auto [r1, t1] = change("wrong", "new-pw", "new-pw");
    EXPECT_NE(r1, QDialog::Accepted);
    EXPECT_TRUE(t1.contains("not correct"));
    auto [r2, t2] = change("right-pw", "new-pw", "typo");
    EXPECT_NE(r2, QDialog::Accepted);
    EXPECT_TRUE(t2.contains("differ"));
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
    CUserCfgDialog dlg;
    dlg.show();
    EXPECT_TRUE(Named<QLabel>(&dlg, "Status")->text().contains("Nobody"));
    EXPECT_FALSE(Named<QPushButton>(&dlg, "Change password")->isEnabled());
}

TEST_F(AccountDialogsTest, EditorWindowListsAccountsAndSetsTheUseRight) {
    AddAccounts();
    CAcctEditWindow win(m_path);
    win.show();
    auto* list = Named<QListWidget>(&win, "Accounts");
    ASSERT_EQ(list->count(), 2);
    for (auto* w : win.findChildren<QPushButton*>()) EXPECT_FALSE(w->accessibleName().isEmpty());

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
    win.Select("alice");
    EXPECT_TRUE(use->isChecked());
    use->click();
    EXPECT_EQ(LogIn("alice", "right-pw"), 0);

    EXPECT_EQ(win.AddAccount("carol", "c-pw", 8), QString());
    EXPECT_FALSE(win.AddAccount("carol", "c-pw", 8).isEmpty());
    EXPECT_EQ(win.RenameAccount("carol", "caroline"), QString());
    EXPECT_EQ(win.SelectedName(), "caroline");
    EXPECT_EQ(win.SetPassword("caroline", "c2"), QString());
    EXPECT_EQ(LogIn("caroline", "c2"), 1);
    EXPECT_EQ(win.RemoveAccount("caroline"), QString());
    EXPECT_EQ(list->count(), 2);
    EXPECT_EQ(LogIn("caroline", "c2"), 0);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
