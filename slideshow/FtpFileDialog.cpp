/*
 * Runs an open or save dialog over a projector's FTP file system. The location combo holds a chain
 * of folders from "/" downward; each item keeps its raw name in kNameRole and its depth in
 * kIndentRole. GetLocationPath joins the names up to the current item into the folder that
 * CFtpListCtrl lists. Opening a folder appends to the chain; choosing an earlier item or pressing
 * Up trims it. A file picked in the list, or in save mode a typed name that passes NameIsValid and
 * MayUse, becomes m_strResult, and the dialog accepts.
 */
#include "slideshow/FtpFileDialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "catalog/UiText.h"
#include "core/ftp/RemotePath.h"
#include "res/Pictures.h"
#include "slideshow/FtpListCtrl.h"
#include "slideshow/SessionWait.h"

namespace {

// Draws each location item moved in by its indent, so that the chain of
// folders reads as a path going down.
class IndentDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem o = option;
        const int indent = index.data(CFtpFileDialog::kIndentRole).toInt();
        // The root has indent 1 and is not moved; each deeper level shifts 10 pixels, so indent 3
        // is drawn 20 pixels in.
        o.rect.setLeft(o.rect.left() + 10 * std::max(0, indent - 1));
        QStyledItemDelegate::paint(painter, o, index);
    }
};

// A name typed to save under: one name in the current folder, nothing the
// projector could take for a path, a command or nothing at all.
bool NameIsValid(const std::string& name) {
    // The size counts UTF-8 bytes, so 256 bytes fail; "a/b" fails later on the slash.
    if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
    // Reading bytes as unsigned lets non-ASCII UTF-8 pass while control bytes and DEL are refused.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') return false;
    return true;
}

}  // namespace

CFtpFileDialog::CFtpFileDialog(Mode mode, kestrel::CFtpSession& session, QWidget* parent)
    : QDialog(parent), m_bSave(mode == kSave) {
    const QString title = m_bSave ? QStringLiteral("Save") : QStringLiteral("Open");
    setWindowTitle(title);
    setAccessibleName(title);

    m_staticLocation = new QLabel(QStringLiteral("File Location:"), this);
    m_comboLocation = new QComboBox(this);
    // The delegate is parented to the combo and goes away with it.
    m_comboLocation->setItemDelegate(new IndentDelegate(m_comboLocation));
    m_comboLocation->setAccessibleName(m_staticLocation->text());
    m_staticLocation->setBuddy(m_comboLocation);
    m_btnUp = new QPushButton(this);
    m_btnUp->setIcon(FolderUpPicture());
    m_btnUp->setIconSize(QSize(16, 16));
    m_btnUp->setAutoDefault(false);
    m_btnUp->setAccessibleName(QStringLiteral("Up"));
    m_btnUp->setToolTip(QStringLiteral("Up"));
    m_btnUp->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Up));

    m_list = new CFtpListCtrl(this);
    // The list reads the projector's folders through the session passed in.
    m_list->SetConnection(&session);

    m_staticName = new QLabel(QStringLiteral("File Name:"), this);
    m_editName = new QLineEdit(this);
    m_editName->setAccessibleName(m_staticName->text());
    m_staticName->setBuddy(m_editName);

    m_btnOk = new QPushButton(this);
    m_btnOk->setDefault(true);
    m_btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_btnCancel->setAccessibleName(m_btnCancel->text());
    m_btnCancel->setAutoDefault(false);

    auto* top = new QHBoxLayout;
    top->addWidget(m_staticLocation);
    top->addWidget(m_comboLocation, 1);
    top->addWidget(m_btnUp);
    auto* bottom = new QGridLayout;
    bottom->addWidget(m_staticName, 0, 0);
    bottom->addWidget(m_editName, 0, 1);
    bottom->addWidget(m_btnOk, 0, 2);
    bottom->addWidget(m_btnCancel, 1, 2);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_list, 1);
    layout->addLayout(bottom);
    resize(420, 320);
    setTabOrder(m_comboLocation, m_btnUp);
    setTabOrder(m_btnUp, m_list);
    setTabOrder(m_list, m_editName);
    setTabOrder(m_editName, m_btnOk);
    setTabOrder(m_btnOk, m_btnCancel);

    // activated fires only on the user's choice, not on setCurrentIndex, so AppendLocation and
    // OnUp do not trigger it; OnUp calls OnLocationChange itself.
    connect(m_comboLocation, QOverload<int>::of(&QComboBox::activated), this,
            [this] { OnLocationChange(); });
    connect(m_btnUp, &QPushButton::clicked, this, [this] { OnUp(); });
    connect(m_btnOk, &QPushButton::clicked, this, [this] { OnOk(); });
    connect(m_btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this] { OpenSelectedEntry(); });
    // The selection, not the caret: the list puts its caret on the first
    // entry when it gets the focus, which chooses nothing.
    connect(m_list, &QListWidget::itemSelectionChanged, this, [this] {
        const QList<QListWidgetItem*> items = m_list->selectedItems();
        if (!items.isEmpty()) OnItemChanged(items.first());
    });
    connect(m_editName, &QLineEdit::textChanged, this, [this] { OnNameEdited(); });

    // The root item: raw name "/", indent 1.
    m_comboLocation->addItem(TreePicture(kPicFolder), QStringLiteral("/"));
    m_comboLocation->setItemData(0, QByteArray("/"), kNameRole);
    m_comboLocation->setItemData(0, 1, kIndentRole);
    m_comboLocation->setCurrentIndex(0);

    if (m_bSave) {
        SetOkText(QStringLiteral("Save"));
    } else {
        SetOkText(QStringLiteral("Open"));
        // With the name box hidden, OnOk always goes to OpenSelectedEntry.
        m_editName->hide();
        m_staticName->hide();
    }
    // The list starts at the root, matching combo item 0.
    m_list->m_strCurrentFolder = "/";
    m_list->RefreshList();
    m_list->setFocus();
}

