#pragma once
// The application object: start-up (catalog, application name, login gate,
// main window), the About box and the exit.
#include <QPointer>
#include <QString>

#include "app/KestrelDoc.h"
#include "app/LoginGate.h"

class CMainFrame;

class CKestrelApp {
public:
    CKestrelApp();
    ~CKestrelApp();
    CKestrelApp(const CKestrelApp&) = delete;
    CKestrelApp& operator=(const CKestrelApp&) = delete;

    // Start-up in the order the program depends on. True: run the event loop;
    // false: end at once (the catalog is released already).
    bool InitInstance();
    // Closes the main window if still open and releases the catalog. Returns
    // the exit code.
    int ExitInstance();
    // Shows the About box modally. Never lets an exception out.
    void OnAppAbout();

    // Replace the login dialog and the account editor start (tests).
    void SetLoginDialogFactory(LoginDialogFactory factory) { m_loginDialog = std::move(factory); }
    void SetEditorLauncher(EditorLauncher launcher) { m_editorLauncher = std::move(launcher); }

    CMainFrame* MainFrame() const;
    CKestrelDoc& Document() { return m_doc; }
    const LoginGateReport& LoginReport() const { return m_loginReport; }

private:
    LoginDialogFactory m_loginDialog;
    EditorLauncher m_editorLauncher;
    LoginGateReport m_loginReport;
    CKestrelDoc m_doc;
    QPointer<CMainFrame> m_pMainWnd;
};

// The one application object of the process, or nullptr outside one.
CKestrelApp* KestrelApp();

// Where catalogs are looked for: beside the program first, then the install
// data folder.
QStringList CatalogSearchDirs();
