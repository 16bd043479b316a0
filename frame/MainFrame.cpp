#include "frame/MainFrame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPointer>
#include <QSaveFile>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>
#include <exception>
#include <string>

#include "app/AboutDlg.h"
#include "app/AppSettings.h"
#include "catalog/UiText.h"
#include "components/accounts/UserCfgDialog.h"
#include "core/catalog/CatalogNumbers.h"
#include "core/settings/UserInfoFile.h"
#include "frame/CommandRules.h"
#include "frame/FrameStrings.h"
#include "local/LocalPcView.h"
#include "preview/PreviewPane.h"
#include "projector/KestrelView.h"
#include "registry/ConnectDlg2.h"
#include "res/Pictures.h"
#include "slideshow/MakeDispFileListDlg.h"
#include "status/StatusView.h"
#include "transfer/BusyWait.h"

using namespace frame;

namespace {

const char* const kSettingsFileName = "QORINUSRINF";
// The account editor, a program of this project installed beside this one.
const char* const kAccountEditorName = "AcctEdit";
// Width of the local pane when the window opens; the projector pane takes the rest.
constexpr int kLocalPaneWidth = 300;
// First size of the window: room for both trees and a projector's label.
const QSize kInitialSize(960, 640);
// Where the drag picture sits relative to the mouse.
const QPoint kDragPictureOffset(10, -5);

QString ResourceText(int id) {
    const char* text = StringTableText(id);
    return text ? QString::fromUtf8(text) : QString();
}

// Status-bar prompt and tooltip of a command: its string-table text,
// rewritten through the catalog.
QString CommandPrompt(int id) {
    const QString text = ResourceText(id);
    return text.isEmpty() ? QString() : PromptText(text);
}

bool IsInside(const QWidget* pane, const QWidget* w) {
    return pane && w && (w == pane || pane->isAncestorOf(w));
}

// The settings file holds the FTP passwords in plain form. One that others
// may read or change is pointed out in the status bar, for as long as the
// window is open: no box stands in the way of the start. The label's text is
// cut to the bar (the tooltip holds it whole), so it never widens the window.
void WarnOfOpenSettingsFile(QStatusBar* bar, const char* file) {
    unsigned mode = 0;
    if (!kestrel::UserInfoFileOpenToOthers(file, &mode)) return;
    const QString text = CatalogMsg(
        kestrel::catalog::kSettingsFileOpen,
        {QString::fromLocal8Bit(file), QStringLiteral("%1").arg(mode, 4, 8, QLatin1Char('0'))});
    auto* label = new QLabel(text, bar);
    label->setObjectName(QStringLiteral("settingsFileWarning"));
    label->setAccessibleName(QStringLiteral("Settings file warning"));
    label->setToolTip(text);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    bar->addWidget(label, 2);
}

}  // namespace

CMainFrame::CMainFrame(QWidget* parent) : CMainFrame(PaneFactory{}, parent) {}

CMainFrame::CMainFrame(const PaneFactory& panes, QWidget* parent) : QMainWindow(parent) {
    InitKestrelResources();
    m_strProgramDir = QCoreApplication::applicationDirPath();
    LoadUserInfoFile();

    setWindowIcon(ProgramIcon());
    setWindowTitle(AppName());
    m_hNoDropCursor = NoDropCursor();

    CreateActions();
    CreateMenus();
    CreateToolBar();
    CreateStatusBar();
    WarnOfOpenSettingsFile(statusBar(), kSettingsFileName);
    CreatePanes(panes);
    CreateStatusDock();
    resize(kInitialSize);
    // The window comes back as the user left it.
    const QByteArray geometry = settings::kWindowGeometry.Get();
    if (!geometry.isEmpty()) restoreGeometry(geometry);
    const QByteArray splitter = settings::kSplitterState.Get();
    if (!splitter.isEmpty() && m_pSplitter) m_pSplitter->restoreState(splitter);
    ShowPreview(settings::kPreviewShown.Get());

    connect(qApp, &QApplication::focusChanged, this, [this] { UpdateCommandStates(); });
    UpdateCommandStates();
    // A drag under way keeps following the mouse while a folder under the
    // cursor is being listed; its drop waits for the listing.
    busywait::SetInputPassThrough([this](QObject*, QEvent* event) {
        return m_bDragging &&
               (event->type() == QEvent::MouseMove || event->type() == QEvent::MouseButtonRelease);
    });
}

