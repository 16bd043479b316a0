// CLocalPcView: the local pane's side of a drag (start, picture, hover, drop
// highlight).
#include <QMouseEvent>
#include <QPainter>

#include "local/LocalPcView.h"

void CLocalPcView::OnDragMove() {}
void CLocalPcView::OnDragEnd() {}
void CLocalPcView::SetDropHilite(QTreeWidgetItem* item) {
    m_hDropHilite = item;
}
QPixmap CLocalPcView::BuildDragImage() const {
    return QPixmap();
}
void CLocalPcView::StartDrag(QTreeWidgetItem*, bool) {}
void CLocalPcView::mouseMoveEvent(QMouseEvent* event) {
    QTreeWidget::mouseMoveEvent(event);
}
void CLocalPcView::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
    QTreeWidget::drawRow(painter, option, index);
}
