#include "components/accounts/UserCfgDialog.h"

CUserCfgDialog::CUserCfgDialog(QWidget* parent) : QDialog(parent) {}
CUserCfgDialog::~CUserCfgDialog() = default;