CMainFrame::~CMainFrame() {
    // The panes and the application may still signal while the widgets are
    // torn down; nothing of this class may run by then.
    disconnect(qApp, nullptr, this, nullptr);
    busywait::SetInputPassThrough({});
    // The preview lets go of the panes (and of its projector connection)
    // before they go.
    if (m_pPreview) m_pPreview->Detach();
    if (m_pStatusView) {
        disconnect(m_pStatusView, nullptr, this, nullptr);
        m_pStatusView->Cancel();
    }
    if (m_pLocalView) disconnect(m_pLocalView, nullptr, this, nullptr);
    if (m_pProjectorView) disconnect(m_pProjectorView, nullptr, this, nullptr);
    if (m_bDragging) {
        qApp->removeEventFilter(this);
        while (QGuiApplication::overrideCursor()) QGuiApplication::restoreOverrideCursor();
    }
}

CKestrelView* CMainFrame::GetProjectorView() const {
    return m_pProjectorView;
}
CLocalPcView* CMainFrame::GetLocalView() const {
    return m_pLocalView;
}

int CMainFrame::LoadUserInfoFile() {
    // A PJLink file that cannot be read is never written over: its records
    // would be lost.
    std::string error;
    m_bPjlinkInfoRead = kestrel::LoadPjlinkInfoFile(kestrel::PjlinkInfoPath(kSettingsFileName),
                                                    m_arrPjlinkInfo, &error);
    return kestrel::LoadUserInfoFile(kSettingsFileName, m_arrUserInfo);
}

bool CMainFrame::SavePjlinkInfoFile() {
    if (!m_bPjlinkInfoRead) return false;
    std::string error;
    if (kestrel::SavePjlinkInfoFile(kestrel::PjlinkInfoPath(kSettingsFileName), m_arrPjlinkInfo,
                                    &error))
        return true;
    AppMessageBox(this, QString::fromStdString(error), QMessageBox::Ok, QMessageBox::Critical);
    return false;
}

bool CMainFrame::SaveUserInfoFile() {
    std::string error;
    if (kestrel::SaveUserInfoFile(kSettingsFileName, m_arrUserInfo, &error)) return true;
    AppMessageBox(this, QString::fromStdString(error), QMessageBox::Ok, QMessageBox::Critical);
    return false;
}

QAction* CMainFrame::CommandAction(int id) const {
    auto it = m_actions.find(id);
    return it == m_actions.end() ? nullptr : it->second;
}

void CMainFrame::SetProgramDir(const QString& dir) {
    m_strProgramDir = dir;
    UpdateCommandStates();
}

// --- construction ---------------------------------------------------------

QAction* CMainFrame::AddCommand(int id, const QString& text, std::function<void()> handler) {
    auto* action = new QAction(text, this);
    const QString prompt = CommandPrompt(id);
    action->setStatusTip(prompt);
    action->setToolTip(prompt);
    action->setIconVisibleInMenu(false);
    connect(action, &QAction::triggered, this,
            [this, handler = std::move(handler)] { RunCommand(handler); });
    m_actions[id] = action;
    return action;
}

