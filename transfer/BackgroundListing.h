#pragma once
// Runs the building of a job list off the GUI thread while the listing
// dialog shows. The window keeps painting; user input waits (the listing
// dialog is application-modal) until the work is done.
#include <QWidget>
#include <functional>

// Shows CFileListProgDlg in `mode` over `mainWindow`, runs `work` on a
// thread of its own and returns when it has ended (the thread joined).
// `work` must not touch any widget.
void RunWithListingDialog(QWidget* mainWindow, int mode, const std::function<void()>& work);
