#pragma once
// Runs the building of a job list off the GUI thread while the listing
// dialog shows. The window keeps painting; user input waits until the work
// is done, and a walk that takes long can be cancelled from the busy window.
#include <QWidget>
#include <functional>

// Shows CFileListProgDlg in `mode` over `mainWindow`, runs `work` on a
// thread of its own and returns when it has ended (the thread joined).
// `work` must not touch any widget. Cancel in the busy window calls
// `cancel`, which must make `work` return soon; the result is then false
// (and false, without running `work`, while another wait is under way).
bool RunWithListingDialog(QWidget* mainWindow, int mode, const std::function<void()>& work,
                          const std::function<void()>& cancel);
