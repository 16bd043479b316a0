// The catalog seen from the widgets: menus, windows, prompts and message
// boxes, with the shipped catalogs and with none.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include "TempDir.h"
#include "catalog/UiText.h"
#include "core/catalog/MessageCatalog.h"

using kestrel::MessageCatalog;
using kestrel::ProgramCatalog;

namespace {

// Loads the shipped catalog as the program does, from the build's program
// folder, with the given system language; the test runs in a temporary
// working directory for the marker files.
class UiTextTest : public ::testing::Test {
protected:
    // Installs a fresh MessageCatalog through the reference from ProgramCatalog(), so each test
    // starts from its own environment. The load returns 0 on success. The tests show that system
    // language 1033 loads "msgcat" and 2052 loads "msgcat_sc".
    void LoadShipped(int systemLang) {
        kestrel::CatalogEnvironment env;
        env.systemLangId = systemLang;
        env.searchDirs = {KESTREL_BIN_DIR};
        ProgramCatalog() = MessageCatalog(env);
        ASSERT_EQ(kestrel::LoadMessageCatalog(), 0);
    }
    // The catalog and the message box hook are program-wide, so both are reset here; otherwise a
    // hook set in one test would answer the boxes of the next.
    void TearDown() override {
        kestrel::FreeMessageCatalog();
        SetMessageBoxHook({});
    }
    // Reads a raw entry by language, group and number, bypassing the marker files. A missing entry
    // is flagged and yields an empty string, so the comparison that uses it fails as well.
    static QString Stored(int lang, int group, int number) {
        auto text = ProgramCatalog().TextIn(lang, group, number);
        EXPECT_TRUE(text.has_value()) << lang << " " << group << " " << number;
        return QString::fromStdString(text.value_or(""));
    }
    TempWorkDir m_dir;
};

// Captions of the form "number;text" are placeholders. "RClick Menu" and the plain action carry
// none, so they show what localization leaves alone. The file menu holds four actions, the second
// being a separator.
struct MainMenu {
    QMenuBar bar;
    QMenu* file;
    QMenu* tool;
    QMenu* subMenu;
    QAction *update, *exit, *plain, *img1;
    MainMenu() {
        file = bar.addMenu("1;&File");
        update = file->addAction("2;Update");
        file->addSeparator();
        exit = file->addAction("3;E&xit");
        plain = file->addAction("This menu is under construction.");
        tool = bar.addMenu("9;Tool");
        subMenu = tool->addMenu("RClick Menu");  // a submenu without placeholder
        img1 = subMenu->addAction("12;img1");
    }
};

}  // namespace

TEST_F(UiTextTest, MenusWindowsAndPromptsReadChineseWithMarker) {
    LoadShipped(1033);
    m_dir.Write("GETSCH", "");
    EXPECT_EQ(ProgramCatalog().LoadedName(), "msgcat");  // chosen before the marker came

    MainMenu menu;
    // The GETSCH marker was written after loading, yet lookups now return the 2052 texts. A
    // submenu title without a placeholder stays as it is, but the actions under it are still
    // reached, as img1 shows.
    LocalizeMenu(54, &menu.bar);
    EXPECT_EQ(menu.file->title(), Stored(2052, 54, 1));
    EXPECT_NE(menu.file->title(), Stored(1033, 54, 1));
    EXPECT_EQ(menu.update->text(), Stored(2052, 54, 2));
    EXPECT_EQ(menu.exit->text(), Stored(2052, 54, 3));
    EXPECT_EQ(menu.tool->title(), Stored(2052, 54, 9));
    EXPECT_EQ(menu.subMenu->title(), "RClick Menu");
    EXPECT_EQ(menu.img1->text(), Stored(2052, 54, 12));
    EXPECT_EQ(menu.plain->text(), "This menu is under construction.");
    // Localization neither adds nor drops actions: update, separator, exit and plain remain in
    // that order.
    EXPECT_EQ(menu.file->actions().size(), 4);
    EXPECT_TRUE(menu.file->actions().at(1)->isSeparator());

    QDialog dialog;
    dialog.setWindowTitle("94;title");
    auto* label = new QLabel("98;name", &dialog);
    auto* ok = new QPushButton("93;OK", &dialog);
    auto* check = new QCheckBox("12;auth", &dialog);
    auto* plain = new QLabel("Dummy", &dialog);
    auto* group = new QGroupBox("100;general", &dialog);
    auto* grandchild = new QLabel("99;address", group);
    auto* tabs = new QTabWidget(&dialog);
    tabs->addTab(new QWidget, "101;command");
    // Only the window title, the direct children and the tab captions are replaced. The same
    // number 12 reads another text here than in group 54, so numbers are looked up within the
    // group.
    LocalizeWindow(10, &dialog);
    EXPECT_EQ(dialog.windowTitle(), Stored(2052, 10, 94));
    EXPECT_EQ(label->text(), Stored(2052, 10, 98));
    EXPECT_EQ(ok->text(), Stored(2052, 10, 93));
    EXPECT_EQ(check->text(), Stored(2052, 10, 12));
    EXPECT_EQ(plain->text(), "Dummy");
    EXPECT_EQ(group->title(), Stored(2052, 10, 100));
    EXPECT_EQ(grandchild->text(), "99;address");  // grandchildren are not visited
    EXPECT_EQ(tabs->tabText(0), Stored(2052, 10, 101));

    // The number before ';' selects the text and the part after the newline is dropped. A prompt
    // without a number only loses that tail, as the last case shows.
    EXPECT_EQ(PromptText("39;Display program information\nAbout"), Stored(2052, 10, 39));
    EXPECT_EQ(PromptText("41;Ready"), Stored(2052, 10, 41));
    EXPECT_EQ(PromptText("This menu is under construction."), "This menu is under construction.");
    EXPECT_EQ(PromptText("Open a file\nOpen"), "Open a file");

    // Arguments replace %1 in the stored text. Once the marker is removed, the next lookups read
    // the 1033 catalog again.
    EXPECT_EQ(CatalogMsg(5, {"/DCIM/a.jpg"}), Stored(2052, 10, 5).replace("%1", "/DCIM/a.jpg"));
    m_dir.Remove("GETSCH");
    EXPECT_EQ(CatalogMsg(113), "Kestrel");
    EXPECT_EQ(CatalogText(54, 1), Stored(1033, 54, 1));
}

