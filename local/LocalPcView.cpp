#include "local/LocalPcView.h"

#include <QDir>
#include <QKeyEvent>
#include <QMouseEvent>
#include <algorithm>

#include "catalog/UiText.h"
#include "core/ftp/FtpSession.h"
#include "core/local/LocalFs.h"
#include "core/local/MountInfo.h"
#include "core/transfer/FileCopy.h"
#include "res/Pictures.h"

using kestrel::kLocalImageComputer;
using kestrel::kLocalImageDrive;
using kestrel::kLocalImageFile;
using kestrel::kLocalImageFolder;

namespace {

std::string RawLabel(const QTreeWidgetItem* item) {
    return item->data(0, CLocalPcView::kRawLabelRole).toByteArray().toStdString();
}

// Tree items order themselves folders first, then by name without regard to
// case, whenever their parent's children are sorted.
class CLocalItem : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    bool operator<(const QTreeWidgetItem& other) const override {
        return kestrel::CompareByImageThenName(CLocalPcView::ItemImage(this), RawLabel(this),
                                               CLocalPcView::ItemImage(&other),
                                               RawLabel(&other)) < 0;
    }
};

bool NeverKeepsCtrlMark(const QTreeWidgetItem* item) {
    int image = CLocalPcView::ItemImage(item);
    return image == kLocalImageFolder || image == kLocalImageDrive;
}

}  // namespace

CLocalPcView::CLocalPcView(CMainFrame* frame, QWidget* parent)
    : QTreeWidget(parent), m_pFrame(frame) {
    setAccessibleName(QStringLiteral("This computer"));
    setHeaderHidden(true);
    setColumnCount(1);
    setRootIsDecorated(true);
    setIconSize(QSize(16, 16));
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Several files of one folder can be marked; which ones is decided by the
    // click rules, never by the base class (see selectionCommand).
    setSelectionMode(QAbstractItemView::MultiSelection);
    setExpandsOnDoubleClick(true);
    // The user's home folder comes first, before the mounted file systems:
    // that is where their pictures are. It counts as a drive for every rule.
    m_driveSource = [] {
        std::vector<std::string> labels;
        const std::string home = QDir::homePath().toStdString();
        if (!home.empty() && home != "/") labels.push_back(home);
        for (const kestrel::DriveInfo& d : kestrel::ListSystemDrives())
            if (d.label != home) labels.push_back(d.label);
        return labels;
    };
    m_bOpenFirstDrive = true;
    // Expanding from the keyboard (Right, +, *) reads the folder as a click does.
    connect(this, &QTreeWidget::itemExpanded, this, &CLocalPcView::ListIfUnlisted);
    // Any re-read or rebuild deletes items; the drag must not keep them.
    connect(model(), &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex& parent, int first, int last) {
                ForgetDragItems(itemFromIndex(parent), first, last);
            });
    connect(model(), &QAbstractItemModel::modelAboutToBeReset, this,
            [this] { ForgetDragItems(nullptr, 0, topLevelItemCount()); });
}

CLocalPcView::~CLocalPcView() {
    // The children (the model among them) go after this class has gone; what
    // they signal must not reach it.
    disconnect(model(), nullptr, this, nullptr);
}

void CLocalPcView::SetDriveSource(DriveSource source) {
    m_driveSource = std::move(source);
    m_bOpenFirstDrive = false;
}

void CLocalPcView::SetDriveLabels(std::vector<std::string> labels) {
    m_driveSource = [labels = std::move(labels)] { return labels; };
    m_bOpenFirstDrive = false;
}

void CLocalPcView::OnInitialUpdate() {
    BuildDriveTree();
    // The home folder opens at start.
    if (m_bOpenFirstDrive && m_hRootItem && m_hRootItem->childCount() > 0) {
        QTreeWidgetItem* home = m_hRootItem->child(0);
        ListLocalFolder(home);
        home->setExpanded(true);
        setCurrentItem(home, 0, QItemSelectionModel::NoUpdate);
    }
}

