// CKestrelView: the FTP session, the command channel and the connect and
// disconnect sequences. The tree itself is in KestrelTree.cpp.
#include "projector/KestrelView.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <thread>

#include "app/AppSettings.h"
#include "catalog/UiText.h"
#include "components/devicecommand/DottedAddress.h"
#include "components/devicecommand/SocketCtrl.h"
#include "frame/MainFrame.h"
#include "res/Pictures.h"
#include "transfer/FileListProgDlg.h"

using kestrel::FtpSession;

CKestrelView::CKestrelView(CMainFrame* frame, QWidget* parent)
    : QTreeWidget(parent), m_pFrame(frame) {
    setAccessibleName(QStringLiteral("Projector"));
    setHeaderHidden(true);
    setColumnCount(1);
    setSortingEnabled(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setRootIsDecorated(true);
    // A double click lists a folder first and then toggles it (OnItemDoubleClicked).
    setExpandsOnDoubleClick(false);
    connect(this, &QTreeWidget::itemExpanded, this, &CKestrelView::OnItemExpanded);
    connect(this, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item, int) { OnItemDoubleClicked(item); });
    connect(this, &QTreeWidget::itemClicked, this, [this] { m_bSlotRefreshEnabled = true; });

    // Drags: files from other programs can be dropped on a folder.
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    m_pHoverTimer = new QTimer(this);
    m_pHoverTimer->setSingleShot(true);
    m_pHoverTimer->setInterval(kHoverOpenMs);
    connect(m_pHoverTimer, &QTimer::timeout, this, &CKestrelView::ExpandHoveredFolder);
    // Re-reads, rebuilds and disconnects delete items; the drag must not keep them.
    connect(model(), &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex& parent, int first, int last) {
                ForgetDragItems(itemFromIndex(parent), first, last);
            });
    connect(model(), &QAbstractItemModel::modelAboutToBeReset, this,
            [this] { ForgetDragItems(nullptr, 0, topLevelItemCount()); });
}

CKestrelView::~CKestrelView() {
    // The projector is told the session ended whether or not one was opened;
    // the channel tolerates a projector that is not there.
    SendSessionState(0);
    CloseFtpSession();
}

bool CKestrelView::OnGuiThread() const {
    return QThread::currentThread() == thread();
}

void CKestrelView::OnInitialUpdate() {
    setRootIsDecorated(true);
    setIconSize(QSize(16, 16));
    // Run again for File > New / Open: an open session keeps its tree.
    if (m_hFtpConnect && m_bConnected && m_hProjectorItem && m_hProjectorItem != m_hSlashItem)
        return;
    ShowDisconnected();
}

// ---------------------------------------------------------------- session

bool CKestrelView::OpenFtpSession() {
    m_hInternet = std::make_unique<kestrel::FtpSettings>(FtpSettingsFromApp());
    m_hInternet->resolver = m_resolver;
    auto session = std::make_shared<FtpSession>(*m_hInternet);
    if (!session->Open(m_strAddress, m_strUserId, m_strFtpPassword)) {
        const int code = session->LastError();
        if (code >= 12000) ShowInternetError(code);
        m_hInternet.reset();
        return false;
    }
    m_hFtpConnect = std::move(session);
    return true;
}

void CKestrelView::CloseFtpSession() {
    if (m_hFtpConnect) {
        // Another owner (a download's copy) may still hold it; closing here
        // ends the control connection for everyone.
        m_hFtpConnect->Close();
        m_hFtpConnect.reset();
    }
    m_hInternet.reset();
}

std::string CKestrelView::GetRemoteCurrentDirectory() {
    if (!m_hFtpConnect) return std::string();
    return m_hFtpConnect->CurrentDirectory();
}

namespace {
// The server's last reply is fetched on 12003 and discarded, as the callers
// report failures with their own texts.
int OperationResult(FtpSession& session, bool ok) {
    if (ok) return 0;
    if (session.LastError() == kestrel::ftperr::kExtendedError) (void)session.LastResponse();
    return -1;
}
}  // namespace

int CKestrelView::RemoteCreateDirectory(const std::string& path) {
    auto s = m_hFtpConnect;
    return s ? OperationResult(*s, s->CreateDirectory(path)) : -1;
}

int CKestrelView::RemoteDeleteFile(const std::string& path) {
    auto s = m_hFtpConnect;
    return s ? OperationResult(*s, s->DeleteFile(path)) : -1;
}

int CKestrelView::RemoteRemoveDirectory(const std::string& path) {
    // The server's refusal (a folder that is not empty, no right) is a
    // failure for the caller, not a silent success.
    auto s = m_hFtpConnect;
    return s ? OperationResult(*s, s->RemoveDirectory(path)) : -1;
}

int CKestrelView::RemoteGetFile(const std::string& remote, const std::string& local) {
    auto s = m_hFtpConnect;
    return s ? OperationResult(*s, s->GetFile(remote, local, true)) : -1;
}

void CKestrelView::ShowInternetError(int code) {
    if (code < 12000) return;
    // Off the GUI thread the caller reports; no box from a worker.
    if (!OnGuiThread()) return;
    AppMessageBox(this, QString::fromStdString(kestrel::FtpErrorText(code)), QMessageBox::Ok);
}

// --------------------------------------------------------- command channel

kestrel::CUserInfo CKestrelView::SessionRecord() const {
    kestrel::CUserInfo r;
    r.m_strUserId = m_strUserId;
    r.m_strAddress = m_strAddress;
    r.m_strFtpPassword = m_strFtpPassword;
    r.m_nCommandPort = m_nCommandPort;
    r.m_bAuthentication = m_bAuthentication;
    r.m_strAuthPassword = m_strAuthPassword;
    r.m_strProjectorName = m_strProjectorName;
    return r;
}

