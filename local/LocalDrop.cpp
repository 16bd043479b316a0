// CLocalPcView: download drops and the local job lists.
#include "local/LocalPcView.h"

void CLocalPcView::DropOnLocal() {}
std::vector<kestrel::MarkedItem> CLocalPcView::CollectMarkedItems() const {
    return {};
}
int CLocalPcView::EnumerateLocalMarked() {
    return 0;
}
int CLocalPcView::EnumerateLocalItems(const std::vector<kestrel::MarkedItem>&) {
    return 0;
}
