/*
 * Lets the user maintain the list of registered projectors and choose one to connect to. A
 * two-column table of name and address mirrors m_arrUserInfo row for row. The side buttons add,
 * edit, delete or discover entries. Each change edits m_arrUserInfo, and the PJLink records in
 * m_arrPjlinkInfo, which are keyed by registered name. RefillList then rebuilds the table, except
 * after Delete, which removes its one row itself. Edit, Delete and OK follow the user's clicks and
 * key presses through the event filter. OK stores the chosen row in m_nSelected.
 */
#include "registry/ConnectDlg2.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

#include "app/AppSettings.h"
#include "catalog/UiText.h"
#include "components/discovery/DiscDlg.h"
#include "registry/AccessibleText.h"
#include "registry/Conn2PJAddDlg.h"

namespace {

QPushButton* MakeButton(QWidget* parent, const char* caption, const char* accessibleName) {
    auto* b = new QPushButton(QString::fromLatin1(caption), parent);
    b->setAccessibleName(QString::fromLatin1(accessibleName));
    // A focused button does not become the default, so Enter does not press whichever side button
    // last had the focus.
    b->setAutoDefault(false);
    return b;
}

// Shows the discovery dialog modally, then has it copy what it found into the caller's three
// buffers and returns the count it reports.
int RunDiscoveryDialog(unsigned char* addresses, char* names, char* extra) {
    CDiscDlg dlg(true, nullptr);
    dlg.m_bListMode = 1;
    dlg.exec();
    return dlg.GetPjtList(addresses, names, extra);
}

// A discovered name comes from the network. It goes into a settings file of
// seven lines per projector, so a line break in it would shift every record
// after it; control characters are dropped.
std::string DiscoveredName(const char* entry, std::size_t size) {
    // strnlen stops at size - 1, so a 65-byte slot gives at most 64 characters even when the slot
    // holds no terminator.
    std::string name(entry, strnlen(entry, size - 1));
    std::string clean;
    clean.reserve(name.size());
    for (char c : name)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) clean.push_back(c);
    return clean;
}

}  // namespace

// The buffers are zero-filled at their full sizes: names 256 x 65 = 16640 bytes, extra 256 x 32 =
// 8192, addresses 256 x 4 = 1024.
CConnectDlg2::CConnectDlg2(const kestrel::UserInfoList& list, QWidget* parent)
    : QDialog(parent),
      m_arrUserInfo(list),
      m_pjtNames(kMaxDiscovered * kNameSize, 0),
      m_pjtExtra(kMaxDiscovered * kExtraSize, 0),
      m_pjtAddress(kMaxDiscovered * 4, 0),
      m_runDiscovery(RunDiscoveryDialog),
      m_runDialog([](QDialog& d) { return d.exec(); }) {
    setWindowTitle(QStringLiteral("94;title"));
    m_list = new QTableWidget(0, 2, this);
    m_list->setAccessibleName(QStringLiteral("Registered projectors"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setShowGrid(true);
    m_list->verticalHeader()->hide();
    m_list->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_list->horizontalHeader()->setStretchLastSection(false);
    m_list->setHorizontalHeaderLabels({CatalogMsg(98), CatalogMsg(99)});
    m_list->setTabKeyNavigation(false);

    m_btnOk = MakeButton(this, "93;OK", "OK");
    m_btnClose = MakeButton(this, "92;close", "Close");
    m_btnDiscovery = MakeButton(this, "14;disc", "Discovery");
    m_btnAdd = MakeButton(this, "95;Add", "Add");
    m_btnEdit = MakeButton(this, "96;edit", "Edit");
    m_btnDelete = MakeButton(this, "97;Del", "Delete");
    m_btnOk->setEnabled(false);
    m_btnEdit->setEnabled(false);
    m_btnDelete->setEnabled(false);

    auto* side = new QVBoxLayout;
    for (QPushButton* b : {m_btnDiscovery, m_btnAdd, m_btnEdit, m_btnDelete}) side->addWidget(b);
    side->addStretch();
    auto* top = new QHBoxLayout;
    top->addWidget(m_list, 1);
    top->addLayout(side);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(m_btnOk);
    bottom->addWidget(m_btnClose);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(bottom);

    connect(m_btnOk, &QPushButton::clicked, this, &CConnectDlg2::OnChoose);
    connect(m_btnClose, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_btnDiscovery, &QPushButton::clicked, this, &CConnectDlg2::RunDiscovery);
    connect(m_btnAdd, &QPushButton::clicked, this, &CConnectDlg2::OnAdd);
    connect(m_btnEdit, &QPushButton::clicked, this, &CConnectDlg2::OnEdit);
    connect(m_btnDelete, &QPushButton::clicked, this, &CConnectDlg2::OnDelete);
    // EditEntry(0) edits the selected row, and the first click of the double-click has already
    // selected it.
    connect(m_list, &QTableWidget::cellDoubleClicked, this, [this] { EditEntry(0); });
    // The buttons follow the selection the user makes, by mouse or keyboard,
    // not the changes the dialog makes itself (refill, delete).
    m_list->viewport()->installEventFilter(this);
    // Mouse events arrive at the table's viewport and key events at the table itself, so both
    // objects are filtered.
    m_list->installEventFilter(this);

    LocalizeWindow(10, this);
    NameButtonsAsShown(this);
    // The table starts with the copied list and nothing selected, matching the disabled Edit,
    // Delete and OK buttons.
    RefillList();
}

CConnectDlg2::~CConnectDlg2() = default;

void CConnectDlg2::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Widths are set once, on first show, when the viewport has its real width; for example, a
    // 400-pixel viewport gives two 200-pixel columns.
    if (!m_bColumnsSized) {
        m_bColumnsSized = true;
        const int half = m_list->viewport()->width() / 2;
        m_list->setColumnWidth(0, half);
        m_list->setColumnWidth(1, half);
    }
}

bool CConnectDlg2::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == m_list->viewport() && event->type() == QEvent::MouseButtonRelease) ||
        (watched == m_list && event->type() == QEvent::KeyRelease)) {
        // On release the selection has already changed, so the buttons see the new row; the event
        // itself still goes on unchanged.
        OnClickList();
    }
    return QDialog::eventFilter(watched, event);
}

