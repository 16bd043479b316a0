#pragma once
// The main window: menu, toolbar, status bar, the two panes side by side,
// the registered projectors and the pane-to-pane drag loop.
#include <QCursor>
#include <QMainWindow>
#include <QPixmap>
#include <QPoint>
#include <QString>
#include <functional>
#include <map>
#include <memory>

#include "core/settings/PjlinkInfoFile.h"
#include "core/settings/UserInfo.h"

class CKestrelView;
class CLocalPcView;
namespace preview {
class PreviewPane;
}
namespace status {
class StatusView;
}
class QAction;
class QDockWidget;
class QLabel;
class QMenu;
class QSplitter;
class QToolBar;

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    // How the two panes are made; tests put their own pane subclasses in.
    struct PaneFactory {
        std::function<CLocalPcView*(CMainFrame*, QWidget*)> local;
        std::function<CKestrelView*(CMainFrame*, QWidget*)> projector;
    };

    // Reads the settings file of registered projectors ("QORINUSRINF") from
    // the working directory and builds menus, toolbar, status bar and panes;
    // a settings file that others may read or write is pointed out in the
    // status bar.
    // The main menu keeps its "N;text" placeholders: start-up rewrites it
    // with LocalizeMenu(54, menuBar()).
    explicit CMainFrame(QWidget* parent = nullptr);
    explicit CMainFrame(const PaneFactory& panes, QWidget* parent = nullptr);
    ~CMainFrame() override;

    CKestrelView* GetProjectorView() const;
    CLocalPcView* GetLocalView() const;

    // A pane starts a drag: the frame follows the mouse from here on and
    // tells both panes (local first) of every move and of the release.
    // During the drag an override cursor is in force (m_hSavedCursor at
    // first); panes switch it with QGuiApplication::changeOverrideCursor()
    // between m_hNoDropCursor and m_hSavedCursor. The pane that started the
    // drag does not receive the button release: the frame takes it.
    int BeginDrag(const QPixmap& dragImage, bool fromLocal);
    // Screen position of the mouse at the last drag move or release; panes
    // hit-test with it in OnDragMove / OnDragEnd.
    QPoint DragCursorPos() const { return m_ptDragCursor; }

    // Settings file of registered projectors ("QORINUSRINF", working directory),
    // and their PJLink addresses and passwords beside it (".pjlink").
    int LoadUserInfoFile();
    // Writes m_arrUserInfo; on failure shows the error and returns false
    // (the list in memory stays as it is).
    bool SaveUserInfoFile();

    // The action of a command id of the resources (frame::CommandId), or null.
    QAction* CommandAction(int id) const;
    // Recomputes every command's enabled and checked state from the panes.
    // Runs on menu opening, after each command and when focus or a pane's
    // selection changes; a pane whose state changes otherwise may call it.
    void UpdateCommandStates();

    // Folder searched for the account editor "AcctEdit"; the program's own
    // folder unless set (tests point it elsewhere).
    void SetProgramDir(const QString& dir);

    // The splitter of the two panes, and the one that holds it above the
    // preview.
    QSplitter* Splitter() const { return m_pSplitter; }
    QSplitter* PreviewSplitter() const { return m_pPreviewSplitter; }
    preview::PreviewPane* Preview() const { return m_pPreview; }
    // View > Preview: shows or hides the preview (the choice is kept).
    void ShowPreview(bool shown);
    QToolBar* ToolBar() const { return m_pToolBar; }
    // View > Projector status: the view, docked under the panes, and its
    // showing or hiding.
    status::StatusView* ProjectorStatus() const { return m_pStatusView; }
    QDockWidget* ProjectorStatusDock() const { return m_pStatusDock; }
    void ShowProjectorStatus(bool shown);
    // Opens the registered projector `index` in the projector pane, as
    // Projector > Connect does after its dialog (a session open to another
    // projector is ended first, when the user agrees).
    void ConnectRegistered(int index);

    kestrel::UserInfoList m_arrUserInfo;  // the registered projectors
    kestrel::PjlinkInfoList m_arrPjlinkInfo;  // their PJLink records
    kestrel::CUserInfo m_connectedInfo;   // the projector of the current session
    bool m_bDragFromLocal = false;        // source of the drag under way
    bool m_bDragging = false;
    QCursor m_hNoDropCursor;  // no drop possible here
    QCursor m_hSavedCursor;   // cursor when the drag began

signals:
    // Help > About: the application shows its About box (CKestrelApp::OnAppAbout).
    // Without a receiver the frame shows CAboutDlg itself.
    void AboutRequested();

public slots:
    void OnConnect();
    void OnDisconnect();
    void OnUpdateBothLists();
    void OnExecUserConfig();
    void OnAppAbout();
    void OnImageSlot(int slot);  // toolbar slot button 1 to 4
    void OnFileNew();
    void OnFileOpen();
    void OnFileSave();
    void OnNextPane();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // File name for the empty document's open and save commands; empty when
    // the user cancels.
    virtual QString AskDocumentFileName(bool forSaving);
    // The projector pane's selected item as the slot commands see it:
    // whether it can go into a slot, and the slots holding it (bit 0 = slot 1).
    struct SlotSelection {
        bool candidate = false;
        unsigned mask = 0;
    };
    virtual SlotSelection ProjectorSlotSelection() const;

private:
    void CreateActions();
    void CreateMenus();
    void CreateToolBar();
    void CreateStatusBar();
    void CreatePanes(const PaneFactory& panes);
    void CreateStatusDock();
    bool SavePjlinkInfoFile();
    QAction* AddCommand(int id, const QString& text, std::function<void()> handler);
    void RunCommand(const std::function<void()>& command);
    bool LocalPaneHasFocus() const;
    void DragMove(const QPoint& globalPos);
    void EndDrag(const QPoint& globalPos);
    // Ends the drag without a drop (a modal window came up meanwhile).
    void CancelDrag();
    void StopDragLoop();

    QSplitter* m_pSplitter = nullptr;
    QSplitter* m_pPreviewSplitter = nullptr;
    preview::PreviewPane* m_pPreview = nullptr;
    QDockWidget* m_pStatusDock = nullptr;
    status::StatusView* m_pStatusView = nullptr;
    bool m_bPjlinkInfoRead = false;  // the .pjlink file was read (or is not there)
    QToolBar* m_pToolBar = nullptr;
    CLocalPcView* m_pLocalView = nullptr;
    CKestrelView* m_pProjectorView = nullptr;
    std::map<int, QAction*> m_actions;
    QString m_strProgramDir;
    std::unique_ptr<QLabel> m_pDragPicture;  // the drag picture's own small window
    QPoint m_ptDragCursor;
    bool m_bOverrideBeforeDrag = false;
};
