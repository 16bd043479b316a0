// PreviewPane: following the two trees. The tree that last had the focus is
// the active one; its selected item shows. Each change of selection, focus
// or of the selected folder's rows asks for one refresh, run once the event
// at hand is done (holding an arrow key down asks for many).
#include <QApplication>
#include <QFile>
#include <QTimer>
#include <QTreeWidget>

#include "local/LocalPcView.h"
#include "preview/PreviewPane.h"
#include "preview/SlotStrip.h"
#include "projector/KestrelView.h"
#include "res/Pictures.h"

namespace preview {

namespace {

// True when w is the pane itself or any widget nested in it. A null pane or a null widget counts
// as outside, so focus leaving the application (now is null) never changes the active tree.
bool IsInside(const QWidget* pane, const QWidget* w) {
    return pane && w && (w == pane || pane->isAncestorOf(w));
}

// Picture numbers of the local tree's items.
constexpr int kLocalDrive = 0;
constexpr int kLocalFolder = 1;
constexpr int kLocalFile = 2;

}  // namespace

// Only drive, folder and file pictures are described; any other item gives the default
// PreviewItem, which Show turns into the Empty state. A file whose suffix KindOfName does not know
// keeps its path but loses its side, and also shows as Empty.
PreviewItem DescribeLocalItem(const CLocalPcView& tree, const QTreeWidgetItem* item) {
    PreviewItem d;
    if (!item) return d;
    const int image = CLocalPcView::ItemImage(item);
    if (image != kLocalDrive && image != kLocalFolder && image != kLocalFile) return d;
    d.side = PreviewItem::Side::Local;
    // The tree gives a path in the local 8-bit file name encoding; QFile::decodeName turns it into
    // the QString the rest of the pane uses.
    d.path = QFile::decodeName(QByteArray::fromStdString(tree.GetItemFullPath(item)));
    if (image == kLocalFile) {
        d.kind = KindOfName(d.path);
        if (d.kind == PreviewItem::Kind::Nothing) d.side = PreviewItem::Side::None;
        return d;
    }
    // When the folder has no rows and still shows its expand button, it has not been listed yet.
    // Entries then keeps its default, and Show displays a folder only when entries is not
    // negative.
    d.kind = PreviewItem::Kind::Folder;
    // Listed: it has rows, or its listing found none and took its button.
    if (item->childCount() > 0)
        d.entries = item->childCount();
    else if (!CLocalPcView::HasChildrenIndicator(item))
        d.entries = 0;
    return d;
}

// The projector's root item describes nothing. A folder reads its count the same way as on the
// local side. Only documents and the slot pictures kPicSlot1 to kPicSeveralSlots can be previewed
// as files.
PreviewItem DescribeProjectorItem(const CKestrelView& tree, const QTreeWidgetItem* item) {
    PreviewItem d;
    if (!item || item == tree.m_hProjectorItem) return d;
    d.side = PreviewItem::Side::Projector;
    d.path = QString::fromStdString(tree.GetItemPath(item));
    const int image = CKestrelView::ItemImage(item);
    if (image == kPicDrive || image == kPicFolder) {
        d.kind = PreviewItem::Kind::Folder;
        if (item->childCount() > 0)
            d.entries = item->childCount();
        else if (item->childIndicatorPolicy() == QTreeWidgetItem::DontShowIndicator)
            d.entries = 0;
        return d;
    }
    // Returning {} rather than d also clears the side and path set above, so the item compares
    // equal to an empty one.
    if (image != kPicDocument && (image < kPicSlot1 || image > kPicSeveralSlots)) return {};
    d.kind = KindOfName(d.path);
    if (d.kind == PreviewItem::Kind::Nothing) return {};
    const QVariant size = item->data(0, CKestrelView::kSizeRole);
    // A row without a size role gets -1, for example a file not yet stat'ed. FileCaption then
    // leaves the size out.
    d.size = size.isValid() ? size.toLongLong() : -1;
    d.modified = item->data(0, CKestrelView::kModifiedRole).toString();
    return d;
}

// Detach comes first, so a second Attach does not double any connection. The local tree starts as
// the active one until focus says otherwise.
void PreviewPane::Attach(CLocalPcView* local, CKestrelView* projector) {
    Detach();
    m_local = local;
    m_projector = projector;
    m_active = local;
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget*, QWidget* now) { FollowFocus(now); });
    for (QTreeWidget* tree :
         {static_cast<QTreeWidget*>(local), static_cast<QTreeWidget*>(projector)}) {
        if (!tree) continue;
        // m_active is read when the signal comes, not when connecting. Changes in the tree without
        // focus are ignored until focus moves to it, and FollowFocus then asks for the refresh.
        const auto changed = [this, tree] {
            if (tree == m_active) ScheduleRefresh();
        };
        connect(tree, &QTreeWidget::currentItemChanged, this, changed);
        connect(tree, &QTreeWidget::itemSelectionChanged, this, changed);
        // A folder listed (or read again) while selected shows its new count.
        connect(tree->model(), &QAbstractItemModel::rowsInserted, this, changed);
        connect(tree->model(), &QAbstractItemModel::rowsRemoved, this, changed);
        connect(tree->model(), &QAbstractItemModel::modelReset, this, changed);
    }
    if (projector) {
        connect(projector, &CKestrelView::SessionOpened, this, [this] {
            if (m_projector) OpenProjector(m_projector->SessionTarget());
        });
        connect(projector, &CKestrelView::SessionClosed, this, &PreviewPane::CloseProjector);
        connect(projector, &CKestrelView::SlotsChanged, this, [this] {
            if (m_projector) m_strip->SetPaths(m_projector->m_slotPaths);
        });
        connect(m_strip, &SlotStrip::Activated, this, [this](int, const QString& path) {
            if (m_projector) m_projector->SelectPath(path.toStdString());
        });
        // A session already open before Attach gets its fetcher and slot paths here, because
        // SessionOpened has already been sent for it.
        if (projector->m_bConnected && projector->m_hFtpConnect) {
            OpenProjector(projector->SessionTarget());
            m_strip->SetPaths(projector->m_slotPaths);
        }
    }
    ScheduleRefresh();
}

