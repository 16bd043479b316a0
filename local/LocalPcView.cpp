#include "local/LocalPcView.h"

CLocalPcView::CLocalPcView(CMainFrame* frame, QWidget* parent)
    : QTreeWidget(parent), m_pFrame(frame) {
    setAccessibleName(QStringLiteral("This computer"));
    setHeaderHidden(true);
}
CLocalPcView::~CLocalPcView() = default;
void CLocalPcView::OnInitialUpdate() {}
void CLocalPcView::RefreshLocalTree() {}
void CLocalPcView::OnDragMove() {}
void CLocalPcView::OnDragEnd() {}