int CConnectDlg2::SelectedIndex() const {
    const QModelIndexList rows = m_list->selectionModel()->selectedRows();
    if (rows.isEmpty()) return -1;
    const int row = rows.first().row();
    // A selected row past the end of m_arrUserInfo also gives -1, so callers may index the list
    // with any result that is not negative.
    return row >= 0 && row < static_cast<int>(m_arrUserInfo.size()) ? row : -1;
}

void CConnectDlg2::RefillList() {
    // Clearing the selection and the rows first removes every old item before the rows are rebuilt
    // from m_arrUserInfo.
    m_list->clearSelection();
    m_list->setRowCount(0);
    m_list->setRowCount(static_cast<int>(m_arrUserInfo.size()));
    for (std::size_t i = 0; i < m_arrUserInfo.size(); ++i) {
        const int row = static_cast<int>(i);
        m_list->setItem(
            row, 0,
            new QTableWidgetItem(QString::fromStdString(m_arrUserInfo[i].m_strProjectorName)));
        m_list->setItem(
            row, 1, new QTableWidgetItem(QString::fromStdString(m_arrUserInfo[i].m_strAddress)));
    }
    m_list->clearSelection();
    // Clearing the current index as well leaves no row marked after the rebuild.
    m_list->setCurrentIndex(QModelIndex());
}

void CConnectDlg2::OnClickList() {
    // All three buttons need a valid selected row and are enabled or disabled together.
    const bool any = SelectedIndex() >= 0;
    m_btnDelete->setEnabled(any);
    m_btnEdit->setEnabled(any);
    m_btnOk->setEnabled(any);
}

void CConnectDlg2::OnChoose() {
    const int i = SelectedIndex();
    if (i < 0) return;
    // The index refers to m_arrUserInfo, which the caller takes back after Accepted.
    m_nSelected = i;
    accept();
}

void CConnectDlg2::EditEntry(int mode) {
    CConn2PJAddDlg dlg(nullptr);
    dlg.m_bAddMode = mode == 1;
    int i = -1;
    std::string oldName;
    if (mode == 0) {
        i = SelectedIndex();
        if (i < 0) return;
        dlg.m_userInfo = m_arrUserInfo[static_cast<std::size_t>(i)];
        // The old name is taken before the dialog runs, so the record under it can still be found,
        // and forgotten later if the entry is renamed.
        oldName = kestrel::RegisteredNameOf(dlg.m_userInfo);
        // The address field shows what was registered, empty when none was.
        for (const kestrel::PjlinkInfo& p : m_arrPjlinkInfo)
            if (p.projector == oldName) dlg.m_pjlinkInfo = p;
    }
    // Cancel leaves both lists and the table untouched.
    if (m_runDialog(dlg) != QDialog::Accepted) return;
    if (mode == 1) {
        m_arrUserInfo.push_back(dlg.m_userInfo);
    } else {
        m_arrUserInfo[static_cast<std::size_t>(i)] = dlg.m_userInfo;
        // Renaming "A" to "B" leaves no entry named "A", so its record goes; if the name is
        // unchanged, the entry itself still holds it and the record stays until KeepPjlinkInfo
        // replaces it.
        ForgetPjlinkInfo(oldName);
    }
    // A new projector with empty fields leaves alone the record of another
    // one registered under the same name.
    const kestrel::PjlinkInfo& pjlink = dlg.m_pjlinkInfo;
    // When editing, Keep always runs, so clearing both PJLink fields deletes the projector's
    // record.
    if (mode == 0 || !pjlink.address.empty() || !pjlink.password.empty()) KeepPjlinkInfo(pjlink);
    RefillList();
}

