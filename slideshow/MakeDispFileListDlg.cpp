/*
 * Builds the slide-show list editor. On the left is a projector tree whose folders are listed when
 * first expanded; on the right is a numbered list of chosen paths, which menus, buttons and a
 * context menu add to, remove from and reorder. All projector traffic goes through the dialog's
 * own m_session inside SessionWait. OpenSession must succeed before exec. Open and Save move a
 * list file through a temporary local copy, which ParseSlideShowList reads and FormatSlideShowList
 * writes. Items keep the projector's raw name bytes under kRawRole, so paths are rebuilt from
 * those bytes and not from the text shown.
 */
#include "slideshow/MakeDispFileListDlg.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QFile>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "app/AppSettings.h"
#include "catalog/UiText.h"
#include "core/catalog/CatalogNumbers.h"
#include "core/slideshow/SlideShowList.h"
#include "res/Pictures.h"
#include "slideshow/FtpFileDialog.h"
#include "slideshow/FtpListCtrl.h"
#include "slideshow/SessionWait.h"

namespace cat = kestrel::catalog;

namespace {

// Set once a listing has finished, even a failed one, so expanding the folder again does not list
// it again.
constexpr int kListedRole = Qt::UserRole + 1;  // tree item: its folder has been listed

const QString kNotAListText = QStringLiteral("You selected file do not Slide show list file.");

// Returns an empty string when the item holds nothing under kRawRole in `column`.
std::string RawOf(const QTreeWidgetItem* item, int column) {
    return item->data(column, CMakeDispFileListDlg::kRawRole).toByteArray().toStdString();
}

}  // namespace

// The dialog is never shown when connecting fails or is cancelled. The destructor calls
// CloseSession as well.
void RunSlideShowEditor(QWidget* parent, const SlideShowProjector& projector) {
    CMakeDispFileListDlg dlg(projector, FtpSettingsFromApp(), parent);
    if (!dlg.OpenSession()) return;
    dlg.exec();
    dlg.CloseSession();
}

CMakeDispFileListDlg::CMakeDispFileListDlg(const SlideShowProjector& projector,
                                           kestrel::FtpSettings settings, QWidget* parent)
    : QDialog(parent), m_session(std::move(settings)) {
    setWindowTitle(QStringLiteral("Make slide show list"));
    setAccessibleName(windowTitle());
    // The settings supply everything else; these three fields always come from the projector.
    m_session.m_strAddress = projector.m_strAddress;
    m_session.m_strUserId = projector.m_strUserId;
    m_session.m_strFtpPassword = projector.m_strFtpPassword;

    auto* treeLabel = new QLabel(QStringLiteral("File list on Projector"), this);
    m_tree = new QTreeWidget(this);
    m_tree->setHeaderHidden(true);
    m_tree->setIconSize(QSize(16, 16));
    m_tree->setAccessibleName(treeLabel->text());
    treeLabel->setBuddy(m_tree);

    auto* listLabel = new QLabel(QStringLiteral("Selected image file list"), this);
    m_list = new QTreeWidget(this);
    m_list->setColumnCount(2);
    m_list->setHeaderLabels({QStringLiteral("No."), QStringLiteral("Fname")});
    m_list->header()->resizeSection(0, 40);
    m_list->header()->resizeSection(1, 150);
    m_list->header()->setStretchLastSection(true);
    m_list->setRootIsDecorated(false);
    m_list->setItemsExpandable(false);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Right clicks then emit customContextMenuRequested, which ShowListMenu handles.
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setAccessibleName(listLabel->text());
    listLabel->setBuddy(m_list);

    m_btnAdd = new QPushButton(QStringLiteral(">"), this);
    m_btnAdd->setAccessibleName(m_btnAdd->text());
    m_btnAdd->setAccessibleDescription(QStringLiteral("Add the item chosen on the projector"));
    // Neither arrow button becomes the dialog's default button, so Enter does not press them.
    m_btnAdd->setAutoDefault(false);
    m_btnRemove = new QPushButton(QStringLiteral("<"), this);
    m_btnRemove->setAccessibleName(m_btnRemove->text());
    m_btnRemove->setAccessibleDescription(QStringLiteral("Remove the selected rows"));
    m_btnRemove->setAutoDefault(false);

    m_staticStatus = new QLabel(this);
    // The status text can be selected and reached with Tab, so it can be read from the keyboard.
    m_staticStatus->setTextInteractionFlags(Qt::TextSelectableByKeyboard |
                                            Qt::TextSelectableByMouse);
    m_staticStatus->setFocusPolicy(Qt::TabFocus);

    auto* buttons = new QVBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_btnAdd);
    buttons->addWidget(m_btnRemove);
    buttons->addStretch();
    auto* grid = new QGridLayout(this);
    grid->addWidget(treeLabel, 0, 0);
    grid->addWidget(listLabel, 0, 2);
    grid->addWidget(m_tree, 1, 0);
    grid->addLayout(buttons, 1, 1);
    grid->addWidget(m_list, 1, 2);
    grid->addWidget(m_staticStatus, 2, 0, 1, 3);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(2, 1);
    CreateMenus();
    grid->setMenuBar(m_menuBar);
    resize(560, 400);

    setTabOrder(m_tree, m_btnAdd);
    setTabOrder(m_btnAdd, m_btnRemove);
    setTabOrder(m_btnRemove, m_list);
    setTabOrder(m_list, m_staticStatus);

    // The root stands for "/". GetRemoteItemPath treats the root as a special case and does not
    // read its role.
    m_hRootItem = new QTreeWidgetItem(m_tree, {QStringLiteral("/")});
    m_hRootItem->setIcon(0, TreePicture(kPicDrive));
    m_hRootItem->setData(0, kRawRole, QByteArray("/"));

    // Lazy listing: a folder is fetched on its first expansion. ListProjectorFolder sets
    // kListedRole, or closes the item again after a Cancel.
    connect(m_tree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        if (item->data(0, kListedRole).toBool()) return;
        ListProjectorFolder(item, GetRemoteItemPath(item));
    });
    connect(m_btnAdd, &QPushButton::clicked, this, [this] { AddSelectedFile(); });
    connect(m_btnRemove, &QPushButton::clicked, this, [this] { RemoveSelectedRows(); });
    connect(m_list, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { ShowListMenu(pos); });
}

