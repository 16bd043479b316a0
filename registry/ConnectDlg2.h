#pragma once
// The connect dialog: the registered projectors, add/edit/delete, discovery,
// and the choice of the projector to connect to. (Skeleton: the registry work
// fills it in.)
#include <QDialog>

#include "core/settings/UserInfo.h"

class CConnectDlg2 : public QDialog {
    Q_OBJECT
public:
    // Works on its own copy of `list`; the caller takes m_arrUserInfo back
    // whatever exec() returns, and reads m_nSelected after Accepted.
    explicit CConnectDlg2(const kestrel::UserInfoList& list, QWidget* parent = nullptr);
    ~CConnectDlg2() override;

    kestrel::UserInfoList m_arrUserInfo;
    int m_nSelected = -1;
};
