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
#include "components/devicecommand/SessionAnnounce.h"
#include "components/devicecommand/SocketCtrl.h"
#include "core/catalog/CatalogNumbers.h"
#include "frame/MainFrame.h"
#include "res/Pictures.h"
#include "transfer/BusyWait.h"
#include "transfer/FileListProgDlg.h"

using kestrel::FtpSession;
namespace cat = kestrel::catalog;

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
                // A folder being named that goes with them is never made.
                QTreeWidgetItem* p = itemFromIndex(parent);
                for (QTreeWidgetItem* it = m_hNamingItem; it; it = it->parent()) {
                    QTreeWidgetItem* up = it->parent();
                    const int row = up ? up->indexOfChild(it) : indexOfTopLevelItem(it);
                    if (up == p && row >= first && row <= last) {
                        m_hNamingItem = nullptr;
                        break;
                    }
                }
            });
    connect(model(), &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        ForgetDragItems(nullptr, 0, topLevelItemCount());
        m_hNamingItem = nullptr;
    });
    CreateContextMenu();
}

CKestrelView::~CKestrelView() {
    // The children (the model among them) go after this class has gone; what
    // they signal must not reach it.
    disconnect(model(), nullptr, this, nullptr);
    if (m_bSessionEnded) return;
    // The projector is told the session ended whether or not one was opened;
    // the channel tolerates a projector that is not there. The window is
    // going: both exchanges run here, each within its own short bound.
    CSocketCtrl ctrl;
    SendSessionStateTo(SessionRecord(), 0, ctrl);
    if (m_hFtpConnect) m_hFtpConnect->Close();
}

bool CKestrelView::OnGuiThread() const {
    return QThread::currentThread() == thread();
}

QWidget* CKestrelView::MainWindow() {
    return m_pFrame ? static_cast<QWidget*>(m_pFrame) : window();
}

void CKestrelView::OnInitialUpdate() {
    setRootIsDecorated(true);
    setIconSize(QSize(16, 16));
    // Run again for File > New / Open: an open session keeps its tree.
    if (m_hFtpConnect && m_bConnected && m_hProjectorItem && m_hProjectorItem != m_hSlashItem)
        return;
    ShowDisconnected();
}

// ------------------------------------------------------------------ waits

bool CKestrelView::Wait(const QString& text, const std::function<void()>& work,
                        const std::function<void()>& cancel) {
    if (!OnGuiThread()) {
        work();
        return true;
    }
    // A copy may have left the session without the flag (it sets its own
    // while it runs).
    if (m_hFtpConnect) m_hFtpConnect->SetAbortFlag(&m_bWaitCancel);
    m_bWaitCancel = false;
    const bool done = busywait::RunBusy(MainWindow(), text, work, [this, cancel] {
        m_bWaitCancel = true;
        if (cancel) cancel();
    });
    // The aborted operation has returned: the next one may run.
    m_bWaitCancel = false;
    m_bLastWaitCancelled = !done;
    return done;
}

// ---------------------------------------------------------------- session

bool CKestrelView::OpenFtpSession() {
    kestrel::FtpSettings settings = FtpSettingsFromApp();
    settings.resolver = m_resolver;
    auto session = std::make_shared<FtpSession>(settings);
    session->SetAbortFlag(&m_bWaitCancel);
    bool ok = false;
    const std::string address = m_strAddress, user = m_strUserId, password = m_strFtpPassword;
    const bool finished = Wait(CatalogMsg(cat::kListingConnect),
                               [&] { ok = session->Open(address, user, password); });
    if (ok && !finished) {
        // Cancel came as the login ended: the user asked not to be
        // connected. The session is closed, and the wait stays cancelled
        // for the caller (who then says nothing of a failure).
        Wait(CatalogMsg(cat::kBusyClosing), [&] { session->Close(); });
        m_bLastWaitCancelled = true;
        ok = false;
    }
    if (!ok) {
        const int code = session->LastError();
        if (finished && code >= 12000) ShowInternetError(code);
        m_hInternet.reset();
        return false;
    }
    m_hInternet = std::make_unique<kestrel::FtpSettings>(settings);
    m_hFtpConnect = std::move(session);
    return true;
}

void CKestrelView::CloseFtpSession() {
    std::shared_ptr<FtpSession> session = std::move(m_hFtpConnect);
    m_hFtpConnect.reset();
    m_hInternet.reset();
    // Another owner (a download's copy) may still hold it; closing here
    // ends the control connection for everyone. A Cancel leaves the QUIT
    // unanswered; the connection is closed either way.
    if (session) Wait(CatalogMsg(cat::kBusyClosing), [&] { session->Close(); });
    if (!m_bRecovering) {
        emit SessionClosed();
        emit SlotsChanged();
    }
}

kestrel::PreviewTarget CKestrelView::SessionTarget() const {
    kestrel::PreviewTarget target;
    if (m_hInternet) {
        target.settings = *m_hInternet;
    } else {
        target.settings = FtpSettingsFromApp();
        target.settings.resolver = m_resolver;
    }
    target.address = m_strAddress;
    target.user = m_strUserId;
    target.password = m_strFtpPassword;
    return target;
}

void CKestrelView::EndSession() {
    if (m_bSessionEnded) return;
    SendSessionStateWaiting(SessionRecord(), 0);
    CloseFtpSession();
    m_bConnected = false;
    m_bSessionEnded = true;
}

std::string CKestrelView::GetRemoteCurrentDirectory() {
    auto s = m_hFtpConnect;
    if (!s) return std::string();
    std::string cwd;
    Wait(CatalogMsg(cat::kListingConnect), [&] { cwd = s->CurrentDirectory(); });
    return cwd;
}

