#include "registry/ConnectDlg2.h"

CConnectDlg2::CConnectDlg2(const kestrel::UserInfoList& list, QWidget* parent)
    : QDialog(parent), m_arrUserInfo(list) {}
CConnectDlg2::~CConnectDlg2() = default;