void CMainFrame::CreateActions() {
    const auto pane = [this] { return GetProjectorView(); };
    const auto menu = [](const char* text) { return QString::fromUtf8(text); };

    AddCommand(ID_UPDATE_BOTH_LISTS, menu(kMenuUpdate), [this] { OnUpdateBothLists(); });
    AddCommand(ID_EXEC_USRCFG, menu(kMenuExecUsrcfg), [this] { OnExecUserConfig(); });
    AddCommand(ID_APP_EXIT, menu(kMenuExit), [this] { close(); });
    AddCommand(ID_PJ_CONNECT, menu(kMenuConnect), [this] {
        OnConnect();
    })->setIcon(ToolbarPicture(ToolbarPictureId::Connect));
    AddCommand(ID_PJ_DISCONNECT, menu(kMenuDisconnect), [this] {
        OnDisconnect();
    })->setIcon(ToolbarPicture(ToolbarPictureId::Disconnect));
    AddCommand(ID_CREATE_FOLDER, menu(kMenuCreateDirectory), [pane] {
        if (auto* pj = pane()) pj->CreateNewFolder();
    })->setIcon(ToolbarPicture(ToolbarPictureId::CreateFolder));
    AddCommand(ID_DELETE, menu(kMenuDelete), [pane] {
        if (auto* pj = pane()) pj->DeleteSelected();
    })->setIcon(ToolbarPicture(ToolbarPictureId::Delete));
    // Copying without the mouse: the same jobs as the drags between the panes.
    QAction* toProjector = AddCommand(ID_COPY_TO_PROJECTOR,
                                      CatalogMsg(kestrel::catalog::kMenuCopyToProjector), [this] {
                                          if (CKestrelView* pj = GetProjectorView())
                                              pj->CopyMarkedToSelectedFolder();
                                      });
    toProjector->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Right));
    QAction* toLocal =
        AddCommand(ID_COPY_TO_LOCAL, CatalogMsg(kestrel::catalog::kMenuCopyToLocal), [this] {
            if (CLocalPcView* local = GetLocalView()) local->CopySelectedFromProjector();
        });
    toLocal->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Left));
    for (QAction* a : {toProjector, toLocal}) {
        a->setShortcutContext(Qt::WindowShortcut);
        addAction(a);
    }

    // The slide-show list editor opens its own session with the projector of
    // the current one.
    AddCommand(
        ID_MAKE_SLIDESHOW_LIST, CatalogMsg(kestrel::catalog::kMenuMakeSlideShowList), [this] {
            CKestrelView* pj = GetProjectorView();
            if (!pj || !pj->m_bConnected) return;
            RunSlideShowEditor(this, {pj->m_strAddress, pj->m_strUserId, pj->m_strFtpPassword});
        });
    AddCommand(ID_VIEW_PREVIEW, menu(kMenuPreview), [this] {
        ShowPreview(CommandAction(ID_VIEW_PREVIEW)->isChecked());
    })->setCheckable(true);
    AddCommand(ID_VIEW_PROJECTOR_STATUS, menu(kMenuProjectorStatus), [this] {
        ShowProjectorStatus(CommandAction(ID_VIEW_PROJECTOR_STATUS)->isChecked());
    })->setCheckable(true);
    AddCommand(ID_APP_ABOUT, menu(kMenuAbout), [this] {
        OnAppAbout();
    })->setIcon(ToolbarPicture(ToolbarPictureId::About));

    // Tool menu image items and the toolbar's slot buttons: both toggle the
    // projector pane's selected file in slot 1 to 4.
    const int imageIds[4] = {ID_IMAGE1, ID_IMAGE2, ID_IMAGE3, ID_IMAGE4};
    const int slotIds[4] = {ID_SLOT1, ID_SLOT2, ID_SLOT3, ID_SLOT4};
    const ToolbarPictureId slotPictures[4] = {ToolbarPictureId::Slot1, ToolbarPictureId::Slot2,
                                              ToolbarPictureId::Slot3, ToolbarPictureId::Slot4};
    for (int i = 0; i < 4; ++i) {
        const int slot = i + 1;
        AddCommand(imageIds[i], menu(kMenuImages[i]), [pane, slot] {
            if (auto* pj = pane()) pj->ToggleSlot(slot);
        })->setCheckable(true);
        QAction* button =
            AddCommand(slotIds[i], CommandPrompt(slotIds[i]), [this, slot] { OnImageSlot(slot); });
        button->setCheckable(true);
        button->setIcon(ToolbarPicture(slotPictures[i]));
    }

    // Accelerators without a menu item. The edit keys of the resources have
    // no handler anywhere, so they get no action.
    struct Key {
        int id;
        QKeySequence key;
        const char* name;
        std::function<void()> handler;
    };
    const Key keys[] = {
        {ID_FILE_NEW, QKeySequence(Qt::CTRL | Qt::Key_N), "New", [this] { OnFileNew(); }},
        {ID_FILE_OPEN, QKeySequence(Qt::CTRL | Qt::Key_O), "Open", [this] { OnFileOpen(); }},
        {ID_FILE_SAVE, QKeySequence(Qt::CTRL | Qt::Key_S), "Save", [this] { OnFileSave(); }},
        {ID_NEXT_PANE, QKeySequence(Qt::Key_F6), "Next pane", [this] { OnNextPane(); }},
        {ID_PREV_PANE, QKeySequence(Qt::SHIFT | Qt::Key_F6), "Previous pane",
         [this] { OnNextPane(); }},
    };
    for (const Key& k : keys) {
        QAction* action = AddCommand(k.id, QString::fromUtf8(k.name), k.handler);
        action->setShortcut(k.key);
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
    }

    // F10 opens the menu bar: not every style opens it on Alt, and catalog
    // texts need not carry mnemonics, yet every command must be reachable
    // from the keyboard.
    auto* menuKey = new QAction(QStringLiteral("Menu bar"), this);
    menuKey->setShortcut(QKeySequence(Qt::Key_F10));
    menuKey->setShortcutContext(Qt::WindowShortcut);
    connect(menuKey, &QAction::triggered, this, [this] {
        const QList<QAction*> popups = menuBar()->actions();
        if (!popups.isEmpty()) menuBar()->setActiveAction(popups.first());
    });
    addAction(menuKey);
}

