// Kestrel: puts image and text files onto network projectors.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/KestrelApp.h"
#include "catalog/UiText.h"

namespace {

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
    if (!HasDisplay()) {
        std::fputs(
            "kestrel: no display found (set DISPLAY or WAYLAND_DISPLAY, or QT_QPA_PLATFORM)\n",
            stderr);
        return 1;
    }
    CKestrelApplication qtApp(argc, argv);
    CKestrelApp app;
    if (!app.InitInstance()) {
        app.ExitInstance();
        return 0;
    }
    qtApp.exec();
    return app.ExitInstance();
}
