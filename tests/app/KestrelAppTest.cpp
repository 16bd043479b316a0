// Start-up and exit of the application object with a scripted login.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include "app/AboutDlg.h"
#include "app/KestrelApp.h"
#include "catalog/UiText.h"
#include "core/catalog/MessageCatalog.h"
#include "frame/MainFrame.h"

namespace {

// Each test runs in a fresh temporary folder that is both the working directory and the parent of
// XDG_CONFIG_HOME, with message boxes captured instead of shown.
class KestrelAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_tmp.isValid());
        // The frame reads and writes its files in the working folder and the
        // settings under XDG_CONFIG_HOME.
        qputenv("XDG_CONFIG_HOME", (m_tmp.path() + "/config").toLocal8Bit());
        // The old working directory is restored in TearDown, so later tests in the same process
        // resolve relative paths as before.
        m_oldCwd = QDir::currentPath();
        ASSERT_EQ(::chdir(m_tmp.path().toLocal8Bit().constData()), 0);
        // The hook answers Ok at once, so no box blocks the test; each request is kept for checks
        // on its count and icon.
        SetMessageBoxHook([this](const MessageBoxRequest& r) {
            m_boxes.push_back(r);
            return QMessageBox::Ok;
        });
    }
    void TearDown() override {
        // Clearing the hook leaves no lambda that points at a destroyed fixture.
        SetMessageBoxHook({});
        ASSERT_EQ(::chdir(m_oldCwd.toLocal8Bit().constData()), 0);
    }
    // Scripted dialog results; counts editor starts.
    void Script(CKestrelApp& app, std::vector<int> results) {
        m_results = std::move(results);
        // Each login showing returns the next scripted result and checks that right 8 is asked for
        // and that the script is not overrun; past its end it returns 1.
        app.SetLoginDialogFactory([this](int right) {
            EXPECT_EQ(right, 8);
            EXPECT_LT(m_next, m_results.size());
            return m_next < m_results.size() ? m_results[m_next++] : 1;
        });
        app.SetEditorLauncher([this] {
            ++m_editorRuns;
            return true;
        });
    }

    QTemporaryDir m_tmp;
    QString m_oldCwd;
    std::vector<MessageBoxRequest> m_boxes;
    std::vector<int> m_results;
    std::size_t m_next = 0;
    int m_editorRuns = 0;
};

TEST_F(KestrelAppTest, AcceptedLoginOpensTheLocalisedMainWindow) {
    CKestrelApp app;
    EXPECT_EQ(KestrelApp(), &app);
    // Two editor requests and then acceptance: the editor runs twice, the third showing lets the
    // user in and no box appears.
    Script(app, {3, 3, 1});
    ASSERT_TRUE(app.InitInstance());
    EXPECT_EQ(m_editorRuns, 2);
    EXPECT_TRUE(m_boxes.empty());
    ASSERT_NE(app.MainFrame(), nullptr);
    EXPECT_TRUE(app.MainFrame()->isVisible());
    EXPECT_EQ(app.MainFrame()->windowTitle(), CatalogMsg(113));
    EXPECT_EQ(AppName(), CatalogMsg(113));
    EXPECT_EQ(QCoreApplication::organizationName(), "Local AppWizard-Generated Applications");
    EXPECT_EQ(QCoreApplication::applicationName(), "Kestrel");
    // The catalogs are built beside the test program, so the menu is rewritten:
    // no item is left as a raw "N;text" placeholder.
    ASSERT_TRUE(kestrel::ProgramCatalog().IsLoaded());
    EXPECT_NE(AppName(), QString::fromLatin1(kestrel::kNoCatalogText));
    ASSERT_FALSE(app.MainFrame()->menuBar()->actions().isEmpty());
    // PlaceholderNumber returns -1 for any text not of the form "N;text", so any other value means
    // the item kept its placeholder.
    for (QAction* a : app.MainFrame()->menuBar()->actions())
        EXPECT_EQ(kestrel::PlaceholderNumber(a->text().toStdString()), -1)
            << a->text().toStdString();
    // Help > About opens the About box, which OK closes.
    QTimer::singleShot(0, [] {
        auto* about = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget());
        EXPECT_NE(about, nullptr);
        if (about) about->m_pOk->click();
    });
    app.MainFrame()->OnAppAbout();
    // A QPointer turns null when the frame is deleted; this is how the test sees ExitInstance
    // destroy the window.
    QPointer<CMainFrame> frame = app.MainFrame();
    app.ExitInstance();
    EXPECT_TRUE(frame.isNull());
    EXPECT_FALSE(kestrel::ProgramCatalog().IsLoaded());
}

TEST_F(KestrelAppTest, RefusedOrQuitLoginEndsWithTheCatalogReleased) {
    {
        CKestrelApp app;
        // A failure, an editor run and a failure use up all three showings: refused, with a single
        // critical box.
        Script(app, {0, 3, 0});
        EXPECT_FALSE(app.InitInstance());
        EXPECT_EQ(app.MainFrame(), nullptr);
        EXPECT_FALSE(kestrel::ProgramCatalog().IsLoaded());
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0].icon, QMessageBox::Critical);
    }
    m_boxes.clear();
    // Reset so that the second application starts its script at the first entry.
    m_next = 0;
    CKestrelApp app;
    // Result 2 quits after one showing, with no box, and still releases the catalog.
    Script(app, {2});
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(m_next, 1u);
    EXPECT_EQ(app.MainFrame(), nullptr);
    EXPECT_FALSE(kestrel::ProgramCatalog().IsLoaded());
    EXPECT_TRUE(m_boxes.empty());
}

TEST_F(KestrelAppTest, AboutBoxShowsCatalogTextsAndItsFixedLine) {
    kestrel::CatalogEnvironment env;
    for (const QString& d : CatalogSearchDirs()) env.searchDirs.push_back(d.toStdString());
    // Gives the global catalog the same search folders the application uses, so the dialog reads
    // the built catalogs.
    kestrel::ProgramCatalog() = kestrel::MessageCatalog(env);
    kestrel::LoadMessageCatalog();
    CAboutDlg dlg;
    EXPECT_EQ(dlg.m_pFixedText->text(), "Copyright (C) Kestrel developers");
    ASSERT_TRUE(kestrel::ProgramCatalog().IsLoaded());
    EXPECT_EQ(dlg.windowTitle(), CatalogMsg(110));
    EXPECT_EQ(dlg.m_pVersion->text(), CatalogMsg(114));
    EXPECT_EQ(dlg.m_pOk->text(), CatalogMsg(126));
    EXPECT_NE(dlg.windowTitle(), QString::fromLatin1(kestrel::kNoCatalogText));
    // Frees the global catalog so that later tests start without it.
    kestrel::FreeMessageCatalog();
}

}  // namespace

int main(int argc, char** argv) {
    // Widgets need a QApplication, so it must exist before any test runs.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