// This drops every connection from qApp to this pane, including focusChanged. Each tree and its
// model are handled the same way.
void PreviewPane::Detach() {
    disconnect(qApp, nullptr, this, nullptr);
    for (QTreeWidget* tree : {static_cast<QTreeWidget*>(m_local.data()),
                              static_cast<QTreeWidget*>(m_projector.data())}) {
        if (!tree) continue;
        disconnect(tree, nullptr, this, nullptr);
        disconnect(tree->model(), nullptr, this, nullptr);
    }
    // Only Activated is cut from the strip. Its other connections, made when the pane was built,
    // stay for the next Attach.
    if (m_strip) disconnect(m_strip, &SlotStrip::Activated, this, nullptr);
    m_local = nullptr;
    m_projector = nullptr;
    m_active = nullptr;
    if (m_refreshTimer) m_refreshTimer->stop();
    // CloseProjector also clears a projector item that is on show.
    CloseProjector();
}

// When focus moves outside both trees, for example into the preview or its slots, the last active
// tree stays and nothing refreshes.
void PreviewPane::FollowFocus(QWidget* now) {
    QTreeWidget* active = nullptr;
    if (IsInside(m_local.data(), now))
        active = m_local.data();
    else if (IsInside(m_projector.data(), now))
        active = m_projector.data();
    if (!active || active == m_active) return;
    m_active = active;
    ScheduleRefresh();
}

// The timer is single-shot with zero interval. Restarting it while it waits keeps one pending
// timeout, so a burst of changes in one event gives a single Refresh once control returns to the
// event loop.
void PreviewPane::ScheduleRefresh() {
    m_refreshTimer->start();
}

void PreviewPane::Refresh() {
    // Hidden from the View menu: nothing is fetched or decoded for it. Not
    // attached: what Show was given stays.
    if (isHidden() || (!m_local && !m_projector)) return;
    // With no active tree, the default item shows Empty.
    PreviewItem item;
    if (m_active && m_active == m_local.data())
        item = DescribeLocalItem(*m_local, m_local->currentItem());
    else if (m_active && m_active == m_projector.data())
        item = DescribeProjectorItem(*m_projector, m_projector->SelectedItem());
    // Show returns at once when the item equals the one already shown. A refresh caused by a row
    // change elsewhere in the tree therefore costs nothing.
    Show(item);
}

// Refresh does nothing while the pane is hidden, so showing it must catch up with the selection
// made in the meantime.
void PreviewPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    ScheduleRefresh();
}

}  // namespace preview
