/*
 * Shows the listing dialog, runs `work` through busywait::RunBusy with the dialog's own line as
 * the busy window's text, then closes the dialog whatever the result.
 */
#include "transfer/BackgroundListing.h"

#include <QLabel>

#include "transfer/BusyWait.h"
#include "transfer/FileListProgDlg.h"

bool RunWithListingDialog(QWidget* mainWindow, int mode, const std::function<void()>& work,
                          const std::function<void()>& cancel) {
    auto dlg = CFileListProgDlg::ShowListing(mainWindow, mode);
    const bool done = busywait::RunBusy(mainWindow, dlg->m_staticText->text(), work, cancel);
    CFileListProgDlg::CloseListing(dlg);
    return done;
}