int CLocalPcView::DownloadFile(const std::string& projectorPath, const std::string& localPath) {
    std::shared_ptr<kestrel::FtpSession> session = m_hFtpConnect;
    if (!session) return kestrel::kCopyFailed;
    return kestrel::DownloadFile(*session, projectorPath, localPath, m_bTransferCancel);
}

// --- items ---------------------------------------------------------------------

int CLocalPcView::ItemImage(const QTreeWidgetItem* item) {
    return item ? item->data(0, kImageRole).toInt() : -1;
}

bool CLocalPcView::IsLinkItem(const QTreeWidgetItem* item) {
    return item && item->data(0, kLinkRole).toBool();
}

bool CLocalPcView::HasChildrenIndicator(const QTreeWidgetItem* item) {
    switch (item->childIndicatorPolicy()) {
        case QTreeWidgetItem::ShowIndicator:
            return true;
        case QTreeWidgetItem::DontShowIndicator:
            return false;
        default:
            return item->childCount() > 0;
    }
}

void CLocalPcView::SetChildrenIndicator(QTreeWidgetItem* item, bool shown) {
    item->setChildIndicatorPolicy(shown ? QTreeWidgetItem::ShowIndicator
                                        : QTreeWidgetItem::DontShowIndicator);
}

QTreeWidgetItem* CLocalPcView::AddItem(QTreeWidgetItem* parent, const std::string& label,
                                       int image) {
    auto* item = new CLocalItem;
    item->setText(0, QString::fromStdString(label));
    item->setData(0, kImageRole, image);
    item->setData(0, kRawLabelRole, QByteArray::fromStdString(label));
    item->setIcon(0, TreePicture(image));
    if (parent)
        parent->addChild(item);
    else
        addTopLevelItem(item);
    return item;
}

std::string CLocalPcView::GetItemFullPath(const QTreeWidgetItem* item) const {
    if (!item || item == m_hRootItem) return {};
    if (item->parent() == m_hRootItem) return RawLabel(item);
    std::vector<std::string> labels;
    for (const QTreeWidgetItem* i = item; i && i != m_hRootItem; i = i->parent())
        labels.push_back(RawLabel(i));
    std::reverse(labels.begin(), labels.end());
    return kestrel::JoinLocalPath(labels);
}

void CLocalPcView::SortLocalChildren(QTreeWidgetItem* parent) {
    if (parent) parent->sortChildren(0, Qt::AscendingOrder);
}

// --- building and listing --------------------------------------------------------

void CLocalPcView::BuildDriveTree() {
    m_hMarkFolder = nullptr;
    m_hRootItem = nullptr;
    clear();
    m_hRootItem = AddItem(nullptr, CatalogMsg(1).toStdString(), kLocalImageComputer);
    std::vector<std::string> drives = m_driveSource ? m_driveSource() : std::vector<std::string>{};
    for (const std::string& label : drives) {
        QTreeWidgetItem* drive = AddItem(m_hRootItem, label, kLocalImageDrive);
        SetChildrenIndicator(drive, true);
    }
    m_hRootItem->setExpanded(true);
}

void CLocalPcView::ListLocalFolder(QTreeWidgetItem* item) {
    if (!item) return;
    std::string base;
    switch (ItemImage(item)) {
        case kLocalImageDrive:
            base = RawLabel(item);
            break;
        case kLocalImageFolder:
            base = GetItemFullPath(item);
            break;
        default:
            return;
    }
    kestrel::LocalListing listing = kestrel::ListLocalEntries(base);
    for (const kestrel::LocalEntry& folder : listing.folders) {
        QTreeWidgetItem* child = AddItem(item, folder.name, kLocalImageFolder);
        SetChildrenIndicator(child, true);
        if (folder.isLink) child->setData(0, kLinkRole, true);
    }
    for (const kestrel::LocalEntry& file : listing.files) AddItem(item, file.name, kLocalImageFile);
    SetChildrenIndicator(item, !listing.folders.empty() || !listing.files.empty());
    SortLocalChildren(item);
}

