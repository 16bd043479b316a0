/*
 * Helpers for tree views' drags and context menus, sharing no state: each works only on the view,
 * tree or event it is given. The target look needs an order: the row is painted with
 * TargetRowOption first, then PaintTargetFrame draws over it.
 */
#include "transfer/TreeDrag.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QContextMenuEvent>
#include <QPainter>
#include <QTreeWidget>
#include <algorithm>
#include <vector>

namespace treedrag {

namespace {
// The drag picture: rows half transparent over a light tint.
constexpr qreal kDragOpacity = 0.5;
constexpr qreal kDragTint = 0.3;
}  // namespace

QPixmap PaintRows(const QAbstractItemView& view, const QStyleOptionViewItem& base,
                  const QModelIndexList& rows) {
    std::vector<QSize> sizes;
    QSize total(0, 0);
    for (const QModelIndex& index : rows) {
        QSize size = view.itemDelegateForIndex(index)->sizeHint(base, index);
        // Where the view gives the row a laid-out height, that height wins over the delegate's
        // hint; a zero height from visualRect leaves the hint.
        const int shownHeight = view.visualRect(index).height();
        if (shownHeight > 0) size.setHeight(shownHeight);
        sizes.push_back(size);
        total.setWidth(std::max(total.width(), size.width()));
        total.rheight() += size.height();
    }
    // No rows, or rows that add up to zero width or height, give a null pixmap.
    if (total.isEmpty()) return QPixmap();

    // The pixmap is sized in device pixels and tagged with the ratio, so painting in logical
    // coordinates stays sharp: a ratio of 2 and a 200x60 total give a 400x120 pixmap.
    const qreal ratio = view.devicePixelRatioF();
    QPixmap picture(total * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    int y = 0;
    for (int i = 0; i < rows.size(); ++i) {
        QStyleOptionViewItem option = base;
        option.rect = QRect(QPoint(0, y), sizes[i]);
        // The tint goes down at 0.3 opacity, then the delegate paints the row over it at 0.5.
        painter.setOpacity(kDragTint);
        painter.fillRect(option.rect, view.palette().color(QPalette::Highlight));
        painter.setOpacity(kDragOpacity);
        view.itemDelegateForIndex(rows[i])->paint(&painter, option, rows[i]);
        y += sizes[i].height();
    }
    return picture;
}

QStyleOptionViewItem TargetRowOption(const QStyleOptionViewItem& option) {
    QStyleOptionViewItem hilite = option;
    hilite.state |= QStyle::State_Selected;
    return hilite;
}

void PaintTargetFrame(QPainter* painter, const QWidget& view, const QRect& rowRect) {
    painter->save();
    painter->setPen(QPen(view.palette().color(QPalette::Highlight).darker(150), 1));
    painter->setBrush(Qt::NoBrush);
    // Shrinking by one pixel keeps the 1-pixel pen's right and bottom edges inside rowRect.
    painter->drawRect(rowRect.adjusted(0, 0, -1, -1));
    painter->restore();
}

void EnsureVisibleScrollingUp(QTreeWidget& tree, QTreeWidgetItem* item) {
    tree.scrollToItem(item, QAbstractItemView::EnsureVisible);
    // itemAt(0, 0) is the topmost visible row; only there is one more row scrolled into view.
    if (tree.itemAt(QPoint(0, 0)) != item) return;
    QTreeWidgetItem* parent = item->parent();
    const int row = parent ? parent->indexOfChild(item) : tree.indexOfTopLevelItem(item);
    // For a first child the row above is its parent; for the first top-level item it is null, and
    // nothing more scrolls.
    QTreeWidgetItem* above =
        row > 0 ? (parent ? parent->child(row - 1) : tree.topLevelItem(row - 1)) : parent;
    if (above) tree.scrollToItem(above, QAbstractItemView::EnsureVisible);
}

bool IsOverRows(const QAbstractItemView& view, const QPoint& globalPos) {
    if (!view.isVisible()) return false;
    // Another of the program's windows may lie in between; a platform that
    // cannot tell which window is at a point leaves the rows' rectangle.
    if (const QWidget* under = QApplication::widgetAt(globalPos)) return under == view.viewport();
    return view.viewport()->rect().contains(view.viewport()->mapFromGlobal(globalPos));
}

bool RowsTake(const QTreeWidget& tree, const QTreeWidgetItem* parent, int first, int last,
              const QTreeWidgetItem* item) {
    // The first ancestor-or-self of `item` that is a direct child of
    // `parent` tells.
    for (const QTreeWidgetItem* i = item; i; i = i->parent()) {
        // If no ancestor is a direct child of `parent`, the item lies elsewhere and the answer is
        // false.
        if (i->parent() != parent) continue;
        auto* mutableItem = const_cast<QTreeWidgetItem*>(i);
        const int row =
            parent ? parent->indexOfChild(mutableItem) : tree.indexOfTopLevelItem(mutableItem);
        return row >= first && row <= last;
    }
    return false;
}

QTreeWidgetItem* ContextMenuTarget(const QTreeWidget& tree, const QContextMenuEvent& event,
                                   QPoint* at) {
    *at = event.globalPos();
    // Mouse requests take the item under the pointer, leaving `at` at the event's position.
    if (event.reason() != QContextMenuEvent::Keyboard)
        return tree.itemAt(tree.viewport()->mapFromGlobal(event.globalPos()));
    QTreeWidgetItem* caret = tree.currentItem();
    // From the keyboard the menu opens at the centre of the caret row.
    if (caret) *at = tree.viewport()->mapToGlobal(tree.visualItemRect(caret).center());
    return caret;
}

}  // namespace treedrag
