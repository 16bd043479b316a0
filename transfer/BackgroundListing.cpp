#include "transfer/BackgroundListing.h"

#include <QEventLoop>
#include <QPointer>
#include <thread>

#include "transfer/FileListProgDlg.h"

void RunWithListingDialog(QWidget* mainWindow, int mode, const std::function<void()>& work) {
    auto dlg = CFileListProgDlg::ShowListing(mainWindow, mode);
    dlg->setWindowModality(Qt::ApplicationModal);
    // Modality takes effect on show: show it again with it.
    dlg->hide();
    dlg->show();
    QEventLoop loop;
    std::thread worker([&] {
        work();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    CFileListProgDlg::CloseListing(dlg);
}
