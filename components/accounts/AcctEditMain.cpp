// The account editor: a window, or with options a command line for scripts.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "components/accounts/AcctEditCli.h"
#include "components/accounts/AcctEditWindow.h"

namespace {
// Counts a display as present when any of these three variables is set to a non-empty value; an
// empty value counts as unset.
bool HasDisplay() {
    for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* v = std::getenv(var);
        if (v && *v) return true;
    }
    return false;
}
}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // The command line is chosen before the display check, so scripts and tests run where no
    // display exists.
    if (kestrel::accounts::IsAcctEditCommandLine(args))
        return kestrel::accounts::RunAcctEditCommand(args, std::cin, std::cout, std::cerr);
    if (!HasDisplay()) {
        std::fputs("AcctEdit: no display to open the window on (see AcctEdit --help).\n", stderr);
        return 1;
    }
    QApplication app(argc, argv);
    CAcctEditWindow window;
    window.resize(520, 360);
    window.show();
    return app.exec();
}
