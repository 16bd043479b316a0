#pragma once
// The small modeless window shown while a file list is built or a projector
// is being connected: no caption, no buttons, one line of text.
#include <QDialog>
#include <memory>

class QLabel;

class CFileListProgDlg : public QDialog {
    Q_OBJECT
public:
    // Mode 0: listing projector files (catalog message 3); 1: listing for a
    // delete (4); 2: connecting (111).
    CFileListProgDlg(QWidget* parent, int mode);
    ~CFileListProgDlg() override;

    QLabel* m_staticText = nullptr;
    int m_nMode = 0;

    // Creates the dialog over `mainWindow`, rewrites its texts, shows it
    // centred and paints it before returning, so it is visible while the UI
    // thread then blocks on the work. Destroying the result hides it.
    static std::unique_ptr<CFileListProgDlg> ShowListing(QWidget* mainWindow, int mode);
    // Hides and destroys a dialog made by ShowListing (a null one is fine).
    static void CloseListing(std::unique_ptr<CFileListProgDlg>& dlg);
};
