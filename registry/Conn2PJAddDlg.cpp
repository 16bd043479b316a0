/*
 * Assembles the add/edit projector dialog: three pages in a tab widget, with OK and Cancel below.
 * On first show, OnInitDialog copies m_userInfo and m_pjlinkInfo into the pages' members (only
 * when editing) and lets each page fill its controls from them. OnOK has each page save its
 * controls into its members, copies those back into m_userInfo and m_pjlinkInfo, and accepts. The
 * general page's enableOk signal sets whether OK is enabled.
 */
#include "registry/Conn2PJAddDlg.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "catalog/UiText.h"
#include "registry/AccessibleText.h"
#include "registry/AddPJCommandDlg.h"
#include "registry/AddPJGenralDlg.h"
#include "registry/AddPJPjlinkDlg.h"

namespace {
// Settings records hold std::string; these two helpers convert at the page boundary through Qt's
// UTF-8 conversion.
QString FromStd(const std::string& s) {
    return QString::fromStdString(s);
}
std::string ToStd(const QString& s) {
    return s.toStdString();
}
}  // namespace

CConn2PJAddDlg::CConn2PJAddDlg(QWidget* parent) : QDialog(parent) {
    setAccessibleName(QStringLiteral("Projector"));
    m_tab = new QTabWidget(this);
    m_tab->setAccessibleName(QStringLiteral("Projector settings"));
    // The pages are created without a parent; addTab reparents them to the tab widget, which then
    // owns them.
    m_generalPage = new CAddPJGenralDlg;
    m_commandPage = new CAddPJCommandDlg;
    m_tab->addTab(m_generalPage, QStringLiteral("100;general"));
    m_tab->addTab(m_commandPage, QStringLiteral("101;command"));
    m_pjlinkPage = new CAddPJPjlinkDlg;
    m_tab->addTab(m_pjlinkPage, QStringLiteral("230;PJLink"));

    m_btnOk = new QPushButton(QStringLiteral("126;OK"), this);
    m_btnCancel = new QPushButton(QStringLiteral("105;cancel"), this);
    m_btnOk->setDefault(true);
    m_btnOk->setAccessibleName(QStringLiteral("OK"));
    m_btnCancel->setAccessibleName(QStringLiteral("Cancel"));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_btnOk);
    buttons->addWidget(m_btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tab);
    layout->addLayout(buttons);

    connect(m_btnOk, &QPushButton::clicked, this, &CConn2PJAddDlg::OnOK);
    // Cancel goes straight to reject, so m_userInfo and m_pjlinkInfo keep the caller's values.
    connect(m_btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Connected here, before OnInitDialog runs, so the general page's OK report during its init
    // reaches the button.
    connect(m_generalPage, &CAddPJGenralDlg::enableOk, this, &CConn2PJAddDlg::OnEnableOk);
}

CConn2PJAddDlg::~CConn2PJAddDlg() = default;

void CConn2PJAddDlg::showEvent(QShowEvent* e) {
    // Init runs before the base showEvent, after the caller has set m_bAddMode and the records
    // between construction and exec().
    OnInitDialog();
    QDialog::showEvent(e);
}

void CConn2PJAddDlg::OnInitDialog() {
    // The flag keeps a later show from copying m_userInfo over what the user has typed since.
    if (m_bInitDone) return;
    m_bInitDone = true;
    LocalizeWindow(10, this);
    NameButtonsAsShown(this);
    m_tab->setTabText(0, CatalogMsg(100));
    m_tab->setTabText(1, CatalogMsg(101));
    m_tab->setTabText(2, CatalogMsg(230));
    // Set before the general page's OnInitDialog, which reads it to decide whether to fill in the
    // default credentials.
    m_generalPage->m_bNewEntry = m_bAddMode;

    QString title;
    // In add mode the page members stay empty, so the pages show only their own defaults.
    if (!m_bAddMode) {
        title = CatalogMsg(104);
        m_generalPage->m_strName = FromStd(m_userInfo.m_strProjectorName);
        m_generalPage->m_strIpAddress = FromStd(m_userInfo.m_strAddress);
        m_generalPage->m_strUser = FromStd(m_userInfo.m_strUserId);
        m_generalPage->m_strPassword = FromStd(m_userInfo.m_strFtpPassword);
        m_commandPage->m_nPort = m_userInfo.m_nCommandPort;
        // The command page keeps the flag as an int, 1 or 0, and OnOK turns any nonzero value back
        // into true.
        m_commandPage->m_bAuth = m_userInfo.m_bAuthentication ? 1 : 0;
        m_commandPage->m_strAuthPass = FromStd(m_userInfo.m_strAuthPassword);
        m_pjlinkPage->m_strAddress = FromStd(m_pjlinkInfo.address);
        m_pjlinkPage->m_strPassword = FromStd(m_pjlinkInfo.password);
    } else {
        title = CatalogMsg(103);
    }
    // Each page's OnInitDialog moves its members into its controls, so these calls come after all
    // the copies above.
    m_generalPage->OnInitDialog();
    m_commandPage->OnInitDialog();
    m_pjlinkPage->OnInitDialog();
    m_tab->setCurrentIndex(0);
    // Connected after the index is set to 0, so that call sends nothing to OnTabChange.
    connect(m_tab, &QTabWidget::currentChanged, this, &CConn2PJAddDlg::OnTabChange,
            Qt::UniqueConnection);
    setWindowTitle(title);
}

void CConn2PJAddDlg::OnTabChange(int index) {
    // Puts the focus on the first box of the page just shown; any other index leaves the focus
    // alone.
    if (index == 0)
        m_generalPage->m_editName->setFocus();
    else if (index == 1)
        m_commandPage->m_comboPort->setFocus();
    else if (index == 2)
        m_pjlinkPage->m_editAddress->setFocus();
}

void CConn2PJAddDlg::OnEnableOk(bool enable) {
    m_btnOk->setEnabled(enable);
}

void CConn2PJAddDlg::OnOK() {
    // The button follows the name and address boxes; Enter in a box still
    // reaches here through the default button, so check once more.
    if (!m_btnOk->isEnabled()) return;
    // The pages save first, so their members hold the boxes' current text (the PJLink address
    // already trimmed).
    m_generalPage->UpdateData(true);
    m_commandPage->UpdateData(true);
    m_pjlinkPage->UpdateData(true);
    m_userInfo.m_strProjectorName = ToStd(m_generalPage->m_strName);
    m_userInfo.m_strAddress = ToStd(m_generalPage->m_strIpAddress);
    m_userInfo.m_strFtpPassword = ToStd(m_generalPage->m_strPassword);
    m_userInfo.m_strUserId = ToStd(m_generalPage->m_strUser);
    m_userInfo.m_nCommandPort = m_commandPage->m_nPort;
    m_userInfo.m_bAuthentication = m_commandPage->m_bAuth != 0;
    m_userInfo.m_strAuthPassword = ToStd(m_commandPage->m_strAuthPass);
    // The record's key comes from m_userInfo as just updated, so a name changed on the general
    // page gives the PJLink record the new name.
    m_pjlinkInfo.projector = kestrel::RegisteredNameOf(m_userInfo);
    m_pjlinkInfo.address = ToStd(m_pjlinkPage->m_strAddress);
    m_pjlinkInfo.password = ToStd(m_pjlinkPage->m_strPassword);
    // exec() returns Accepted, and the caller then reads m_userInfo and m_pjlinkInfo.
    accept();
}