namespace {
// The server's last reply is fetched on 12003 and discarded, as the callers
// report failures with their own texts.
int OperationResult(FtpSession& session, bool ok) {
    if (ok) return 0;
    if (session.LastError() == kestrel::ftperr::kExtendedError) (void)session.LastResponse();
    return -1;
}

QString PathArg(const std::string& path) {
    return QString::fromStdString(path);
}
}  // namespace

int CKestrelView::RemoteCreateDirectory(const std::string& path) {
    auto s = m_hFtpConnect;
    if (!s) return -1;
    int rc = -1;
    Wait(CatalogMsg(cat::kBusyCreateFolder, {PathArg(path)}),
         [&] { rc = OperationResult(*s, s->CreateDirectory(path)); });
    return rc;
}

int CKestrelView::RemoteDeleteFile(const std::string& path) {
    auto s = m_hFtpConnect;
    if (!s) return -1;
    int rc = -1;
    Wait(CatalogMsg(cat::kBusyDelete, {PathArg(path)}),
         [&] { rc = OperationResult(*s, s->DeleteFile(path)); });
    return rc;
}

int CKestrelView::RemoteRemoveDirectory(const std::string& path) {
    // The server's refusal (a folder that is not empty, no right) is a
    // failure for the caller, not a silent success.
    auto s = m_hFtpConnect;
    if (!s) return -1;
    int rc = -1;
    Wait(CatalogMsg(cat::kBusyDelete, {PathArg(path)}),
         [&] { rc = OperationResult(*s, s->RemoveDirectory(path)); });
    return rc;
}

int CKestrelView::RemoteGetFile(const std::string& remote, const std::string& local) {
    auto s = m_hFtpConnect;
    if (!s) return -1;
    int rc = -1;
    Wait(CatalogMsg(cat::kBusyFetch, {PathArg(remote)}),
         [&] { rc = OperationResult(*s, s->GetFile(remote, local, true)); });
    return rc;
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
    SendSessionStateWaiting(SessionRecord(), state);
}

void CKestrelView::SendSessionStateWaiting(const kestrel::CUserInfo& target, int state) {
    kestrel::AbortFlag cancel;
    CSocketCtrl ctrl;
    Wait(
        CatalogMsg(state ? cat::kBusySessionStart : cat::kBusySessionEnd),
        [&] { SendSessionStateTo(target, state, ctrl, &cancel); },
        [&] {
            cancel = true;
            ctrl.Cancel();
        });
}

void CKestrelView::SendSessionStateTo(const kestrel::CUserInfo& target, int state,
                                      CSocketCtrl& ctrl, const kestrel::AbortFlag* cancel) {
    (void)kestrel::AnnounceSession(target, state, settings::kCommandTimeoutMs.Get(), m_resolver,
                                   ctrl, cancel);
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
    auto dlg = CFileListProgDlg::ShowListing(MainWindow(), 2);

    // A Connect while a session is open ends the old one first, towards the
    // projector it belonged to.
    if (m_hFtpConnect || m_hInternet) {
        if (m_bConnected) SendSessionStateWaiting(m_sessionInfo, 0);
        CloseFtpSession();
        m_bConnected = false;
    }
    clear();
    m_hProjectorItem = m_hSlashItem = nullptr;
    m_bSessionEnded = false;

    // A Cancel at any step leaves the program not connected, as a failed
    // connect does (without a message: the user asked for it). A projector
    // told of the session start hears of its end.
    bool announced = false;
    const auto giveUp = [&] {
        if (announced) SendSessionState(0);
        CloseFtpSession();
        ShowDisconnected();
        CFileListProgDlg::CloseListing(dlg);
    };

    const kestrel::CUserInfo record = SessionRecord();
    if (!OpenFtpSession()) {
        ShowDisconnected();
        CFileListProgDlg::CloseListing(dlg);
        return;
    }
    m_sessionInfo = record;
    if (m_pFrame) m_pFrame->m_connectedInfo = record;
    SendSessionState(1);
    if (WaitCancelled()) return giveUp();
    announced = true;

    m_hProjectorItem = new QTreeWidgetItem(this, QStringList(ProjectorLabel()));
    SetItemImage(m_hProjectorItem, kPicProjector);
    m_hSlashItem = AddSlashItem(m_hProjectorItem);
    ExpandQuietly(m_hProjectorItem);
    setCurrentItem(m_hProjectorItem);

    const std::string cwd = GetRemoteCurrentDirectory();
    if (WaitCancelled()) return giveUp();
    if (!cwd.empty() && cwd != "/") ExpandToPath(cwd, m_hSlashItem);
    if (WaitCancelled()) return giveUp();
    m_bConnected = true;
    emit SessionOpened();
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
    m_bRecovering = true;
    CloseFtpSession();
    m_bRecovering = false;
    if (WaitCancelled()) return false;
    // A short pause lets the projector finish tearing down the old session.
    Wait(CatalogMsg(cat::kListingConnect),
         [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); });
    if (WaitCancelled()) return false;
    if (!OpenFtpSession()) {
        if (!WaitCancelled())
            AppMessageBox(this, QStringLiteral("Can not get file list"), QMessageBox::Ok);
        return false;
    }
    SendSessionState(1);
    if (WaitCancelled()) return false;
    ClearSlotMarks();
    if (!RefreshSlotInfo()) return false;
    ApplySlotMarks();
    if (retry()) return true;
    if (WaitCancelled()) return false;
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
    // The Enter that ends the naming of a new folder reaches the tree too.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier && !m_hNamingItem && state() != EditingState) {
        // Enter does what a double click does, as in the local pane.
        OnItemDoubleClicked(currentItem());
        event->accept();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}
