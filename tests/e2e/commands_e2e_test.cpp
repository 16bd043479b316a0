// The projector's commands through the real main window, as a user gives
// them: the context menus of both panes, a new folder named in place, and
// deleting files and whole folders, against pyftpdlib on loopback.
#include <QContextMenuEvent>

#include "registry/IMEOffEdit.h"
#include "slideshow/MakeDispFileListDlg.h"
#include "tests/e2e/EndToEnd.h"

namespace {

// What a context menu offered: each item's text, whether it could be chosen
// and whether it was checked.
struct MenuItem {
    QString text;
    bool enabled = false;
    bool checked = false;
};

// A right-click at `pos` (viewport coordinates) of `tree`: records the menu
// that opens and chooses `choose` from it (by its text), or closes it.
std::vector<MenuItem> RightClick(QTreeWidget& tree, const QPoint& pos,
                                 const QString& choose = QString()) {
    std::vector<MenuItem> items;
    bool seen = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || seen) return;
        seen = true;
        QAction* pick = nullptr;
        for (QAction* a : menu->actions()) {
            if (a->isSeparator()) continue;
            items.push_back({a->text(), a->isEnabled(), a->isChecked()});
            if (!choose.isEmpty() && a->text() == choose) pick = a;
        }
        if (pick && pick->isEnabled()) {
            menu->setActiveAction(pick);
            QTest::keyClick(menu, Qt::Key_Return);
        } else {
            QTest::keyClick(menu, Qt::Key_Escape);
        }
    });
    poll.start(10);
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, tree.viewport()->mapToGlobal(pos));
    QApplication::sendEvent(tree.viewport(), &event);
    EXPECT_TRUE(seen) << "no context menu opened";
    return items;
}

std::string Joined(const std::vector<QString>& texts) {
    return QStringList(texts.begin(), texts.end()).join(QStringLiteral(" | ")).toStdString();
}

QPoint Center(QTreeWidget& tree, QTreeWidgetItem* item) {
    tree.scrollToItem(item);
    return tree.visualItemRect(item).center();
}

// Empty space below the last row.
QPoint Below(QTreeWidget& tree) {
    return QPoint(5, tree.viewport()->height() - 3);
}

std::vector<QString> EnabledTexts(const std::vector<MenuItem>& items) {
    std::vector<QString> out;
    for (const auto& i : items)
        if (i.enabled) out.push_back(i.text);
    return out;
}

class CommandsEndToEnd : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        if (HasFatalFailure()) return;
        WriteFile(server.root() / "top.jpg", "t");
        fs::create_directories(server.root() / "DCIM" / "NewFolder");
        fs::create_directories(server.root() / "DCIM" / "NewFolder_1");
        RegisterAndConnect(Projector(QStringLiteral("Hall")));
        ASSERT_TRUE(Pj().m_bConnected);
        OpenSlashWithKeyboard();
    }

    // Clicks the folder at `path` and opens it with Right, as a user does.
    void Open(const std::string& path) {
        QTreeWidgetItem* item = Pj().FindItemByPath(path);
        ASSERT_NE(item, nullptr) << path;
        ClickItem(Pj(), item);
        QTest::keyClick(&Pj(), Qt::Key_Right);
        ASSERT_TRUE(item->isExpanded()) << path;
    }
    void Select(const std::string& path) {
        QTreeWidgetItem* item = Pj().FindItemByPath(path);
        ASSERT_NE(item, nullptr) << path;
        ClickItem(Pj(), item);
        ASSERT_EQ(Pj().SelectedItem(), item);
    }
    fs::path SlotFile(int n) const {
        return server.root() / "RAM" / ("pVIEWinfo" + std::to_string(n) + ".txt");
    }
    // Tool menu > Create Directory on the selected folder; the name
    // proposed, with its in-place editor.
    CIMEOffEdit* StartNewFolder() {
        frame->UpdateCommandStates();
        QAction* create = frame->CommandAction(ID_CREATE_FOLDER);
        EXPECT_TRUE(create->isEnabled());
        create->trigger();
        QElapsedTimer waited;
        waited.start();
        while (!qobject_cast<CIMEOffEdit*>(QApplication::focusWidget()) && waited.elapsed() < 5000)
            QTest::qWait(10);
        return qobject_cast<CIMEOffEdit*>(QApplication::focusWidget());
    }
};