void CMainFrame::CreateMenus() {
    const auto popup = [this](const char* title, std::initializer_list<int> ids) {
        QMenu* m = menuBar()->addMenu(QString::fromUtf8(title));
        for (int id : ids) {
            if (id == 0)
                m->addSeparator();
            else
                m->addAction(CommandAction(id));
        }
        connect(m, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandStates);
    };
    popup(kMenuFile, {ID_UPDATE_BOTH_LISTS, ID_EXEC_USRCFG, 0, ID_APP_EXIT});
    popup(kMenuProjector, {ID_PJ_CONNECT, ID_PJ_DISCONNECT});
    popup(kMenuTool, {ID_CREATE_FOLDER, ID_DELETE, 0, ID_IMAGE1, ID_IMAGE2, ID_IMAGE3, ID_IMAGE4, 0,
                      ID_COPY_TO_PROJECTOR, ID_COPY_TO_LOCAL, 0, ID_MAKE_SLIDESHOW_LIST});
    popup(kMenuView, {ID_VIEW_PREVIEW, ID_VIEW_PROJECTOR_STATUS});
    popup(kMenuHelp, {ID_APP_ABOUT});
}

void CMainFrame::CreateToolBar() {
    m_pToolBar = new QToolBar(this);
    m_pToolBar->setObjectName(QStringLiteral("MainToolBar"));
    m_pToolBar->setWindowTitle(QStringLiteral("Toolbar"));
    m_pToolBar->setAccessibleName(QStringLiteral("Toolbar"));
    m_pToolBar->setIconSize(QSize(16, 16));
    addToolBar(Qt::TopToolBarArea, m_pToolBar);
    const int order[] = {
        ID_PJ_CONNECT, ID_PJ_DISCONNECT, 0,        ID_CREATE_FOLDER, ID_DELETE, 0,
        ID_SLOT1,      ID_SLOT2,         ID_SLOT3, ID_SLOT4,         0,         ID_APP_ABOUT};
    for (int id : order) {
        if (id == 0) {
            m_pToolBar->addSeparator();
            continue;
        }
        QAction* action = CommandAction(id);
        m_pToolBar->addAction(action);
        // The button shows only a picture; screen readers get the tooltip.
        if (QWidget* button = m_pToolBar->widgetForAction(action))
            button->setAccessibleName(action->toolTip());
    }
}

void CMainFrame::CreateStatusBar() {
    QStatusBar* bar = statusBar();
    // The idle text is a normal widget: a prompt shown while a menu item or
    // button is hovered covers it, and it comes back when the prompt clears.
    auto* idle = new QLabel(CommandPrompt(ID_IDLE_MESSAGE), bar);
    idle->setAccessibleName(QStringLiteral("Status"));
    bar->addWidget(idle, 1);
    const struct {
        int id;
        const char* name;
    } indicators[] = {{ID_INDICATOR_CAPS, "Caps Lock"},
                      {ID_INDICATOR_NUM, "Num Lock"},
                      {ID_INDICATOR_SCRL, "Scroll Lock"}};
    for (const auto& ind : indicators) {
        auto* label = new QLabel(ResourceText(ind.id), bar);
        label->setAccessibleName(QString::fromUtf8(ind.name));
        label->setAlignment(Qt::AlignCenter);
        // Qt offers no portable reading of the lock keys; the indicators keep
        // the look of a lock that is off.
        label->setEnabled(false);
        bar->addPermanentWidget(label);
    }
}

