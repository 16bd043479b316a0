#pragma once
// The projector pane: the one FTP session with the selected projector, the
// command channel messages that frame it, and the projector's file tree,
// filled lazily one folder at a time. Every exchange with the projector runs
// on a thread of its own while the GUI thread waits in Wait (painting, input
// held back, a busy window with Cancel after a moment); the job lists of a
// drop and the copy thread use the session the same way. One thread uses the
// session at a time, and the worker threads never touch the tree or the
// view's members.
#include <QPixmap>
#include <QTreeWidget>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "core/ftp/FtpSession.h"
#include "core/net/HostResolver.h"
#include "core/preview/PreviewFetcher.h"
#include "core/settings/UserInfo.h"
#include "core/transfer/FileInfo.h"
#include "core/transfer/JobLists.h"
#include "core/transfer/RemoteDelete.h"

class CMainFrame;
class CSocketCtrl;
class QMenu;
class QAction;
class QTimer;

class CKestrelView : public QTreeWidget {
    Q_OBJECT
public:
    // Item data role that holds an item's picture number (its kind).
    static constexpr int kImageRole = Qt::UserRole;
    // Item data roles of a listed file: its size in bytes as listed (qint64,
    // -1 when the listing gave none) and its time as listed (QString, empty
    // when none): together with the path they tell a fetched copy apart.
    static constexpr int kSizeRole = Qt::UserRole + 2;
    static constexpr int kModifiedRole = Qt::UserRole + 3;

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
    kestrel::AbortFlag m_bTransferCancel;

    void OnInitialUpdate();

    // Session (single operations return 0 or -1 and never show a message;
    // after a Cancel, WaitCancelled() is true).
    bool OpenFtpSession();
    void CloseFtpSession();
    // Tells the projector the session ends and closes it, with the window
    // still up (File > Exit); the destructor then has nothing left to do.
    void EndSession();
    std::string GetRemoteCurrentDirectory();
    int RemoteCreateDirectory(const std::string& path);
    int RemoteDeleteFile(const std::string& path);
    int RemoteRemoveDirectory(const std::string& path);
    int RemoteGetFile(const std::string& remote, const std::string& local);
    void ShowInternetError(int code);
    // 1 = session start, 0 = session end; the channel's result is ignored.
    void SendSessionState(int state);

    // Runs `work` (an exchange with the projector; it must not touch the
    // tree or this view's members) off the GUI thread behind the busy
    // window showing `text`. Cancel aborts the session's running operation
    // and calls `cancel`. False after a Cancel, or when another wait is under
    // way (nothing ran then). Off the GUI thread `work` simply runs.
    bool Wait(const QString& text, const std::function<void()>& work,
              const std::function<void()>& cancel = {});
    // The last Wait ended by Cancel (or was refused): the caller stops
    // quietly, as the user asked.
    bool WaitCancelled() const { return m_bLastWaitCancelled; }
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
    // Selects the item at projector path `path` and gives the tree the
    // focus, listing and opening the folders on the way as a user would.
    // False when the item is not there (its deepest folder found is
    // selected then) or there is no session.
    bool SelectPath(const std::string& path);
    void UpdateTree();
    // "/" for the "/" item, otherwise the selected item's text.
    std::string GetSelectedName() const;
    QTreeWidgetItem* SelectedItem() const;

    static int ItemImage(const QTreeWidgetItem* item);
    static void SetItemImage(QTreeWidgetItem* item, int image);
    // The folder shows an expand indicator (its contents may still be unread).
    static bool HasChildrenFlag(const QTreeWidgetItem* item);

    // Still-image slots. RefreshSlotInfo reads them again (false: cancelled,
    // the marks stay as they were).
    bool RefreshSlotInfo();
    int SlotImageIndex(const std::string& folder, const std::string* name = nullptr) const;
    unsigned SlotMask(const std::string& path) const;
    // What a screen reader says of an entry in slots: "still-image slots 1
    // and 3"; empty for an entry in none.
    QString SlotDescription(const std::string& path) const;
    void ClearSlotMarks();
    void ApplySlotMarks();
    void ToggleSlot(int slot);
    // Streams a local file to the projector on the open session (0 copied,
    // 1 failed, 2 stopped); m_bTransferCancel stops it. A connection the
    // server aborted is renewed before the failure is returned.
    int UploadFile(const std::string& localPath, const std::string& remotePath, bool preCheck);
    unsigned SelectedSlotMask() const;
    bool IsSlotCandidate() const;

