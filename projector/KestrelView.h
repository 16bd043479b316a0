#pragma once
// The projector pane: the one FTP session with the selected projector, the
// command channel messages that frame it, and the projector's file tree,
// filled lazily one folder at a time. All FTP here is synchronous on the UI
// thread; only the transfer copy thread also uses the session, while the UI
// waits in the modal progress dialog.
#include <QTreeWidget>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "core/ftp/FtpSession.h"
#include "core/net/HostResolver.h"
#include "core/settings/UserInfo.h"

class CMainFrame;

class CKestrelView : public QTreeWidget {
    Q_OBJECT
public:
    // Item data role that holds an item's picture number (its kind).
    static constexpr int kImageRole = Qt::UserRole;

    explicit CKestrelView(CMainFrame* frame, QWidget* parent = nullptr);
    ~CKestrelView() override;  // sends session state 0, then closes the session

    // Session fields, set by the main frame before ConnectProjector.
    std::string m_strAddress, m_strUserId, m_strFtpPassword, m_strProjectorName, m_strAuthPassword;
    int m_nCommandPort = 0;
    bool m_bAuthentication = false;
    bool m_bConnected = false;

    // The session. m_hInternet holds the settings the connection was opened
    // with (what the root handle carried); m_hFtpConnect is the logged-in
    // control connection, shared with the local pane for downloads. Both are
    // null when there is no session.
    std::unique_ptr<kestrel::FtpSettings> m_hInternet;
    std::shared_ptr<kestrel::FtpSession> m_hFtpConnect;

    // Name resolution for the FTP connection and the command channel; empty
    // means the system resolver. Tests install their own.
    kestrel::HostResolver m_resolver;

    QTreeWidgetItem* m_hProjectorItem = nullptr;
    QTreeWidgetItem* m_hSlashItem = nullptr;

    // Still-image slots: the projector path assigned to slot N at N-1.
    std::array<std::string, 4> m_slotPaths;
    bool m_bSlotRefreshEnabled = true;
    std::atomic<bool> m_bTransferCancel{false};

    void OnInitialUpdate();

    // Session (single operations return 0 or -1 and never show a message).
    bool OpenFtpSession();
    void CloseFtpSession();
    std::string GetRemoteCurrentDirectory();
    int RemoteCreateDirectory(const std::string& path);
    int RemoteDeleteFile(const std::string& path);
    int RemoteRemoveDirectory(const std::string& path);
    int RemoteGetFile(const std::string& remote, const std::string& local);
    void ShowInternetError(int code);
    // 1 = session start, 0 = session end; the channel's result is ignored.
    void SendSessionState(int state);
    void ConnectProjector();
    void ShowDisconnected();

    // Tree.
    std::string GetItemPath(const QTreeWidgetItem* item) const;
    QTreeWidgetItem* FindItemByPath(const std::string& path) const;
    static bool IsNameShown(const std::string& name, int kind);
    int ListRemoteFolder(const std::string& path, QTreeWidgetItem* parent);
    static int CompareTreeItems(const QTreeWidgetItem* a, const QTreeWidgetItem* b);
    // 0 = missing or error; flag set: 1 file, 2 folder; flag clear: 1 folder, 2 file.
    int QueryRemoteItem(const std::string& path, bool fileIsOne);
    void ExpandToPath(const std::string& path, QTreeWidgetItem* slashItem);
    void UpdateTree();
    // "/" for the "/" item, otherwise the selected item's text.
    std::string GetSelectedName() const;
    QTreeWidgetItem* SelectedItem() const;

    static int ItemImage(const QTreeWidgetItem* item);
    static void SetItemImage(QTreeWidgetItem* item, int image);
    // The folder shows an expand indicator (its contents may still be unread).
    static bool HasChildrenFlag(const QTreeWidgetItem* item);

    // Still-image slots.
    void RefreshSlotInfo();
    int SlotImageIndex(const std::string& folder, const std::string* name = nullptr) const;
    unsigned SlotMask(const std::string& path) const;
    void ClearSlotMarks();
    void ApplySlotMarks();
    void ToggleSlot(int slot);
    // Streams a local file to the projector on the open session (0 copied,
    // 1 failed, 2 stopped); m_bTransferCancel stops it. A connection the
    // server aborted is renewed before the failure is returned.
    int UploadFile(const std::string& localPath, const std::string& remotePath, bool preCheck);
    unsigned SelectedSlotMask() const;
    bool IsSlotCandidate() const;

    // Commands of a later stage.
    void CreateNewFolder();
    void DeleteSelected();
    bool CanCreateFolder() const;
    bool CanDelete() const;

    // Drag protocol of the main frame.
    virtual void OnDragMove();
    virtual void OnDragEnd();

    // Reacts to a folder being opened by the user (indicator, keyboard).
    void OnItemExpanded(QTreeWidgetItem* item);
    void OnItemDoubleClicked(QTreeWidgetItem* item);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

    CMainFrame* m_pFrame;

private:
    // Closes the session after the projector reset it, opens it again,
    // announces it and renews the slot marks, then runs `retry` once. False
    // when the session could not be renewed or the retry failed; `retry`
    // leaves its own failure in the session's LastError.
    bool RecoverSession(const std::function<bool()>& retry);
    void RenewSessionAfterAbort();
    void SendSessionStateTo(const kestrel::CUserInfo& target, int state);
    kestrel::CUserInfo SessionRecord() const;
    QString ProjectorLabel() const;
    QTreeWidgetItem* AddSlashItem(QTreeWidgetItem* projectorItem);
    void ExpandQuietly(QTreeWidgetItem* item, bool expand = true);
    bool OnGuiThread() const;
    void ListClickedFolder(QTreeWidgetItem* item);
    // A folder's listing, with the session recovery of a reset connection.
    enum class ListOutcome { Listed, Empty, Refused, Lost };
    ListOutcome FetchRemoteListing(const std::string& path,
                                   std::vector<kestrel::FtpEntry>& entries);
    int InsertListing(const std::string& path, QTreeWidgetItem* parent,
                      const std::vector<kestrel::FtpEntry>& entries);
    void RemarkChildren(QTreeWidgetItem* folder);

    int m_nQuietExpand = 0;            // > 0 while the view expands items itself
    kestrel::CUserInfo m_sessionInfo;  // the projector the open session belongs to
};
