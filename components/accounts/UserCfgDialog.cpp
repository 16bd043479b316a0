/*
 * A modal dialog for the logged-in user to change their own password in the account store at
 * m_storePath. When nobody is logged in, the constructor disables everything except Close. The
 * Change button runs OnChange, which empties the fields, checks the input, loads the store and
 * verifies the current password. It then sets and saves the new password, and closes the dialog
 * with accept() only when every step succeeded.
 */
#include "components/accounts/UserCfgDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "components/accounts/AccountStore.h"
#include "components/accounts/StatusText.h"

using namespace kestrel::accounts;

CUserCfgDialog::CUserCfgDialog(QWidget* parent) : QDialog(parent), m_storePath(DefaultStorePath()) {
    setWindowTitle(tr("Change password"));
    setAccessibleName(tr("Change password"));

    m_pInfo = new QLabel(this);
    m_pInfo->setWordWrap(true);
    m_pInfo->setObjectName(QStringLiteral("passwordStatus"));

    auto makePasswordField = [this](const QString& name) {
        auto* edit = new QLineEdit(this);
        edit->setEchoMode(QLineEdit::Password);
        edit->setAccessibleName(name);
        return edit;
    };
    m_pCurrent = makePasswordField(tr("Current password"));
    m_pNew = makePasswordField(tr("New password"));
    m_pRepeat = makePasswordField(tr("Repeat new password"));

    auto* form = new QFormLayout;
    form->addRow(tr("&Current password:"), m_pCurrent);
    form->addRow(tr("&New password:"), m_pNew);
    form->addRow(tr("&Repeat new password:"), m_pRepeat);

    m_pChange = new QPushButton(tr("C&hange password"), this);
    m_pChange->setAccessibleName(tr("Change password"));
    // As the default button, Enter in any field runs OnChange.
    m_pChange->setDefault(true);
    auto* close = new QPushButton(tr("Close"), this);
    close->setAccessibleName(tr("Close"));
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(m_pChange, QDialogButtonBox::ActionRole);
    buttons->addButton(close, QDialogButtonBox::RejectRole);
    connect(m_pChange, &QPushButton::clicked, this, &CUserCfgDialog::OnChange);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pInfo);
    layout->addLayout(form);
    layout->addWidget(buttons);

    const std::string& user = LoggedInUser();
    // With nobody logged in, the three fields and the Change button are disabled, so Close is the
    // only control left usable.
    if (user.empty()) {
        SetStatusText(m_pInfo, tr("Nobody is logged in, so there is no password to change."));
        for (QWidget* w : {static_cast<QWidget*>(m_pCurrent), static_cast<QWidget*>(m_pNew),
                           static_cast<QWidget*>(m_pRepeat), static_cast<QWidget*>(m_pChange)})
            w->setEnabled(false);
    } else {
        SetStatusText(m_pInfo, tr("Change the password of %1.").arg(QString::fromStdString(user)));
    }
}

CUserCfgDialog::~CUserCfgDialog() {
    // Empties the password fields before the widgets are destroyed along with the dialog.
    ClearFields();
}

void CUserCfgDialog::SetStorePath(const std::string& path) {
    m_storePath = path;
}

void CUserCfgDialog::ClearFields() {
    m_pCurrent->clear();
    m_pNew->clear();
    m_pRepeat->clear();
}

void CUserCfgDialog::OnChange() {
    const std::string user = LoggedInUser();
    const std::string current = m_pCurrent->text().toStdString();
    const std::string next = m_pNew->text().toStdString();
    const std::string repeat = m_pRepeat->text().toStdString();
    // The fields are emptied before any check, so every outcome, failed or not, leaves them blank
    // and the user types all three again.
    ClearFields();
    // The match is checked before emptiness, so an empty new password with a non-empty repetition
    // reports a difference, while two empty entries reach the next check.
    if (next != repeat) {
        SetStatusText(m_pInfo,
                      tr("The new password and its repetition differ. Nothing was changed."));
        return;
    }
    if (next.empty()) {
        SetStatusText(m_pInfo, tr("The new password must not be empty. Nothing was changed."));
        return;
    }
    AccountStore store(m_storePath);
    // A store that cannot be loaded is reported with its own error text, and nothing is written.
    if (auto r = store.Load(); !r) {
        SetStatusText(m_pInfo, QString::fromStdString(r.error));
        return;
    }
    if (!store.VerifyPassword(user, current)) {
        SetStatusText(m_pInfo, tr("The current password is not correct. Nothing was changed."));
        return;
    }
    StoreResult r = store.SetPassword(user, next);
    // Save runs only after SetPassword succeeded, so nothing is saved when SetPassword failed; a
    // failure of either step shows that step's error text.
    if (r) r = store.Save();
    if (!r) {
        SetStatusText(m_pInfo, QString::fromStdString(r.error));
        return;
    }
    SetStatusText(m_pInfo, tr("The password was changed."));
    accept();
}
