#pragma once
// CFtpFileDialog: chooses one projector path to open or to save under, in the
// manner of the usual file dialogs: the chain of folders from "/" down to the
// current one, Up, the current folder's entries and, when saving, a name.
#include <QDialog>
#include <string>

#include "core/slideshow/SlideShowSession.h"

class CFtpListCtrl;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidgetItem;
class QPushButton;

class CFtpFileDialog : public QDialog {
    Q_OBJECT
public:
    enum Mode { kOpen = 0, kSave = 1 };
    // Items of the location box carry the folder's name as the projector
    // gave it (bytes) and their indent.
    static constexpr int kNameRole = Qt::UserRole;
    static constexpr int kIndentRole = Qt::UserRole + 1;

    // Lists "/" through `session`, which must outlive the dialog.
    CFtpFileDialog(Mode mode, kestrel::CFtpSession& session, QWidget* parent = nullptr);

    // "/" followed by the names of location items 1 to the selected one.
    std::string GetLocationPath() const;
    // The selected entry: a file ends the dialog with its path (when saving,
    // over an existing file only after the user agreed); a folder is entered.
    void OpenSelectedEntry();

    // The chosen projector path; valid after the dialog was accepted.
    std::string m_strResult;
    bool m_bSave;

    CFtpListCtrl* m_list = nullptr;
    QComboBox* m_comboLocation = nullptr;
    QLabel* m_staticLocation = nullptr;
    QPushButton* m_btnUp = nullptr;
    QPushButton* m_btnOk = nullptr;
    QPushButton* m_btnCancel = nullptr;
    QLineEdit* m_editName = nullptr;
    QLabel* m_staticName = nullptr;

private:
    void OnLocationChange();
    void OnUp();
    void OnOk();
    void OnItemChanged(QListWidgetItem* current);
    void OnNameEdited();
    void SetOkText(const QString& text);
    void AppendLocation(const std::string& name);
    std::string PathInFolder(const std::string& name) const;
    // Save mode: asks before an existing file is replaced.
    bool MayUse(const std::string& path, const std::string& name);
};