void CLocalPcView::ListIfUnlisted(QTreeWidgetItem* item) {
    if (item && item->childCount() == 0) ListLocalFolder(item);
}

void CLocalPcView::ForgetItemsBelow(QTreeWidgetItem* parent) {
    for (QTreeWidgetItem* i = m_hMarkFolder; i; i = i->parent()) {
        if (i->parent() == parent) {
            m_hMarkFolder = nullptr;
            break;
        }
    }
}

void CLocalPcView::RefreshLocalTree() {
    QTreeWidgetItem* caret = currentItem();
    if (!caret) return;
    QTreeWidgetItem* target = ItemImage(caret) == kLocalImageFile ? caret->parent() : caret;
    if (!target) return;
    // This computer always rebuilds its drive list, also when it had none:
    // a stick plugged in since must appear.
    if (target == m_hRootItem) {
        BuildDriveTree();
        setCurrentItem(m_hRootItem, 0, QItemSelectionModel::NoUpdate);
        return;
    }
    if (HasChildrenIndicator(target)) {
        ForgetItemsBelow(target);
        // The caret may be among the children; it moves to their folder.
        setCurrentItem(target, 0, QItemSelectionModel::NoUpdate);
        qDeleteAll(target->takeChildren());
    }
    ListLocalFolder(target);
    if (!HasChildrenIndicator(target) || target->childCount() == 0)
        SetChildrenIndicator(target, false);
}

// --- marks ---------------------------------------------------------------------

bool CLocalPcView::IsMarked(const QTreeWidgetItem* item) const {
    return item && item->isSelected();
}

void CLocalPcView::SetItemMark(QTreeWidgetItem* item, bool marked) {
    if (item && item->isSelected() != marked) item->setSelected(marked);
}

QList<QTreeWidgetItem*> CLocalPcView::MarkedItemsOfCaretFolder() const {
    QList<QTreeWidgetItem*> out;
    QTreeWidgetItem* caret = currentItem();
    if (!caret || !caret->parent()) return out;
    QTreeWidgetItem* folder = caret->parent();
    for (int i = 0; i < folder->childCount(); ++i) {
        if (IsMarked(folder->child(i))) out.append(folder->child(i));
    }
    return out;
}

void CLocalPcView::UnmarkChildren(QTreeWidgetItem* parent, QTreeWidgetItem* spare) {
    QTreeWidgetItem* p = parent ? parent : invisibleRootItem();
    for (int i = 0; i < p->childCount(); ++i) {
        if (p->child(i) != spare) SetItemMark(p->child(i), false);
    }
}

void CLocalPcView::UnmarkVisibleItems(QTreeWidgetItem* spare) {
    for (QTreeWidgetItem* item : selectedItems()) {
        bool visible = true;
        for (QTreeWidgetItem* p = item->parent(); p; p = p->parent()) visible &= p->isExpanded();
        if (visible && item != spare) SetItemMark(item, false);
    }
}

void CLocalPcView::ApplyClickMarks(QTreeWidgetItem* hit, bool ctrl, QTreeWidgetItem* previous) {
    QTreeWidgetItem* folder = hit->parent();
    if (folder && folder != m_hMarkFolder) {
        UnmarkChildren(m_hMarkFolder, hit);
        m_hMarkFolder = folder;
    } else if (folder && ItemImage(hit) == kLocalImageFolder) {
        UnmarkChildren(folder, hit);
    }
    if (ctrl) {
        SetItemMark(hit, !IsMarked(hit) && !NeverKeepsCtrlMark(hit));
        if (previous && previous != hit && NeverKeepsCtrlMark(previous))
            SetItemMark(previous, false);
    } else {
        UnmarkVisibleItems(hit);
        SetItemMark(hit, true);
    }
}

