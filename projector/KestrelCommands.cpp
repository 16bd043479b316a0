// CKestrelView: the projector tree's commands: the context menu and its
// rules, a new folder named in place, and deleting files and whole folders.
#include <QContextMenuEvent>
#include <QMenu>
#include <QStyledItemDelegate>
#include <QTimer>
#include <algorithm>

#include "catalog/UiText.h"
#include "core/catalog/CatalogNumbers.h"
#include "core/ftp/RemotePath.h"
#include "core/names/NameRules.h"
#include "core/slots/SlotRelease.h"
#include "core/slots/SlotRules.h"
#include "core/slots/SlotWrite.h"
#include "core/transfer/RemoteDelete.h"
#include "frame/MainFrame.h"
#include "local/LocalPcView.h"
#include "projector/KestrelView.h"
#include "registry/IMEOffEdit.h"
#include "res/Pictures.h"
#include "transfer/BackgroundListing.h"
#include "transfer/BusyWait.h"
#include "transfer/TreeDrag.h"

namespace cat = kestrel::catalog;
using kestrel::FtpEntry;

namespace {

// A folder of the tree that is being named and not yet made on the projector.
constexpr int kUnmadeRole = Qt::UserRole + 1;

int SlashCount(const std::string& path) {
    return static_cast<int>(std::count(path.begin(), path.end(), '/'));
}

// The folder that holds `path` ("/" for an entry of the root).
std::string ParentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

// The in-place editor of a new folder's name keeps the input method off:
// projector folder names stay 7-bit.
class NamingDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                          const QModelIndex&) const override {
        auto* edit = new CIMEOffEdit(parent);
        edit->setAccessibleName(QStringLiteral("Folder name"));
        edit->setFrame(false);
        return edit;
    }
};

// A name typed for a new folder that can be sent as it is.
bool IsAcceptableFolderName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == '/') return false;
    // A name the tree would hide could never be seen again.
    return kestrel::IsNameShown(name, 1);
}

}  // namespace

// ------------------------------------------------------------ enabling

bool CKestrelView::IsNaming() const {
    return m_hNamingItem != nullptr || state() == EditingState;
}

bool CKestrelView::CanCreateFolder() const {
    const QTreeWidgetItem* item = SelectedItem();
    if (IsNaming()) return false;
    if (!m_bConnected || !item || item == m_hProjectorItem || item == m_hSlashItem) return false;
    if (ItemImage(item) != kPicFolder) return false;
    const std::string path = GetItemPath(item);
    return path.size() < 256 && SlashCount(path) < 9;
}

bool CKestrelView::CanDelete() const {
    const QTreeWidgetItem* item = SelectedItem();
    if (IsNaming()) return false;
    if (!m_bConnected || !item || item == m_hProjectorItem || item == m_hSlashItem) return false;
    return item->parent() != m_hSlashItem;
}

// --------------------------------------------------------- context menu

void CKestrelView::CreateContextMenu() {
    m_pContextMenu = new QMenu(this);
    m_pContextMenu->setAccessibleName(QStringLiteral("Projector commands"));
    const auto add = [this](ContextCommand id) {
        QAction* a = m_pContextMenu->addAction(QString());
        m_contextActions[static_cast<std::size_t>(id)] = a;
        return a;
    };
    add(kCtxUpdate);
    m_pContextMenu->addSeparator();
    add(kCtxConnect);
    add(kCtxDisconnect);
    m_pContextMenu->addSeparator();
    add(kCtxCreateFolder);
    add(kCtxDelete);
    m_pContextMenu->addSeparator();
    for (int i = 0; i < 4; ++i)
        add(static_cast<ContextCommand>(kCtxImage1 + i))->setCheckable(true);
    m_pContextMenu->addSeparator();
    add(kCtxCopyToLocal);
    LocalizeContextMenu();
    setItemDelegate(new NamingDelegate(this));
}

