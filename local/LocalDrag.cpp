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

using kestrel::kLocalImageComputer;
using kestrel::kLocalImageDrive;
using kestrel::kLocalImageFile;
using kestrel::kLocalImageFolder;

namespace {

// The drag picture: rows half transparent over a light tint.
constexpr qreal kDragOpacity = 0.5;
constexpr qreal kDragTint = 0.3;

// Makes `item` visible. On the topmost visible row the previous sibling (or
// the parent) is made visible as well, so that every move of a drag resting
// there scrolls the tree up by a row.
void EnsureVisibleScrollingUp(QTreeWidget& tree, QTreeWidgetItem* item) {
    tree.scrollToItem(item, QAbstractItemView::EnsureVisible);
    if (tree.itemAt(QPoint(0, 0)) != item) return;
    QTreeWidgetItem* parent = item->parent();
    const int row = parent ? parent->indexOfChild(item) : tree.indexOfTopLevelItem(item);
    QTreeWidgetItem* above =
        row > 0 ? (parent ? parent->child(row - 1) : tree.topLevelItem(row - 1)) : parent;
    if (above) tree.scrollToItem(above, QAbstractItemView::EnsureVisible);
}

}  // namespace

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

    // Each row is painted by the tree's own delegate, as a marked row, into
    // one picture: no screen pixels are read, so rows scrolled away or
    // covered by another window come out right too.
    QStyleOptionViewItem base;
    initViewItemOption(&base);
    base.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
    struct Row {
        QModelIndex index;
        QSize size;
    };
    std::vector<Row> parts;
    QSize total(0, 0);
    for (QTreeWidgetItem* item : rows) {
        const QModelIndex index = indexFromItem(item);
        QStyleOptionViewItem option = base;
        QSize size = itemDelegateForIndex(index)->sizeHint(option, index);
        const int shownHeight = visualItemRect(item).height();
        if (shownHeight > 0) size.setHeight(shownHeight);
        parts.push_back({index, size});
        total.setWidth(std::max(total.width(), size.width()));
        total.rheight() += size.height();
    }
    if (total.isEmpty()) return QPixmap();

    const qreal ratio = devicePixelRatioF();
    QPixmap picture(total * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    int y = 0;
    for (const Row& part : parts) {
        QStyleOptionViewItem option = base;
        option.rect = QRect(QPoint(0, y), part.size);
        // Half transparent, tinted with the selection colour.
        painter.setOpacity(kDragTint);
        painter.fillRect(option.rect, palette().color(QPalette::Highlight));
        painter.setOpacity(kDragOpacity);
        itemDelegateForIndex(part.index)->paint(&painter, option, part.index);
        y += part.size.height();
    }
    return picture;
}

// ------------------------------------------------------- hover and drop

bool CLocalPcView::IsOverRows(const QPoint& globalPos) const {
    if (!isVisible()) return false;
    // Another of the program's windows may lie in between; a platform that
    // cannot tell which window is at a point leaves the rows' rectangle.
    if (const QWidget* under = QApplication::widgetAt(globalPos)) return under == viewport();
    return viewport()->rect().contains(viewport()->mapFromGlobal(globalPos));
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
        EnsureVisibleScrollingUp(*this, hit);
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
    // The drop target shows as a selected row with a frame round it.
    QStyleOptionViewItem hilite = option;
    hilite.state |= QStyle::State_Selected;
    QTreeWidget::drawRow(painter, hilite, index);
    painter->save();
    painter->setPen(QPen(palette().color(QPalette::Highlight).darker(150), 1));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
    painter->restore();
}

void CLocalPcView::ForgetDragItems(QTreeWidgetItem* parent, int first, int last) {
    // The first ancestor-or-self of `item` that is a direct child of `parent`
    // tells whether the rows going take `item` along.
    const auto going = [&](const QTreeWidgetItem* item) {
        for (const QTreeWidgetItem* i = item; i; i = i->parent()) {
            if (i->parent() != parent) continue;
            const int row = parent ? parent->indexOfChild(const_cast<QTreeWidgetItem*>(i))
                                   : indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(i));
            return row >= first && row <= last;
        }
        return false;
    };
    if (going(m_hDropHilite)) m_hDropHilite = nullptr;
    if (going(m_hPressItem)) {
        m_hPressItem = nullptr;
        m_bClickPending = false;
    }
}