void CMainFrame::CreatePanes(const PaneFactory& panes) {
    m_pSplitter = new QSplitter(Qt::Horizontal, this);
    m_pSplitter->setObjectName(QStringLiteral("PaneSplitter"));
    m_pSplitter->setChildrenCollapsible(false);
    m_pLocalView =
        panes.local ? panes.local(this, m_pSplitter) : new CLocalPcView(this, m_pSplitter);
    m_pProjectorView =
        panes.projector ? panes.projector(this, m_pSplitter) : new CKestrelView(this, m_pSplitter);
    m_pSplitter->addWidget(m_pLocalView);
    m_pSplitter->addWidget(m_pProjectorView);
    // Assistive technology and Tab meet the panes in screen order: this
    // computer, then the projector.
    m_pLocalView->stackUnder(m_pProjectorView);
    setTabOrder(m_pLocalView, m_pProjectorView);
    // The local column keeps its width when the window is resized; the
    // projector column takes the rest.
    m_pSplitter->setStretchFactor(0, 0);
    m_pSplitter->setStretchFactor(1, 1);
    m_pSplitter->setSizes({kLocalPaneWidth, 100});

    // The preview of the selected item sits under both panes.
    m_pPreviewSplitter = new QSplitter(Qt::Vertical, this);
    m_pPreviewSplitter->setObjectName(QStringLiteral("PreviewSplitter"));
    m_pPreviewSplitter->setChildrenCollapsible(false);
    m_pPreviewSplitter->addWidget(m_pSplitter);
    m_pPreview = new preview::PreviewPane(m_pPreviewSplitter);
    m_pPreviewSplitter->addWidget(m_pPreview);
    m_pPreviewSplitter->setStretchFactor(0, 1);
    m_pPreviewSplitter->setStretchFactor(1, 0);
    setTabOrder(m_pProjectorView, m_pPreview);
    setCentralWidget(m_pPreviewSplitter);

    for (QTreeWidget* tree :
         {static_cast<QTreeWidget*>(m_pLocalView), static_cast<QTreeWidget*>(m_pProjectorView)}) {
        connect(tree, &QTreeWidget::currentItemChanged, this, &CMainFrame::UpdateCommandStates);
        connect(tree, &QTreeWidget::itemSelectionChanged, this, &CMainFrame::UpdateCommandStates);
    }
    m_pLocalView->OnInitialUpdate();
    m_pProjectorView->OnInitialUpdate();
    m_pPreview->Attach(m_pLocalView, m_pProjectorView);
}

void CMainFrame::CreateStatusDock() {
    m_pStatusDock = new QDockWidget(CatalogMsg(kestrel::catalog::kStatusTitle), this);
    m_pStatusDock->setObjectName(QStringLiteral("ProjectorStatusDock"));
    m_pStatusDock->setAccessibleName(m_pStatusDock->windowTitle());
    m_pStatusView = new status::StatusView(m_pStatusDock);
    m_pStatusDock->setWidget(m_pStatusView);
    addDockWidget(Qt::BottomDockWidgetArea, m_pStatusDock);
    m_pStatusDock->hide();
    // The registered projectors as they are at each refresh.
    m_pStatusView->SetTargetSource([this] {
        std::vector<status::StatusTarget> targets;
        for (std::size_t i = 0; i < m_arrUserInfo.size(); ++i) {
            const kestrel::CUserInfo& info = m_arrUserInfo[i];
            const kestrel::PjlinkInfo pjlink = kestrel::PjlinkInfoFor(info, m_arrPjlinkInfo);
            targets.push_back({QString::fromStdString(kestrel::RegisteredNameOf(info)),
                               static_cast<int>(i), pjlink.address, pjlink.password});
        }
        return targets;
    });
    connect(m_pStatusView, &status::StatusView::ConnectRequested, this,
            [this](int index) { RunCommand([this, index] { ConnectRegistered(index); }); });
    // Closed by its own button: the menu item follows.
    connect(m_pStatusDock, &QDockWidget::visibilityChanged, this, [this] {
        if (QAction* toggle = CommandAction(ID_VIEW_PROJECTOR_STATUS))
            toggle->setChecked(!m_pStatusDock->isHidden());
    });
}

void CMainFrame::ShowProjectorStatus(bool shown) {
    if (!m_pStatusDock) return;
    if (QAction* toggle = CommandAction(ID_VIEW_PROJECTOR_STATUS)) toggle->setChecked(shown);
    m_pStatusDock->setVisible(shown);
    if (shown) m_pStatusView->Table()->setFocus(Qt::OtherFocusReason);
}

void CMainFrame::ShowPreview(bool shown) {
    if (!m_pPreview || !m_pPreviewSplitter) return;
    QAction* toggle = CommandAction(ID_VIEW_PREVIEW);
    if (toggle) toggle->setChecked(shown);
    if (!shown && m_pPreview->isVisible())
        settings::kPreviewHeight.Set(m_pPreviewSplitter->sizes().value(1));
    m_pPreview->setVisible(shown);
    if (shown) {
        // Its height as it was left; the panes take the rest.
        const int height = std::max(settings::kPreviewHeight.Get(), 60);
        const QList<int> sizes = m_pPreviewSplitter->sizes();
        int total = 0;
        for (int s : sizes) total += s;
        if (total <= height) total = height + 400;
        m_pPreviewSplitter->setSizes({total - height, height});
    }
    settings::kPreviewShown.Set(shown);
}