void CKestrelView::LocalizeContextMenu() {
    // Read from the catalog each time the menu opens; the English text
    // stands in for a number the catalog lacks.
    static const struct {
        int number;
        const char* english;
    } kTexts[kCtxCount] = {
        {cat::kMenuUpdate, "Update"},           {cat::kPromptConnect, "Connect"},
        {cat::kPromptDisconnect, "Disconnect"}, {cat::kMenuCreateFolder, "Create Directory"},
        {cat::kMenuDelete, "Delete"},           {cat::kMenuSlot1, "Image-1"},
        {cat::kMenuSlot2, "Image-2"},           {cat::kMenuSlot3, "Image-3"},
        {cat::kMenuSlot4, "Image-4"},           {cat::kMenuCopyToLocal, "Copy to this computer"}};
    for (int i = 0; i < kCtxCount; ++i) {
        const QString text = CatalogMsg(kTexts[i].number);
        ContextAction(static_cast<ContextCommand>(i))
            ->setText(text.isEmpty() ? QString::fromLatin1(kTexts[i].english) : text);
    }
}

void CKestrelView::PrepareContextMenu(QTreeWidgetItem* hit) {
    // The texts are read each time, so a catalog loaded meanwhile shows.
    LocalizeContextMenu();

    const auto set = [this](ContextCommand id, bool enabled) {
        ContextAction(id)->setEnabled(enabled);
    };
    // While a name is typed nothing acts on the tree (nor moves its
    // selection away from the name).
    if (IsNaming()) {
        for (int i = 0; i < kCtxCount; ++i) {
            set(static_cast<ContextCommand>(i), i == kCtxConnect && !m_bConnected);
            ContextAction(static_cast<ContextCommand>(i))->setChecked(false);
        }
        return;
    }

    // The commands act on the item right-clicked.
    if (hit) {
        clearSelection();
        setCurrentItem(hit);
        hit->setSelected(true);
    }
    const bool isRoot = hit && (hit == m_hSlashItem || hit == m_hProjectorItem);
    const bool inRoot = hit && hit->parent() == m_hSlashItem;
    const std::string path = hit ? GetItemPath(hit) : std::string();
    const int slashes = SlashCount(path);
    const unsigned mask = hit && !isRoot ? SlotMask(path) : 0;
    const bool candidate = hit && !isRoot && kestrel::IsSlotCandidatePath(path, ItemImage(hit));
    // What the projector says the item is now: 1 file, 2 folder, 0 not there.
    // (The question lets events run: `hit` is not used after it.)
    const int kind = m_bConnected && hit && !isRoot ? QueryRemoteItem(path, true) : 0;

    set(kCtxUpdate, m_bConnected);
    set(kCtxConnect, !m_bConnected);
    set(kCtxDisconnect, m_bConnected);
    set(kCtxCreateFolder, m_bConnected && hit && !isRoot && kind == 2 && slashes < 9);
    set(kCtxDelete, m_bConnected && hit && !isRoot && !inRoot);
    const bool images = m_bConnected && candidate && kind == 1 && path.size() < 256 && slashes < 11;
    for (int i = 0; i < 4; ++i) {
        QAction* a = ContextAction(static_cast<ContextCommand>(kCtxImage1 + i));
        a->setEnabled(images);
        a->setChecked(images && ((mask >> i) & 1u));
    }
    const CLocalPcView* local = m_pFrame ? m_pFrame->GetLocalView() : nullptr;
    set(kCtxCopyToLocal, hit && !isRoot && local && local->CanCopyFromProjector());
}

bool CKestrelView::EndNamingFirst() {
    // The editor still open: the user is typing, the command waits for them.
    if (state() == EditingState) return false;
    // The name was given and waits to be checked: that happens first.
    if (m_hNamingItem) FinishNaming();
    return !IsNaming();
}

void CKestrelView::CommandStatesChanged() {
    if (m_pFrame) m_pFrame->UpdateCommandStates();
}

