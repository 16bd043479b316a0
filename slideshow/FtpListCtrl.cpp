/*
 * Fills a list widget with one projector folder's entries, fetched through the session given to
 * SetConnection. RefreshList clears everything, lists m_strCurrentFolder while SessionWait runs,
 * copies and sorts the session's entries into m_entries, then adds one item per entry in that same
 * order. That shared order is what lets EntryOf and SelectedEntry turn an item's row back into its
 * listing entry.
 */
#include "slideshow/FtpListCtrl.h"

#include <algorithm>

#include "catalog/UiText.h"
#include "core/catalog/CatalogNumbers.h"
#include "res/Pictures.h"
#include "slideshow/SessionWait.h"

namespace cat = kestrel::catalog;

CFtpListCtrl::CFtpListCtrl(QWidget* parent) : QListWidget(parent) {
    setViewMode(QListView::ListMode);
    setFlow(QListView::TopToBottom);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setFrameShape(QFrame::StyledPanel);
    setIconSize(QSize(16, 16));
    setAccessibleName(QStringLiteral("Files"));
}

void CFtpListCtrl::SetConnection(kestrel::CFtpSession* session) {
    m_session = session;
}

bool CFtpListCtrl::CompareListEntries(const kestrel::CFileInfo& a, const kestrel::CFileInfo& b) {
    // Folders come before files: when exactly one of the two is a file, `a` goes first only if it
    // is the folder.
    if (a.m_bFile != b.m_bFile) return !a.m_bFile;
    const int c = FromRemote(a.m_strBase).compare(FromRemote(b.m_strBase), Qt::CaseInsensitive);
    if (c != 0) return c < 0;
    // Names that are equal apart from case fall back to a byte comparison, so "A.jpg" always sorts
    // before "a.jpg".
    return a.m_strBase < b.m_strBase;
}

void CFtpListCtrl::DeleteAllEntries() {
    clear();
    m_entries.clear();
}

bool CFtpListCtrl::RefreshList() {
    // Clearing comes first, so every false return below leaves both the items and m_entries empty.
    DeleteAllEntries();
    if (!m_session) return false;
    kestrel::CFtpSession& session = *m_session;
    const std::string folder = m_strCurrentFolder;
    int count = -1;
    const bool done =
        SessionWait(this, session, CatalogMsg(cat::kBusyListing, {FromRemote(folder)}),
                    [&] { count = session.ListDirectory(folder, true); });
    if (!done) return false;
    if (count < 0) {
        AppMessageBox(window(), CannotListText(), QMessageBox::Ok, QMessageBox::Critical);
        return false;
    }
    // This sorted copy becomes the lookup table for rows: item i is created from m_entries[i].
    m_entries = session.m_entries;
    std::stable_sort(m_entries.begin(), m_entries.end(), &CFtpListCtrl::CompareListEntries);
    for (const kestrel::CFileInfo& e : m_entries) {
        auto* item = new QListWidgetItem(TreePicture(e.m_bFile ? kPicDocument : kPicFolder),
                                         FromRemote(e.m_strBase), this);
        item->setData(Qt::AccessibleTextRole, item->text());
    }
    return true;
}

const kestrel::CFileInfo* CFtpListCtrl::EntryOf(const QListWidgetItem* item) const {
    if (!item) return nullptr;
    const int r = row(item);
    // A row that has no matching entry gives nullptr.
    if (r < 0 || r >= static_cast<int>(m_entries.size())) return nullptr;
    return &m_entries[static_cast<std::size_t>(r)];
}

const kestrel::CFileInfo* CFtpListCtrl::SelectedEntry() const {
    const QList<QListWidgetItem*> items = selectedItems();
    return items.isEmpty() ? nullptr : EntryOf(items.first());
}
