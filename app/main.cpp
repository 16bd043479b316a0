// Kestrel: puts image and text files onto network projectors.
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "app/KestrelApp.h"
#include "app/LoginGate.h"
#include "catalog/UiText.h"
#include "components/accounts/LoginDialog.h"
#include "core/catalog/MessageCatalog.h"

#ifndef KESTREL_VERSION
#define KESTREL_VERSION "0"
#endif

namespace {

constexpr const char* kStartupCheckOption = "startup-check";

void SetUpParser(QCommandLineParser& parser) {
    parser.setApplicationDescription(QStringLiteral(
        "Puts image and text files onto network projectors over FTP, fetches them back,\n"
        "assigns stored images to the projector's still-image slots and builds\n"
        "slide-show lists. Registered projectors are kept in the file QORINUSRINF in\n"
        "the working directory."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(QCommandLineOption(
        QString::fromLatin1(kStartupCheckOption),
        QStringLiteral("Start up as usual as far as the login dialog, close it at once, print the "
                       "message catalog and the account editor the program found, and end. "
                       "Exit status 1 when either is missing. For checking an installation "
                       "(works with QT_QPA_PLATFORM=offscreen).")));
}

// --help and --version answer on the terminal, without a display: they are
// served by a QCoreApplication before any window system is touched.
void AnswerHelpOrVersion(int argc, char** argv) {
    bool wanted = false;
    for (int i = 1; i < argc; ++i) {
        for (const char* name : {"-h", "--help", "--help-all", "-v", "--version"})
            wanted = wanted || std::strcmp(argv[i], name) == 0;
    }
    if (!wanted) return;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KESTREL_VERSION));
    QCommandLineParser parser;
    SetUpParser(parser);
    parser.process(app);  // prints and ends the process
}

// The login dialog of --startup-check: the real one, shown and closed at
// once. What the start-up found is reported from inside, while the catalog
// is still loaded.
int StartupCheckDialog(int requiredRight, bool* ok) {
    CLoginDialog dlg(nullptr);
    dlg.m_nRequiredRight = requiredRight;
    QTimer::singleShot(0, &dlg, [&dlg] { dlg.done(CLoginDialog::Quit); });
    dlg.exec();

    const kestrel::MessageCatalog& catalog = kestrel::ProgramCatalog();
    const QString editor =
        QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("AcctEdit"));
    const QFileInfo editorInfo(editor);
    const bool editorFound = editorInfo.isFile() && editorInfo.isExecutable();
    std::printf("catalog: %s\n",
                catalog.IsLoaded() ? catalog.LoadedPath().c_str() : "(none found)");
    std::printf("name: %s\n", AppName().toLocal8Bit().constData());
    std::printf("account editor: %s\n",
                editorFound ? editor.toLocal8Bit().constData() : "(none found)");
    std::fflush(stdout);
    *ok = catalog.IsLoaded() && editorFound;
    return kLoginQuit;
}

bool HasDisplay() {
    for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* v = std::getenv(var);
        if (v && *v) return true;
    }
    return false;
}

// An exception thrown by a handler must not unwind through Qt's event loop:
// it ends the command that raised it and is reported, and the program goes on.
class CKestrelApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            Report(QString::fromLocal8Bit(e.what()));
        } catch (...) {
            Report(QStringLiteral("An unexpected error ended the command."));
        }
        return false;
    }

private:
    void Report(const QString& text) {
        try {
            AppMessageBox(nullptr, text, QMessageBox::Ok, QMessageBox::Critical);
        } catch (...) {
            std::fputs("kestrel: an error ended a command\n", stderr);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    AnswerHelpOrVersion(argc, argv);
    if (!HasDisplay()) {
        std::fputs(
            "kestrel: no display found (set DISPLAY or WAYLAND_DISPLAY, or QT_QPA_PLATFORM)\n",
            stderr);
        return 1;
    }
    CKestrelApplication qtApp(argc, argv);
    // QApplication has taken its own options (-platform, -style, ...) out.
    QCommandLineParser parser;
    SetUpParser(parser);
    parser.process(qtApp);

    CKestrelApp app;
    bool checkOk = false;
    const bool startupCheck = parser.isSet(QString::fromLatin1(kStartupCheckOption));
    if (startupCheck)
        app.SetLoginDialogFactory(
            [&checkOk](int right) { return StartupCheckDialog(right, &checkOk); });
    if (!app.InitInstance()) {
        app.ExitInstance();
        return startupCheck && !checkOk ? 1 : 0;
    }
    qtApp.exec();
    return app.ExitInstance();
}