QItemSelectionModel::SelectionFlags CLocalPcView::selectionCommand(const QModelIndex&,
                                                                   const QEvent*) const {
    return QItemSelectionModel::NoUpdate;
}

// --- mouse and keyboard ----------------------------------------------------------------

bool CLocalPcView::IsOnExpandButton(QTreeWidgetItem* item, const QPoint& pos) const {
    if (!item || !HasChildrenIndicator(item)) return false;
    QRect rect = visualItemRect(item);
    return pos.x() < rect.left() && pos.x() >= rect.left() - indentation();
}

void CLocalPcView::mousePressEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    QTreeWidgetItem* hit = itemAt(pos);
    m_hPressItem = nullptr;
    m_bClickPending = false;
    m_bDragArmed = false;
    if (event->button() != Qt::LeftButton || !hit) {
        QTreeWidget::mousePressEvent(event);
        return;
    }
    if (IsOnExpandButton(hit, pos)) {
        // Read the folder first, so that opening it shows its contents.
        ListIfUnlisted(hit);
        QTreeWidget::mousePressEvent(event);
        return;
    }
    const bool ctrl = event->modifiers().testFlag(Qt::ControlModifier);
    QTreeWidgetItem* previous = currentItem();
    QTreeWidget::mousePressEvent(event);  // focus, caret; never the marks
    setCurrentItem(hit, 0, QItemSelectionModel::NoUpdate);
    m_ptPress = pos;
    m_hPressItem = hit;
    m_bDragArmed = true;
    if (hit->parent() && hit->parent() == m_hMarkFolder && IsMarked(hit) &&
        ItemImage(hit) == kLocalImageFile) {
        // Dragging it takes every marked file along; only a release without
        // a drag makes this a click (mouseReleaseEvent).
        m_bClickPending = true;
        m_bPressCtrl = ctrl;
        if (ctrl && previous && previous != hit && NeverKeepsCtrlMark(previous))
            SetItemMark(previous, false);
        return;
    }
    ApplyClickMarks(hit, ctrl, previous);
    ListIfUnlisted(hit);
}

void CLocalPcView::mouseDoubleClickEvent(QMouseEvent* event) {
    QTreeWidgetItem* hit = itemAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && hit) ListIfUnlisted(hit);
    QTreeWidget::mouseDoubleClickEvent(event);
}

void CLocalPcView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::SelectAll)) {
        event->accept();  // marks stay within the click rules
        return;
    }
    const bool ctrl = event->modifiers().testFlag(Qt::ControlModifier);
    QTreeWidgetItem* caret = currentItem();
    switch (event->key()) {
        case Qt::Key_Space:
            // Space acts as a click on the caret, Ctrl+Space as a Ctrl+click.
            if (caret) {
                ApplyClickMarks(caret, ctrl, caret);
                ListIfUnlisted(caret);
            }
            event->accept();
            return;
        case Qt::Key_Asterisk:
            // The tree's own "*" opens every folder below the caret, and each
            // one opened is read: a whole drive, endlessly through folder
            // links that lead back up. It opens the caret alone.
            if (caret) {
                ListIfUnlisted(caret);
                caret->setExpanded(true);
            }
            event->accept();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Enter acts as a double-click: read the folder, open or close it.
            if (caret) {
                ListIfUnlisted(caret);
                caret->setExpanded(!caret->isExpanded());
            }
            event->accept();
            return;
        default:
            break;
    }
    QTreeWidget::keyPressEvent(event);
    // Moving the caret without Ctrl marks the new caret alone, as a click
    // would; Ctrl+arrows move the caret and leave the marks.
    QTreeWidgetItem* now = currentItem();
    if (now && now != caret && !ctrl) ApplyClickMarks(now, false, caret);
}
