/*
 * Implements the login dialog against the account store. RefreshState reads the store and decides
 * whether a login is possible and which message to show. OnLogIn checks the name and password,
 * requiring the bits of m_nRequiredRight, and ends the dialog with a result code. Each attempt
 * ends the dialog, so the failure text reaches the next dialog through a function-local static
 * string. The store is read again at construction, on SetStorePath and at every showing.
 */
#include "components/accounts/LoginDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "components/accounts/StatusText.h"

using namespace kestrel::accounts;

namespace {
// Every showing is a new dialog object, so what went wrong in the previous
// attempt is kept here for the next one to tell.
QString& PendingNote() {
    // Shared by every dialog in the process; only a successful login clears it.
    static QString note;
    return note;
}

const char* kDeniedText = "Login failed: the user name or the password is not correct.";
}  // namespace

CLoginDialog::CLoginDialog(QWidget* parent) : QDialog(parent), m_storePath(DefaultStorePath()) {
    setWindowTitle(tr("Log in to Kestrel"));
    setAccessibleName(tr("Log in to Kestrel"));
    setMinimumWidth(360);

    m_pInfo = new QLabel(this);
    m_pInfo->setWordWrap(true);
    m_pInfo->setObjectName(QStringLiteral("loginStatus"));

    m_pUserName = new QLineEdit(this);
    m_pUserName->setAccessibleName(tr("User name"));
    m_pUserName->setMaxLength(static_cast<int>(kMaxNameLength));
    m_pPassword = new QLineEdit(this);
    m_pPassword->setAccessibleName(tr("Password"));
    m_pPassword->setEchoMode(QLineEdit::Password);

    auto* form = new QFormLayout;
    form->addRow(tr("&User name:"), m_pUserName);
    form->addRow(tr("&Password:"), m_pPassword);

    m_pLogIn = new QPushButton(tr("&Log in"), this);
    m_pLogIn->setAccessibleName(tr("Log in"));
    m_pAccounts = new QPushButton(tr("&Accounts…"), this);
    m_pAccounts->setAccessibleName(tr("Accounts"));
    m_pAccounts->setToolTip(tr("Open the account editor"));
    m_pQuit = new QPushButton(tr("&Quit"), this);
    m_pQuit->setAccessibleName(tr("Quit"));

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(m_pLogIn, QDialogButtonBox::AcceptRole);
    buttons->addButton(m_pAccounts, QDialogButtonBox::ActionRole);
    buttons->addButton(m_pQuit, QDialogButtonBox::RejectRole);
    // The box's own accepted/rejected signals are not used: each button has
    // its own result.
    connect(m_pLogIn, &QPushButton::clicked, this, &CLoginDialog::OnLogIn);
    // These buttons end the dialog with their own result codes through done(), not through accept
    // or reject.
    connect(m_pAccounts, &QPushButton::clicked, this, [this] { done(OpenAccounts); });
    connect(m_pQuit, &QPushButton::clicked, this, [this] { done(Quit); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pInfo);
    layout->addLayout(form);
    layout->addWidget(buttons);

    RefreshState();
}

CLoginDialog::~CLoginDialog() {
    // Empties the password field before the widgets are destroyed.
    m_pPassword->clear();
}

void CLoginDialog::SetStorePath(const std::string& path) {
    m_storePath = path;
    RefreshState();
}

void CLoginDialog::reject() {
    // QDialog's own reject would end with 0, which is Failed here; routing it to Quit keeps Escape
    // and the close box from counting as a failed attempt.
    done(Quit);
}

void CLoginDialog::showEvent(QShowEvent* event) {
    // The account editor may have changed the store since construction.
    RefreshState();
    QDialog::showEvent(event);
}

void CLoginDialog::RefreshState() {
    AccountStore store(m_storePath);
    auto loaded = store.Load();
    QString text;
    bool canLogIn = true;
    // A broken or empty store disables the fields and makes Accounts… the default button, so Enter
    // opens the editor.
    if (!loaded) {
        text = QString::fromStdString(loaded.error) +
               tr("\nNobody can log in until it is repaired; choose Accounts… to look at it.");
        canLogIn = false;
    } else if (store.Accounts().empty()) {
        text = tr("No account exists yet. Choose Accounts… to create one.");
        canLogIn = false;
    } else if (!PendingNote().isEmpty()) {
        text = PendingNote();
    } else {
        text = tr("Enter your user name and password.");
    }
    SetStatusText(m_pInfo, text);
    m_pLogIn->setEnabled(canLogIn);
    m_pUserName->setEnabled(canLogIn);
    m_pPassword->setEnabled(canLogIn);
    (canLogIn ? m_pLogIn : m_pAccounts)->setDefault(true);
    (canLogIn ? m_pAccounts : m_pLogIn)->setDefault(false);
    if (canLogIn && m_pUserName->text().isEmpty()) m_pUserName->setFocus();
}

void CLoginDialog::OnLogIn() {
    AccountStore store(m_storePath);
    store.Load();
    const std::string name = m_pUserName->text().toStdString();
    const std::string password = m_pPassword->text().toStdString();
    // The password leaves the field before the check, whatever its outcome.
    m_pPassword->clear();
    // A value of zero or below asks for no right; for example, -1 becomes 0.
    const unsigned required = m_nRequiredRight > 0 ? static_cast<unsigned>(m_nRequiredRight) : 0u;
    switch (store.Check(name, password, required)) {
        case LoginCheck::Accepted:
            PendingNote().clear();
            SetLoggedInUser(name);
            done(Accepted);
            return;
        case LoginCheck::LacksRight:
            PendingNote() = tr("Login failed: this account is not allowed to use Kestrel.");
            break;
        case LoginCheck::StoreBroken:
            PendingNote() = QString::fromStdString(store.LoadError());
            break;
        // An unknown name and a wrong password give the same text.
        case LoginCheck::Denied:
            PendingNote() = tr(kDeniedText);
            break;
    }
    // Every outcome but Accepted ends the dialog as Failed, with the note already set for the next
    // dialog to show.
    done(Failed);
}
