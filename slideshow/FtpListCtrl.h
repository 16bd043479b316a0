#pragma once
// CFtpListCtrl: the entry list of the projector file dialog. It lists one
// projector folder through the editor's session, folders first, then files,
// each by name without regard to case.
#include <QListWidget>
#include <string>

#include "core/slideshow/SlideShowSession.h"

class CFtpListCtrl : public QListWidget {
    Q_OBJECT
public:
    explicit CFtpListCtrl(QWidget* parent = nullptr);

    // The session every listing goes through; it outlives the control.
    void SetConnection(kestrel::CFtpSession* session);
    // Lists m_strCurrentFolder and rebuilds the items. A folder that cannot
    // be listed shows "Can not get file list" and leaves the list empty; a
    // Cancel leaves it empty too. False in both cases.
    bool RefreshList();
    void DeleteAllEntries();
    // The listing entry of `item` (nullptr for none).
    const kestrel::CFileInfo* EntryOf(const QListWidgetItem* item) const;
    // The selected entry, or nullptr.
    const kestrel::CFileInfo* SelectedEntry() const;
    // A folder before a file; then names without regard to case.
    static bool CompareListEntries(const kestrel::CFileInfo& a, const kestrel::CFileInfo& b);

    // The entries of the items, in item order.
    kestrel::FileInfoList m_entries;
    std::string m_strCurrentFolder = "/";

private:
    kestrel::CFtpSession* m_session = nullptr;
};
