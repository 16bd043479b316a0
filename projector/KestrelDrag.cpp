// CKestrelView: the projector pane's side of a drag (start, hover, drop
// highlight, auto-expansion) and drops from other programs.
#include <QDragEnterEvent>
#include <QMouseEvent>
#include <QPainter>

#include "projector/KestrelView.h"

void CKestrelView::OnDragMove() {}
void CKestrelView::OnDragEnd() {}
void CKestrelView::SetDropHilite(QTreeWidgetItem* item) {
    m_hDropHilite = item;
}
void CKestrelView::mouseMoveEvent(QMouseEvent* event) {
    QTreeWidget::mouseMoveEvent(event);
}
void CKestrelView::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
    QTreeWidget::drawRow(painter, option, index);
}
void CKestrelView::dragEnterEvent(QDragEnterEvent* event) {
    QTreeWidget::dragEnterEvent(event);
}
void CKestrelView::dragMoveEvent(QDragMoveEvent* event) {
    QTreeWidget::dragMoveEvent(event);
}
void CKestrelView::dragLeaveEvent(QDragLeaveEvent* event) {
    QTreeWidget::dragLeaveEvent(event);
}
void CKestrelView::dropEvent(QDropEvent* event) {
    QTreeWidget::dropEvent(event);
}