TEST_F(CommandsEndToEnd, NewFolderIsProposedFreeAndMadeWithTheTypedName) {
    Open("/DCIM");
    struct Case {
        const char* typed;  // nullptr: Esc (the proposed name is kept)
        const char* made;   // folder expected on the server, nullptr: none
        int message;        // catalog message shown, 0: none
    };
    const Case cases[] = {
        {"Trip", "Trip", 0},         {"sub", nullptr, 123},  // an existing entry
        {"a/b", nullptr, 121},                               // could escape the folder
        {"a,b", nullptr, 121},                               // the tree would hide it
        {nullptr, "NewFolder_2", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed ? c.typed : "Esc");
        const auto before = ChildTexts(Pj().FindItemByPath("/DCIM"));
        Select("/DCIM");
        MessageBoxes boxes;
        CIMEOffEdit* edit = StartNewFolder();
        ASSERT_NE(edit, nullptr);
        // One listing tells the first free name.
        ASSERT_NE(Pj().NamingItem(), nullptr);
        EXPECT_EQ(Pj().NamingItem()->text(0), QStringLiteral("NewFolder_2"));
        EXPECT_EQ(edit->text(), QStringLiteral("NewFolder_2"));
        if (c.typed) {
            edit->selectAll();
            QTest::keyClicks(edit, QString::fromUtf8(c.typed));
            QTest::keyClick(edit, Qt::Key_Return);
        } else {
            QTest::keyClick(edit, Qt::Key_Escape);
        }
        QTRY_VERIFY_WITH_TIMEOUT(Pj().NamingItem() == nullptr, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!busywait::IsBusy(), 5000);
        if (c.message) {
            ASSERT_EQ(boxes.seen.size(), 1u) << Joined(boxes.Texts());
            EXPECT_EQ(boxes.seen[0].text, CatalogMsg(c.message, {QString::fromUtf8(c.typed)}));
            EXPECT_EQ(ChildTexts(Pj().FindItemByPath("/DCIM")), before);
        } else {
            EXPECT_TRUE(boxes.seen.empty()) << Joined(boxes.Texts());
        }
        if (c.made) {
            EXPECT_TRUE(fs::is_directory(server.root() / "DCIM" / c.made));
            ASSERT_NE(Pj().FindItemByPath(std::string("/DCIM/") + c.made), nullptr);
        }
    }
    // Nothing else was made, and the tree shows the folders in their order.
    EXPECT_FALSE(fs::exists(server.root() / "DCIM" / "a"));
    EXPECT_FALSE(fs::exists(server.root() / "DCIM" / "a,b"));
    EXPECT_EQ(ChildTexts(Pj().FindItemByPath("/DCIM")),
              (std::vector<std::string>{"NewFolder", "NewFolder_1", "NewFolder_2", "sub", "Trip",
                                        "a.jpg", "b.png"}));
}

TEST_F(CommandsEndToEnd, FolderDeleteTakesEverythingInItAndReleasesItsSlots) {
    const fs::path trip = server.root() / "DCIM" / "trip";
    WriteFile((fs::create_directories(trip / "deep" / "deeper"), trip / "a.jpg"), "a");
    WriteFile(trip / "hidden.gif", "g");
    WriteFile(trip / "comma,name.jpg", "c");
    WriteFile(trip / "deep" / "deeper" / "z.jpg", "z");
    fs::create_directories(trip / "empty");
    WriteFile(SlotFile(1), "/DCIM/trip/a.jpg");
    WriteFile(SlotFile(2), "/DCIM/a.jpg");  // outside: stays
    Open("/DCIM");
    Select("/DCIM/trip");
    MessageBoxes boxes;
    frame->UpdateCommandStates();
    QAction* del = frame->CommandAction(ID_DELETE);
    ASSERT_TRUE(del->isEnabled());
    del->trigger();
    ASSERT_GE(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, CatalogMsg(5, {QStringLiteral("/DCIM/trip")}));
    EXPECT_EQ(boxes.seen.size(), 1u) << boxes.seen.back().text.toStdString();
    EXPECT_FALSE(fs::exists(trip));
    EXPECT_FALSE(fs::exists(SlotFile(1)));
    EXPECT_EQ(ReadFile(SlotFile(2)), "/DCIM/a.jpg");
    EXPECT_EQ(Pj().m_slotPaths[0], "");
    EXPECT_EQ(Pj().m_slotPaths[1], "/DCIM/a.jpg");
    EXPECT_EQ(ChildTexts(Pj().FindItemByPath("/DCIM")),
              (std::vector<std::string>{"NewFolder", "NewFolder_1", "sub", "a.jpg", "b.png"}));
}