void CConnectDlg2::ForgetPjlinkInfo(const std::string& name) {
    // Any entry still registered under the name returns early and keeps every record.
    for (const kestrel::CUserInfo& u : m_arrUserInfo)
        if (kestrel::RegisteredNameOf(u) == name) return;
    m_arrPjlinkInfo.erase(
        std::remove_if(m_arrPjlinkInfo.begin(), m_arrPjlinkInfo.end(),
                       [&](const kestrel::PjlinkInfo& p) { return p.projector == name; }),
        m_arrPjlinkInfo.end());
}

void CConnectDlg2::KeepPjlinkInfo(const kestrel::PjlinkInfo& info) {
    auto same = [&](const kestrel::PjlinkInfo& p) { return p.projector == info.projector; };
    // Every record with this name is removed first, so at most one per name remains afterwards.
    m_arrPjlinkInfo.erase(std::remove_if(m_arrPjlinkInfo.begin(), m_arrPjlinkInfo.end(), same),
                          m_arrPjlinkInfo.end());
    // With both fields empty the old record is gone and none is added.
    if (!info.address.empty() || !info.password.empty()) m_arrPjlinkInfo.push_back(info);
}

void CConnectDlg2::OnDelete() {
    const int i = SelectedIndex();
    if (i < 0) return;
    // The name for the question comes from the table cell; a missing item gives an empty name.
    const QString name = m_list->item(i, 0) ? m_list->item(i, 0)->text() : QString();
    const auto answer = AppMessageBox(this, CatalogMsg(112, {name}),
                                      QMessageBox::Yes | QMessageBox::No, QMessageBox::Question);
    if (answer != QMessageBox::Yes) return;
    // The row and the entry are removed at the same index, so the table and m_arrUserInfo stay
    // aligned without a refill.
    m_list->removeRow(i);
    const std::string removed =
        kestrel::RegisteredNameOf(m_arrUserInfo[static_cast<std::size_t>(i)]);
    m_arrUserInfo.erase(m_arrUserInfo.begin() + i);
    // Runs after the erase, so the deleted entry no longer counts as still holding the name.
    ForgetPjlinkInfo(removed);
    m_list->clearSelection();
}

void CConnectDlg2::RunDiscovery() {
    // Zeroing the buffers first keeps results from an earlier discovery out of this one.
    std::fill(m_pjtAddress.begin(), m_pjtAddress.end(), 0);
    std::fill(m_pjtNames.begin(), m_pjtNames.end(), 0);
    std::fill(m_pjtExtra.begin(), m_pjtExtra.end(), 0);
    int n = m_runDiscovery
                ? m_runDiscovery(m_pjtAddress.data(), m_pjtNames.data(), m_pjtExtra.data())
                : 0;
    // The clamp keeps a negative count or one above 256 from reading outside the buffers.
    n = std::clamp(n, 0, kMaxDiscovered);
    // Every discovered entry gets the default FTP user and password from the settings, read once
    // for the whole loop.
    const std::string user = settings::kDefaultFtpUser.Get().toStdString();
    const std::string password = settings::kDefaultFtpPassword.Get().toStdString();
    for (int i = 0; i < n; ++i) {
        kestrel::CUserInfo info;
        info.m_strProjectorName =
            DiscoveredName(&m_pjtNames[static_cast<std::size_t>(i) * kNameSize], kNameSize);
        if (info.m_strProjectorName.empty())
            info.m_strProjectorName = "[DISCOVERY_" + std::to_string(i) + "]";
        const unsigned char* a = &m_pjtAddress[static_cast<std::size_t>(i) * 4];
        info.m_strAddress = std::to_string(a[0]) + "." + std::to_string(a[1]) + "." +
                            std::to_string(a[2]) + "." + std::to_string(a[3]);
        // Each discovered entry gets this fixed command port and authentication turned off.
        info.m_nCommandPort = 23;
        info.m_bAuthentication = false;
        info.m_strUserId = user;
        info.m_strFtpPassword = password;
        m_arrUserInfo.push_back(info);
    }
    RefillList();
}
