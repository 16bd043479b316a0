#pragma once
// What the drags of both trees share: the picture of the dragged rows, the
// look of the drop target, scrolling at the top row, and the bookkeeping of
// remembered rows.
#include <QModelIndexList>
#include <QPixmap>
#include <QStyleOptionViewItem>

class QAbstractItemView;
class QPainter;
class QTreeWidget;
class QTreeWidgetItem;

class QContextMenuEvent;

namespace treedrag {

// The rows `rows` of `view`, stacked in the order given, each painted by the
// view's own delegate with `base` (no screen pixels are read, so rows
// scrolled away or covered by another window come out right), half
// transparent over a tint of the selection colour. Null when there is nothing.
QPixmap PaintRows(const QAbstractItemView& view, const QStyleOptionViewItem& base,
                  const QModelIndexList& rows);

// The drop target is drawn as a selected row (this option) with a frame
// round it (PaintTargetFrame, after the row).
QStyleOptionViewItem TargetRowOption(const QStyleOptionViewItem& option);
void PaintTargetFrame(QPainter* painter, const QWidget& view, const QRect& rowRect);

// Makes `item` visible. On the topmost visible row the previous sibling (or
// the parent) is made visible as well, so that every move of a drag resting
// there scrolls the tree up by a row.
void EnsureVisibleScrollingUp(QTreeWidget& tree, QTreeWidgetItem* item);

// Whether the global point is over the rows of `view` (and not over another
// of the program's windows in between).
bool IsOverRows(const QAbstractItemView& view, const QPoint& globalPos);

// Whether removing rows first..last of `parent` (null: the top level) takes
// `item` along, itself or as a descendant.
bool RowsTake(const QTreeWidget& tree, const QTreeWidgetItem* parent, int first, int last,
              const QTreeWidgetItem* item);

// The item a context-menu request is about and where its menu opens: the
// item under the mouse, or for the Menu key the caret item, beside it.
// Null for empty space; `at` keeps the event's position then.
QTreeWidgetItem* ContextMenuTarget(const QTreeWidget& tree, const QContextMenuEvent& event,
                                   QPoint* at);

}  // namespace treedrag
