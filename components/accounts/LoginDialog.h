#pragma once
// The login dialog shown before the main window. The caller creates a fresh
// dialog for every showing, sets m_nRequiredRight and runs exec():
//   1 (Accepted)  the account exists, the password verifies and the account
//                 holds every bit of m_nRequiredRight;
//   2 (Quit)      the user gave up (Quit, Escape or the close box);
//   3 (Accounts)  the user asked for the account editor;
//   0 (Failed)    a failed attempt; the next dialog says that it failed,
//                 without telling whether the name or the password was wrong.
#include <QDialog>

#include "components/accounts/AccountStore.h"

class QLabel;
class QLineEdit;
class QPushButton;

class CLoginDialog : public QDialog {
    Q_OBJECT
public:
    enum Result { Failed = 0, Accepted = 1, Quit = 2, OpenAccounts = 3 };

    explicit CLoginDialog(QWidget* parent = nullptr);
    ~CLoginDialog() override;

    // The rights (bitmask) an account must hold; the program sets 8 here.
    int m_nRequiredRight = 0;

    // For tests and the account editor's own use: the store to check
    // (default: the user's account store).
    void SetStorePath(const std::string& path);

    void reject() override;  // Escape and the close box mean Quit

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OnLogIn();
    void RefreshState();

    std::string m_storePath;
    QLabel* m_pInfo = nullptr;
    QLineEdit* m_pUserName = nullptr;
    QLineEdit* m_pPassword = nullptr;
    QPushButton* m_pLogIn = nullptr;
    QPushButton* m_pAccounts = nullptr;
    QPushButton* m_pQuit = nullptr;
};