CMakeDispFileListDlg::~CMakeDispFileListDlg() {
    CloseSession();
}

void CMakeDispFileListDlg::CreateMenus() {
    m_menuBar = new QMenuBar(this);
    m_menuBar->setAccessibleName(QStringLiteral("Menu bar"));
    // Each action is also added to the dialog, so its WindowShortcut works while the menu is
    // closed.
    const auto add = [this](QMenu* menu, const QString& text, const QKeySequence& key,
                            std::function<void()> fn) {
        QAction* a = menu->addAction(text);
        a->setShortcut(key);
        a->setShortcutContext(Qt::WindowShortcut);
        connect(a, &QAction::triggered, this, std::move(fn));
        addAction(a);
        return a;
    };
    QMenu* file = m_menuBar->addMenu(QStringLiteral("File"));
    m_actOpen = add(file, QStringLiteral("Open"), QKeySequence(Qt::CTRL | Qt::Key_O),
                    [this] { OpenListFile(); });
    m_actSave = add(file, QStringLiteral("Save"), QKeySequence(Qt::CTRL | Qt::Key_S),
                    [this] { SaveListFile(); });
    // Exit rejects the dialog at once; unsaved rows are not asked about.
    m_actExit = add(file, QStringLiteral("Exit"), QKeySequence(), [this] { reject(); });
    QMenu* image = m_menuBar->addMenu(QStringLiteral("Image"));
    m_actAdd = add(image, QStringLiteral("Add"), QKeySequence(Qt::CTRL | Qt::Key_Right),
                   [this] { AddSelectedFile(); });
    m_actRemove = add(image, QStringLiteral("Remove"), QKeySequence(Qt::CTRL | Qt::Key_Left),
                      [this] { RemoveSelectedRows(); });
    image->addSeparator();
    m_actUp = add(image, QStringLiteral("Up"), QKeySequence(Qt::CTRL | Qt::Key_Up),
                  [this] { MoveSelectedRows(-1); });
    m_actDown = add(image, QStringLiteral("Down"), QKeySequence(Qt::CTRL | Qt::Key_Down),
                    [this] { MoveSelectedRows(1); });
    // F10 opens the menu bar: not every style opens it on Alt, and these
    // texts carry no access keys.
    auto* menuKey = new QAction(QStringLiteral("Menu bar"), this);
    menuKey->setShortcut(QKeySequence(Qt::Key_F10));
    menuKey->setShortcutContext(Qt::WindowShortcut);
    connect(menuKey, &QAction::triggered, this,
            [this] { m_menuBar->setActiveAction(m_menuBar->actions().value(0)); });
    addAction(menuKey);
}

