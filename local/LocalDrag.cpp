// CLocalPcView: the local pane's side of a drag (start, picture, hover, drop
// highlight).
#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <utility>
#include <vector>

#include "core/local/LocalFs.h"
#include "frame/MainFrame.h"
#include "local/LocalPcView.h"
#include "transfer/TreeDrag.h"

using kestrel::kLocalImageComputer;
using kestrel::kLocalImageDrive;
using kestrel::kLocalImageFile;
using kestrel::kLocalImageFolder;

namespace {}  // namespace

// ------------------------------------------------------------- drag start

void CLocalPcView::mouseMoveEvent(QMouseEvent* event) {
    if (!event->buttons().testFlag(Qt::LeftButton)) m_bDragArmed = false;
    if (m_bDragArmed && m_hPressItem &&
        (event->position().toPoint() - m_ptPress).manhattanLength() >=
            QApplication::startDragDistance()) {
        m_bDragArmed = false;
        StartDrag(m_hPressItem, event->modifiers().testFlag(Qt::ControlModifier));
        if (m_pFrame && m_pFrame->m_bDragging) {
            // A drag, not a click.
            m_hPressItem = nullptr;
            m_bClickPending = false;
            event->accept();
            return;
        }
    }
    QTreeWidget::mouseMoveEvent(event);
}

void CLocalPcView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_bDragArmed = false;
        QTreeWidgetItem* pressed = std::exchange(m_hPressItem, nullptr);
        if (std::exchange(m_bClickPending, false) && pressed)
            ApplyClickMarks(pressed, m_bPressCtrl, nullptr);
    }
    QTreeWidget::mouseReleaseEvent(event);
}

void CLocalPcView::StartDrag(QTreeWidgetItem* hit, bool ctrl) {
    if (!m_pFrame || !hit) return;
    const int image = ItemImage(hit);
    if (image == kLocalImageDrive || image == kLocalImageComputer) return;
    // What is dragged is the marked children of the hit item's folder: a
    // marked file of the marks' folder takes all of them along, Ctrl adds an
    // unmarked one to them; anything else goes alone.
    const bool withMarked =
        image == kLocalImageFile && hit->parent() == m_hMarkFolder && (ctrl || IsMarked(hit));
    if (!withMarked)
        ApplyClickMarks(hit, false, currentItem());
    else
        SetItemMark(hit, true);
    setCurrentItem(hit, 0, QItemSelectionModel::NoUpdate);
    const QPixmap picture = BuildDragImage();
    // The frame takes the mouse from here on; the tree must not go on with a
    // press it will never see released.
    stopAutoScroll();
    setState(NoState);
    m_pFrame->BeginDrag(picture, true);
}

QPixmap CLocalPcView::BuildDragImage() const {
    QTreeWidgetItem* caret = currentItem();
    if (!caret) return QPixmap();
    QList<QTreeWidgetItem*> rows = MarkedItemsOfCaretFolder();
    if (rows.isEmpty()) rows.append(caret);

    QStyleOptionViewItem base;
    initViewItemOption(&base);
    base.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
    QModelIndexList indexes;
    for (QTreeWidgetItem* item : rows) indexes.append(indexFromItem(item));
    return treedrag::PaintRows(*this, base, indexes);
}

// ------------------------------------------------------- hover and drop

bool CLocalPcView::IsOverRows(const QPoint& globalPos) const {
    return treedrag::IsOverRows(*this, globalPos);
}

void CLocalPcView::OnDragMove() {
    if (!m_pFrame) return;
    const QPoint global = m_pFrame->DragCursorPos();
    const bool over = IsOverRows(global);
    if (over) setFocus(Qt::MouseFocusReason);
    QTreeWidgetItem* hit = over ? itemAt(viewport()->mapFromGlobal(global)) : nullptr;

    // Only a drag from the projector can be dropped here: a drag from this
    // pane is never dropped back onto it.
    bool target = false;
    if (hit && !m_pFrame->m_bDragFromLocal) {
        treedrag::EnsureVisibleScrollingUp(*this, hit);
        const int image = ItemImage(hit);
        target = image == kLocalImageDrive || image == kLocalImageFolder;
    }
    SetDropHilite(target ? hit : nullptr);
    if (over)
        QGuiApplication::changeOverrideCursor(target ? m_pFrame->m_hSavedCursor
                                                     : m_pFrame->m_hNoDropCursor);
}

void CLocalPcView::OnDragEnd() {
    m_hPressItem = nullptr;
    m_bClickPending = false;
    m_bDragArmed = false;
    if (m_pFrame && !m_pFrame->m_bDragFromLocal && IsOverRows(m_pFrame->DragCursorPos()))
        DropOnLocal();
    SetDropHilite(nullptr);
}

void CLocalPcView::SetDropHilite(QTreeWidgetItem* item) {
    if (item == m_hDropHilite) return;
    m_hDropHilite = item;
    viewport()->update();
}

void CLocalPcView::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
    if (!m_hDropHilite || itemFromIndex(index) != m_hDropHilite) {
        QTreeWidget::drawRow(painter, option, index);
        return;
    }
    QTreeWidget::drawRow(painter, treedrag::TargetRowOption(option), index);
    treedrag::PaintTargetFrame(painter, *this, option.rect);
}

void CLocalPcView::ForgetDragItems(QTreeWidgetItem* parent, int first, int last) {
    const auto going = [&](const QTreeWidgetItem* item) {
        return treedrag::RowsTake(*this, parent, first, last, item);
    };
    if (going(m_hDropHilite)) m_hDropHilite = nullptr;
    if (going(m_hPressItem)) {
        m_hPressItem = nullptr;
        m_bClickPending = false;
    }
}
