/*
 * Builds the frameless, input-free "please wait" window and shows it centred, painted before the
 * caller blocks. ShowListing and CloseListing are the intended pair: the first creates, localizes,
 * places and paints the dialog, and the second hides it and frees it through the same unique_ptr.
 */
#include "transfer/FileListProgDlg.h"

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

#include "catalog/UiText.h"

namespace {
// Any mode other than 0 or 1 gets the same text as mode 2.
int TextNumberForMode(int mode) {
    switch (mode) {
        case 0:
            return 3;
        case 1:
            return 4;
        default:
            return 111;
    }
}
}  // namespace

CFileListProgDlg::CFileListProgDlg(QWidget* parent, int mode)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_nMode(mode) {
    setModal(false);
    setAccessibleName(QStringLiteral("Please wait"));
    m_staticText = new QLabel(CatalogMsg(TextNumberForMode(mode)), this);
    m_staticText->setAlignment(Qt::AlignCenter);
    m_staticText->setAccessibleName(QStringLiteral("Progress"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 16, 24, 16);
    layout->addWidget(m_staticText);
    // It only tells the user to wait; it takes no input.
    setFocusPolicy(Qt::NoFocus);
    // Showing without activation keeps keyboard focus on the main window.
    setAttribute(Qt::WA_ShowWithoutActivating);
}

CFileListProgDlg::~CFileListProgDlg() = default;

std::unique_ptr<CFileListProgDlg> CFileListProgDlg::ShowListing(QWidget* mainWindow, int mode) {
    auto dlg = std::make_unique<CFileListProgDlg>(mainWindow, mode);
    LocalizeWindow(10, dlg.get());
    dlg->adjustSize();
    // The dialog is centred on the main window if there is one, otherwise on its screen's
    // available area; with neither, it keeps its default position.
    const QRect area = mainWindow      ? mainWindow->geometry()
                       : dlg->screen() ? dlg->screen()->availableGeometry()
                                       : QRect();
    if (area.isValid()) dlg->move(area.center() - dlg->rect().center());
    dlg->show();
    dlg->raise();
    // repaint paints at once instead of waiting for a later update.
    dlg->repaint();
    // The caller blocks the UI thread next; let the window system map and
    // paint the window first. User input stays queued.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    return dlg;
}

void CFileListProgDlg::CloseListing(std::unique_ptr<CFileListProgDlg>& dlg) {
    if (!dlg) return;
    dlg->hide();
    dlg.reset();
}
