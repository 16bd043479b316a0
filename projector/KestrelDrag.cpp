// CKestrelView: the projector pane's side of a drag (start, hover, drop
// highlight, auto-expansion) and drops from other programs.
#include <QApplication>
#include <QDragEnterEvent>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <string>
#include <vector>

#include "frame/MainFrame.h"
#include "projector/KestrelView.h"
#include "res/Pictures.h"
#include "transfer/BusyWait.h"
#include "transfer/TreeDrag.h"

namespace {

// The drag picture: the row half transparent over a light tint.
constexpr qreal kDragOpacity = 0.5;
constexpr qreal kDragTint = 0.3;

// The local paths of a drop from another program: every URL must be a
// file: URL, anything else refuses the whole drop.
std::vector<std::string> DroppedLocalPaths(const QMimeData* mime) {
    std::vector<std::string> paths;
    if (!mime || !mime->hasUrls()) return paths;
    for (const QUrl& url : mime->urls()) {
        if (!url.isLocalFile()) return {};
        std::string path = QFile::encodeName(url.toLocalFile()).toStdString();
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        if (path.empty()) return {};
        paths.push_back(std::move(path));
    }
    return paths;
}

}  // namespace

// ------------------------------------------------------------- drag start

void CKestrelView::mouseMoveEvent(QMouseEvent* event) {
    if (!event->buttons().testFlag(Qt::LeftButton)) m_bPressed = false;
    if (m_bPressed && (event->position().toPoint() - m_ptPress).manhattanLength() >=
                          QApplication::startDragDistance()) {
        m_bPressed = false;
        QTreeWidgetItem* hit = itemAt(m_ptPress);
        const int image = ItemImage(hit);
        // A press on the expand indicator opens or closes; it drags nothing.
        const QRect cell = hit ? visualItemRect(hit) : QRect();
        const bool onIndicator = HasChildrenFlag(hit) && m_ptPress.x() < cell.left() &&
                                 m_ptPress.x() >= cell.left() - indentation();
        if (m_pFrame && hit && !onIndicator && hit != m_hSlashItem && hit != m_hProjectorItem &&
            image != kPicDrive && image != kPicProjector) {
            // The download takes its job list from the caret.
            setCurrentItem(hit);
            const QPixmap picture = DragPicture(hit);
            // The frame takes the mouse from here on; the tree must not go on
            // with a press it will never see released.
            stopAutoScroll();
            setState(NoState);
            m_pFrame->BeginDrag(picture, false);
            event->accept();
            return;
        }
    }
    QTreeWidget::mouseMoveEvent(event);
}

QPixmap CKestrelView::DragPicture(QTreeWidgetItem* item) const {
    if (!item) return QPixmap();
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
    return treedrag::PaintRows(*this, option, {indexFromItem(item)});
}

// ------------------------------------------------------- hover and drop

bool CKestrelView::IsOverRows(const QPoint& globalPos) const {
    return treedrag::IsOverRows(*this, globalPos);
}

void CKestrelView::OnDragMove() {
    if (!m_pFrame) return;
    m_bSlotRefreshEnabled = false;
    const QPoint global = m_pFrame->DragCursorPos();
    const bool over = IsOverRows(global);
    if (over) setFocus(Qt::MouseFocusReason);
    QTreeWidgetItem* hit = over ? itemAt(viewport()->mapFromGlobal(global)) : nullptr;

    // Only a drag from the local pane can be dropped here, and only on a
    // folder: "/" and the projector item are never targets, nor is anything
    // while a name is typed in the tree.
    bool target = false;
    if (hit && m_pFrame->m_bDragFromLocal) {
        treedrag::EnsureVisibleScrollingUp(*this, hit);
        target = ItemImage(hit) == kPicFolder && hit != m_hSlashItem && hit != m_hProjectorItem &&
                 !IsNaming();
        if (!target) clearSelection();
    }
    SetDropHilite(target ? hit : nullptr);
    if (over)
        QGuiApplication::changeOverrideCursor(target ? m_pFrame->m_hSavedCursor
                                                     : m_pFrame->m_hNoDropCursor);

    // The cursor resting on one folder opens it once the timer runs out; any
    // other item under the cursor starts the wait afresh.
    if (hit != m_hHoverItem) {
        m_hHoverItem = hit;
        if (target)
            m_pHoverTimer->start();
        else
            m_pHoverTimer->stop();
    }
}