void CKestrelView::RunContextCommand(QAction* chosen) {
    if (!chosen) return;
    int id = -1;
    for (int i = 0; i < kCtxCount; ++i)
        if (ContextAction(static_cast<ContextCommand>(i)) == chosen) id = i;
    switch (id) {
        case kCtxUpdate:
            UpdateTree();
            break;
        case kCtxConnect:
            if (m_pFrame) m_pFrame->OnConnect();
            break;
        case kCtxDisconnect:
            if (m_pFrame) m_pFrame->OnDisconnect();
            break;
        case kCtxCreateFolder:
            CreateNewFolder();
            break;
        case kCtxDelete:
            DeleteSelected();
            break;
        case kCtxImage1:
        case kCtxImage2:
        case kCtxImage3:
        case kCtxImage4:
            ToggleSlot(id - kCtxImage1 + 1);
            break;
        case kCtxCopyToLocal:
            if (CLocalPcView* local = m_pFrame ? m_pFrame->GetLocalView() : nullptr)
                local->CopySelectedFromProjector();
            break;
        default:
            break;
    }
    if (m_pFrame) m_pFrame->UpdateCommandStates();
}

void CKestrelView::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    // A right-click ends the typing of a name (the editor commits as the
    // caret moves); the folder is made before the menu acts on the tree.
    EndNamingFirst();
    // The Menu key acts on the caret item, and the menu opens beside it.
    QPoint at;
    QTreeWidgetItem* hit = treedrag::ContextMenuTarget(*this, *event, &at);
    PrepareContextMenu(hit);
    RunContextCommand(m_pContextMenu->exec(at));
}

// ------------------------------------------------------------ new folder

void CKestrelView::CreateNewFolder() {
    if (!EndNamingFirst() || !CanCreateFolder()) return;
    const std::string folderPath = GetItemPath(SelectedItem());

    // One listing tells the free name; a listing that fails tells nothing.
    std::vector<FtpEntry> entries;
    int code = kestrel::ftperr::kNone;
    const ListOutcome outcome = FetchRemoteListing(folderPath, entries, &code);
    if (outcome == ListOutcome::Cancelled || outcome == ListOutcome::Lost) return;
    if (outcome == ListOutcome::Refused) {
        if (code >= 12000)
            ShowInternetError(code);
        else
            AppMessageBox(this, QStringLiteral("Can not get file list"), QMessageBox::Ok);
        return;
    }
    // The listing let events run: the folder is found again by its path.
    QTreeWidgetItem* folder = FindItemByPath(folderPath);
    if (!folder || IsNaming() || ItemImage(folder) != kPicFolder) return;
    std::string name = "NewFolder";
    for (int n = 1; kestrel::FindEntry(entries, name); ++n) name = "NewFolder_" + std::to_string(n);

    m_bSlotRefreshEnabled = false;
    if (folder->childCount() == 0 && outcome == ListOutcome::Listed)
        InsertListing(folderPath, folder, entries);
    auto* item = new QTreeWidgetItem(QStringList(QString::fromStdString(name)));
    SetItemImage(item, kPicFolder);
    item->setData(0, kUnmadeRole, true);
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    folder->addChild(item);
    folder->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    ExpandQuietly(folder);
    m_hNamingItem = item;
    setCurrentItem(item);
    scrollToItem(item);
    editItem(item, 0);
    // The commands that act on the tree rest until the name is given.
    CommandStatesChanged();
}

void CKestrelView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    QTreeWidget::closeEditor(editor, hint);
    if (!m_hNamingItem) return;
    // The editor is still on the call stack: the name is taken once it is
    // gone (an Esc keeps the proposed name, and the folder is made with it).
    QPointer<CKestrelView> self(this);
    QTimer::singleShot(0, this, [self] {
        busywait::RunWhenIdle([self] {
            if (self) self->FinishNaming();
        });
    });
}

