#pragma once
// Lets the logged-in user change their own password: current password, new
// password, and the new one again. Who is logged in comes from
// kestrel::accounts::LoggedInUser(), set by the login dialog.
#include <QDialog>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

class CUserCfgDialog : public QDialog {
    Q_OBJECT
public:
    explicit CUserCfgDialog(QWidget* parent = nullptr);
    ~CUserCfgDialog() override;

    // For tests: the store to change (default: the user's account store).
    void SetStorePath(const std::string& path);

private:
    void OnChange();
    void ClearFields();

    std::string m_storePath;
    QLabel* m_pInfo = nullptr;
    QLineEdit* m_pCurrent = nullptr;
    QLineEdit* m_pNew = nullptr;
    QLineEdit* m_pRepeat = nullptr;
    QPushButton* m_pChange = nullptr;
};
