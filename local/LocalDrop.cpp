// CLocalPcView: download drops, and the job lists built from the marked items.
#include <QStatusBar>

#include "app/AppSettings.h"
#include "catalog/UiText.h"
#include "core/catalog/CatalogNumbers.h"
#include "core/local/LocalFs.h"
#include "core/transfer/TransferWorker.h"
#include "frame/MainFrame.h"
#include "local/LocalPcView.h"
#include "projector/KestrelView.h"
#include "transfer/BackgroundListing.h"
#include "transfer/TransProgressDlg.h"

namespace cat = kestrel::catalog;

namespace {

// The frame when there is one, otherwise the view's own top-level window; it parents the listing
// and transfer dialogs below.
QWidget* MainWindowOf(QWidget* view, CMainFrame* frame) {
    return frame ? static_cast<QWidget*>(frame) : view->window();
}

// Walks depth-first, each item before its children, and descends into unmarked items too, so a
// mark anywhere in the tree is found. The last field is true for any marked item whose image is
// not the folder one.
void CollectBelow(const CLocalPcView& view, QTreeWidgetItem* parent,
                  std::vector<kestrel::MarkedItem>& out) {
    for (int i = 0; i < parent->childCount(); ++i) {
        QTreeWidgetItem* child = parent->child(i);
        if (view.IsMarked(child)) {
            const std::string label =
                child->data(0, CLocalPcView::kRawLabelRole).toByteArray().toStdString();
            out.push_back({view.GetItemFullPath(child), label,
                           CLocalPcView::ItemImage(child) != kestrel::kLocalImageFolder});
        }
        CollectBelow(view, child, out);
    }
}

}  // namespace

// Covers the whole tree, not only the caret's folder.
std::vector<kestrel::MarkedItem> CLocalPcView::CollectMarkedItems() const {
    std::vector<kestrel::MarkedItem> out;
    CollectBelow(*this, invisibleRootItem(), out);
    return out;
}

int CLocalPcView::EnumerateLocalMarked() {
    return EnumerateLocalItems(CollectMarkedItems());
}

// Both lists are cleared before the result is checked, so a cancelled walk returns -1 and leaves
// them empty instead of holding an earlier walk's files. The dialog's cancel action only sets the
// stop flag, which the walk polls.
int CLocalPcView::EnumerateLocalItems(const std::vector<kestrel::MarkedItem>& items) {
    kestrel::Enumeration listing;
    kestrel::AbortFlag stop;
    const bool done = RunWithListingDialog(
        MainWindowOf(this, m_pFrame), 0,
        [&] { listing = kestrel::EnumerateLocalMarked(items, &stop); }, [&] { stop = true; });
    m_arrLocalFiles.clear();
    m_arrUnreadable.clear();
    if (!done) return -1;
    m_arrLocalFiles = std::move(listing.files);
    m_arrUnreadable = std::move(listing.unreadable);
    return 0;
}

void CLocalPcView::DropOnLocal() {
    if (!m_pFrame) return;
    // A release over blank space below the rows finds no item and drops nothing.
    QTreeWidgetItem* target = itemAt(viewport()->mapFromGlobal(m_pFrame->DragCursorPos()));
    if (!target) return;
    SetDropHilite(nullptr);
    DownloadToItem(target);
}

// True only when the caret is on a drive or folder, the projector pane is connected, and its
// selected item is neither its projector root nor its slash item.
bool CLocalPcView::CanCopyFromProjector() const {
    const QTreeWidgetItem* target = currentItem();
    const int image = ItemImage(target);
    if (!target || (image != kestrel::kLocalImageDrive && image != kestrel::kLocalImageFolder))
        return false;
    const CKestrelView* projector = m_pFrame ? m_pFrame->GetProjectorView() : nullptr;
    if (!projector || !projector->m_bConnected) return false;
    const QTreeWidgetItem* item = projector->SelectedItem();
    return item && item != projector->m_hProjectorItem && item != projector->m_hSlashItem;
}

void CLocalPcView::CopySelectedFromProjector() {
    if (!CanCopyFromProjector()) return;
    // What a drag of the projector's selected item onto the caret folder does.
    CKestrelView* projector = m_pFrame->GetProjectorView();
    // The projector pane's current item becomes its selected one, as after a drag from that pane.
    if (QTreeWidgetItem* item = projector->SelectedItem()) projector->setCurrentItem(item);
    DownloadToItem(currentItem());
}

void CLocalPcView::DownloadToItem(QTreeWidgetItem* target) {
    if (!m_pFrame || !target) return;
    const int image = ItemImage(target);
    if (image != kestrel::kLocalImageDrive && image != kestrel::kLocalImageFolder) return;
    // A folder with no children yet is listed first.
    if (target->childCount() == 0) ListLocalFolder(target);

    CKestrelView* projector = m_pFrame->GetProjectorView();
    if (!projector || !projector->m_bConnected || !projector->m_hFtpConnect) return;
    // The worker below holds its own reference to the projector pane's session, keeping it alive
    // while the copy runs.
    m_hFtpConnect = projector->m_hFtpConnect;
    std::shared_ptr<kestrel::FtpSession> session = m_hFtpConnect;

    // A cancelled walk copies nothing.
    if (projector->EnumerateRemote(true) < 0) return;
    m_arrTransfer = projector->m_arrRemoteFiles;
    m_strTransferDest = GetItemFullPath(target);
    // Exactly one '/' joins the target path and the selected name: "/home/u" and "pics" give
    // "/home/u/pics", and "/" and "pics" give "/pics".
    if (m_strTransferDest.empty() || m_strTransferDest.back() != '/') m_strTransferDest += '/';
    m_strTransferDest += projector->GetSelectedName();
    // An empty job list only shows a status-bar message for 10 seconds; no transfer dialog opens.
    if (m_arrTransfer.empty()) {
        m_pFrame->statusBar()->showMessage(CatalogMsg(cat::kNothingToCopy), 10000);
        return;
    }

    // More connections like the projector pane's, opened by the copy thread.
    const kestrel::ParallelCopies parallel = kestrel::SameProjector(
        ParallelCopiesFromApp(),
        projector->m_hInternet ? *projector->m_hInternet : FtpSettingsFromApp(),
        projector->m_strAddress, projector->m_strUserId, projector->m_strFtpPassword);
    // The jobs and destination are captured by value, so the copy thread never reads this view's
    // members.
    CTransProgressDlg::RunTransfer(MainWindowOf(this, m_pFrame), m_arrTransfer, m_strTransferDest,
                                   false, projector->m_arrUnreadable,
                                   [session, jobs = m_arrTransfer, dest = m_strTransferDest,
                                    parallel](kestrel::TransferState& state) {
                                       kestrel::DownloadWorker(*session, jobs, dest, state,
                                                               parallel);
                                   });

    // Show the drop folder as it is now.
    if (currentItem() != target) setCurrentItem(target, 0, QItemSelectionModel::NoUpdate);
    // Refreshing and then sorting the target's children shows what the copy put there.
    RefreshLocalTree();
    SortLocalChildren(target);
}