TEST_F(CommandsEndToEnd, FileDeleteFromTheContextMenuReleasesItsSlot) {
    WriteFile(SlotFile(3), "/DCIM/a.jpg");
    Open("/DCIM");
    QTreeWidgetItem* file = Pj().FindItemByPath("/DCIM/a.jpg");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(CKestrelView::ItemImage(file), 9);  // shown in slot 3
    MessageBoxes boxes;
    RightClick(Pj(), Center(Pj(), file), CatalogMsg(81));
    ASSERT_EQ(boxes.Texts(), std::vector<QString>{CatalogMsg(5, {QStringLiteral("/DCIM/a.jpg")})});
    EXPECT_FALSE(fs::exists(server.root() / "DCIM" / "a.jpg"));
    EXPECT_FALSE(fs::exists(SlotFile(3)));
    EXPECT_EQ(Pj().m_slotPaths[2], "");
    EXPECT_EQ(ChildTexts(Pj().FindItemByPath("/DCIM")),
              (std::vector<std::string>{"NewFolder", "NewFolder_1", "sub", "b.png"}));
}

TEST_F(CommandsEndToEnd, ARefusedDeleteSaysWhichEntryAndShowsWhatIsLeft) {
    // A second projector whose server refuses every DELE and RMD.
    PyFtpServer strict{[] {
        PyFtpServer::Options o;
        o.user = o.password = "lumenbase";
        o.perm = "elrmwMT";
        return o;
    }()};
    ASSERT_TRUE(strict.ok());
    WriteFile((fs::create_directories(strict.root() / "DCIM" / "trip"),
               strict.root() / "DCIM" / "trip" / "a.jpg"),
              "a");
    WriteFile(strict.root() / "DCIM" / "b.jpg", "b");
    {
        MessageBoxes yes;
        frame->CommandAction(ID_PJ_DISCONNECT)->trigger();
    }
    NewProjector p = Projector(QStringLiteral("Strict"));
    p.address = QString::fromStdString(strict.address());
    RegisterAndConnect(p);
    ASSERT_TRUE(Pj().m_bConnected);
    OpenSlashWithKeyboard();
    Open("/DCIM");
    for (const char* path : {"/DCIM/b.jpg", "/DCIM/trip"}) {
        SCOPED_TRACE(path);
        Select(path);
        MessageBoxes boxes;
        frame->UpdateCommandStates();
        frame->CommandAction(ID_DELETE)->trigger();
        const std::string failed = std::string(path) == "/DCIM/trip" ? "/DCIM/trip/a.jpg" : path;
        ASSERT_EQ(boxes.seen.size(), 2u);
        EXPECT_EQ(boxes.seen[1].text, CatalogMsg(6, {QString::fromStdString(failed)}));
        EXPECT_EQ(boxes.seen[1].icon, QMessageBox::Critical);
        EXPECT_EQ(ChildTexts(Pj().FindItemByPath("/DCIM")),
                  (std::vector<std::string>{"trip", "b.jpg"}));
    }
    EXPECT_TRUE(fs::exists(strict.root() / "DCIM" / "trip" / "a.jpg"));
}

