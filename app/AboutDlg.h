#pragma once
// The About box: caption (catalog 110), the program icon, the version line
// (catalog 114), one fixed line that is never translated, and OK (catalog 126).
#include <QDialog>

class QLabel;
class QPushButton;

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);

    QLabel* m_pVersion = nullptr;
    QLabel* m_pFixedText = nullptr;
    QPushButton* m_pOk = nullptr;
};