// ------------------------------------------------------------------ session

bool CMakeDispFileListDlg::OpenSession() {
    bool ok = false;
    const bool done =
        SessionWait(parentWidget() ? parentWidget() : this, m_session,
                    CatalogMsg(cat::kListingConnect), [&] { ok = m_session.Connect(); });
    if (!done) return false;
    if (!ok) {
        AppMessageBox(parentWidget(), QString::fromStdString(m_session.LastErrorText()),
                      QMessageBox::Ok, QMessageBox::Critical);
        return false;
    }
    // The root is listed before it is expanded, so the expansion finds kListedRole set and does
    // not list a second time.
    ListProjectorFolder(m_hRootItem, "/");
    m_hRootItem->setExpanded(true);
    m_tree->setCurrentItem(m_hRootItem);
    return true;
}

void CMakeDispFileListDlg::CloseSession() {
    // Nothing is sent when the session is not connected.
    if (!m_session.IsConnected()) return;
    SessionWait(this, m_session, CatalogMsg(cat::kBusyClosing), [this] { m_session.Disconnect(); });
}

// --------------------------------------------------------------------- tree

void CMakeDispFileListDlg::ListProjectorFolder(QTreeWidgetItem* item, const std::string& path) {
    int count = -1;
    const bool done =
        SessionWait(this, m_session, CatalogMsg(cat::kBusyListing, {FromRemote(path)}),
                    [&] { count = m_session.ListDirectory(path, true); });
    if (!done) {
        // Cancelled: closed again, so that opening it lists once more.
        item->setExpanded(false);
        return;
    }
    // A failed listing is marked too, so reopening the folder shows no second error.
    item->setData(0, kListedRole, true);
    if (count < 0) AppMessageBox(this, CannotListText(), QMessageBox::Ok, QMessageBox::Critical);
    kestrel::FileInfoList entries = m_session.m_entries;
    // An empty folder loses its expand arrow, so it no longer looks openable.
    if (entries.empty()) {
        item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
        return;
    }
    std::stable_sort(entries.begin(), entries.end(), &CFtpListCtrl::CompareListEntries);
    for (const kestrel::CFileInfo& e : entries) {
        auto* child = new QTreeWidgetItem(item, {FromRemote(e.m_strBase)});
        child->setIcon(0, TreePicture(e.m_bFile ? kPicDocument : kPicFolder));
        child->setData(0, kRawRole, QByteArray::fromStdString(e.m_strBase));
        // Folders get an arrow before they have children; expanding them is what triggers their
        // listing.
        if (!e.m_bFile) child->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    }
}

// Walks up to the root and puts "/" plus each raw name in front. For example, "a.jpg" under "pics"
// gives "/a.jpg", then "/pics/a.jpg".
std::string CMakeDispFileListDlg::GetRemoteItemPath(const QTreeWidgetItem* item) const {
    // Both null and the root map to "/".
    if (!item || item == m_hRootItem) return "/";
    std::string path;
    for (const QTreeWidgetItem* i = item; i && i != m_hRootItem; i = i->parent())
        path = "/" + RawOf(i, 0) + path;
    return path;
}

// --------------------------------------------------------------------- list

std::vector<std::string> CMakeDispFileListDlg::Rows() const {
    std::vector<std::string> rows;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
        rows.push_back(RawOf(m_list->topLevelItem(i), 1));
    return rows;
}