void CFtpFileDialog::SetOkText(const QString& text) {
    m_btnOk->setText(text);
    m_btnOk->setAccessibleName(text);
}

std::string CFtpFileDialog::GetLocationPath() const {
    const int c = m_comboLocation->currentIndex();
    std::string path = "/";
    // Items "/", "docs", "img" with item 2 current give "/docs/img"; item 0 contributes only the
    // leading slash.
    for (int i = 1; i <= c; ++i) {
        if (i > 1) path += "/";
        path += m_comboLocation->itemData(i, kNameRole).toByteArray().toStdString();
    }
    return path;
}

std::string CFtpFileDialog::PathInFolder(const std::string& name) const {
    const std::string folder = GetLocationPath();
    // The root case avoids a doubled slash, so "a.txt" gives "/a.txt" rather than "//a.txt".
    return folder == "/" ? "/" + name : folder + "/" + name;
}

void CFtpFileDialog::AppendLocation(const std::string& name) {
    // The indent is the count before adding plus one, so the item landing at index i gets indent i
    // + 1, one deeper than the item before it.
    const int indent = m_comboLocation->count() + 1;
    // The shown text goes through FromRemote while the raw bytes stay in kNameRole, so paths are
    // built from the names as the projector sent them.
    m_comboLocation->addItem(TreePicture(kPicFolder), FromRemote(name));
    const int i = m_comboLocation->count() - 1;
    m_comboLocation->setItemData(i, QByteArray::fromStdString(name), kNameRole);
    m_comboLocation->setItemData(i, indent, kIndentRole);
    m_comboLocation->setCurrentIndex(i);
}

void CFtpFileDialog::OnLocationChange() {
    // The path is taken before the deeper items are removed; it reads only up to the current index
    // in any case.
    m_list->m_strCurrentFolder = GetLocationPath();
    m_list->RefreshList();
    for (int i = m_comboLocation->count() - 1; i > m_comboLocation->currentIndex(); --i)
        m_comboLocation->removeItem(i);
    // Brings the OK caption into line with the new folder's selection.
    OnNameEdited();
}

