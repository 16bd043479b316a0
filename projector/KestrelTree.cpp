// CKestrelView: the projector file tree, filled lazily one folder at a time.
#include <QMessageBox>
#include <algorithm>
#include <cctype>

#include "catalog/UiText.h"
#include "core/catalog/CatalogNumbers.h"
#include "core/ftp/RemotePath.h"
#include "core/names/NameRules.h"
#include "projector/KestrelView.h"
#include "res/Pictures.h"

using kestrel::FtpEntry;
namespace cat = kestrel::catalog;

namespace {

// The child of `parent` called `name`: the one of exactly that name, else
// the first whose name differs only in case, or nullptr. (A path taken from
// the tree finds its own item again, also beside a name that differs only
// in case.)
QTreeWidgetItem* ChildNamed(QTreeWidgetItem* parent, const std::string& name) {
    QTreeWidgetItem* caseless = nullptr;
    for (int i = 0; i < parent->childCount(); ++i) {
        const std::string text = parent->child(i)->text(0).toStdString();
        if (text == name) return parent->child(i);
        if (!caseless && kestrel::EqualsNoCase(text, name)) caseless = parent->child(i);
    }
    return caseless;
}

const QIcon& CachedPicture(int index) {
    static std::array<QIcon, kTreePictureCount> icons;
    static std::array<bool, kTreePictureCount> made{};
    if (index < 0 || index >= kTreePictureCount) {
        static const QIcon none;
        return none;
    }
    if (!made[index]) {
        icons[index] = TreePicture(index);
        made[index] = true;
    }
    return icons[index];
}

// A listed entry: besides its picture it tells screen readers which
// still-image slots hold it.
class EntryItem : public QTreeWidgetItem {
public:
    EntryItem(const CKestrelView* view, const QString& name)
        : QTreeWidgetItem(QStringList(name)), m_view(view) {}
    QVariant data(int column, int role) const override {
        if (role == Qt::AccessibleDescriptionRole && column == 0) {
            const QString held = m_view->SlotDescription(m_view->GetItemPath(this));
            if (!held.isEmpty()) return held;
        }
        return QTreeWidgetItem::data(column, role);
    }

private:
    const CKestrelView* m_view;
};

int SortClass(int image) {
    return image == 0 ? 0 : image == 1 ? 1 : 2;
}

}  // namespace

// ------------------------------------------------------------ item helpers

int CKestrelView::ItemImage(const QTreeWidgetItem* item) {
    return item ? item->data(0, kImageRole).toInt() : -1;
}

void CKestrelView::SetItemImage(QTreeWidgetItem* item, int image) {
    if (!item) return;
    item->setData(0, kImageRole, image);
    item->setIcon(0, CachedPicture(image));
}

bool CKestrelView::HasChildrenFlag(const QTreeWidgetItem* item) {
    return item && (item->childCount() > 0 ||
                    item->childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator);
}

QTreeWidgetItem* CKestrelView::SelectedItem() const {
    const QList<QTreeWidgetItem*> sel = selectedItems();
    return sel.isEmpty() ? currentItem() : sel.first();
}

std::string CKestrelView::GetSelectedName() const {
    const QTreeWidgetItem* item = SelectedItem();
    if (!item) return std::string();
    if (item == m_hSlashItem) return "/";
    return item->text(0).toStdString();
}

void CKestrelView::ExpandQuietly(QTreeWidgetItem* item, bool expand) {
    if (!item) return;
    ++m_nQuietExpand;
    item->setExpanded(expand);
    --m_nQuietExpand;
}

// ------------------------------------------------------------------ paths

std::string CKestrelView::GetItemPath(const QTreeWidgetItem* item) const {
    if (!item) return std::string();
    if (item == m_hProjectorItem) return "-";
    if (item == m_hSlashItem) return "/";
    std::string path;
    for (const QTreeWidgetItem* it = item; it && it != m_hSlashItem; it = it->parent())
        path = "/" + it->text(0).toStdString() + path;
    return path;
}

