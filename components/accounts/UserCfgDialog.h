#pragma once
// Lets the logged-in user change their own password. (Skeleton: the accounts
// work fills it in.)
#include <QDialog>

class CUserCfgDialog : public QDialog {
    Q_OBJECT
public:
    explicit CUserCfgDialog(QWidget* parent = nullptr);
    ~CUserCfgDialog() override;
};