// With Chinese as the system language the Chinese catalog is loaded, and the GETENG marker still
// switches the following lookups to the English text.
TEST_F(UiTextTest, SystemChineseLoadsChineseCatalogAndEnglishMarkerWins) {
    LoadShipped(2052);
    EXPECT_EQ(ProgramCatalog().LoadedName(), "msgcat_sc");
    EXPECT_EQ(CatalogMsg(41), Stored(2052, 10, 41));
    m_dir.Write("GETENG", "");
    EXPECT_EQ(CatalogMsg(41), Stored(1033, 10, 41));
}

// The working directory holds no catalog, so the load returns -1. Every placeholder caption in a
// menu then reads the fallback, while window captions keep their placeholders untouched.
TEST_F(UiTextTest, WithoutCatalogMenusReadFallbackAndCaptionsKeepPlaceholders) {
    kestrel::CatalogEnvironment env;
    env.searchDirs = {m_dir.Path()};  // holds no catalog
    ProgramCatalog() = MessageCatalog(env);
    ASSERT_EQ(kestrel::LoadMessageCatalog(), -1);

    MainMenu menu;
    LocalizeMenu(54, &menu.bar);
    EXPECT_EQ(menu.file->title(), "No Message Catalog");
    EXPECT_EQ(menu.update->text(), "No Message Catalog");
    EXPECT_EQ(menu.img1->text(), "No Message Catalog");
    EXPECT_EQ(menu.plain->text(), "This menu is under construction.");

    QMenu context;
    QAction* up = context.addAction("80;Update");
    LocalizeMenu(10, &context);
    EXPECT_EQ(up->text(), "No Message Catalog");

    QDialog dialog;
    dialog.setWindowTitle("94;title");
    auto* ok = new QPushButton("93;OK", &dialog);
    LocalizeWindow(10, &dialog);
    EXPECT_EQ(dialog.windowTitle(), "94;title");
    EXPECT_EQ(ok->text(), "93;OK");

    EXPECT_EQ(PromptText("41;Ready"), "No Message Catalog");
    EXPECT_EQ(CatalogMsg(113), "No Message Catalog");
}

// The hook receives the whole request, and its return value becomes the result of AppMessageBox.
// The caption defaults to AppName().
TEST_F(UiTextTest, MessageBoxesGoToTheHookOrToARealBox) {
    SetAppName("Kestrel Test");
    EXPECT_EQ(AppName(), "Kestrel Test");
    std::vector<MessageBoxRequest> asked;
    SetMessageBoxHook([&](const MessageBoxRequest& r) {
        asked.push_back(r);
        return QMessageBox::No;
    });
    EXPECT_EQ(AppMessageBox(nullptr, "Delete?", QMessageBox::Yes | QMessageBox::No,
                            QMessageBox::Question),
              QMessageBox::No);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, "Delete?");
    EXPECT_EQ(asked[0].caption, "Kestrel Test");
    EXPECT_EQ(asked[0].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(asked[0].icon, QMessageBox::Question);

    // Without a hook a real box comes up; press its Yes button.
    SetMessageBoxHook({});
    // The timer polls for the active modal message box every 10 ms and clicks its Yes button. It
    // gives up after 500 tries, about five seconds, so a missing box fails the test instead of
    // hanging it.
    QString seenCaption;
    int tries = 0;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box) {
            seenCaption = box->windowTitle();
            box->button(QMessageBox::Yes)->click();
        } else if (++tries > 500) {
            timer.stop();
            ADD_FAILURE() << "no message box appeared";
        }
    });
    timer.start();
    EXPECT_EQ(AppMessageBox(nullptr, "Replace?", QMessageBox::Yes | QMessageBox::No,
                            QMessageBox::Question, "Caption"),
              QMessageBox::Yes);
    timer.stop();
    EXPECT_EQ(seenCaption, "Caption");
    // The application name is program-wide, so it is restored for the tests that follow.
    SetAppName("Kestrel");
}

int main(int argc, char** argv) {
    // The widgets created in the tests need a QApplication, so it is built before any test runs.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