    // Commands on the selected item (the Tool menu, the toolbar and the
    // context menu). CreateNewFolder adds a folder under the first free name
    // of "NewFolder", "NewFolder_1", ... and lets the user name it in place;
    // the folder is made on the projector when the naming ends.
    void CreateNewFolder();
    // Deletes the selected file, or the selected folder with everything in
    // it, after asking; a link is deleted itself, never what it points to.
    // Slots whose image went are released: every slot under a folder that
    // went, and under one only partly deleted those whose file went.
    void DeleteSelected();
    bool CanCreateFolder() const;
    bool CanDelete() const;
    // Deletes slot N's file on the projector; the slot shows free only then.
    bool ReleaseSlot(int slot);

    // The context menu: its commands in order, the states of its items for a
    // right-click on `hit` (null: empty space; the item becomes the
    // selection first), and the command chosen from it.
    enum ContextCommand {
        kCtxUpdate,
        kCtxConnect,
        kCtxDisconnect,
        kCtxCreateFolder,
        kCtxDelete,
        kCtxImage1,
        kCtxImage2,
        kCtxImage3,
        kCtxImage4,
        kCtxCopyToLocal,
        kCtxCount
    };
    QMenu* ContextMenu() const { return m_pContextMenu; }
    QAction* ContextAction(ContextCommand id) const {
        return m_contextActions[static_cast<std::size_t>(id)];
    }
    void PrepareContextMenu(QTreeWidgetItem* hit);
    void RunContextCommand(QAction* chosen);
    // The folder being named in place (null: none).
    QTreeWidgetItem* NamingItem() const { return m_hNamingItem; }
    // A name is being typed in the tree (or was typed and is not yet
    // checked): no command acts on the tree meanwhile.
    bool IsNaming() const;

    // Where a connection of its own reaches the projector of the open
    // session: its address, account and connection settings.
    kestrel::PreviewTarget SessionTarget() const;

    // Drag protocol of the main frame. A move over this pane of a drag from
    // the local pane highlights the folder under the cursor (never "/" or the
    // projector item) and opens a never-listed folder the cursor rests on;
    // the release there runs DropOnProjector.
    virtual void OnDragMove();
    virtual void OnDragEnd();

    // The folder shown as the drop target (null: none).
    void SetDropHilite(QTreeWidgetItem* item);
    QTreeWidgetItem* DropHilite() const { return m_hDropHilite; }
    // How long the cursor of a drag rests on a never-listed folder before
    // the folder is listed and opened.
    static constexpr int kHoverOpenMs = 600;

    // Upload drop: the drag from the local pane ended at the frame's drag
    // cursor position. The local pane's marked items are copied into the
    // projector folder under the cursor.
    // (Virtual, as is the next one, so that tests can see the drop arrive.)
    virtual void DropOnProjector();
    // Files and folders dropped from the desktop onto `target`: copied as if
    // they had been marked in the local pane and dragged there.
    virtual void DropLocalPathsOnProjector(QTreeWidgetItem* target,
                                           const std::vector<std::string>& paths);
    // "Copy to projector": the local pane's marked items into the selected
    // projector folder, as dragging them there would.
    bool CanCopyToProjector() const;
    void CopyMarkedToSelectedFolder();
    // Runs an upload of `items` into projector folder `target` (the drop's
    // steps from the existence check of the folder on).
    void UploadToFolder(QTreeWidgetItem* target, const std::vector<kestrel::MarkedItem>& items);

    // The caret item and everything below it, into m_arrRemoteFiles (and the
    // folders that could not be read into m_arrUnreadable), behind the
    // listing dialog (mode 0 for a download, 1 for a delete). The walk runs
    // off the GUI thread; the window keeps painting. -1 (lists empty) when
    // the user cancelled the walk, or while a name is typed in the tree.
    int EnumerateRemote(bool forDownload);
    kestrel::FileInfoList m_arrRemoteFiles;
    std::vector<std::string> m_arrUnreadable;

    // The upload job of the running transfer and its destination base.
    kestrel::FileInfoList m_arrTransfer;
    std::string m_strTransferDest;

