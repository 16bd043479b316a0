#pragma once
// Command page of the add/edit projector dialog: command channel port,
// authentication switch and password.
#include <QString>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLineEdit;

class CAddPJCommandDlg : public QWidget {
    Q_OBJECT
public:
    explicit CAddPJCommandDlg(QWidget* parent = nullptr);

    int m_bAuth = 0;
    QString m_strAuthPass;
    // Follows the user's choice in the combo box only. A stored port that is
    // neither 23 nor 9715 (hand-edited settings file) shows as "23" but stays
    // as it is unless the user picks an item.
    int m_nPort = 23;

    void OnInitDialog();
    // true: controls -> members; false: members -> controls (check box and
    // password only; the port is not bound to a control).
    void UpdateData(bool save);

    QCheckBox* m_checkAuth = nullptr;
    QLineEdit* m_editAuthPass = nullptr;
    QComboBox* m_comboPort = nullptr;

private:
    void OnSelChangePort(int index);
};
