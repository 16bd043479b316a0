// CKestrelView: the still-image slot marks of the projector tree.
#include "core/slots/SlotRules.h"
#include "projector/KestrelView.h"
#include "res/Pictures.h"

int CKestrelView::SlotImageIndex(const std::string& folder, const std::string* name) const {
    return kestrel::SlotImageIndex(m_slotPaths, folder, name);
}

unsigned CKestrelView::SlotMask(const std::string& path) const {
    return kestrel::SlotMask(m_slotPaths, path);
}

unsigned CKestrelView::SelectedSlotMask() const {
    const QTreeWidgetItem* item = SelectedItem();
    if (!item || item == m_hProjectorItem) return 0;
    return SlotMask(GetItemPath(item));
}

bool CKestrelView::IsSlotCandidate() const {
    const QTreeWidgetItem* item = SelectedItem();
    if (!item || item == m_hProjectorItem) return false;
    return kestrel::IsSlotCandidatePath(GetItemPath(item), ItemImage(item));
}

void CKestrelView::ClearSlotMarks() {
    for (const std::string& path : m_slotPaths) {
        if (path.empty()) continue;
        if (QTreeWidgetItem* item = FindItemByPath(path)) SetItemImage(item, kPicDocument);
    }
}

void CKestrelView::ApplySlotMarks() {
    for (const std::string& path : m_slotPaths) {
        if (path.empty()) continue;
        if (QTreeWidgetItem* item = FindItemByPath(path)) SetItemImage(item, SlotImageIndex(path));
    }
}

void CKestrelView::RefreshSlotInfo() {}

void CKestrelView::ToggleSlot(int) {}