QTreeWidgetItem* CKestrelView::FindItemByPath(const std::string& path) const {
    if (path == "-") return m_hProjectorItem;
    if (!m_hSlashItem || path.empty() || path[0] != '/') return nullptr;
    if (path == "/") return m_hSlashItem;
    QTreeWidgetItem* current = m_hSlashItem;
    std::size_t pos = 0;
    while (pos < path.size() && path[pos] == '/') {
        const std::size_t next = path.find('/', pos + 1);
        const std::string segment =
            path.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
        QTreeWidgetItem* match = ChildNamed(current, segment);
        if (!match) return nullptr;
        current = match;
        if (next == std::string::npos) return current;
        pos = next;
    }
    return current;
}

bool CKestrelView::IsNameShown(const std::string& name, int kind) {
    return kestrel::IsNameShown(name, kind);
}

int CKestrelView::CompareTreeItems(const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
    const int c = SortClass(ItemImage(a)) - SortClass(ItemImage(b));
    if (c != 0) return c;
    return a->text(0).compare(b->text(0), Qt::CaseInsensitive);
}

// ---------------------------------------------------------------- listing

CKestrelView::ListOutcome CKestrelView::FetchRemoteListing(const std::string& path,
                                                           std::vector<FtpEntry>& entries,
                                                           int* errorCode,
                                                           kestrel::ListDetail* detail) {
    // The exchange runs off the GUI thread on the session of the moment (a
    // recovery below replaces it).
    int code = kestrel::ftperr::kNone;
    auto list = [this, &path, &entries, &code, detail] {
        auto s = m_hFtpConnect;
        bool ok = false;
        Wait(CatalogMsg(cat::kBusyListing, {QString::fromStdString(path)}), [&] {
            entries.clear();
            ok = s && s->List(path, entries, detail);
            code = s ? s->LastError() : kestrel::ftperr::kNone;
            if (!ok && code == kestrel::ftperr::kExtendedError) (void)s->LastResponse();
        });
        return ok;
    };
    if (list()) return ListOutcome::Listed;
    if (WaitCancelled()) return ListOutcome::Cancelled;
    if (code == kestrel::ftperr::kNoMoreFiles) return ListOutcome::Empty;
    if (code == kestrel::ftperr::kConnectionReset) {
        if (RecoverSession(list)) return ListOutcome::Listed;
        if (WaitCancelled()) return ListOutcome::Cancelled;
        // RecoverSession has told the user already, or found the folder empty.
        return ListOutcome::Lost;
    }
    if (errorCode) *errorCode = code;
    return ListOutcome::Refused;
}

int CKestrelView::ListRemoteFolder(const std::string& path, QTreeWidgetItem* parent) {
    if (!parent) return 0;
    // The waits below let events run; the item is found again by its path.
    const std::string where = GetItemPath(parent);
    if (!RefreshSlotInfo()) return 0;
    std::vector<FtpEntry> entries;
    const ListOutcome outcome = FetchRemoteListing(path, entries);
    if (outcome == ListOutcome::Refused)
        AppMessageBox(this, QStringLiteral("Can not get file list"), QMessageBox::Ok);
    if (outcome != ListOutcome::Listed) return 0;
    parent = FindItemByPath(where);
    if (!parent) return 0;
    return InsertListing(path, parent, entries);
}

int CKestrelView::InsertListing(const std::string& path, QTreeWidgetItem* parent,
                                const std::vector<FtpEntry>& entries) {
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<int>(entries.size()));
    for (const FtpEntry& e : entries) {
        if (e.name == "." || e.name == "..") continue;
        // The projector keeps its working files in "/RAM"; users never see it.
        if (e.isFolder && path == "/" && e.name == "RAM") continue;
        const int kind = e.isFolder ? 1 : 2;
        if (!IsNameShown(e.name, kind)) continue;
        auto* item = new EntryItem(this, QString::fromStdString(e.name));
        SetItemImage(item, e.isFolder ? kPicFolder : SlotImageIndex(path, &e.name));
        if (e.isFolder) {
            item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        } else {
            item->setData(0, kSizeRole, static_cast<qint64>(e.size));
            item->setData(0, kModifiedRole, QString::fromStdString(e.modified));
        }
        items.push_back(item);
    }
    if (items.isEmpty()) return 0;
    parent->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);

    const auto less = [](const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
        return CompareTreeItems(a, b) < 0;
    };
    std::stable_sort(items.begin(), items.end(), less);
    if (parent->childCount() == 0) {
        parent->addChildren(items);
    } else {
        // Existing children stay where they are (with their expansion); the
        // new ones go into their sorted places.
        for (QTreeWidgetItem* item : items) {
            int lo = 0, hi = parent->childCount();
            while (lo < hi) {
                const int mid = (lo + hi) / 2;
                if (less(item, parent->child(mid)))
                    hi = mid;
                else
                    lo = mid + 1;
            }
            parent->insertChild(lo, item);
        }
    }
    return static_cast<int>(items.size());
}