void CMakeDispFileListDlg::AppendRow(const std::string& path) {
    auto* row = new QTreeWidgetItem(m_list);
    row->setText(1, FromRemote(path));
    row->setData(1, kRawRole, QByteArray::fromStdString(path));
    // The count already includes the new row, so this is its 1-based number: the third row gets
    // "3".
    row->setText(0, QString::number(m_list->topLevelItemCount()));
}

void CMakeDispFileListDlg::Renumber() {
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
        m_list->topLevelItem(i)->setText(0, QString::number(i + 1));
}

void CMakeDispFileListDlg::SetRows(const std::vector<std::string>& rows,
                                   const std::vector<bool>& selected) {
    m_list->clear();
    for (const std::string& r : rows) AppendRow(r);
    // Selection is restored by index; rows beyond the end of `selected` stay unselected.
    for (std::size_t i = 0; i < rows.size() && i < selected.size(); ++i)
        if (selected[i]) m_list->topLevelItem(static_cast<int>(i))->setSelected(true);
}

void CMakeDispFileListDlg::AddSelectedFile() {
    QTreeWidgetItem* item = m_tree->currentItem();
    if (!item) return;
    // Any current tree item is appended, whether a file, a folder or the root. The same path can
    // be added more than once.
    AppendRow(GetRemoteItemPath(item));
}

void CMakeDispFileListDlg::RemoveSelectedRows() {
    const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    if (selected.isEmpty()) return;
    // Deleting a QTreeWidgetItem also removes it from m_list; the numbers are refreshed
    // afterwards.
    for (QTreeWidgetItem* row : selected) delete row;
    Renumber();
}

void CMakeDispFileListDlg::MoveSelectedRows(int step) {
    std::vector<std::string> rows = Rows();
    const int n = static_cast<int>(rows.size());
    std::vector<bool> sel(rows.size());
    // The selection is captured first because SetRows rebuilds every item.
    for (int i = 0; i < n; ++i) sel[i] = m_list->topLevelItem(i)->isSelected();
    // Each selected row passes the unselected row next to it; a block of
    // selected rows at the edge stays where it is.
    const auto swapRows = [&](int a, int b) {
        std::swap(rows[a], rows[b]);
        std::vector<bool>::swap(sel[a], sel[b]);
    };
    if (step < 0) {
        // Going top to bottom moves a block together. For [x, S1, S2], i=1 gives [S1, x, S2], then
        // i=2 gives [S1, S2, x].
        for (int i = 1; i < n; ++i)
            if (sel[i] && !sel[i - 1]) swapRows(i, i - 1);
    } else {
        // Going bottom up does the same for a downward move: the last selected row moves first,
        // making room for the one above it.
        for (int i = n - 2; i >= 0; --i)
            if (sel[i] && !sel[i + 1]) swapRows(i, i + 1);
    }
    // The list is rebuilt, not edited in place; AppendRow renumbers the rows and SetRows reselects
    // the moved ones.
    SetRows(rows, sel);
}

void CMakeDispFileListDlg::ShowListMenu(const QPoint& pos) {
    QMenu menu(QStringLiteral("List Right Click"), this);
    // Up and Down are enabled only when a row is selected. The menu and its actions are destroyed
    // when this function returns.
    const bool any = !m_list->selectedItems().isEmpty();
    QAction* up = menu.addAction(QStringLiteral("Up"));
    QAction* down = menu.addAction(QStringLiteral("Down"));
    up->setEnabled(any);
    down->setEnabled(any);
    connect(up, &QAction::triggered, this, [this] { MoveSelectedRows(-1); });
    connect(down, &QAction::triggered, this, [this] { MoveSelectedRows(1); });
    // The signal's position is in viewport coordinates, so it is mapped from the viewport.
    menu.exec(m_list->viewport()->mapToGlobal(pos));
}

// ------------------------------------------------------------- open, save

void CMakeDispFileListDlg::SetStatus(const QString& text) {
    m_staticStatus->setText(text);
    // The accessible name follows the text, so screen readers announce the current status.
    m_staticStatus->setAccessibleName(text);
}

void CMakeDispFileListDlg::ShowError(const QString& text) {
    SetStatus(text);
    AppMessageBox(this, text, QMessageBox::Ok, QMessageBox::Critical);
}