// --- command states ----------------------------------------------------------

bool CMainFrame::LocalPaneHasFocus() const {
    return IsInside(m_pLocalView, QApplication::focusWidget());
}

void CMainFrame::UpdateCommandStates() {
    CKestrelView* pj = m_pProjectorView;
    if (!pj || m_actions.empty()) return;
    const auto set = [this](int id, bool enabled) {
        if (QAction* a = CommandAction(id)) a->setEnabled(enabled);
    };
    // While a name is typed in the projector tree, nothing may act on the
    // tree: the item being named is not a folder on the projector yet.
    const bool naming = pj->IsNaming();
    set(ID_UPDATE_BOTH_LISTS, !naming);
    set(ID_PJ_CONNECT, !pj->m_bConnected);
    set(ID_PJ_DISCONNECT, pj->m_bConnected && !naming);
    set(ID_MAKE_SLIDESHOW_LIST, pj->m_bConnected);
    set(ID_COPY_TO_PROJECTOR, !naming && pj->CanCopyToProjector());
    set(ID_COPY_TO_LOCAL, !naming && m_pLocalView && m_pLocalView->CanCopyFromProjector());
    set(ID_EXEC_USRCFG,
        QFileInfo(QDir(m_strProgramDir).filePath(QString::fromUtf8(kAccountEditorName))).isFile());
    // The Tool menu's and the toolbar's projector commands act on the
    // projector pane: not while the local pane is the active one.
    const bool localActive = LocalPaneHasFocus();
    set(ID_CREATE_FOLDER, !localActive && pj->CanCreateFolder());
    set(ID_DELETE, !localActive && pj->CanDelete());

    const SlotSelection selection = ProjectorSlotSelection();
    const bool candidate = selection.candidate && !naming;
    const unsigned mask = selection.mask;
    const int imageIds[4] = {ID_IMAGE1, ID_IMAGE2, ID_IMAGE3, ID_IMAGE4};
    const int slotIds[4] = {ID_SLOT1, ID_SLOT2, ID_SLOT3, ID_SLOT4};
    for (int i = 0; i < 4; ++i) {
        QAction* a = CommandAction(imageIds[i]);
        a->setEnabled(candidate && !localActive);
        a->setChecked((mask >> i) & 1u);
    }
    const SlotButtonsState slotState = SlotButtonRule(LocalPaneHasFocus(), candidate, mask);
    for (int i = 0; i < 4; ++i) {
        QAction* a = CommandAction(slotIds[i]);
        a->setEnabled(slotState.enabled);
        a->setChecked(slotState.checked[i]);
    }
}

namespace {
// A command that fails on bad input (an index outside a list) just ends;
// nothing may reach the event loop.
bool SamePjlinkInfo(const kestrel::PjlinkInfoList& a, const kestrel::PjlinkInfoList& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const kestrel::PjlinkInfo& x, const kestrel::PjlinkInfo& y) {
                          return x.projector == y.projector && x.address == y.address &&
                                 x.password == y.password;
                      });
}

void Guarded(const std::function<void()>& command) {
    try {
        command();
    } catch (const std::exception&) {
    }
}
}  // namespace

CMainFrame::SlotSelection CMainFrame::ProjectorSlotSelection() const {
    const CKestrelView* pj = GetProjectorView();
    if (!pj) return {};
    return {pj->IsSlotCandidate(), pj->SelectedSlotMask()};
}

void CMainFrame::RunCommand(const std::function<void()>& command) {
    Guarded(command);
    UpdateCommandStates();
}

// --- commands ----------------------------------------------------------------

void CMainFrame::OnConnect() {
    CKestrelView* pj = GetProjectorView();
    if (!pj || pj->m_bConnected) return;
    CConnectDlg2 dlg(m_arrUserInfo, this);
    dlg.m_arrPjlinkInfo = m_arrPjlinkInfo;
    const int result = dlg.exec();
    // Additions, edits and deletions made in the dialog are kept even when it
    // was cancelled.
    m_arrUserInfo = dlg.m_arrUserInfo;
    SaveUserInfoFile();
    if (!SamePjlinkInfo(dlg.m_arrPjlinkInfo, m_arrPjlinkInfo)) {
        m_arrPjlinkInfo = dlg.m_arrPjlinkInfo;
        SavePjlinkInfoFile();
    }
    if (result != QDialog::Accepted) return;
    ConnectRegistered(dlg.m_nSelected);
}

