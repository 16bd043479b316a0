// The frame tests run with a small catalog of their own, so that every
// placeholder number shows in the text it becomes: group 10 number N reads
// "msg N", group 54 number N reads "menu N".
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <fstream>

#include "core/catalog/CatalogFile.h"
#include "core/catalog/MessageCatalog.h"

namespace {

void LoadTestCatalog(const QString& dir) {
    std::vector<kestrel::CatalogEntry> entries;
    for (int n = 1; n <= 200; ++n) {
        entries.push_back({1033, 10, n, "msg " + std::to_string(n)});
        entries.push_back({1033, 54, n, "menu " + std::to_string(n)});
    }
    const std::string path = QDir(dir).filePath(QStringLiteral("msgcat.cat")).toStdString();
    std::ofstream(path, std::ios::binary) << kestrel::SerializeCatalog(entries);
    kestrel::CatalogEnvironment env;
    env.workingDir = dir.toStdString();
    env.systemLangId = 1033;
    env.searchDirs = {dir.toStdString()};
    kestrel::ProgramCatalog() = kestrel::MessageCatalog(env);
    if (kestrel::ProgramCatalog().LoadFile(path) != 0) {
        fprintf(stderr, "test catalog could not be loaded\n");
        exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Settings and the working directory (settings file, marker files) live
    // in temporary folders for the whole run.
    QTemporaryDir config;
    QTemporaryDir work;
    if (!config.isValid() || !work.isValid()) return 1;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    if (chdir(work.path().toLocal8Bit().constData()) != 0) return 1;

    QApplication app(argc, argv);
    LoadTestCatalog(work.path());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