void CKestrelView::ExpandHoveredFolder() {
    QTreeWidgetItem* folder = m_hHoverItem;
    if (!m_pFrame || !m_pFrame->m_bDragging || !m_pFrame->m_bDragFromLocal || !m_bConnected ||
        !folder || folder != m_hDropHilite)
        return;
    // A folder read before keeps the state the user left it in (a collapsed
    // folder stays collapsed).
    if (folder->childCount() > 0) return;
    const std::string path = GetItemPath(folder);
    // Each exchange lets events run: the folder is found again by its path,
    // and is left alone once the cursor is no longer on it.
    const auto stillHovered = [this, &path]() -> QTreeWidgetItem* {
        QTreeWidgetItem* item = FindItemByPath(path);
        return item && item == m_hHoverItem ? item : nullptr;
    };
    if (QueryRemoteItem(path, false) == 1 && !WaitCancelled()) {
        if (!stillHovered()) return;
        if (ListRemoteFolder(path, stillHovered()) == 0 && !WaitCancelled())
            if (QTreeWidgetItem* empty = FindItemByPath(path))
                empty->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
    }
    if (WaitCancelled()) return;
    folder = stillHovered();
    if (!folder) return;
    ExpandQuietly(folder);
    viewport()->update();
}

void CKestrelView::OnDragEnd() {
    m_pHoverTimer->stop();
    m_hHoverItem = nullptr;
    m_bPressed = false;
    // A name given just before the release is checked first: the drop must
    // not go into a folder that is not made yet.
    if (m_pFrame && m_pFrame->m_bDragFromLocal && IsOverRows(m_pFrame->DragCursorPos()) &&
        EndNamingFirst())
        DropOnProjector();
    SetDropHilite(nullptr);
}

void CKestrelView::SetDropHilite(QTreeWidgetItem* item) {
    if (item == m_hDropHilite) return;
    m_hDropHilite = item;
    viewport()->update();
}

void CKestrelView::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
    if (!m_hDropHilite || itemFromIndex(index) != m_hDropHilite) {
        QTreeWidget::drawRow(painter, option, index);
        return;
    }
    QTreeWidget::drawRow(painter, treedrag::TargetRowOption(option), index);
    treedrag::PaintTargetFrame(painter, *this, option.rect);
}

void CKestrelView::ForgetDragItems(QTreeWidgetItem* parent, int first, int last) {
    const auto going = [&](const QTreeWidgetItem* item) {
        return treedrag::RowsTake(*this, parent, first, last, item);
    };
    if (going(m_hDropHilite)) m_hDropHilite = nullptr;
    if (going(m_hHoverItem)) {
        m_hHoverItem = nullptr;
        m_pHoverTimer->stop();
    }
}

// ----------------------------------------------- drops from other programs

namespace {

// The projector folder that a drop from another program at `pos` (viewport
// coordinates) goes into, or null.
QTreeWidgetItem* DesktopDropTarget(const CKestrelView& view, const QPointF& pos) {
    if (!view.m_bConnected || view.IsNaming()) return nullptr;
    QTreeWidgetItem* item = view.itemAt(pos.toPoint());
    if (!item || item == view.m_hSlashItem || item == view.m_hProjectorItem) return nullptr;
    return CKestrelView::ItemImage(item) == kPicFolder ? item : nullptr;
}

// Files are copied, never moved: a source that offers no copy is refused.
bool OffersCopy(const QDropEvent& event) {
    return event.possibleActions().testFlag(Qt::CopyAction);
}

}  // namespace

void CKestrelView::dragEnterEvent(QDragEnterEvent* event) {
    // Entering is accepted for any list of local files, so that the moves
    // follow; each move decides whether the place under the cursor takes it.
    if (m_bConnected && OffersCopy(*event) && !DroppedLocalPaths(event->mimeData()).empty()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    event->ignore();
}

void CKestrelView::dragMoveEvent(QDragMoveEvent* event) {
    QTreeWidgetItem* target = DesktopDropTarget(*this, event->position());
    if (!target || !OffersCopy(*event) || DroppedLocalPaths(event->mimeData()).empty()) {
        SetDropHilite(nullptr);
        event->ignore();
        return;
    }
    SetDropHilite(target);
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void CKestrelView::dragLeaveEvent(QDragLeaveEvent* event) {
    SetDropHilite(nullptr);
    event->accept();
}

void CKestrelView::dropEvent(QDropEvent* event) {
    SetDropHilite(nullptr);
    QTreeWidgetItem* target = DesktopDropTarget(*this, event->position());
    std::vector<std::string> paths = DroppedLocalPaths(event->mimeData());
    if (!target || !OffersCopy(*event) || paths.empty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // The other program waits for the answer to its drop until this returns;
    // the upload (with its modal progress dialog) runs right after. The
    // folder is found again by its path, as the tree may change meanwhile.
    const std::string folder = GetItemPath(target);
    QPointer<CKestrelView> self(this);
    QTimer::singleShot(0, this, [self, folder, paths = std::move(paths)] {
        busywait::RunWhenIdle([self, folder, paths] {
            if (!self || !self->m_bConnected || !self->EndNamingFirst()) return;
            QTreeWidgetItem* item = self->FindItemByPath(folder);
            if (item && ItemImage(item) == kPicFolder) self->DropLocalPathsOnProjector(item, paths);
        });
    });
}
