#pragma once
// The local pane: this computer, its drives (mounted disks and removable
// media, labelled by mount point), their folders and the files the tool can
// transfer. Folders are read lazily, one level at a time, when the user
// clicks, double-clicks or expands them.
//
// Marks. An item's mark is its selection state; the view sets every mark
// itself (the base class never changes the selection) so that:
//  - a plain click (or moving the caret with the keyboard) marks only the
//    item clicked;
//  - Ctrl+click (Ctrl+Space on the caret) toggles the mark of a file, so
//    that several files of one folder can be marked; folders and drives
//    never keep a mark from it;
//  - clicking an item of another folder clears the marks of the previous
//    folder.
// The caret is the current item. What a drag takes is the marked children
// of the caret's folder (MarkedItemsOfCaretFolder).
#include <QPixmap>
#include <QTreeWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/transfer/FileInfo.h"
#include "core/transfer/JobLists.h"

class CMainFrame;
class QMenu;
class QAction;
namespace kestrel {
class FtpSession;
}

class CLocalPcView : public QTreeWidget {
    Q_OBJECT
public:
    // Data roles of every item: its picture number (= its kind: 0 drive,
    // 1 folder, 2 file, 4 this computer), its label as the file system
    // spells it (QByteArray; display text may differ for non-UTF-8 mount
    // points), and whether a folder is a symbolic link (never to be walked).
    static constexpr int kImageRole = Qt::UserRole;
    static constexpr int kRawLabelRole = Qt::UserRole + 1;
    static constexpr int kLinkRole = Qt::UserRole + 2;

    // Supplies the drive labels; the system's drives unless set (tests put
    // a temporary folder in).
    using DriveSource = std::function<std::vector<std::string>()>;

    explicit CLocalPcView(CMainFrame* frame, QWidget* parent = nullptr);
    ~CLocalPcView() override;

    void SetDriveSource(DriveSource source);
    void SetDriveLabels(std::vector<std::string> labels);

    // Builds the tree afresh: this computer and its drives.
    void OnInitialUpdate();
    // The Update command: the caret's folder (the caret itself unless it is a
    // file) is read again; with this computer as caret the drive list is.
    void RefreshLocalTree();

    // Drag protocol of the main frame. A move over this pane of a drag from
    // the projector pane highlights the drive or folder under the cursor; the
    // release there runs DropOnLocal. A drag from this pane is never dropped
    // back onto it.
    virtual void OnDragMove();
    virtual void OnDragEnd();

    // The drive or folder shown as the drop target (null: none).
    void SetDropHilite(QTreeWidgetItem* item);
    QTreeWidgetItem* DropHilite() const { return m_hDropHilite; }
    // The picture of a drag from this pane: the marked rows of the caret's
    // folder stacked in tree order (the caret's row when none is marked),
    // painted from the tree's own rows. Null when there is nothing to paint.
    QPixmap BuildDragImage() const;

    // Download drop: the drag from the projector pane ended at the frame's
    // drag cursor position; the projector's dragged item is copied into the
    // drive or folder under the cursor.
    // Virtual so that tests can see the drop arrive.
    virtual void DropOnLocal();
    // Copies the projector's selected item into `target` (a drive or folder
    // of this pane): the download a drop there runs.
    void DownloadToItem(QTreeWidgetItem* target);
    // "Copy to this computer": the projector's selected item into the caret
    // drive or folder, as dragging it there would.
    bool CanCopyFromProjector() const;
    void CopySelectedFromProjector();
    // The marked items of the whole tree, in tree order (what an upload takes).
    std::vector<kestrel::MarkedItem> CollectMarkedItems() const;
    // The job list of the marked items, behind the listing dialog; the walk
    // runs off the GUI thread. Fills m_arrLocalFiles and m_arrUnreadable;
    // -1 (both empty) when the user cancelled the walk.
    int EnumerateLocalMarked();
    // The same for the given items (a drop from the desktop).
    int EnumerateLocalItems(const std::vector<kestrel::MarkedItem>& items);
    kestrel::FileInfoList m_arrLocalFiles;
    std::vector<std::string> m_arrUnreadable;

    // The download job of the running transfer and its destination base.
    kestrel::FileInfoList m_arrTransfer;
    std::string m_strTransferDest;

    void BuildDriveTree();
    // Adds one level of the drive's or folder's contents below it (existing
    // children stay); does nothing for files and this computer. An item whose
    // listing finds nothing loses its expand button.
    void ListLocalFolder(QTreeWidgetItem* item);
    // Local path of an item: "/" for the drive "/", "/a/b.jpg" for a file
    // two levels down; "" for this computer.
    std::string GetItemFullPath(const QTreeWidgetItem* item) const;
    // Folders first, then names without regard to case.
    void SortLocalChildren(QTreeWidgetItem* parent);

