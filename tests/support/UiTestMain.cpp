// The main of the widget tests: the program's own settings and working
// directory (settings file, marker files) live in temporary folders for the
// whole run, and the shipped catalog is loaded as the program loads it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QTemporaryDir>
#include <cstdlib>

#include "catalog/UiText.h"

int main(int argc, char** argv) {
    QTemporaryDir config, work;
    if (!config.isValid() || !work.isValid()) return 2;
    setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
    if (chdir(work.path().toLocal8Bit().constData()) != 0) return 2;
    QApplication app(argc, argv);
    LoadProgramCatalog();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
