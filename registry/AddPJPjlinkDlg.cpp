/*
 * Builds the PJLink page's two labelled boxes, an address box and a masked password box, and moves
 * their text to and from the public string members. The owning dialog fills m_strAddress and
 * m_strPassword, calls OnInitDialog to show them, and calls UpdateData(true) on OK to read the
 * boxes back.
 */
#include "registry/AddPJPjlinkDlg.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

#include "catalog/UiText.h"
#include "core/catalog/CatalogNumbers.h"
#include "registry/AccessibleText.h"

CAddPJPjlinkDlg::CAddPJPjlinkDlg(QWidget* parent) : QWidget(parent) {
    setAccessibleName(QStringLiteral("PJLink"));
    auto* form = new QFormLayout(this);

    auto* addressLabel = new QLabel(QStringLiteral("231;pjlink address"), this);
    m_editAddress = new QLineEdit(this);
    m_editAddress->setAccessibleName(QStringLiteral("PJLink address"));
    // The buddy links the label to its box, so the label's mnemonic moves the focus there.
    addressLabel->setBuddy(m_editAddress);
    form->addRow(addressLabel, m_editAddress);

    auto* passwordLabel = new QLabel(QStringLiteral("232;pjlink password"), this);
    m_editPassword = new QLineEdit(this);
    m_editPassword->setEchoMode(QLineEdit::Password);
    m_editPassword->setAccessibleName(QStringLiteral("PJLink password"));
    passwordLabel->setBuddy(m_editPassword);
    form->addRow(passwordLabel, m_editPassword);
}

void CAddPJPjlinkDlg::OnInitDialog() {
    // The members go into the boxes first, so the caller's values are shown as the page opens.
    UpdateData(false);
    LocalizeWindow(10, this);
    NameButtonsAsShown(this);
    // What an empty address means, where the address is typed.
    const QString hint = CatalogMsg(kestrel::catalog::kPjlinkAddressHint);
    m_editAddress->setPlaceholderText(hint);
    m_editAddress->setAccessibleDescription(hint);
}

void CAddPJPjlinkDlg::UpdateData(bool save) {
    if (save) {
        m_strAddress = m_editAddress->text().trimmed();
        m_strPassword = m_editPassword->text();
    } else {
        m_editAddress->setText(m_strAddress);
        m_editPassword->setText(m_strPassword);
    }
}