TEST_F(CommandsEndToEnd, ContextMenuOffersWhatTheRightClickedItemAllows) {
    WriteFile(SlotFile(2), "/DCIM/a.jpg");
    Open("/DCIM");
    // This computer's caret on no folder: nothing to copy to.
    CLocalPcView& local = *frame->GetLocalView();
    local.setCurrentItem(local.RootItem(), 0, QItemSelectionModel::NoUpdate);
    const QString update = CatalogMsg(80), connect = CatalogMsg(30), disconnect = CatalogMsg(31),
                  create = CatalogMsg(82), del = CatalogMsg(81), img1 = CatalogMsg(84),
                  img2 = CatalogMsg(85), img3 = CatalogMsg(86), img4 = CatalogMsg(87);
    struct Case {
        const char* where;  // a path, "projector", or "" for empty space
        std::vector<QString> enabled;
    };
    const std::vector<Case> cases = {
        {"/", {update, disconnect}},
        {"projector", {update, disconnect}},
        {"/DCIM", {update, disconnect, create}},
        {"/top.jpg", {update, disconnect, img1, img2, img3, img4}},
        {"/DCIM/a.jpg", {update, disconnect, del, img1, img2, img3, img4}},
        {"/DCIM/sub", {update, disconnect, create, del}},
        {"/DCIM/b.png", {update, disconnect, del, img1, img2, img3, img4}},
        {"", {update, disconnect}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        const std::string where = c.where;
        QTreeWidgetItem* item = where == "projector" ? Pj().m_hProjectorItem
                                : where.empty()      ? nullptr
                                                     : Pj().FindItemByPath(where);
        ASSERT_TRUE(item || where.empty());
        const auto items = RightClick(Pj(), item ? Center(Pj(), item) : Below(Pj()));
        ASSERT_EQ(items.size(), 10u);
        EXPECT_EQ(items[0].text, update);
        EXPECT_EQ(EnabledTexts(items), c.enabled);
        // The commands act on the item right-clicked.
        if (item) EXPECT_EQ(Pj().SelectedItem(), item);
        // Image-2 is checked for the file in slot 2, and only for it.
        for (int i = 5; i < 9; ++i)
            EXPECT_EQ(items[i].checked, where == "/DCIM/a.jpg" && i == 6) << i;
    }

    // With a folder of this computer as the caret, a projector entry can be
    // copied there.
    local.setCurrentItem(local.RootItem()->child(0), 0, QItemSelectionModel::NoUpdate);
    const auto withCaret = RightClick(Pj(), Center(Pj(), Pj().FindItemByPath("/DCIM/a.jpg")));
    ASSERT_EQ(withCaret.size(), 10u);
    EXPECT_EQ(withCaret[9].text, CatalogMsg(152));
    EXPECT_TRUE(withCaret[9].enabled);

    // Not connected: Connect alone.
    {
        MessageBoxes yes;
        frame->CommandAction(ID_PJ_DISCONNECT)->trigger();
    }
    ASSERT_FALSE(Pj().m_bConnected);
    const auto items = RightClick(Pj(), Center(Pj(), Pj().m_hProjectorItem));
    EXPECT_EQ(EnabledTexts(items), std::vector<QString>{connect});
}

TEST_F(CommandsEndToEnd, ToolMenuCommandsActOnTheProjectorPaneOnly) {
    Open("/DCIM");
    Select("/DCIM/a.jpg");
    const auto states = [&] {
        frame->UpdateCommandStates();
        std::vector<bool> s;
        for (int id : {ID_DELETE, ID_IMAGE1, ID_IMAGE4})
            s.push_back(frame->CommandAction(id)->isEnabled());
        return s;
    };
    EXPECT_EQ(states(), (std::vector<bool>{true, true, true}));
    frame->GetLocalView()->setFocus();
    ASSERT_TRUE(frame->GetLocalView()->hasFocus());
    EXPECT_EQ(states(), (std::vector<bool>{false, false, false}));
    EXPECT_FALSE(frame->CommandAction(ID_CREATE_FOLDER)->isEnabled());
    Pj().setFocus();
    EXPECT_EQ(states(), (std::vector<bool>{true, true, true}));
}

TEST_F(CommandsEndToEnd, LocalMenuUpdatesAndIsGreyOnEmptySpace) {
    CLocalPcView& local = *frame->GetLocalView();
    QTreeWidgetItem* root = local.RootItem();
    ASSERT_NE(root, nullptr);
    QTreeWidgetItem* first = root->childCount() ? root->child(0) : root;
    auto items = RightClick(local, Center(local, first));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].text, CatalogMsg(80));
    EXPECT_TRUE(items[0].enabled);
    EXPECT_EQ(items[1].text, CatalogMsg(151));
    EXPECT_FALSE(items[1].enabled);         // nothing marked, no projector folder selected
    EXPECT_EQ(local.currentItem(), first);  // the caret moved to it

    items = RightClick(local, Below(local));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_FALSE(items[0].enabled);
}

}  // namespace