void CMainFrame::ConnectRegistered(int index) {
    CKestrelView* pj = GetProjectorView();
    if (!pj || index < 0 || index >= static_cast<int>(m_arrUserInfo.size())) return;
    if (pj->m_bConnected) {
        OnDisconnect();
        if (pj->m_bConnected) return;
    }
    const kestrel::CUserInfo& info = m_arrUserInfo[static_cast<std::size_t>(index)];
    pj->m_strAddress = info.m_strAddress;
    pj->m_strFtpPassword = info.m_strFtpPassword;
    pj->m_nCommandPort = info.m_nCommandPort;
    pj->m_bAuthentication = info.m_bAuthentication;
    pj->m_strAuthPassword = info.m_strAuthPassword;
    pj->m_strUserId = info.m_strUserId;
    pj->m_strProjectorName = info.m_strProjectorName;
    pj->ConnectProjector();
}

void CMainFrame::OnDisconnect() {
    CKestrelView* pj = GetProjectorView();
    if (!pj || !pj->m_bConnected) return;
    if (AppMessageBox(this, CatalogMsg(18), QMessageBox::Yes | QMessageBox::No,
                      QMessageBox::Question) != QMessageBox::Yes)
        return;
    pj->CloseFtpSession();
    // Still connected here, so the pane also reports the session end on the
    // command channel.
    pj->ShowDisconnected();
    pj->m_bConnected = false;
}

void CMainFrame::OnUpdateBothLists() {
    if (CKestrelView* pj = GetProjectorView()) pj->UpdateTree();
    if (CLocalPcView* local = GetLocalView()) local->RefreshLocalTree();
}

void CMainFrame::OnExecUserConfig() {
    CUserCfgDialog dlg(nullptr);
    dlg.exec();
}

void CMainFrame::OnAppAbout() {
    // The application object shows the About box when it listens; a frame
    // on its own (as in tests) shows it itself.
    if (isSignalConnected(QMetaMethod::fromSignal(&CMainFrame::AboutRequested))) {
        emit AboutRequested();
        return;
    }
    CAboutDlg dlg(this);
    dlg.exec();
}

void CMainFrame::OnImageSlot(int slot) {
    const int slotIds[4] = {ID_SLOT1, ID_SLOT2, ID_SLOT3, ID_SLOT4};
    if (slot < 1 || slot > 4) return;
    // The pressed button shows pressed at once; the state refresh after the
    // command then sets all four from the pane's slot mask.
    CommandAction(slotIds[slot - 1])->setChecked(true);
    if (CKestrelView* pj = GetProjectorView()) pj->ToggleSlot(slot);
}

void CMainFrame::OnFileNew() {
    // The document holds no data: a new one only starts both panes afresh.
    if (CLocalPcView* local = GetLocalView()) local->OnInitialUpdate();
    if (CKestrelView* pj = GetProjectorView()) pj->OnInitialUpdate();
}

void CMainFrame::OnFileOpen() {
    if (AskDocumentFileName(false).isEmpty()) return;
    OnFileNew();
}

void CMainFrame::OnFileSave() {
    const QString name = AskDocumentFileName(true);
    if (name.isEmpty()) return;
    // The empty document saves as an empty file.
    QSaveFile file(name);
    if (!file.open(QIODevice::WriteOnly) || !file.commit()) {
        AppMessageBox(this, file.errorString(), QMessageBox::Ok, QMessageBox::Critical);
    }
}

void CMainFrame::OnNextPane() {
    // With two panes the next and the previous pane are the same one.
    QWidget* target = LocalPaneHasFocus() ? static_cast<QWidget*>(m_pProjectorView)
                                          : static_cast<QWidget*>(m_pLocalView);
    if (target) target->setFocus(Qt::ShortcutFocusReason);
}

QString CMainFrame::AskDocumentFileName(bool forSaving) {
    return forSaving ? QFileDialog::getSaveFileName(this) : QFileDialog::getOpenFileName(this);
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    if (AppMessageBox(this, CatalogMsg(19), QMessageBox::Yes | QMessageBox::No,
                      QMessageBox::Question) != QMessageBox::Yes) {
        event->ignore();
        return;
    }
    // The projector hears that the session ends while the window is still up
    // (the exchanges wait behind the busy window, not in the teardown).
    if (CKestrelView* pj = GetProjectorView()) pj->EndSession();
    if (m_pStatusView) m_pStatusView->Cancel();
    settings::kWindowGeometry.Set(saveGeometry());
    if (m_pSplitter) settings::kSplitterState.Set(m_pSplitter->saveState());
    if (m_pPreview && m_pPreview->isVisible())
        settings::kPreviewHeight.Set(m_pPreviewSplitter->sizes().value(1));
    QMainWindow::closeEvent(event);
}

