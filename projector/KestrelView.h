#pragma once
// The projector pane: the FTP session with the selected projector and the
// projector's file tree. (Skeleton: the projector work fills it in.)
#include <QTreeWidget>
#include <array>
#include <atomic>
#include <memory>
#include <string>

#include "core/ftp/FtpSession.h"
#include "core/settings/UserInfo.h"

class CMainFrame;

class CKestrelView : public QTreeWidget {
    Q_OBJECT
public:
    explicit CKestrelView(CMainFrame* frame, QWidget* parent = nullptr);
    ~CKestrelView() override;

    // Session fields, set by the main frame before ConnectProjector.
    std::string m_strAddress, m_strUserId, m_strFtpPassword, m_strProjectorName,
        m_strAuthPassword;
    int m_nCommandPort = 0;
    bool m_bAuthentication = false;
    bool m_bConnected = false;

    void OnInitialUpdate();
    void ConnectProjector();
    void CloseFtpSession();
    void ShowDisconnected();
    void UpdateTree();
    void CreateNewFolder();
    void DeleteSelected();
    bool CanCreateFolder() const;
    bool CanDelete() const;

    // Still-image slots.
    void ToggleSlot(int slot);
    unsigned SelectedSlotMask() const;
    bool IsSlotCandidate() const;

    // Drag protocol of the main frame.
    virtual void OnDragMove();
    virtual void OnDragEnd();

protected:
    CMainFrame* m_pFrame;
};
