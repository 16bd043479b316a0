// CKestrelView: the still-image slots. Slot N is assigned by writing the
// image's projector path into "/RAM/pVIEWinfoN.txt" and released by deleting
// that file; the tree marks assigned files with the slot pictures.
#include <QMessageBox>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "catalog/UiText.h"
#include "core/catalog/CatalogNumbers.h"
#include "core/names/NameRules.h"
#include "core/slots/SlotRules.h"
#include "core/slots/SlotStore.h"
#include "core/slots/SlotWrite.h"
#include "core/transfer/FileCopy.h"
#include "frame/MainFrame.h"
#include "projector/KestrelView.h"
#include "res/Pictures.h"

namespace cat = kestrel::catalog;

int CKestrelView::SlotImageIndex(const std::string& folder, const std::string* name) const {
    return kestrel::SlotImageIndex(m_slotPaths, folder, name);
}

unsigned CKestrelView::SlotMask(const std::string& path) const {
    return kestrel::SlotMask(m_slotPaths, path);
}

QString CKestrelView::SlotDescription(const std::string& path) const {
    const unsigned mask = SlotMask(path);
    QStringList numbers;
    for (int i = 0; i < kestrel::kSlotCount; ++i)
        if (mask & (1u << i)) numbers << QString::number(i + 1);
    if (numbers.isEmpty()) return QString();
    if (numbers.size() == 1) return QStringLiteral("still-image slot %1").arg(numbers.front());
    const QString last = numbers.takeLast();
    return QStringLiteral("still-image slots %1 and %2")
        .arg(numbers.join(QStringLiteral(", ")), last);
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

bool CKestrelView::RefreshSlotInfo() {
    if (!m_bSlotRefreshEnabled) return true;
    auto session = m_hFtpConnect;
    if (!session) return true;
    // A slot file that cannot be listed or read counts as an empty slot;
    // nothing is reported, and no recovery is tried from here.
    kestrel::SlotPaths paths;
    if (!Wait(CatalogMsg(cat::kBusyReadSlots), [&] { paths = kestrel::ReadSlotPaths(*session); }))
        return false;
    m_slotPaths = paths;
    emit SlotsChanged();
    // The slot buttons show the selected file's slots; someone else may have
    // changed them on the projector.
    if (m_pFrame) {
        CMainFrame* frame = m_pFrame;
        QMetaObject::invokeMethod(
            frame, [frame] { frame->UpdateCommandStates(); }, Qt::QueuedConnection);
    }
    return true;
}

int CKestrelView::UploadFile(const std::string& localPath, const std::string& remotePath,
                             bool preCheck) {
    auto session = m_hFtpConnect;
    if (!session) return kestrel::kCopyFailed;
    // The copy that fails reports the failure itself; the next one finds a
    // working session (or none, and fails at once). Renewing it touches only
    // the session object: this may run on a worker thread.
    return kestrel::UploadFile(*session, localPath, remotePath, preCheck, m_bTransferCancel,
                               [session] {
                                   std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                   session->Reconnect();
                               });
}

void CKestrelView::ToggleSlot(int slot) {
    if (slot < 1 || slot > kestrel::kSlotCount) return;
    if (!EndNamingFirst()) return;
    const QTreeWidgetItem* selected = SelectedItem();
    if (!selected || selected == m_hProjectorItem) return;
    // The waits below let events run: the item is found again by its path.
    const std::string path = GetItemPath(selected);
    const int image = ItemImage(selected);
    const QString failure = CatalogMsg(121, {QString::fromStdString(path)});
    std::string& slotPath = m_slotPaths[static_cast<std::size_t>(slot - 1)];
    const std::string old = slotPath;

    setUpdatesEnabled(false);
    if (!kestrel::EqualsNoCase(path, old)) {
        // Only an image file may go into a slot; the commands are disabled
        // for anything else, and a stray call must not write a folder's path.
        if (!kestrel::IsSlotCandidatePath(path, image)) {
            setUpdatesEnabled(true);
            return;
        }
        slotPath = path;
        auto session = m_hFtpConnect;
        m_bTransferCancel = false;
        int rc = kestrel::kCopyFailed;
        // The copy that fails reports the failure itself; the next one finds
        // a working session (or none, and fails at once). Renewing it touches
        // only the session object: this runs on a worker thread.
        const bool finished = Wait(
            CatalogMsg(cat::kBusyWriteSlot, {QString::number(slot)}),
            [&] {
                if (!session) return;
                rc = kestrel::WriteSlot(*session, slot, path, m_bTransferCancel, [session] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    session->Reconnect();
                });
            },
            [this] { m_bTransferCancel = true; });
        if (rc != kestrel::kCopied) {
            // The slot still holds what it held: showing the new file in it
            // would make the next press of the same slot a release, which
            // deletes the slot file of the image actually assigned. After a
            // Cancel the slot simply stays as it was.
            slotPath = old;
            if (finished) AppMessageBox(this, failure, QMessageBox::Ok, QMessageBox::Critical);
        } else {
            emit SlotsChanged();
            if (QTreeWidgetItem* assigned = FindItemByPath(path))
                SetItemImage(assigned, SlotImageIndex(path));
            if (!old.empty())
                if (QTreeWidgetItem* oldItem = FindItemByPath(old))
                    SetItemImage(oldItem, SlotImageIndex(old));
            UpdateTree();
            // The update made the folder's items anew.
            if (QTreeWidgetItem* again = FindItemByPath(path)) {
                setCurrentItem(again);
                again->setSelected(true);
            }
        }
    } else {
        // The slot is shown free once the projector has deleted its file; a
        // failed (or cancelled) delete leaves the slot as it was.
        ReleaseSlot(slot);
    }
    setUpdatesEnabled(true);
    viewport()->update();
}