int CKestrelView::QueryRemoteItem(const std::string& path, bool fileIsOne) {
    std::string folder, name;
    if (!kestrel::SplitRemotePath(path, folder, name)) return 0;

    std::vector<FtpEntry> entries;
    int code = kestrel::ftperr::kNone;
    auto list = [this, &path, &folder, &entries, &code] {
        auto s = m_hFtpConnect;
        bool ok = false;
        Wait(CatalogMsg(cat::kBusyQuery, {QString::fromStdString(path)}), [&] {
            entries.clear();
            ok = s && s->List(folder, entries);
            code = s ? s->LastError() : kestrel::ftperr::kNone;
            if (!ok && code == kestrel::ftperr::kExtendedError) (void)s->LastResponse();
        });
        return ok;
    };
    if (!list()) {
        if (WaitCancelled() || code != kestrel::ftperr::kConnectionReset) return 0;
        if (!RecoverSession(list)) return 0;
    }
    const FtpEntry* e = kestrel::FindEntry(entries, name);
    if (!e) return 0;
    if (e->isFolder) return fileIsOne ? 2 : 1;
    return fileIsOne ? 1 : 2;
}

void CKestrelView::ExpandToPath(const std::string& path, QTreeWidgetItem* slashItem) {
    if (!slashItem) return;
    // Folders already in the tree keep their contents (listing again would
    // add every entry a second time).
    if (slashItem->childCount() == 0) ListRemoteFolder("/", slashItem);
    if (WaitCancelled() || !m_hSlashItem) return;
    ExpandQuietly(m_hSlashItem);
    std::string rest = path.empty() || path[0] != '/' ? path : path.substr(1);
    std::string accumulated;
    std::size_t cut;
    while ((cut = rest.find('/')) != std::string::npos) {
        const std::string segment = rest.substr(0, cut);
        const std::string above = accumulated.empty() ? std::string("/") : accumulated;
        accumulated += "/" + segment;
        // Each listing lets events run: the items are found by their paths.
        QTreeWidgetItem* current = FindItemByPath(above);
        QTreeWidgetItem* child = current ? ChildNamed(current, segment) : nullptr;
        // A folder the tree does not show (hidden, filtered) ends the walk:
        // its contents must not be listed into some other folder's item.
        if (!child) return;
        if (child->childCount() == 0) ListRemoteFolder(accumulated, child);
        if (WaitCancelled()) return;
        child = FindItemByPath(accumulated);
        if (!child) return;
        ExpandQuietly(child);
        rest = rest.substr(cut + 1);
    }
}

bool CKestrelView::SelectPath(const std::string& path) {
    if (!m_bConnected || !m_hSlashItem || path.empty() || path[0] != '/') return false;
    if (!EndNamingFirst()) return false;
    ExpandToPath(path, m_hSlashItem);
    // The listings let events run: the items are found by their paths.
    std::string at = path;
    QTreeWidgetItem* item = FindItemByPath(at);
    while (!item && at.size() > 1) {
        const std::size_t slash = at.rfind('/');
        at = slash == 0 || slash == std::string::npos ? std::string("/") : at.substr(0, slash);
        item = FindItemByPath(at);
    }
    if (!item) return false;
    clearSelection();
    setCurrentItem(item);
    item->setSelected(true);
    scrollToItem(item);
    setFocus(Qt::OtherFocusReason);
    return at == path;
}

// ------------------------------------------------------- user interaction

void CKestrelView::RemarkChildren(QTreeWidgetItem* folder) {
    for (int i = 0; i < folder->childCount(); ++i) {
        QTreeWidgetItem* child = folder->child(i);
        if (ItemImage(child) == kPicDocument)
            SetItemImage(child, SlotImageIndex(GetItemPath(child)));
    }
}

