/*
 * General page of the projector dialog: name, address, FTP user and masked password edits, each
 * built by AddRow. Typing in the name or user edit copies all four edits into the members. The
 * name and address edits rerun ValidateRequired, which reports through enableOk whether both are
 * filled. OnInitDialog loads the members, localizes, fills defaults for a new entry and reads the
 * edits back.
 */
#include "registry/AddPJGenralDlg.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

#include "app/AppSettings.h"
#include "catalog/UiText.h"
#include "registry/AccessibleText.h"

namespace {
QLineEdit* AddRow(QFormLayout* form, QWidget* page, const QString& caption,
                  const QString& accessibleName, QLineEdit::EchoMode echo) {
    auto* label = new QLabel(caption, page);
    auto* edit = new QLineEdit(page);
    edit->setEchoMode(echo);
    edit->setAccessibleName(accessibleName);
    // As the edit's buddy, the label's access key moves the focus to the edit.
    label->setBuddy(edit);
    form->addRow(label, edit);
    return edit;
}
}  // namespace

CAddPJGenralDlg::CAddPJGenralDlg(QWidget* parent) : QWidget(parent) {
    setAccessibleName(QStringLiteral("General"));
    auto* form = new QFormLayout(this);
    m_editName = AddRow(form, this, QStringLiteral("102;pjname"), QStringLiteral("Projector name"),
                        QLineEdit::Normal);
    m_editAddress =
        AddRow(form, this, QStringLiteral("8;ipadd"), QStringLiteral("Address"), QLineEdit::Normal);
    m_editUser = AddRow(form, this, QStringLiteral("9;UID"), QStringLiteral("FTP user ID"),
                        QLineEdit::Normal);
    m_editPassword = AddRow(form, this, QStringLiteral("10;pass"), QStringLiteral("FTP password"),
                            QLineEdit::Password);

    connect(m_editName, &QLineEdit::textChanged, this, [this] {
        UpdateData(true);
        ValidateRequired();
    });
    connect(m_editAddress, &QLineEdit::textChanged, this, [this] { ValidateRequired(); });
    connect(m_editUser, &QLineEdit::textChanged, this, [this] { UpdateData(true); });
}

void CAddPJGenralDlg::OnInitDialog() {
    UpdateData(false);
    LocalizeWindow(10, this);
    NameButtonsAsShown(this);
    if (m_bNewEntry) {
        // For a new entry the configured defaults replace the loaded user and password; the
        // UpdateData(true) below copies them into the members.
        m_editUser->setText(settings::kDefaultFtpUser.Get());
        m_editPassword->setText(settings::kDefaultFtpPassword.Get());
    }
    UpdateData(true);
    ValidateRequired();
}

void CAddPJGenralDlg::UpdateData(bool save) {
    if (save) {
        m_strName = m_editName->text();
        m_strIpAddress = m_editAddress->text();
        m_strUser = m_editUser->text();
        m_strPassword = m_editPassword->text();
    } else {
        // Without these blockers, setting the name would fire its handler and copy the still
        // unloaded address, user and password edits over the members. The password edit has no
        // handler, so it needs no blocker.
        const QSignalBlocker b1(m_editName), b2(m_editAddress), b3(m_editUser);
        m_editName->setText(m_strName);
        m_editAddress->setText(m_strIpAddress);
        m_editUser->setText(m_strUser);
        m_editPassword->setText(m_strPassword);
    }
}

void CAddPJGenralDlg::ValidateRequired() {
    // Whitespace counts as filled: name "PJ1" with address " " enables OK, while an empty address
    // disables it.
    emit enableOk(!m_editName->text().isEmpty() && !m_editAddress->text().isEmpty());
}
