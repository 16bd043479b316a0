#pragma once
// Adds a projector to the registered list or edits one entry: a tab widget
// with the general page, the command page and the PJLink page. The caller
// sets m_bAddMode (and m_userInfo and m_pjlinkInfo when editing) before
// exec() and reads m_userInfo and m_pjlinkInfo after Accepted; the PJLink
// record then belongs to the projector's registered name.
#include <QDialog>

#include "core/settings/PjlinkInfoFile.h"
#include "core/settings/UserInfo.h"

class QPushButton;
class QTabWidget;
class CAddPJGenralDlg;
class CAddPJCommandDlg;
class CAddPJPjlinkDlg;

class CConn2PJAddDlg : public QDialog {
    Q_OBJECT
public:
    explicit CConn2PJAddDlg(QWidget* parent = nullptr);
    ~CConn2PJAddDlg() override;

    QTabWidget* m_tab = nullptr;
    kestrel::CUserInfo m_userInfo;
    CAddPJGenralDlg* m_generalPage = nullptr;
    CAddPJCommandDlg* m_commandPage = nullptr;
    CAddPJPjlinkDlg* m_pjlinkPage = nullptr;
    kestrel::PjlinkInfo m_pjlinkInfo;
    bool m_bAddMode = false;
    QPushButton* m_btnOk = nullptr;
    QPushButton* m_btnCancel = nullptr;

    // Runs once, when the dialog is first shown (the caller's settings are
    // in place by then). Safe to call earlier by hand; it runs only once.
    void OnInitDialog();

protected:
    void showEvent(QShowEvent* e) override;

private:
    void OnOK();
    void OnTabChange(int index);
    void OnEnableOk(bool enable);

    bool m_bInitDone = false;
};
