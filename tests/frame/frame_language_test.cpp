// The main window in the shipped catalogs' languages: with "GETSCH" in the
// working directory every menu, prompt and tooltip is Chinese; with no
// catalog they read the fallback text and dialog captions keep their
// placeholders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolBar>
#include <functional>

#include "catalog/UiText.h"
#include "core/catalog/MessageCatalog.h"
#include "frame/MainFrame.h"
#include "registry/ConnectDlg2.h"

namespace {

bool HasChinese(const QString& text) {
    for (QChar c : text)
        if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF) return true;
    return false;
}

// Every text a user reads in the window's menus, toolbar and status bar,
// except the lock indicators, which are the same in every language.
void ForEachText(CMainFrame& frame, const std::function<void(const QString&, const QString&)>& f) {
    std::function<void(QMenu*)> walk = [&](QMenu* menu) {
        f(QStringLiteral("menu title"), menu->title());
        for (QAction* a : menu->actions()) {
            if (a->isSeparator()) continue;
            if (a->menu()) {
                walk(a->menu());
                continue;
            }
            f(QStringLiteral("menu item"), a->text());
            f(QStringLiteral("prompt of ") + a->text(), a->statusTip());
        }
    };
    for (QAction* a : frame.menuBar()->actions())
        if (a->menu()) walk(a->menu());
    for (QToolBar* bar : frame.findChildren<QToolBar*>())
        for (QAction* a : bar->actions())
            if (!a->isSeparator()) f(QStringLiteral("tooltip"), a->toolTip());
    for (QLabel* label : frame.statusBar()->findChildren<QLabel*>())
        if (label->accessibleName() == QStringLiteral("Status"))
            f(QStringLiteral("idle text"), label->text());
}

class FrameLanguageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_work.isValid());
        ASSERT_EQ(chdir(m_work.path().toLocal8Bit().constData()), 0);
    }
    void TearDown() override { kestrel::FreeMessageCatalog(); }
    void Load(const std::vector<std::string>& searchDirs) {
        kestrel::CatalogEnvironment env;
        env.systemLangId = 1033;
        env.searchDirs = searchDirs;
        kestrel::ProgramCatalog() = kestrel::MessageCatalog(env);
        kestrel::LoadMessageCatalog();
    }
    QTemporaryDir m_work;
};

TEST_F(FrameLanguageTest, WithTheChineseMarkerEveryMenuPromptAndTooltipIsChinese) {
    QFile marker(m_work.filePath(QStringLiteral("GETSCH")));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    Load({KESTREL_BIN_DIR});
    ASSERT_TRUE(kestrel::ProgramCatalog().IsLoaded());
    CMainFrame frame;
    LocalizeMenu(54, frame.menuBar());
    int seen = 0;
    ForEachText(frame, [&seen](const QString& what, const QString& text) {
        ++seen;
        EXPECT_TRUE(HasChinese(text)) << what.toStdString() << ": " << text.toStdString();
    });
    EXPECT_GT(seen, 30);  // menus, prompts, tooltips and the idle text were all visited
}

TEST_F(FrameLanguageTest, WithoutACatalogTextsAreTheFallbackAndCaptionsKeepPlaceholders) {
    Load({m_work.path().toStdString()});  // no catalog file there
    ASSERT_FALSE(kestrel::ProgramCatalog().IsLoaded());
    CMainFrame frame;
    LocalizeMenu(54, frame.menuBar());
    ForEachText(frame, [](const QString& what, const QString& text) {
        EXPECT_EQ(text, QString::fromLatin1(kestrel::kNoCatalogText)) << what.toStdString();
    });
    CConnectDlg2 dialog({});
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("94;title"));
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir config;
    if (!config.isValid()) return 1;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