// --- drag loop -----------------------------------------------------------------

int CMainFrame::BeginDrag(const QPixmap& dragImage, bool fromLocal) {
    m_ptDragCursor = QCursor::pos();
    if (!m_bDragging) {
        m_bOverrideBeforeDrag = QGuiApplication::overrideCursor() != nullptr;
        if (m_bOverrideBeforeDrag) {
            m_hSavedCursor = *QGuiApplication::overrideCursor();
        } else {
            QWidget* under = QApplication::widgetAt(m_ptDragCursor);
            m_hSavedCursor = under ? under->cursor() : QCursor(Qt::ArrowCursor);
        }
        QGuiApplication::setOverrideCursor(m_hSavedCursor);
        // Mouse events are taken from every widget while the drag lasts (the
        // tree that started it would otherwise keep them); grabbing the mouse
        // also brings the moves and the release from outside the window.
        qApp->installEventFilter(this);
        if (isVisible()) grabMouse();
    }
    m_bDragging = true;
    m_bDragFromLocal = fromLocal;

    if (dragImage.isNull()) {
        m_pDragPicture.reset();
    } else {
        if (!m_pDragPicture) {
            m_pDragPicture = std::make_unique<QLabel>(
                nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput |
                             Qt::WindowDoesNotAcceptFocus);
            m_pDragPicture->setAttribute(Qt::WA_ShowWithoutActivating);
            m_pDragPicture->setAttribute(Qt::WA_TransparentForMouseEvents);
            m_pDragPicture->setAccessibleName(QStringLiteral("Dragged items"));
        }
        m_pDragPicture->setPixmap(dragImage);
        m_pDragPicture->resize(dragImage.deviceIndependentSize().toSize());
        m_pDragPicture->move(m_ptDragCursor + kDragPictureOffset);
        m_pDragPicture->show();
    }
    return 0;
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
    // Only widget-level events: the window-level copy of each mouse event
    // must go on, so that Qt's own press/release bookkeeping stays right.
    if (!m_bDragging || !watched->isWidgetType()) return QMainWindow::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::MouseMove:
            DragMove(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
            return true;
        case QEvent::MouseButtonRelease: {
            auto* me = static_cast<QMouseEvent*>(event);
            if (me->button() == Qt::LeftButton) EndDrag(me->globalPosition().toPoint());
            return true;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            return true;
        case QEvent::Show: {
            // A message box during a drag (a folder opened under the cursor
            // could not be listed) needs the mouse the drag holds: the drag
            // ends there, without a drop.
            auto* w = static_cast<QWidget*>(watched);
            if (w->isWindow() && w->isModal()) CancelDrag();
            return QMainWindow::eventFilter(watched, event);
        }
        default:
            return QMainWindow::eventFilter(watched, event);
    }
}

void CMainFrame::DragMove(const QPoint& globalPos) {
    m_ptDragCursor = globalPos;
    if (m_pDragPicture) m_pDragPicture->move(globalPos + kDragPictureOffset);
    Guarded([this] {
        if (m_pLocalView) m_pLocalView->OnDragMove();
        if (m_pProjectorView) m_pProjectorView->OnDragMove();
    });
}

void CMainFrame::StopDragLoop() {
    m_bDragging = false;
    qApp->removeEventFilter(this);
    m_pDragPicture.reset();
    if (QWidget::mouseGrabber() == this) releaseMouse();
    while (QGuiApplication::overrideCursor()) QGuiApplication::restoreOverrideCursor();
    if (m_bOverrideBeforeDrag) QGuiApplication::setOverrideCursor(m_hSavedCursor);
}

void CMainFrame::CancelDrag() {
    StopDragLoop();
    if (m_pLocalView) m_pLocalView->SetDropHilite(nullptr);
    if (m_pProjectorView) m_pProjectorView->SetDropHilite(nullptr);
}

void CMainFrame::EndDrag(const QPoint& globalPos) {
    m_ptDragCursor = globalPos;
    // Mouse and cursor are given back before the panes hear of the release:
    // the drop may run a modal transfer dialog, which needs both.
    StopDragLoop();
    QPointer<CMainFrame> self(this);
    busywait::RunWhenIdle([self] {
        if (!self) return;
        self->RunCommand([frame = self.data()] {
            if (frame->m_pLocalView) frame->m_pLocalView->OnDragEnd();
            if (frame->m_pProjectorView) frame->m_pProjectorView->OnDragEnd();
        });
    });
}
