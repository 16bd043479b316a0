// CKestrelView: upload drops and the projector-side job lists.
#include "projector/KestrelView.h"

void CKestrelView::DropOnProjector() {}
void CKestrelView::DropLocalPathsOnProjector(QTreeWidgetItem*, const std::vector<std::string>&) {}
void CKestrelView::UploadToFolder(QTreeWidgetItem*, const std::vector<kestrel::MarkedItem>&) {}
int CKestrelView::EnumerateRemote(bool) {
    return 0;
}
