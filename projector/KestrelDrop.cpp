// CKestrelView: upload drops, and the job lists built from the projector
// (downloads, and the folder delete).
#include <QDir>
#include <QStatusBar>
#include <filesystem>

#include "app/AppSettings.h"
#include "catalog/UiText.h"
#include "core/catalog/CatalogNumbers.h"
#include "core/transfer/TransferWorker.h"
#include "frame/MainFrame.h"
#include "local/LocalPcView.h"
#include "projector/KestrelView.h"
#include "res/Pictures.h"
#include "transfer/BackgroundListing.h"
#include "transfer/TransProgressDlg.h"

namespace cat = kestrel::catalog;

namespace {

QWidget* MainWindowOf(QWidget* view, CMainFrame* frame) {
    return frame ? static_cast<QWidget*>(frame) : view->window();
}

// Projector items that are files: a document, or one shown in a slot.
bool IsFileImage(int image) {
    return image == kPicDocument || image > kPicBlueSquare;
}

}  // namespace

void CKestrelView::DropOnProjector() {
    if (!m_pFrame) return;
    QTreeWidgetItem* target = itemAt(viewport()->mapFromGlobal(m_pFrame->DragCursorPos()));
    m_bSlotRefreshEnabled = true;
    if (!target) return;
    SetDropHilite(nullptr);
    if (ItemImage(target) != kPicFolder) return;  // "/", the projector, a file
    CLocalPcView* local = m_pFrame->GetLocalView();
    if (!local) return;
    UploadToFolder(target, local->CollectMarkedItems());
}

bool CKestrelView::CanCopyToProjector() const {
    const QTreeWidgetItem* target = SelectedItem();
    if (!m_bConnected || !target || ItemImage(target) != kPicFolder) return false;
    const CLocalPcView* local = m_pFrame ? m_pFrame->GetLocalView() : nullptr;
    return local && !local->CollectMarkedItems().empty();
}

void CKestrelView::CopyMarkedToSelectedFolder() {
    if (!CanCopyToProjector()) return;
    UploadToFolder(SelectedItem(), m_pFrame->GetLocalView()->CollectMarkedItems());
}

void CKestrelView::DropLocalPathsOnProjector(QTreeWidgetItem* target,
                                             const std::vector<std::string>& paths) {
    if (!target || ItemImage(target) != kPicFolder) return;
    std::vector<kestrel::MarkedItem> items;
    for (std::string path : paths) {
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        const std::size_t slash = path.rfind('/');
        if (path.empty() || slash == std::string::npos || slash + 1 >= path.size()) continue;
        std::error_code ec;
        const bool folder = std::filesystem::is_directory(path, ec);
        items.push_back({path, path.substr(slash + 1), !folder});
    }
    UploadToFolder(target, items);
}

void CKestrelView::UploadToFolder(QTreeWidgetItem* target,
                                  const std::vector<kestrel::MarkedItem>& items) {
    std::shared_ptr<kestrel::FtpSession> session = m_hFtpConnect;
    if (!target || !m_bConnected || !session || IsNaming()) return;
    m_strTransferDest = GetItemPath(target);

    // The folder may have gone since it was listed.
    const bool listed = target->childCount() > 0;
    const int found = QueryRemoteItem(m_strTransferDest, false);
    if (WaitCancelled()) return;
    // The question let events run: the folder is found again by its path.
    target = FindItemByPath(m_strTransferDest);
    if (found == 0) {
        AppMessageBox(this,
                      CatalogMsg(cat::kFolderGone, {QString::fromStdString(m_strTransferDest)}),
                      QMessageBox::Ok, QMessageBox::Critical);
        setCurrentItem(m_hSlashItem);
        UpdateTree();
        return;
    }
    if (!listed && found == 1 && target) ListRemoteFolder(m_strTransferDest, target);
    if (WaitCancelled()) return;
    SetDropHilite(nullptr);

    // The local pane lists what was marked (or dropped) there.
    CLocalPcView* local = m_pFrame ? m_pFrame->GetLocalView() : nullptr;
    kestrel::Enumeration listing;
    if (local) {
        if (local->EnumerateLocalItems(items) < 0) return;
        listing.files = local->m_arrLocalFiles;
        listing.unreadable = local->m_arrUnreadable;
    } else {
        kestrel::AbortFlag stop;
        if (!RunWithListingDialog(
                MainWindowOf(this, m_pFrame), 0,
                [&] { listing = kestrel::EnumerateLocalMarked(items, &stop); },
                [&] { stop = true; }))
            return;
    }
    m_arrTransfer = listing.files;
    if (m_arrTransfer.empty()) {
        if (m_pFrame) m_pFrame->statusBar()->showMessage(CatalogMsg(cat::kNothingToCopy), 10000);
        return;
    }

    // More connections like the pane's, opened by the copy thread.
    const kestrel::ParallelCopies parallel = kestrel::SameProjector(
        ParallelCopiesFromApp(), m_hInternet ? *m_hInternet : FtpSettingsFromApp(), m_strAddress,
        m_strUserId, m_strFtpPassword);
    CTransProgressDlg::RunTransfer(
        MainWindowOf(this, m_pFrame), m_arrTransfer, m_strTransferDest, true, listing.unreadable,
        [session, jobs = m_arrTransfer, dest = m_strTransferDest,
         parallel](kestrel::TransferState& state) {
            kestrel::UploadWorker(
                *session, jobs, dest, state, [session] { session->Reconnect(); }, parallel);
        });

    // The session is the GUI's again: show the folder as it is now.
    if (QTreeWidgetItem* folder = FindItemByPath(m_strTransferDest)) {
        setCurrentItem(folder);
        UpdateTree();
    }
}

int CKestrelView::EnumerateRemote(bool forDownload) {
    m_arrRemoteFiles.clear();
    m_arrUnreadable.clear();
    // A folder being named is not on the projector yet: its name is
    // checked (and the folder made) first; none is walked while it is typed.
    if (!EndNamingFirst()) return -1;
    std::shared_ptr<kestrel::FtpSession> session = m_hFtpConnect;
    QTreeWidgetItem* item = currentItem();
    if (!session || !item) return 0;
    const std::string path = GetItemPath(item);
    const bool isFile = IsFileImage(ItemImage(item));
    kestrel::Enumeration listing;
    kestrel::AbortFlag stop;
    session->SetAbortFlag(&stop);
    const bool done = RunWithListingDialog(
        MainWindowOf(this, m_pFrame), forDownload ? 0 : 1,
        [&] {
            kestrel::SessionLister lister(*session);
            listing = kestrel::EnumerateRemote(
                lister, path, isFile,
                forDownload ? kestrel::RemoteFilter::Shown : kestrel::RemoteFilter::All, &stop);
        },
        [&] { stop = true; });
    session->SetAbortFlag(nullptr);
    if (!done) return -1;
    m_arrRemoteFiles = std::move(listing.files);
    m_arrUnreadable = std::move(listing.unreadable);
    return 0;
}
