/*
 * Runs the application object's life. InitInstance loads the catalog, names the program, passes
 * the login gate, sets the settings' storage names, opens the document, and builds and shows the
 * main window. ExitInstance tears these down. A file-scope pointer makes the single instance
 * reachable through KestrelApp(), and the main window's About signal is routed to OnAppAbout.
 */
#include "app/KestrelApp.h"

#include <QApplication>
#include <QMenuBar>
#include <exception>

#include "app/AboutDlg.h"
#include "catalog/UiText.h"
#include "core/catalog/MessageCatalog.h"
#include "frame/MainFrame.h"

namespace {
CKestrelApp* g_pApp = nullptr;

// The framework's profile storage: the program's settings live under these
// names (see AppSettings.h).
constexpr const char* kOrganization = "Local AppWizard-Generated Applications";
constexpr const char* kApplication = "Kestrel";
}  // namespace

CKestrelApp* KestrelApp() {
    return g_pApp;
}

CMainFrame* CKestrelApp::MainFrame() const {
    return m_pMainWnd.data();
}

QStringList CatalogSearchDirs() {
    QStringList dirs;
    for (const std::string& dir : ProgramCatalogEnvironment().searchDirs)
        dirs << QString::fromStdString(dir);
    return dirs;
}

CKestrelApp::CKestrelApp()
    : m_loginDialog(ShowLoginDialog),
      m_editorLauncher([] { return RunAccountEditor(QCoreApplication::applicationDirPath()); }) {
    g_pApp = this;
}

CKestrelApp::~CKestrelApp() {
    // The QPointer turns null once the window is destroyed, so running both ExitInstance and the
    // destructor never deletes it twice.
    delete m_pMainWnd.data();
    // The global is cleared only if it still points at this instance.
    if (g_pApp == this) g_pApp = nullptr;
}

bool CKestrelApp::InitInstance() {
    // Sockets and the component runtime need no start-up here.
    // Without a catalog every text is the fallback text and start-up goes on.
    LoadProgramCatalog();

    SetAppName(CatalogMsg(113));

    m_loginReport = RunLoginGate(m_loginDialog, m_editorLauncher);
    // Each early return releases the catalog itself, as the header promises.
    if (m_loginReport.outcome != LoginGateOutcome::Accepted) {
        kestrel::FreeMessageCatalog();
        return false;
    }

    // These match the names that SettingKey passes to QSettings, so both reach the same store.
    QCoreApplication::setOrganizationName(QString::fromLatin1(kOrganization));
    QCoreApplication::setApplicationName(QString::fromLatin1(kApplication));

    if (!m_doc.OnNewDocument()) {
        kestrel::FreeMessageCatalog();
        return false;
    }
    try {
        m_pMainWnd = new CMainFrame;
    } catch (const std::exception&) {
        kestrel::FreeMessageCatalog();
        return false;
    }
    // With the main window as the context object, the connection ends when the window is
    // destroyed.
    QObject::connect(m_pMainWnd.data(), &CMainFrame::AboutRequested, m_pMainWnd.data(),
                     [this] { OnAppAbout(); });
    if (QMenuBar* menu = m_pMainWnd->menuBar()) LocalizeMenu(54, menu);
    m_pMainWnd->show();
    m_pMainWnd->setWindowTitle(CatalogMsg(113));
    return true;
}

int CKestrelApp::ExitInstance() {
    delete m_pMainWnd.data();
    kestrel::FreeMessageCatalog();
    return 0;
}

void CKestrelApp::OnAppAbout() {
    try {
        CAboutDlg dlg(m_pMainWnd.data());
        dlg.exec();
    } catch (const std::exception& e) {
        AppMessageBox(m_pMainWnd.data(), QString::fromLocal8Bit(e.what()), QMessageBox::Ok,
                      QMessageBox::Critical);
    }
}