    QTreeWidgetItem* RootItem() const { return m_hRootItem; }
    static int ItemImage(const QTreeWidgetItem* item);
    static bool IsLinkItem(const QTreeWidgetItem* item);
    // True when the item shows an expand button: set explicitly, or never set
    // and the item has children (this computer).
    static bool HasChildrenIndicator(const QTreeWidgetItem* item);
    static void SetChildrenIndicator(QTreeWidgetItem* item, bool shown);

    bool IsMarked(const QTreeWidgetItem* item) const;
    void SetItemMark(QTreeWidgetItem* item, bool marked);
    // The marked children of the caret's parent, in tree order: what a drag
    // from this pane takes. Empty without a caret or with this computer as caret.
    QList<QTreeWidgetItem*> MarkedItemsOfCaretFolder() const;
    // The folder whose children hold the marks; null before the first click
    // and after that folder has been read again or removed from the tree.
    QTreeWidgetItem* MarkFolder() const { return m_hMarkFolder; }
    // Clears the marks of `parent`'s children (top-level items for null),
    // sparing `spare`.
    void UnmarkChildren(QTreeWidgetItem* parent, QTreeWidgetItem* spare);
    // Clears the marks of every item not inside a collapsed branch, sparing `spare`.
    void UnmarkVisibleItems(QTreeWidgetItem* spare);

    // Download side of a transfer: the projector pane's FTP session, copied
    // at each download drop, and the stop flag of the running download.
    std::shared_ptr<kestrel::FtpSession> m_hFtpConnect;
    kestrel::AbortFlag m_bTransferCancel;

    // Copies one projector file to `localPath` through m_hFtpConnect, in
    // blocks, watching m_bTransferCancel: 0 copied, 1 failed (also without a
    // session), 2 stopped. Runs on the copy thread; touches no widget.
    int DownloadFile(const std::string& projectorPath, const std::string& localPath);

    // The context menu (Update): its state for a right-click on `hit`
    // (null: empty space, Update greyed; an item becomes the caret first).
    QMenu* ContextMenu() const { return m_pContextMenu; }
    QAction* UpdateAction() const { return m_pUpdateAction; }
    QAction* CopyAction() const { return m_pCopyAction; }
    void PrepareContextMenu(QTreeWidgetItem* hit);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                 const QModelIndex& index) const override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // The base class never changes a mark by itself: every mark is set by
    // the rules above.
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override;

    CMainFrame* m_pFrame;

private:
    QTreeWidgetItem* AddItem(QTreeWidgetItem* parent, const std::string& label, int image);
    bool IsOnExpandButton(QTreeWidgetItem* item, const QPoint& pos) const;
    // The marking rules of one click (or Space) on `hit`; `previous` is the
    // caret before it.
    void ApplyClickMarks(QTreeWidgetItem* hit, bool ctrl, QTreeWidgetItem* previous);
    void ListIfUnlisted(QTreeWidgetItem* item);
    // Before the children of `parent` are deleted: drops remembered items
    // that are about to go.
    void ForgetItemsBelow(QTreeWidgetItem* parent);

    // Drag start (mouseMoveEvent): settles what the item under the press
    // point takes along, then hands the frame the picture (its drag loop).
    void StartDrag(QTreeWidgetItem* hit, bool ctrl);
    // The drag's remembered items among rows `first` to `last` of `parent`
    // (null: top level) or below them are forgotten: the rows are going.
    void ForgetDragItems(QTreeWidgetItem* parent, int first, int last);
    // The drag cursor is over this pane's rows (no other window in between).
    bool IsOverRows(const QPoint& globalPos) const;

    QTreeWidgetItem* m_hDropHilite = nullptr;
    QMenu* m_pContextMenu = nullptr;
    QAction* m_pUpdateAction = nullptr;
    QAction* m_pCopyAction = nullptr;
    bool m_bOpenFirstDrive = false;  // the default drives: the home folder, opened at start
    QPoint m_ptPress;                // where the left button went down (drag start)
    QTreeWidgetItem* m_hPressItem = nullptr;
    // A press on a marked file of the marks' folder may start a drag of all
    // marked files, so its click rules wait for the release (m_bPressCtrl:
    // Ctrl was held at the press).
    bool m_bClickPending = false;
    bool m_bPressCtrl = false;
    bool m_bDragArmed = false;  // the press may still become a drag
    QTreeWidgetItem* m_hRootItem = nullptr;
    // Parent whose children hold the marks; null matches no real folder.
    QTreeWidgetItem* m_hMarkFolder = nullptr;
    DriveSource m_driveSource;
};
