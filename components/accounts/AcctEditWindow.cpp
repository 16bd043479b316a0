/*
 * Implements the account editor window on top of AccountStore. No store is kept between calls:
 * every action opens a fresh AccountStore on m_storePath and loads it, so the view always follows
 * the file. Changes pass through Apply, which checks that m_admin may still manage, runs the edit,
 * insists a manager remains, saves and reloads the view. Reload refills the list and status line,
 * and OnSelectionChanged then matches the buttons and boxes to the selected account. m_bUpdating
 * keeps signals raised by the code's own list and box updates from being taken as user actions.
 */
#include "components/accounts/AcctEditWindow.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "components/accounts/StatusText.h"

using namespace kestrel::accounts;

namespace {

// Asks for a password twice (and, for a new account, a name and its rights).
// Returns false when cancelled.
struct PasswordEntry {
    QString name;
    QString password;
    // Left at this default when the dialog shows no rights boxes (setting a password), where the
    // caller uses only the password.
    unsigned rights = kRightUseProgram;
};

// Builds a modal dialog whose widgets are all parented to dlg and go with it. The name field and
// rights boxes exist only when withName is true. An empty password is not refused here; it is
// passed on as entered.
bool AskAccount(QWidget* parent, bool withName, PasswordEntry& entry) {
    QDialog dlg(parent);
    dlg.setWindowTitle(withName ? QObject::tr("Add account") : QObject::tr("Set password"));
    dlg.setAccessibleName(dlg.windowTitle());
    auto* form = new QFormLayout;
    QLineEdit* name = nullptr;
    QCheckBox* use = nullptr;
    QCheckBox* manage = nullptr;
    if (withName) {
        name = new QLineEdit(&dlg);
        name->setAccessibleName(QObject::tr("Account name"));
        name->setMaxLength(static_cast<int>(kMaxNameLength));
        form->addRow(QObject::tr("&Name:"), name);
    }
    auto* pw = new QLineEdit(&dlg);
    pw->setEchoMode(QLineEdit::Password);
    pw->setAccessibleName(QObject::tr("Password"));
    auto* repeat = new QLineEdit(&dlg);
    repeat->setEchoMode(QLineEdit::Password);
    repeat->setAccessibleName(QObject::tr("Repeat password"));
    form->addRow(QObject::tr("&Password:"), pw);
    form->addRow(QObject::tr("&Repeat password:"), repeat);
    if (withName) {
        use = new QCheckBox(QObject::tr("&Use Kestrel"), &dlg);
        use->setAccessibleName(QObject::tr("Use Kestrel"));
        use->setChecked(true);
        form->addRow(use);
        manage = new QCheckBox(QObject::tr("Mana&ge accounts"), &dlg);
        manage->setAccessibleName(QObject::tr("Manage accounts"));
        form->addRow(manage);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
    // Replaces the plain accept so that OK with differing entries shows a warning and leaves the
    // dialog open; only matching entries close it. Capturing locals by reference is sound because
    // exec() runs inside this function.
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, [&] {
        if (pw->text() != repeat->text()) {
            QMessageBox::warning(&dlg, dlg.windowTitle(),
                                 QObject::tr("The password and its repetition differ."));
            return;
        }
        dlg.accept();
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    auto* layout = new QVBoxLayout(&dlg);
    layout->addLayout(form);
    layout->addWidget(buttons);
    // The fields are read after exec() returns but before dlg is destroyed at the end of the
    // function.
    if (dlg.exec() != QDialog::Accepted) return false;
    if (name) entry.name = name->text();
    entry.password = pw->text();
    // Rebuilds the rights from the boxes alone: both ticked gives kRightUseProgram |
    // kRightManageAccounts, and neither ticked gives 0.
    if (use && manage)
        entry.rights = (use->isChecked() ? kRightUseProgram : 0u) |
                       (manage->isChecked() ? kRightManageAccounts : 0u);
    return true;
}

}  // namespace

CAcctEditWindow::CAcctEditWindow(std::string storePath, QWidget* parent)
    : QWidget(parent), m_storePath(std::move(storePath)) {
    setWindowTitle(tr("Kestrel accounts"));
    setAccessibleName(tr("Kestrel accounts"));

    m_pStatus = new QLabel(this);
    m_pStatus->setWordWrap(true);
    m_pStatus->setObjectName(QStringLiteral("storeStatus"));

    m_pList = new QListWidget(this);
    m_pList->setAccessibleName(tr("Accounts"));
    auto* listLabel = new QLabel(tr("A&ccounts:"), this);
    listLabel->setBuddy(m_pList);

    m_pUseProgram = new QCheckBox(tr("&Use Kestrel"), this);
    m_pUseProgram->setAccessibleName(tr("Use Kestrel"));
    m_pUseProgram->setToolTip(tr("The account may log in to Kestrel."));
    m_pManage = new QCheckBox(tr("Mana&ge accounts"), this);
    m_pManage->setAccessibleName(tr("Manage accounts"));
    m_pManage->setToolTip(tr("The account may see and change the accounts in this editor."));
    // Rights the editor has no box for are shown and kept as they are.
    m_pOtherRights = new QLabel(this);
    m_pOtherRights->setObjectName(QStringLiteral("otherRights"));
    m_pOtherRights->setWordWrap(true);

    m_pAdd = new QPushButton(tr("&Add…"), this);
    m_pAdd->setAccessibleName(tr("Add account"));
    m_pRemove = new QPushButton(tr("&Remove"), this);
    m_pRemove->setAccessibleName(tr("Remove account"));
    m_pRename = new QPushButton(tr("Re&name…"), this);
    m_pRename->setAccessibleName(tr("Rename account"));
    m_pPassword = new QPushButton(tr("Set &password…"), this);
    m_pPassword->setAccessibleName(tr("Set password"));
    auto* close = new QPushButton(tr("Cl&ose"), this);
    close->setAccessibleName(tr("Close"));

    auto* side = new QVBoxLayout;
    side->addWidget(m_pAdd);
    side->addWidget(m_pRemove);
    side->addWidget(m_pRename);
    side->addWidget(m_pPassword);
    side->addSpacing(12);
    side->addWidget(m_pUseProgram);
    side->addWidget(m_pManage);
    side->addWidget(m_pOtherRights);
    side->addStretch();
    side->addWidget(close);

    auto* listBox = new QVBoxLayout;
    listBox->addWidget(listLabel);
    listBox->addWidget(m_pList);
    auto* row = new QHBoxLayout;
    row->addLayout(listBox, 1);
    row->addLayout(side);
    m_pUnlockBox = new QWidget(this);
    m_pAdminName = new QLineEdit(m_pUnlockBox);
    m_pAdminName->setAccessibleName(tr("Manager name"));
    m_pAdminName->setMaxLength(static_cast<int>(kMaxNameLength));
    m_pAdminPassword = new QLineEdit(m_pUnlockBox);
    m_pAdminPassword->setAccessibleName(tr("Manager password"));
    m_pAdminPassword->setEchoMode(QLineEdit::Password);
    m_pUnlock = new QPushButton(tr("Un&lock"), m_pUnlockBox);
    m_pUnlock->setAccessibleName(tr("Unlock"));
    auto* unlockForm = new QFormLayout(m_pUnlockBox);
    unlockForm->addRow(tr("&Manager name:"), m_pAdminName);
    unlockForm->addRow(tr("Manager pass&word:"), m_pAdminPassword);
    unlockForm->addRow(m_pUnlock);
    // Enter in the password field unlocks just as the button does.
    connect(m_pUnlock, &QPushButton::clicked, this, &CAcctEditWindow::OnUnlock);
    connect(m_pAdminPassword, &QLineEdit::returnPressed, this, &CAcctEditWindow::OnUnlock);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pStatus);
    layout->addWidget(m_pUnlockBox);
    layout->addLayout(row);

    connect(m_pList, &QListWidget::currentRowChanged, this, &CAcctEditWindow::OnSelectionChanged);
    connect(m_pAdd, &QPushButton::clicked, this, &CAcctEditWindow::OnAdd);
    connect(m_pRemove, &QPushButton::clicked, this, &CAcctEditWindow::OnRemove);
    connect(m_pRename, &QPushButton::clicked, this, &CAcctEditWindow::OnRename);
    connect(m_pPassword, &QPushButton::clicked, this, &CAcctEditWindow::OnSetPassword);
    // Each box maps to exactly one right bit, so a toggle changes only that bit.
    connect(m_pUseProgram, &QCheckBox::toggled, this,
            [this](bool on) { OnRightToggled(kRightUseProgram, on); });
    connect(m_pManage, &QCheckBox::toggled, this,
            [this](bool on) { OnRightToggled(kRightManageAccounts, on); });
    connect(close, &QPushButton::clicked, this, &QWidget::close);

    // Sets the first state: the list stays empty and the unlock fields show until MayManage
    // passes.
    Reload();
}

namespace {
// Whether `admin` may change the store as it is now: anyone while it is
// empty, afterwards an existing account with the right to manage accounts.
bool MayManage(const AccountStore& store, const std::string& admin) {
    // A store that reports itself broken refuses everyone, even before the empty-store test.
    if (store.IsBroken()) return false;
    // This is what lets the first account be added without unlocking.
    if (store.Accounts().empty()) return true;
    // The account must exist and hold the bit now, so removing or demoting the unlocking manager
    // locks the window at the next reload.
    const Account* a = store.Find(admin);
    return a && (a->rights & kRightManageAccounts);
}
}  // namespace

// If loading fails, the error is the load text and m_admin is left as it was. A failed check
// clears m_admin, so an earlier unlock ends.
QString CAcctEditWindow::Unlock(const QString& name, const QString& password) {
    AccountStore store(m_storePath);
    auto loaded = store.Load();
    QString error;
    if (!loaded) {
        error = QString::fromStdString(loaded.error);
    } else if (store.Check(name.toStdString(), password.toStdString(), kRightManageAccounts) !=
               LoginCheck::Accepted) {
        error =
            tr("Not unlocked: this is no account that may manage accounts, or the password "
               "is not correct.");
        m_admin.clear();
    } else {
        m_admin = name.toStdString();
    }
    Reload();
    // Reload writes its own status text, so the error is set after it to stay visible.
    if (!error.isEmpty()) SetStatusText(m_pStatus, error);
    return error;
}

bool CAcctEditWindow::IsUnlocked() const {
    // Answers from the file as it is now, not from the last successful unlock.
    AccountStore store(m_storePath);
    store.Load();
    return MayManage(store, m_admin);
}

void CAcctEditWindow::OnUnlock() {
    const QString name = m_pAdminName->text();
    const QString password = m_pAdminPassword->text();
    // The password is taken out of the field before the check, whether or not the unlock succeeds.
    m_pAdminPassword->clear();
    Unlock(name, password);
}

void CAcctEditWindow::Reload() {
    // Taken before clear(), which drops the current item, so the selection can be restored
    // afterwards.
    const QString keep = SelectedName();
    AccountStore store(m_storePath);
    auto loaded = store.Load();
    const bool unlocked = MayManage(store, m_admin);
    // Keeps currentRowChanged from running OnSelectionChanged against a half-filled list; it runs
    // once at the end instead.
    m_bUpdating = true;
    m_pList->clear();
    if (unlocked)
        for (const auto& a : store.Accounts()) m_pList->addItem(QString::fromStdString(a.name));
    m_bUpdating = false;
    // Picks one message. A failed load wins over everything; otherwise a locked window asks for a
    // manager. An unlocked window tells an empty store from one that already holds accounts.
    if (!loaded) {
        SetStatusText(m_pStatus,
                      QString::fromStdString(loaded.error) +
                          tr("\nRepair or remove that file; nothing is changed until then."));
    } else if (!unlocked) {
        SetStatusText(m_pStatus, tr("Accounts in %1. Give the name and password of an account "
                                    "that may manage accounts to see and change them.")
                                     .arg(QString::fromStdString(m_storePath)));
    } else if (store.Accounts().empty()) {
        SetStatusText(m_pStatus,
                      tr("No account exists yet in %1. The first account may use Kestrel and "
                         "manage accounts.")
                          .arg(QString::fromStdString(m_storePath)));
    } else {
        SetStatusText(m_pStatus,
                      tr("Accounts in %1. An account needs \"Use Kestrel\" to log in to Kestrel.")
                          .arg(QString::fromStdString(m_storePath)));
    }
    // The unlock fields show only for a loaded, locked store; for a broken store no name could
    // pass MayManage, so they are hidden.
    m_pUnlockBox->setVisible(static_cast<bool>(loaded) && !unlocked);
    m_pList->setEnabled(unlocked);
    m_pAdd->setEnabled(unlocked);
    // The earlier name is chosen again if it still exists. If it was removed or the list was
    // empty, the first row is taken when there is one.
    if (!keep.isEmpty()) Select(keep);
    if (m_pList->currentRow() < 0 && m_pList->count() > 0) m_pList->setCurrentRow(0);
    OnSelectionChanged();
}

QString CAcctEditWindow::SelectedName() const {
    auto* item = m_pList->currentItem();
    return item ? item->text() : QString();
}

void CAcctEditWindow::Select(const QString& name) {
    // Exact match only; when the name is absent the selection stays as it is.
    auto found = m_pList->findItems(name, Qt::MatchExactly);
    if (!found.isEmpty()) m_pList->setCurrentItem(found.first());
}

void CAcctEditWindow::OnSelectionChanged() {
    if (m_bUpdating) return;
    AccountStore store(m_storePath);
    store.Load();
    // The rights are read from the file rather than remembered. A name missing from the store, or
    // an empty selection, gives a null account.
    const Account* a = store.Find(SelectedName().toStdString());
    // With no account found, every per-account control is disabled, for example when the list is
    // empty or locked.
    for (QWidget* w : {static_cast<QWidget*>(m_pRemove), static_cast<QWidget*>(m_pRename),
                       static_cast<QWidget*>(m_pPassword), static_cast<QWidget*>(m_pUseProgram),
                       static_cast<QWidget*>(m_pManage)})
        w->setEnabled(a != nullptr);
    // Setting the boxes here must not run OnRightToggled, which would write the rights back to the
    // store.
    m_bUpdating = true;
    m_pUseProgram->setChecked(a && (a->rights & kRightUseProgram));
    m_pManage->setChecked(a && (a->rights & kRightManageAccounts));
    m_bUpdating = false;
    // Clears the two boxed bits. An account holding only boxed rights gets 0, and the label is
    // then emptied and hidden.
    const unsigned others = a ? a->rights & ~(kRightUseProgram | kRightManageAccounts) : 0u;
    // The number as AcctEdit --list shows it and --set-rights takes it.
    SetStatusText(m_pOtherRights,
                  others ? tr("Other rights (kept as they are): %1").arg(others) : QString());
    m_pOtherRights->setVisible(others != 0);
}

// Each step runs only if the one before succeeded, and the first failure's text is returned; an
// empty string means the change was saved.
QString CAcctEditWindow::Apply(const std::function<StoreResult(AccountStore&)>& change) {
    AccountStore store(m_storePath);
    StoreResult r = store.Load();
    // Permission is checked against the file just loaded, so a manager removed or demoted
    // elsewhere is refused.
    if (r && !MayManage(store, m_admin))
        r = StoreResult::Fail(
            tr("Unlock the editor with an account that may manage accounts first.").toStdString());
    if (r) r = change(store);
    // Runs after the edit and before Save, so a change that would leave no account able to manage
    // is refused and nothing is written.
    if (r) r = store.KeepsAManager();
    if (r) r = store.Save();
    // Reloads on failure too, so the window shows the file as it is.
    Reload();
    return r ? QString() : QString::fromStdString(r.error);
}

QString CAcctEditWindow::AddAccount(const QString& name, const QString& password, unsigned rights) {
    bool first = false;
    QString error = Apply([&](AccountStore& s) {
        // Decided inside the change against the freshly loaded store, not the list on screen. On
        // an empty store, rights 0 become kRightUseProgram | kRightManageAccounts.
        first = s.Accounts().empty();
        return s.Add(name.toStdString(), password.toStdString(),
                     first ? rights | kRightUseProgram | kRightManageAccounts : rights);
    });
    // Apply's Reload ran while m_admin was still the old name, so it found the one new account not
    // matching and locked the view; a second Reload after setting m_admin shows the list.
    if (error.isEmpty() && first) {
        // The first account's creator manages the accounts from now on.
        m_admin = name.toStdString();
        Reload();
    }
    if (error.isEmpty()) Select(name);
    return error;
}

QString CAcctEditWindow::RemoveAccount(const QString& name) {
    // If the unlocking account removes itself, the Reload inside Apply no longer finds m_admin and
    // locks the window, unless the store is left empty.
    return Apply([&](AccountStore& s) { return s.Remove(name.toStdString()); });
}

QString CAcctEditWindow::RenameAccount(const QString& oldName, const QString& newName) {
    QString error = Apply(
        [&](AccountStore& s) { return s.Rename(oldName.toStdString(), newName.toStdString()); });
    // Apply's Reload looked for the old name, which no longer exists, and locked the view;
    // following the rename in m_admin and reloading unlocks it again.
    if (error.isEmpty() && oldName.toStdString() == m_admin) {
        m_admin = newName.toStdString();  // still the same manager
        Reload();
    }
    if (error.isEmpty()) Select(newName);
    return error;
}

QString CAcctEditWindow::SetPassword(const QString& name, const QString& password) {
    return Apply(
        [&](AccountStore& s) { return s.SetPassword(name.toStdString(), password.toStdString()); });
}

QString CAcctEditWindow::SetRights(const QString& name, unsigned rights) {
    // Taking "manage accounts" from the unlocking account locks the window at Apply's Reload,
    // since MayManage checks that bit.
    return Apply([&](AccountStore& s) { return s.SetRights(name.toStdString(), rights); });
}

void CAcctEditWindow::ShowError(const QString& text) {
    // An empty text means success, so no box appears.
    if (!text.isEmpty()) QMessageBox::warning(this, windowTitle(), text);
}

void CAcctEditWindow::OnAdd() {
    PasswordEntry e;
    if (!AskAccount(this, true, e)) return;
    ShowError(AddAccount(e.name, e.password, e.rights));
}

void CAcctEditWindow::OnRemove() {
    const QString name = SelectedName();
    if (name.isEmpty()) return;
    // Only an explicit Yes goes on; any other answer leaves the account.
    if (QMessageBox::question(this, windowTitle(), tr("Remove the account \"%1\"?").arg(name)) !=
        QMessageBox::Yes)
        return;
    ShowError(RemoveAccount(name));
}

void CAcctEditWindow::OnRename() {
    const QString name = SelectedName();
    if (name.isEmpty()) return;
    bool ok = false;
    // Prefilled with the current name. On OK the text goes to the store unchecked, even when it is
    // unchanged or empty.
    QString newName =
        QInputDialog::getText(this, tr("Rename account"), tr("New name for \"%1\":").arg(name),
                              QLineEdit::Normal, name, &ok);
    if (!ok) return;
    ShowError(RenameAccount(name, newName));
}

void CAcctEditWindow::OnSetPassword() {
    const QString name = SelectedName();
    if (name.isEmpty()) return;
    PasswordEntry e;
    if (!AskAccount(this, false, e)) return;
    ShowError(SetPassword(name, e.password));
}

void CAcctEditWindow::OnRightToggled(unsigned right, bool on) {
    // Ignores toggles made by OnSelectionChanged while it shows the stored rights.
    if (m_bUpdating) return;
    const QString name = SelectedName();
    AccountStore store(m_storePath);
    // The current rights are read from the file so the bits without a box are carried over.
    store.Load();
    const Account* a = store.Find(name.toStdString());
    // The account may have vanished since it was selected; then nothing is written.
    if (!a) return;
    // Only this one bit changes; every other right the account holds stays.
    const unsigned rights = on ? (a->rights | right) : (a->rights & ~right);
    ShowError(SetRights(name, rights));
}