namespace {

TEST_F(CommandsEndToEnd, CopyingWithoutTheMouseBothWays) {
    TempDir drive("kestrel-e2e-keys");
    WriteFile(drive.path() / "k.jpg", "keyboard");
    CLocalPcView& local = *frame->GetLocalView();
    local.SetDriveLabels({drive.path().string()});
    local.OnInitialUpdate();
    QTreeWidgetItem* driveItem = local.RootItem()->child(0);
    ClickItem(local, driveItem);
    QTest::keyClick(&local, Qt::Key_Right);
    QTreeWidgetItem* file = driveItem->child(0);
    ASSERT_NE(file, nullptr);
    ClickItem(local, file);  // marks it
    Open("/DCIM");
    Select("/DCIM");
    local.setFocus();
    frame->UpdateCommandStates();
    ASSERT_TRUE(frame->CommandAction(ID_COPY_TO_PROJECTOR)->isEnabled());
    {
        MessageBoxes boxes;
        QTest::keyClick(frame.get(), Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(boxes.Texts(), std::vector<QString>{CatalogMsg(15)});
    }
    EXPECT_EQ(ReadFile(server.root() / "DCIM" / "k.jpg"), "keyboard");

    // The projector's a.jpg onto the drive, the caret of this computer. (The
    // offscreen platform has no window manager to give the window back its
    // activation after the progress dialog.)
    QApplication::setActiveWindow(frame.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    Select("/DCIM/a.jpg");
    ClickItem(local, driveItem);
    frame->UpdateCommandStates();
    ASSERT_TRUE(frame->CommandAction(ID_COPY_TO_LOCAL)->isEnabled());
    {
        MessageBoxes boxes;
        QTest::keyClick(frame.get(), Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(boxes.Texts(), std::vector<QString>{CatalogMsg(15)});
    }
    EXPECT_EQ(ReadFile(drive.path() / "a.jpg"), "jpeg");
    // Nothing to copy to: a file as this computer's caret (the drive was
    // read again after the copy).
    driveItem = local.RootItem()->child(0);
    QTreeWidgetItem* again = nullptr;
    for (int i = 0; i < driveItem->childCount(); ++i)
        if (driveItem->child(i)->text(0) == QStringLiteral("k.jpg")) again = driveItem->child(i);
    ASSERT_NE(again, nullptr);
    ClickItem(local, again);
    frame->UpdateCommandStates();
    EXPECT_FALSE(frame->CommandAction(ID_COPY_TO_LOCAL)->isEnabled());
}

TEST_F(CommandsEndToEnd, ToolMenuOpensTheSlideShowEditorOnTheConnectedProjector) {
    frame->UpdateCommandStates();
    QAction* make = frame->CommandAction(ID_MAKE_SLIDESHOW_LIST);
    ASSERT_NE(make, nullptr);
    EXPECT_EQ(make->text(), CatalogMsg(149));
    ASSERT_TRUE(make->isEnabled());
    std::vector<std::string> listed;
    auto opened = WhenModal<CMakeDispFileListDlg>([&](CMakeDispFileListDlg& dlg) {
        // The editor's tree lists the projector of the session: "/" and
        // what is in it.
        QTreeWidgetItem* root = dlg.m_hRootItem;
        if (root) {
            dlg.m_tree->expandItem(root);
            QTRY_VERIFY_WITH_TIMEOUT(root->childCount() > 0, 5000);
            listed = ChildTexts(root);
        }
        dlg.reject();
    });
    make->trigger();
    ASSERT_TRUE(*opened) << "the editor did not open";
    EXPECT_NE(std::find(listed.begin(), listed.end(), "DCIM"), listed.end());
    EXPECT_NE(std::find(listed.begin(), listed.end(), "top.jpg"), listed.end());

    // Not connected: not offered.
    {
        MessageBoxes yes;
        frame->CommandAction(ID_PJ_DISCONNECT)->trigger();
    }
    frame->UpdateCommandStates();
    EXPECT_FALSE(make->isEnabled());
}

}  // namespace