void CFtpFileDialog::OnUp() {
    const int c = m_comboLocation->currentIndex();
    // At the root there is no folder above, so nothing happens.
    if (c <= 0) return;
    m_comboLocation->setCurrentIndex(c - 1);
    OnLocationChange();
}

void CFtpFileDialog::OpenSelectedEntry() {
    const kestrel::CFileInfo* entry = m_list->SelectedEntry();
    if (!entry) return;
    const std::string name = entry->m_strBase;
    if (entry->m_bFile) {
        const std::string path = PathInFolder(name);
        // In open mode MayUse always allows the file.
        if (!MayUse(path, name)) return;
        m_strResult = path;
        accept();
        return;
    }
    AppendLocation(name);
    m_list->m_strCurrentFolder = GetLocationPath();
    m_list->RefreshList();
    // Entering a folder clears the name typed for the previous one.
    if (m_bSave) m_editName->clear();
    OnNameEdited();
}

bool CFtpFileDialog::MayUse(const std::string& path, const std::string& name) {
    if (!m_bSave) return true;
    std::vector<kestrel::FtpEntry> shown;
    for (const kestrel::CFileInfo& e : m_list->m_entries)
        shown.push_back({e.m_strBase, !e.m_bFile, e.m_nSize});
    // Projector file systems do not tell letter case apart.
    const kestrel::FtpEntry* existing = kestrel::FindEntry(shown, name);
    // No matching entry means the name is free to use.
    if (!existing) return true;
    if (existing->isFolder) {
        AppMessageBox(this, QStringLiteral("%1 is a folder.").arg(FromRemote(path)),
                      QMessageBox::Ok, QMessageBox::Warning);
        return false;
    }
    // Only Yes allows the replacement; any other answer keeps the dialog open.
    return AppMessageBox(this,
                         QStringLiteral("%1 already exists.\nDo you want to replace it?")
                             .arg(FromRemote(path)),
                         QMessageBox::Yes | QMessageBox::No,
                         QMessageBox::Question) == QMessageBox::Yes;
}

void CFtpFileDialog::OnOk() {
    // An empty box falls through to the selected entry: a folder is opened, a file is used.
    if (m_bSave && !m_editName->text().isEmpty()) {
        // The name is trimmed and turned into UTF-8, but the warning below quotes the box's
        // untrimmed text.
        const std::string name = m_editName->text().trimmed().toUtf8().toStdString();
        if (!NameIsValid(name)) {
            AppMessageBox(
                this,
                QStringLiteral("\"%1\" cannot be used as a file name.").arg(m_editName->text()),
                QMessageBox::Ok, QMessageBox::Warning);
            // The focus returns to the box so the name can be corrected.
            m_editName->setFocus();
            return;
        }
        const std::string path = PathInFolder(name);
        if (!MayUse(path, name)) return;
        m_strResult = path;
        accept();
        return;
    }
    OpenSelectedEntry();
}

void CFtpFileDialog::OnItemChanged(QListWidgetItem* current) {
    const kestrel::CFileInfo* entry = m_list->EntryOf(current);
    if (!entry) return;
    if (entry->m_bFile) {
        if (m_bSave) {
            SetOkText(QStringLiteral("Save"));
            // Setting the text also fires textChanged, which runs OnNameEdited.
            m_editName->setText(FromRemote(entry->m_strBase));
        } else {
            SetOkText(QStringLiteral("Open"));
        }
    } else {
        SetOkText(QStringLiteral("Open"));
        // Selecting a folder clears the typed name, and OnNameEdited then sets the caption to
        // Open.
        if (m_bSave) m_editName->clear();
    }
}

void CFtpFileDialog::OnNameEdited() {
    if (!m_bSave) return;
    // Any typed text means Save; with an empty box the caption follows the selection: Save for a
    // file, Open for a folder or no selection.
    if (!m_editName->text().isEmpty()) {
        SetOkText(QStringLiteral("Save"));
        return;
    }
    const kestrel::CFileInfo* entry = m_list->SelectedEntry();
    SetOkText(entry && entry->m_bFile ? QStringLiteral("Save") : QStringLiteral("Open"));
}
