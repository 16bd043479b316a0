#pragma once
// CMakeDispFileListDlg: the slide-show list editor. The projector's folders
// and files on the left (listed as they are opened), the list being built on
// the right ("No.", "Fname"); lists are opened from and saved to the
// projector through CFtpFileDialog. The editor has its own FTP session with
// the projector of the current connection.
#include <QDialog>
#include <string>
#include <vector>

#include "core/slideshow/SlideShowSession.h"

class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// The projector the editor works with: the current session's.
struct SlideShowProjector {
    std::string m_strAddress;
    std::string m_strUserId;
    std::string m_strFtpPassword;
};

// The Tool menu's "Make slide show list…": opens the editor's session with
// `projector` (a failed connection shows the FTP error and nothing opens),
// runs the editor modally and closes the session.
void RunSlideShowEditor(QWidget* parent, const SlideShowProjector& projector);

class CMakeDispFileListDlg : public QDialog {
    Q_OBJECT
public:
    // Items carry the projector's own bytes: tree items their name, list
    // rows (column 1) their path.
    static constexpr int kRawRole = Qt::UserRole;

    CMakeDispFileListDlg(const SlideShowProjector& projector, kestrel::FtpSettings settings,
                         QWidget* parent = nullptr);
    ~CMakeDispFileListDlg() override;

    // Connects (waiting the program's way) and lists "/" into the tree. A
    // failed connection shows the FTP error text; false then, and after a
    // Cancel.
    bool OpenSession();
    // QUIT, waiting the program's way.
    void CloseSession();

    void ListProjectorFolder(QTreeWidgetItem* item, const std::string& path);
    std::string GetRemoteItemPath(const QTreeWidgetItem* item) const;
    void AddSelectedFile();
    void RemoveSelectedRows();
    void MoveSelectedRows(int step);  // -1 up, +1 down
    void SaveListFile();
    void OpenListFile();
    // Appends the rows of list file `localPath`; false (and a message) when
    // it is not a slide-show list.
    bool LoadListFile(const std::string& localPath);
    // The rows' paths, in order.
    std::vector<std::string> Rows() const;

    kestrel::CFtpSession m_session;
    QTreeWidget* m_tree = nullptr;
    QTreeWidgetItem* m_hRootItem = nullptr;
    QTreeWidget* m_list = nullptr;
    QPushButton* m_btnAdd = nullptr;
    QPushButton* m_btnRemove = nullptr;
    QLabel* m_staticStatus = nullptr;
    QMenuBar* m_menuBar = nullptr;
    QAction* m_actOpen = nullptr;
    QAction* m_actSave = nullptr;
    QAction* m_actExit = nullptr;
    QAction* m_actAdd = nullptr;
    QAction* m_actRemove = nullptr;
    QAction* m_actUp = nullptr;
    QAction* m_actDown = nullptr;

private:
    void CreateMenus();
    void ShowListMenu(const QPoint& pos);
    void AppendRow(const std::string& path);
    void SetRows(const std::vector<std::string>& rows, const std::vector<bool>& selected);
    void Renumber();
    void SetStatus(const QString& text);
    void ShowError(const QString& text);
};