void CMakeDispFileListDlg::SaveListFile() {
    CFtpFileDialog dlg(CFtpFileDialog::kSave, m_session, this);
    if (dlg.exec() != QDialog::Accepted) return;
    const std::string remote = dlg.m_strResult;
    const QString shown = FromRemote(remote);
    const std::vector<std::string> rows = Rows();

    // The working copy lives in a private folder of its own, removed with it.
    QTemporaryDir work;
    const QString local = work.filePath(QStringLiteral("SaveFile.txt"));
    const std::string content = kestrel::FormatSlideShowList(rows);
    QFile file(local);
    // Short-circuit order: the folder must be valid, the file must open, every byte must be
    // written and the flush must succeed.
    const bool written = work.isValid() && file.open(QIODevice::WriteOnly) &&
                         file.write(content.data(), static_cast<qint64>(content.size())) ==
                             static_cast<qint64>(content.size()) &&
                         file.flush();
    // Closed before PutFile, so the upload reads the finished file.
    file.close();
    if (!written) {
        ShowError(QStringLiteral("The list could not be saved as %1: the local working file "
                                 "could not be written.")
                      .arg(shown));
        return;
    }
    int rc = -1;
    const std::string localPath = local.toStdString();
    const bool done =
        SessionWait(this, m_session, QStringLiteral("Saving %1 on the projector...").arg(shown),
                    [&] { rc = m_session.PutFile(localPath, remote); });
    // A Cancel only updates the status line; no message box is shown.
    if (!done) {
        SetStatus(QStringLiteral("Saving %1 was cancelled; nothing was saved.").arg(shown));
        return;
    }
    if (rc != 0) {
        ShowError(QStringLiteral("The list could not be saved as %1.\n%2")
                      .arg(shown, QString::fromStdString(m_session.LastErrorText())));
        return;
    }
    SetStatus(QStringLiteral("Saved %1 (%2 rows).").arg(shown).arg(rows.size()));
}

void CMakeDispFileListDlg::OpenListFile() {
    CFtpFileDialog dlg(CFtpFileDialog::kOpen, m_session, this);
    if (dlg.exec() != QDialog::Accepted) return;
    const std::string remote = dlg.m_strResult;
    const QString shown = FromRemote(remote);

    // Each Open uses a new temporary folder, which is removed when this function returns.
    QTemporaryDir work;
    if (!work.isValid()) {
        ShowError(QStringLiteral("%1 could not be opened: no local working folder.").arg(shown));
        return;
    }
    const std::string local = work.filePath(QStringLiteral("LoadFile.txt")).toStdString();
    int rc = -1;
    const bool done = SessionWait(this, m_session, CatalogMsg(cat::kBusyFetch, {shown}),
                                  [&] { rc = m_session.GetFile(remote, local); });
    if (!done) {
        SetStatus(QStringLiteral("Opening %1 was cancelled.").arg(shown));
        return;
    }
    if (rc != 0) {
        ShowError(QStringLiteral("%1 could not be read from the projector.\n%2")
                      .arg(shown, QString::fromStdString(m_session.LastErrorText())));
        return;
    }
    // The earlier count lets the status report only the added rows. Loaded rows are appended after
    // the existing ones, never replacing them.
    const int before = m_list->topLevelItemCount();
    if (LoadListFile(local))
        SetStatus(QStringLiteral("Opened %1 (%2 rows added).")
                      .arg(shown)
                      .arg(m_list->topLevelItemCount() - before));
}

bool CMakeDispFileListDlg::LoadListFile(const std::string& localPath) {
    QFile file(QString::fromStdString(localPath));
    if (!file.open(QIODevice::ReadOnly)) {
        ShowError(QStringLiteral("The list file could not be read."));
        return false;
    }
    const QByteArray data = file.readAll();
    std::vector<std::string> rows;
    // Text that does not parse leaves the list unchanged; the status line and a message box both
    // say so.
    if (!kestrel::ParseSlideShowList(data.toStdString(), rows)) {
        SetStatus(kNotAListText);
        AppMessageBox(this, kNotAListText, QMessageBox::Ok, QMessageBox::Critical);
        return false;
    }
    // Parsed paths go after any rows already in the list, numbered from the current count.
    for (const std::string& r : rows) AppendRow(r);
    return true;
}
