#pragma once
// Discovery: finds projectors on the network (PJLink Class 2 search) and
// hands the results over in fixed buffers.
#include <QDialog>

class CDiscDlg : public QDialog {
    Q_OBJECT
public:
    CDiscDlg(bool modal, QWidget* parent = nullptr);
    ~CDiscDlg() override;

    // Set to 1 by the caller before the dialog is shown.
    unsigned char m_bListMode = 0;

    // After exec(): fills entries 0..n-1 of the three buffers and returns n
    // (0..256): 4 address bytes per entry (first octet first), a
    // NUL-terminated name of at most 64 bytes per 65-byte entry (empty when
    // unnamed), 32 bytes per entry of `extra`.
    int GetPjtList(unsigned char* addresses, char* names, char* extra);
};
