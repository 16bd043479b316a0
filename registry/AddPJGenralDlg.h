#pragma once
// General page of the add/edit projector dialog: name, address, FTP user ID
// and password. Tells its owner whether OK may be pressed.
#include <QString>
#include <QWidget>

class QLineEdit;

class CAddPJGenralDlg : public QWidget {
    Q_OBJECT
public:
    explicit CAddPJGenralDlg(QWidget* parent = nullptr);

    QString m_strName;
    QString m_strIpAddress;
    QString m_strUser;
    QString m_strPassword;
    bool m_bNewEntry = false;  // true: start with the default credentials

    // Puts the members into the controls, rewrites the labels, fills in the
    // defaults of a new entry and reports the OK state once.
    void OnInitDialog();
    // true: controls -> members; false: members -> controls.
    void UpdateData(bool save);
    // Emits enableOk(name and address both hold text).
    void ValidateRequired();

    QLineEdit* m_editName = nullptr;
    QLineEdit* m_editAddress = nullptr;
    QLineEdit* m_editUser = nullptr;
    QLineEdit* m_editPassword = nullptr;

signals:
    void enableOk(bool enable);
};
