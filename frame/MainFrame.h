#pragma once
// The main window: menu, toolbar, status bar, the two panes side by side,
// the registered projectors and the pane-to-pane drag loop.
#include <QCursor>
#include <QMainWindow>
#include <QPixmap>

#include "core/settings/UserInfo.h"

class CKestrelView;
class CLocalPcView;
class QSplitter;

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    // Reads the settings file of registered projectors from `workingDir`.
    explicit CMainFrame(QWidget* parent = nullptr);
    ~CMainFrame() override;

    CKestrelView* GetProjectorView() const;
    CLocalPcView* GetLocalView() const;

    // A pane starts a drag: the frame follows the mouse from here on and
    // tells both panes (local first) of every move and of the release.
    int BeginDrag(const QPixmap& dragImage, bool fromLocal);

    // Settings file of registered projectors ("QORINUSRINF", working directory).
    int LoadUserInfoFile();
    bool SaveUserInfoFile();

    kestrel::UserInfoList m_arrUserInfo;   // the registered projectors
    kestrel::CUserInfo m_connectedInfo;    // the projector of the current session
    bool m_bDragFromLocal = false;         // source of the drag under way
    bool m_bDragging = false;
    QCursor m_hNoDropCursor;               // no drop possible here
    QCursor m_hSavedCursor;                // cursor when the drag began
};