void CKestrelView::ListClickedFolder(QTreeWidgetItem* item) {
    const std::string path = GetItemPath(item);
    // One LIST of the folder itself serves both purposes: it lists the folder
    // and, by failing, tells that it may have gone. Only then is the parent
    // asked whether the folder is still there, so the usual click costs one
    // exchange instead of two.
    std::vector<FtpEntry> entries;
    const bool isFolder = ItemImage(item) == kPicFolder;
    const ListOutcome outcome =
        RefreshSlotInfo() ? FetchRemoteListing(path, entries) : ListOutcome::Cancelled;
    // The waits let events run: the item is found again by its path.
    item = FindItemByPath(path);
    if (!item) return;
    int inserted = 0;
    if (outcome == ListOutcome::Cancelled) {
        // Left unlisted, to be opened again later; no message after a Cancel.
        ExpandQuietly(item, false);
        return;
    }
    if (outcome == ListOutcome::Refused) {
        const int found = isFolder ? QueryRemoteItem(path, false) : 1;
        item = FindItemByPath(path);
        if (!item) return;
        if (WaitCancelled()) {
            ExpandQuietly(item, false);
            return;
        }
        if (found != 1) {
            AppMessageBox(this, QStringLiteral("deleted"), QMessageBox::Ok, QMessageBox::NoIcon,
                          QString());
            ExpandQuietly(item, false);
            return;
        }
        AppMessageBox(this, QStringLiteral("Can not get file list"), QMessageBox::Ok);
    } else if (outcome == ListOutcome::Listed) {
        inserted = InsertListing(path, item, entries);
    }
    if (inserted == 0) {
        item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
        ExpandQuietly(item, false);
    }
}

void CKestrelView::OnItemExpanded(QTreeWidgetItem* item) {
    if (m_nQuietExpand > 0 || !item) return;
    m_bSlotRefreshEnabled = true;
    const int image = ItemImage(item);
    if (image != kPicDrive && image != kPicFolder) return;
    if (item->childCount() > 0) {
        RefreshSlotInfo();
        RemarkChildren(item);
        return;
    }
    ListClickedFolder(item);
}

void CKestrelView::OnItemDoubleClicked(QTreeWidgetItem* item) {
    m_bSlotRefreshEnabled = true;
    if (!item) return;
    const int image = ItemImage(item);
    if (image != kPicDrive && image != kPicFolder) {
        if (item->childCount() > 0) ExpandQuietly(item, !item->isExpanded());
        return;
    }
    if (item->childCount() > 0) {
        ExpandQuietly(item, !item->isExpanded());
        return;
    }
    const std::string path = GetItemPath(item);
    ListRemoteFolder(path, item);
    if (WaitCancelled()) return;
    item = FindItemByPath(path);
    if (!item) return;
    if (item->childCount() > 0)
        ExpandQuietly(item);
    else
        item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
}

void CKestrelView::UpdateTree() {
    if (!m_bConnected || !EndNamingFirst()) return;
    m_bSlotRefreshEnabled = true;
    QTreeWidgetItem* item = SelectedItem();
    if (!item) return;
    setUpdatesEnabled(false);
    const int image = ItemImage(item);
    if ((image == kPicDocument || image >= kPicSlot1) && item->parent()) item = item->parent();

    if (item == m_hProjectorItem || (HasChildrenFlag(item) && !item->parent())) {
        // Full refresh: the projector is told the session ends and starts
        // again, and the tree goes back to a collapsed "/".
        ShowDisconnected();
        SendSessionState(1);
        m_hProjectorItem->setText(0, ProjectorLabel());
        m_hSlashItem = AddSlashItem(m_hProjectorItem);
        ExpandQuietly(m_hProjectorItem);
        setCurrentItem(m_hProjectorItem);
        setUpdatesEnabled(true);
        return;
    }
    const std::string path = GetItemPath(item);
    const bool wasExpanded = HasChildrenFlag(item) && item->isExpanded();
    if (HasChildrenFlag(item)) qDeleteAll(item->takeChildren());
    ListRemoteFolder(path, item);
    // The listing let events run: the folder is found again by its path.
    item = FindItemByPath(path);
    if (!item) {
        setUpdatesEnabled(true);
        return;
    }
    if (wasExpanded) ExpandQuietly(item);
    // A cancelled listing leaves the folder to be opened again.
    if (item->childCount() == 0 && !WaitCancelled())
        item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
    setUpdatesEnabled(true);
}
