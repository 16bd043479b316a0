/*
 * Command page of the projector dialog: a port combo offering 23 and 9715, an authentication check
 * box and a masked password edit. OnInitDialog pushes the members into the controls, lets the
 * catalog rewrite the captions, names the buttons as shown and reads the controls back. UpdateData
 * carries the check box and password both ways, while the port member changes only through
 * OnSelChangePort.
 */
#include "registry/AddPJCommandDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

#include "catalog/UiText.h"
#include "registry/AccessibleText.h"

CAddPJCommandDlg::CAddPJCommandDlg(QWidget* parent) : QWidget(parent) {
    setAccessibleName(QStringLiteral("Command"));
    auto* form = new QFormLayout(this);

    auto* portLabel = new QLabel(QStringLiteral("11;port"), this);
    m_comboPort = new QComboBox(this);
    m_comboPort->addItem(QStringLiteral("23"));
    m_comboPort->addItem(QStringLiteral("9715"));
    m_comboPort->setAccessibleName(QStringLiteral("Command port"));
    portLabel->setBuddy(m_comboPort);
    form->addRow(portLabel, m_comboPort);

    m_checkAuth = new QCheckBox(QStringLiteral("12;auth"), this);
    m_checkAuth->setAccessibleName(QStringLiteral("Authentication"));
    form->addRow(m_checkAuth);

    auto* passLabel = new QLabel(QStringLiteral("13;pass"), this);
    m_editAuthPass = new QLineEdit(this);
    m_editAuthPass->setEchoMode(QLineEdit::Password);
    m_editAuthPass->setAccessibleName(QStringLiteral("Authentication password"));
    passLabel->setBuddy(m_editAuthPass);
    form->addRow(passLabel, m_editAuthPass);

    // activated: only a choice of the user changes the port, not the
    // selection made at start.
    connect(m_comboPort, &QComboBox::activated, this, &CAddPJCommandDlg::OnSelChangePort);
}

void CAddPJCommandDlg::OnInitDialog() {
    UpdateData(false);
    LocalizeWindow(10, this);
    NameButtonsAsShown(this);
    UpdateData(true);
    // Any stored port other than 9715 selects item 0 ("23"); setCurrentIndex does not emit
    // activated, so m_nPort keeps its stored value here.
    m_comboPort->setCurrentIndex(m_nPort == 9715 ? 1 : 0);
}

void CAddPJCommandDlg::UpdateData(bool save) {
    if (save) {
        // Stored as 1 or 0 in an int, not as a bool.
        m_bAuth = m_checkAuth->isChecked() ? 1 : 0;
        m_strAuthPass = m_editAuthPass->text();
    } else {
        m_checkAuth->setChecked(m_bAuth != 0);
        m_editAuthPass->setText(m_strAuthPass);
    }
}

void CAddPJCommandDlg::OnSelChangePort(int index) {
    // The index follows the item order of the constructor: 0 is "23", 1 is "9715"; any other index
    // also gives 23.
    m_nPort = index == 1 ? 9715 : 23;
}
