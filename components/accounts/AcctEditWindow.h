#pragma once
// The account editor's window: the list of accounts, and commands to add,
// remove and rename accounts and to set their passwords and rights. Every
// change is written to the store at once.
//
// Once the store holds an account, the window shows and changes nothing
// until the name and password of an account with the right "manage
// accounts" are given (Unlock); every change checks again that this account
// still holds the right. While the store is empty anyone may add the first
// account, which gets "use Kestrel" and "manage accounts" and unlocks the
// window.
#include <QWidget>
#include <functional>
#include <string>

#include "components/accounts/AccountStore.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

class CAcctEditWindow : public QWidget {
    Q_OBJECT
public:
    explicit CAcctEditWindow(std::string storePath = kestrel::accounts::DefaultStorePath(),
                             QWidget* parent = nullptr);

    // Checks a managing account; the failure text, empty when unlocked.
    QString Unlock(const QString& name, const QString& password);
    bool IsUnlocked() const;

    // Reads the store again and refills the list.
    void Reload();
    QString SelectedName() const;
    void Select(const QString& name);

    // Changes applied by the buttons; each reloads, edits, saves and returns
    // the failure text (empty on success). Public so that they can be driven
    // without the small input dialogs.
    QString AddAccount(const QString& name, const QString& password, unsigned rights);
    QString RemoveAccount(const QString& name);
    QString RenameAccount(const QString& oldName, const QString& newName);
    QString SetPassword(const QString& name, const QString& password);
    QString SetRights(const QString& name, unsigned rights);

private:
    QString Apply(
        const std::function<kestrel::accounts::StoreResult(kestrel::accounts::AccountStore&)>&
            change);
    void OnSelectionChanged();
    void OnAdd();
    void OnRemove();
    void OnRename();
    void OnSetPassword();
    // A box of one right (kRightUseProgram, kRightManageAccounts) changed.
    void OnRightToggled(unsigned right, bool on);
    void ShowError(const QString& text);
    void OnUnlock();

    std::string m_storePath;
    std::string m_admin;  // the managing account that unlocked the window
    QWidget* m_pUnlockBox = nullptr;
    QLineEdit* m_pAdminName = nullptr;
    QLineEdit* m_pAdminPassword = nullptr;
    QPushButton* m_pUnlock = nullptr;
    bool m_bUpdating = false;
    QLabel* m_pStatus = nullptr;
    QListWidget* m_pList = nullptr;
    QCheckBox* m_pUseProgram = nullptr;
    QCheckBox* m_pManage = nullptr;
    QLabel* m_pOtherRights = nullptr;  // rights without a box; kept as they are
    QPushButton* m_pAdd = nullptr;
    QPushButton* m_pRemove = nullptr;
    QPushButton* m_pRename = nullptr;
    QPushButton* m_pPassword = nullptr;
};