void CKestrelView::SendSessionState(int state) {
    SendSessionStateTo(SessionRecord(), state);
}

void CKestrelView::SendSessionStateTo(const kestrel::CUserInfo& target, int state) {
    // The command channel takes the host part alone (never the FTP port),
    // and only as a dotted IPv4 address: a name that does not resolve, or
    // resolves to IPv6 only, gets nothing rather than an undefined address.
    const kestrel::HostPort hp = kestrel::SplitHostPort(target.m_strAddress);
    const std::string host = hp.valid ? hp.host : target.m_strAddress;
    if (host.empty()) return;
    const kestrel::HostResolver resolve =
        m_resolver ? m_resolver : kestrel::HostResolver(kestrel::SystemResolve);
    const std::string dotted = kestrel::DottedIPv4For(host, resolve);
    if (dotted.empty()) return;
    CSocketCtrl ctrl;
    const int timeout = settings::kCommandTimeoutMs.Get();
    ctrl.SetTimeouts(timeout, timeout);
    char reply[129] = {};
    (void)ctrl.ExecCommand(1, 0x3520, static_cast<std::uint16_t>(state), reply,
                           target.m_nCommandPort, dotted.c_str(), target.m_bAuthentication ? 1 : 0,
                           target.m_strAuthPassword.c_str());
}

// ------------------------------------------------------ connect/disconnect

QString CKestrelView::ProjectorLabel() const {
    const QString address = QString::fromStdString(m_strAddress);
    if (m_strProjectorName.empty()) return address;
    return QStringLiteral("%1(%2)").arg(QString::fromStdString(m_strProjectorName), address);
}

QTreeWidgetItem* CKestrelView::AddSlashItem(QTreeWidgetItem* projectorItem) {
    auto* slash = new QTreeWidgetItem(projectorItem, QStringList(QStringLiteral("/")));
    SetItemImage(slash, kPicDrive);
    slash->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    return slash;
}

void CKestrelView::ConnectProjector() {
    QWidget* mainWindow = m_pFrame ? static_cast<QWidget*>(m_pFrame) : window();
    auto dlg = CFileListProgDlg::ShowListing(mainWindow, 2);

    // A Connect while a session is open ends the old one first, towards the
    // projector it belonged to.
    if (m_hFtpConnect || m_hInternet) {
        if (m_bConnected) SendSessionStateTo(m_sessionInfo, 0);
        CloseFtpSession();
        m_bConnected = false;
    }
    clear();
    m_hProjectorItem = m_hSlashItem = nullptr;

    const kestrel::CUserInfo record = SessionRecord();
    if (!OpenFtpSession()) {
        ShowDisconnected();
        CFileListProgDlg::CloseListing(dlg);
        return;
    }
    m_sessionInfo = record;
    if (m_pFrame) m_pFrame->m_connectedInfo = record;
    SendSessionState(1);

    m_hProjectorItem = new QTreeWidgetItem(this, QStringList(ProjectorLabel()));
    SetItemImage(m_hProjectorItem, kPicProjector);
    m_hSlashItem = AddSlashItem(m_hProjectorItem);
    ExpandQuietly(m_hProjectorItem);
    setCurrentItem(m_hProjectorItem);

    const std::string cwd = GetRemoteCurrentDirectory();
    if (!cwd.empty() && cwd != "/") ExpandToPath(cwd, m_hSlashItem);
    m_bConnected = true;
    RefreshSlotInfo();
    CFileListProgDlg::CloseListing(dlg);
}

void CKestrelView::ShowDisconnected() {
    clear();
    auto* item = new QTreeWidgetItem(this, QStringList(CatalogMsg(2)));
    SetItemImage(item, kPicProjector);
    m_hProjectorItem = m_hSlashItem = item;
    setCurrentItem(item);
    if (m_bConnected) SendSessionState(0);
}

bool CKestrelView::RecoverSession(const std::function<bool()>& retry) {
    const bool gui = OnGuiThread();
    CloseFtpSession();
    // A short pause lets the projector finish tearing down the old session.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!OpenFtpSession()) {
        if (gui) AppMessageBox(this, QStringLiteral("Can not get file list"), QMessageBox::Ok);
        return false;
    }
    SendSessionState(1);
    if (gui) {
        ClearSlotMarks();
        RefreshSlotInfo();
        ApplySlotMarks();
    }
    if (retry()) return true;
    const int code = m_hFtpConnect ? m_hFtpConnect->LastError() : kestrel::ftperr::kConnectionReset;
    // An empty folder is not a failure of the renewed session.
    if (code != kestrel::ftperr::kNoMoreFiles) ShowInternetError(kestrel::ftperr::kConnectionReset);
    return false;
}

void CKestrelView::mousePressEvent(QMouseEvent* event) {
    m_bSlotRefreshEnabled = true;
    m_bPressed = event->button() == Qt::LeftButton;
    m_ptPress = event->position().toPoint();
    QTreeWidget::mousePressEvent(event);
}

void CKestrelView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Asterisk) {
        // The tree's own "*" opens every folder below the caret, and each
        // one opened is listed over FTP: the whole projector, one folder at
        // a time. It opens the caret alone, as Right does.
        if (QTreeWidgetItem* caret = currentItem()) caret->setExpanded(true);
        event->accept();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier) {
        // Enter does what a double click does, as in the local pane.
        OnItemDoubleClicked(currentItem());
        event->accept();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

// ------------------------------------------------- commands of a later stage

void CKestrelView::CreateNewFolder() {}
void CKestrelView::DeleteSelected() {}
bool CKestrelView::CanCreateFolder() const {
    return false;
}
bool CKestrelView::CanDelete() const {
    return false;
}
