#pragma once
// PJLink page of the add/edit projector dialog: the address the projector's
// PJLink is asked on (empty: the host of its FTP address at port 4352) and
// its PJLink password. Both are kept in the .pjlink file beside the
// projectors' settings file, never in a log.
#include <QString>
#include <QWidget>

class QLineEdit;

class CAddPJPjlinkDlg : public QWidget {
    Q_OBJECT
public:
    explicit CAddPJPjlinkDlg(QWidget* parent = nullptr);

    QString m_strAddress;
    QString m_strPassword;

    void OnInitDialog();
    // true: controls -> members; false: members -> controls.
    void UpdateData(bool save);

    QLineEdit* m_editAddress = nullptr;
    QLineEdit* m_editPassword = nullptr;
};