void CKestrelView::FinishNaming() {
    QTreeWidgetItem* item = m_hNamingItem;
    m_hNamingItem = nullptr;
    if (!item) return;
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    const QString typed = item->text(0);
    const std::string parentPath = GetItemPath(item->parent());
    // Each question to the projector lets events run: the new item is found
    // again, by its folder and its name, after every one.
    const auto unmade = [this, &parentPath, &typed]() -> QTreeWidgetItem* {
        QTreeWidgetItem* parent = FindItemByPath(parentPath);
        for (int i = 0; parent && i < parent->childCount(); ++i) {
            QTreeWidgetItem* child = parent->child(i);
            if (child->data(0, kUnmadeRole).toBool() && child->text(0) == typed) return child;
        }
        return nullptr;
    };
    const auto giveUp = [&](int message) {
        if (message)
            AppMessageBox(this, CatalogMsg(message, {typed}), QMessageBox::Ok,
                          QMessageBox::Warning);
        if (QTreeWidgetItem* gone = unmade()) {
            if (currentItem() == gone)
                if (QTreeWidgetItem* parent = FindItemByPath(parentPath)) setCurrentItem(parent);
            delete gone;
        }
        m_bSlotRefreshEnabled = true;
        CommandStatesChanged();
    };
    // Checked before anything is sent: a name that could not be a folder
    // here, or one the tree would never show.
    if (!IsAcceptableFolderName(typed.toStdString())) return giveUp(cat::kOperationFailed);
    const std::string path = GetItemPath(item);
    const int found = QueryRemoteItem(path, false);
    if (WaitCancelled()) return giveUp(0);
    if (found != 0) return giveUp(cat::kNameExists);
    if (!unmade()) return giveUp(0);  // its folder went meanwhile
    if (RemoteCreateDirectory(path) != 0)
        return giveUp(WaitCancelled() ? 0 : cat::kOperationFailed);
    m_bSlotRefreshEnabled = true;
    if (QTreeWidgetItem* made = unmade()) {
        made->setData(0, kUnmadeRole, QVariant());
        // Sorting takes the rows out, and the caret with them: it goes back
        // where the user left it (the new folder, or where they clicked).
        QTreeWidgetItem* caret = currentItem();
        SortChildren(made->parent());
        setCurrentItem(caret ? caret : made);
    }
    CommandStatesChanged();
}

void CKestrelView::SortChildren(QTreeWidgetItem* parent) {
    if (!parent) return;
    // Taking the rows out forgets which were open; they are opened again.
    std::vector<QTreeWidgetItem*> open;
    for (int i = 0; i < parent->childCount(); ++i)
        if (parent->child(i)->isExpanded()) open.push_back(parent->child(i));
    QList<QTreeWidgetItem*> children = parent->takeChildren();
    std::stable_sort(children.begin(), children.end(),
                     [](const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
                         return CompareTreeItems(a, b) < 0;
                     });
    parent->addChildren(children);
    for (QTreeWidgetItem* child : open) ExpandQuietly(child);
}

// --------------------------------------------------------------- delete

bool CKestrelView::ReleaseSlot(int slot) {
    if (slot < 1 || slot > kestrel::kSlotCount) return false;
    std::string& slotPath = m_slotPaths[static_cast<std::size_t>(slot - 1)];
    const std::string old = slotPath;
    auto session = m_hFtpConnect;
    bool deleted = false;
    Wait(CatalogMsg(cat::kBusyReleaseSlot, {QString::number(slot)}),
         [&] { deleted = session && kestrel::ClearSlot(*session, slot); });
    if (!deleted) {
        // The slot still holds the image: it keeps its mark.
        if (!WaitCancelled())
            AppMessageBox(this, CatalogMsg(cat::kOperationFailed, {QString::fromStdString(old)}),
                          QMessageBox::Ok, QMessageBox::Critical);
        return false;
    }
    slotPath.clear();
    if (QTreeWidgetItem* item = FindItemByPath(old)) SetItemImage(item, SlotImageIndex(old));
    emit SlotsChanged();
    return true;
}

