#include "projector/KestrelView.h"

#include "catalog/UiText.h"

CKestrelView::CKestrelView(CMainFrame* frame, QWidget* parent)
    : QTreeWidget(parent), m_pFrame(frame) {
    setAccessibleName(QStringLiteral("Projector"));
    setHeaderHidden(true);
}
CKestrelView::~CKestrelView() = default;
void CKestrelView::OnInitialUpdate() { ShowDisconnected(); }
void CKestrelView::ConnectProjector() {}
void CKestrelView::CloseFtpSession() {}
void CKestrelView::ShowDisconnected() {
    clear();
    auto* item = new QTreeWidgetItem(this, QStringList(CatalogMsg(2)));
    setCurrentItem(item);
}
void CKestrelView::UpdateTree() {}
void CKestrelView::CreateNewFolder() {}
void CKestrelView::DeleteSelected() {}
bool CKestrelView::CanCreateFolder() const { return false; }
bool CKestrelView::CanDelete() const { return false; }
void CKestrelView::ToggleSlot(int) {}
unsigned CKestrelView::SelectedSlotMask() const { return 0; }
bool CKestrelView::IsSlotCandidate() const { return false; }
void CKestrelView::OnDragMove() {}
void CKestrelView::OnDragEnd() {}