    // Reacts to a folder being opened by the user (indicator, keyboard).
    void OnItemExpanded(QTreeWidgetItem* item);
    void OnItemDoubleClicked(QTreeWidgetItem* item);

signals:
    // A session was opened by Connect (SessionTarget() tells where).
    void SessionOpened();
    // The session ended: Disconnect, a new Connect, the window closing, or
    // a connect that failed or was cancelled. (A session renewed after the
    // projector reset it goes on: neither signal then.)
    void SessionClosed();
    // The slots may hold other files now: they were read again, set,
    // cleared, released by a delete, or the session ended.
    void SlotsChanged();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                 const QModelIndex& index) const override;
    // Drops from other programs (a list of file: URLs).
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

    CMainFrame* m_pFrame;

    // Drag state: the drop target shown, and the folder the cursor rests on
    // (opened when m_pHoverTimer fires while it is still there).
    QTreeWidgetItem* m_hDropHilite = nullptr;
    QTreeWidgetItem* m_hHoverItem = nullptr;
    QTimer* m_pHoverTimer = nullptr;
    QPoint m_ptPress;  // where the left button went down (drag start)
    bool m_bPressed = false;

    // m_pHoverTimer's end: lists and opens the hovered folder when its
    // contents were never read.
    void ExpandHoveredFolder();
    // The picture of a drag from this pane: the item's row, half transparent.
    QPixmap DragPicture(QTreeWidgetItem* item) const;
    // The drag's remembered items among rows `first` to `last` of `parent`
    // (null: top level) or below them are forgotten: the rows are going.
    void ForgetDragItems(QTreeWidgetItem* parent, int first, int last);
    // The drag cursor is over this pane's rows (no other window in between).
    bool IsOverRows(const QPoint& globalPos) const;

private:
    // Closes the session after the projector reset it, opens it again,
    // announces it and renews the slot marks, then runs `retry` once. False
    // when the session could not be renewed or the retry failed; `retry`
    // leaves its own failure in the session's LastError.
    bool RecoverSession(const std::function<bool()>& retry);
    // The command channel exchange itself, on the calling thread, through
    // `ctrl` (whose Cancel ends it early); `cancel` (may be null) ends the
    // name lookup early when it turns true.
    void SendSessionStateTo(const kestrel::CUserInfo& target, int state, CSocketCtrl& ctrl,
                            const kestrel::AbortFlag* cancel = nullptr);
    void SendSessionStateWaiting(const kestrel::CUserInfo& target, int state);
    QWidget* MainWindow();
    kestrel::CUserInfo SessionRecord() const;
    QString ProjectorLabel() const;
    QTreeWidgetItem* AddSlashItem(QTreeWidgetItem* projectorItem);
    void ExpandQuietly(QTreeWidgetItem* item, bool expand = true);
    bool OnGuiThread() const;
    void ListClickedFolder(QTreeWidgetItem* item);
    // A folder's listing, with the session recovery of a reset connection.
    enum class ListOutcome { Listed, Empty, Refused, Lost, Cancelled };
    // `code` (may be null) gets the session's error of a refused listing.
    ListOutcome FetchRemoteListing(const std::string& path, std::vector<kestrel::FtpEntry>& entries,
                                   int* code = nullptr, kestrel::ListDetail* detail = nullptr);
    int InsertListing(const std::string& path, QTreeWidgetItem* parent,
                      const std::vector<kestrel::FtpEntry>& entries);
    void RemarkChildren(QTreeWidgetItem* folder);
    void CreateContextMenu();
    void LocalizeContextMenu();
    // Ends the naming of a new folder: checks the name, makes the folder.
    void FinishNaming();
    // A naming whose editor has closed is finished now, before a command
    // that would act on the tree; false while the editor is still open.
    bool EndNamingFirst();
    // The frame's commands read their states again (a naming began or ended).
    void CommandStatesChanged();
    // The walk of a folder delete (what the item at `path` is, and for a
    // folder everything below it) behind the listing dialog; false when the
    // user cancelled it.
    bool PlanFolderDelete(const std::string& path, kestrel::DeletePlan& plan);
    // Puts `parent`'s children in the tree's order (folders first, names
    // without case); open folders stay open.
    void SortChildren(QTreeWidgetItem* parent);

    int m_nQuietExpand = 0;            // > 0 while the view expands items itself
    kestrel::AbortFlag m_bWaitCancel;  // the session's abort flag: Cancel of a wait
    bool m_bLastWaitCancelled = false;
    bool m_bSessionEnded = false;  // EndSession ran: nothing left for the destructor
    bool m_bRecovering = false;    // RecoverSession renews the session: it goes on
    QMenu* m_pContextMenu = nullptr;
    std::array<QAction*, kCtxCount> m_contextActions{};
    QTreeWidgetItem* m_hNamingItem = nullptr;
    kestrel::CUserInfo m_sessionInfo;  // the projector the open session belongs to
};