bool CKestrelView::PlanFolderDelete(const std::string& path, kestrel::DeletePlan& plan) {
    // The walk runs behind the listing dialog, as a download's does.
    std::shared_ptr<kestrel::FtpSession> session = m_hFtpConnect;
    if (!session) return false;
    kestrel::AbortFlag stop;
    session->SetAbortFlag(&stop);
    const bool done = RunWithListingDialog(
        MainWindow(), 1, [&] { plan = kestrel::PlanRemoteDelete(*session, path, &stop); },
        [&] { stop = true; });
    session->SetAbortFlag(nullptr);
    return done && !plan.stopped;
}

void CKestrelView::DeleteSelected() {
    if (!EndNamingFirst() || !CanDelete()) return;
    const std::string path = GetItemPath(SelectedItem());
    const std::string parentPath = ParentOf(path);
    const QString shown = QString::fromStdString(path);
    if (AppMessageBox(this, CatalogMsg(cat::kDeleteQuestion, {shown}),
                      QMessageBox::Yes | QMessageBox::No,
                      QMessageBox::Question) != QMessageBox::Yes)
        return;
    // The question let events run, as does every wait below: the item is
    // found again by its path each time, and nothing is done when it went.
    QTreeWidgetItem* item = FindItemByPath(path);
    if (!item || IsNaming() || item == m_hSlashItem || item == m_hProjectorItem) return;
    const int image = ItemImage(item);
    if (image == kPicDrive) return;

    kestrel::DeleteOutcome outcome;
    bool walked = false;  // a folder's contents were deleted one by one
    if (image != kPicFolder) {
        if (RemoteDeleteFile(path) == 0) {
            outcome.removed.push_back(path);
            outcome.whole = true;
        } else {
            outcome.failed = path;
        }
    } else {
        // One listing of its folder tells what the item is now: a link that
        // shows as a folder is deleted itself (no walk ever enters it: it may
        // point anywhere, even above itself); a real folder goes with
        // everything in it, hidden entries too (the user agreed to lose its
        // contents). A part that cannot be read stops the delete before
        // anything is removed.
        kestrel::DeletePlan plan;
        if (!PlanFolderDelete(path, plan)) return;
        if (!plan.unreadable.empty()) {
            AppMessageBox(
                this,
                CatalogMsg(cat::kDeleteFailed, {QString::fromStdString(plan.unreadable.front())}),
                QMessageBox::Ok, QMessageBox::Critical);
            return;
        }
        walked = plan.entries.size() > 1 || (plan.entries.size() == 1 && !plan.entries[0].m_bFile);
        auto session = m_hFtpConnect;
        if (!session) return;
        Wait(CatalogMsg(cat::kBusyDelete, {shown}),
             [&] { outcome = kestrel::RunRemoteDelete(*session, path, plan, &m_bWaitCancel); });
        if (WaitCancelled()) outcome.whole = false;
    }
    if (!outcome.failed.empty() && !WaitCancelled())
        AppMessageBox(this,
                      CatalogMsg(cat::kDeleteFailed, {QString::fromStdString(outcome.failed)}),
                      QMessageBox::Ok, QMessageBox::Critical);

    // A slot whose image is gone is released.
    for (int slot : kestrel::SlotsToRelease(m_slotPaths, path, outcome)) ReleaseSlot(slot);
    // The parent is listed again: the tree shows what is really left, and a
    // folder that was only partly deleted shows what is left in it.
    if (QTreeWidgetItem* parent = FindItemByPath(parentPath)) {
        setCurrentItem(parent);
        UpdateTree();
    }
    if (walked && !outcome.whole && !WaitCancelled()) {
        if (QTreeWidgetItem* rest = FindItemByPath(path)) {
            ListRemoteFolder(path, rest);
            rest = FindItemByPath(path);
            if (rest && rest->childCount() > 0) ExpandQuietly(rest);
        }
    }
}
