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

    fs::path SlotFile(int n) const {
        return server.root() / "RAM" / ("pVIEWinfo" + std::to_string(n) + ".txt");
    }
    // Disconnects, and registers and connects `other` as projector `name`
    // instead, with "/" open.
    void SwitchTo(const PyFtpServer& other, const QString& name) {
        {
            MessageBoxes yes;
            frame->CommandAction(ID_PJ_DISCONNECT)->trigger();
        }
        NewProjector p = Projector(name);
        p.address = QString::fromStdString(other.address());
        RegisterAndConnect(p);
        ASSERT_TRUE(Pj().m_bConnected);
        OpenSlashWithKeyboard();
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
            // The message names what the user typed.
            EXPECT_TRUE(boxes.seen[0].text.contains(QString::fromUtf8(c.typed)))
                << boxes.seen[0].text.toStdString();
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

TEST_F(CommandsEndToEnd, FolderDeleteTakesEverythingInItAndReleasesTheSlotsWhoseImagesWent) {
    const fs::path trip = server.root() / "DCIM" / "trip";
    WriteFile((fs::create_directories(trip / "deep" / "deeper"), trip / "a.jpg"), "a");
    WriteFile(trip / "hidden.gif", "g");
    WriteFile(trip / "comma,name.jpg", "c");
    WriteFile(trip / "deep" / "deeper" / "z.jpg", "z");
    fs::create_directories(trip / "empty");
    fs::create_directories(server.root() / "DCIM" / "tripod");
    WriteFile(server.root() / "DCIM" / "tripod" / "t.jpg", "t");
    WriteFile(SlotFile(1), "/DCIM/trip/a.jpg");
    WriteFile(SlotFile(2), "/DCIM/a.jpg");  // outside: stays
    // Inside, though no file of the walk: the projector ignores case.
    WriteFile(SlotFile(3), "/dcim/TRIP/deep/gone.jpg");
    WriteFile(SlotFile(4), "/DCIM/tripod/t.jpg");  // a name that merely starts the same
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
    EXPECT_FALSE(fs::exists(SlotFile(3)));
    EXPECT_EQ(ReadFile(SlotFile(4)), "/DCIM/tripod/t.jpg");
    EXPECT_EQ(Pj().m_slotPaths,
              (std::array<std::string, 4>{"", "/DCIM/a.jpg", "", "/DCIM/tripod/t.jpg"}));
    EXPECT_EQ(
        ChildTexts(Pj().FindItemByPath("/DCIM")),
        (std::vector<std::string>{"NewFolder", "NewFolder_1", "sub", "tripod", "a.jpg", "b.png"}));

    // A folder only partly deleted, on a projector that will not delete a
    // file it holds open: only the slots whose file went are released.
    PyFtpServer busy{[] {
        PyFtpServer::Options o;
        o.user = o.password = "lumenbase";
        o.undeletable = "busy.jpg";
        return o;
    }()};
    ASSERT_TRUE(busy.ok());
    const fs::path busyTrip = busy.root() / "DCIM" / "trip";
    fs::create_directories(busyTrip / "deep");
    fs::create_directories(busy.root() / "RAM");
    WriteFile(busyTrip / "busy.jpg", "b");
    WriteFile(busyTrip / "deep" / "z.jpg", "z");
    const auto slotFile = [&busy](int n) {
        return busy.root() / "RAM" / ("pVIEWinfo" + std::to_string(n) + ".txt");
    };
    WriteFile(slotFile(1), "/DCIM/trip/deep/z.jpg");  // deleted: released
    WriteFile(slotFile(2), "/DCIM/trip/busy.jpg");    // left: stays
    SwitchTo(busy, QStringLiteral("Busy"));
    Open("/DCIM");
    Select("/DCIM/trip");
    MessageBoxes said;
    frame->UpdateCommandStates();
    frame->CommandAction(ID_DELETE)->trigger();
    ASSERT_EQ(said.seen.size(), 2u) << Joined(said.Texts());
    EXPECT_EQ(said.seen[1].text, CatalogMsg(6, {QStringLiteral("/DCIM/trip/busy.jpg")}));
    EXPECT_FALSE(fs::exists(busyTrip / "deep" / "z.jpg"));
    EXPECT_TRUE(fs::exists(busyTrip / "busy.jpg"));
    EXPECT_FALSE(fs::exists(slotFile(1)));
    EXPECT_EQ(ReadFile(slotFile(2)), "/DCIM/trip/busy.jpg");
    EXPECT_EQ(Pj().m_slotPaths, (std::array<std::string, 4>{"", "/DCIM/trip/busy.jpg", "", ""}));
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

TEST_F(CommandsEndToEnd, ADeleteStoppedHalfwayShowsExactlyWhatIsLeft) {
    // A second projector that deletes one entry and then refuses every
    // DELE and RMD.
    PyFtpServer halfway{[] {
        PyFtpServer::Options o;
        o.user = o.password = "lumenbase";
        o.deletesAllowed = 1;
        return o;
    }()};
    ASSERT_TRUE(halfway.ok());
    const fs::path trip = halfway.root() / "DCIM" / "trip";
    fs::create_directories(trip / "deep");
    WriteFile(trip / "a.jpg", "a");
    WriteFile(trip / "deep" / "z.jpg", "z");
    WriteFile(halfway.root() / "DCIM" / "b.jpg", "b");
    SwitchTo(halfway, QStringLiteral("Halfway"));
    // Everything is on show before the delete.
    for (const char* path : {"/DCIM", "/DCIM/trip", "/DCIM/trip/deep"}) Open(path);
    ASSERT_NE(Pj().FindItemByPath("/DCIM/trip/deep/z.jpg"), nullptr);

    Select("/DCIM/trip");
    {
        MessageBoxes boxes;
        frame->UpdateCommandStates();
        frame->CommandAction(ID_DELETE)->trigger();
        // The deepest entry went first; the next one was refused.
        EXPECT_FALSE(fs::exists(trip / "deep" / "z.jpg"));
        EXPECT_TRUE(fs::exists(trip / "deep"));
        EXPECT_TRUE(fs::exists(trip / "a.jpg"));
        ASSERT_EQ(boxes.seen.size(), 2u) << Joined(boxes.Texts());
        EXPECT_EQ(boxes.seen[0].text, CatalogMsg(5, {QStringLiteral("/DCIM/trip")}));
        // Which of the two comes next is the server's listing order.
        EXPECT_TRUE(boxes.seen[1].text == CatalogMsg(6, {QStringLiteral("/DCIM/trip/deep")}) ||
                    boxes.seen[1].text == CatalogMsg(6, {QStringLiteral("/DCIM/trip/a.jpg")}))
            << boxes.seen[1].text.toStdString();
        EXPECT_EQ(boxes.seen[1].icon, QMessageBox::Critical);
    }
    // The tree shows what is left: the folder, open, without the file that
    // went, and nothing that is not there.
    EXPECT_EQ(ChildTexts(Pj().FindItemByPath("/DCIM")),
              (std::vector<std::string>{"trip", "b.jpg"}));
    QTreeWidgetItem* left = Pj().FindItemByPath("/DCIM/trip");
    ASSERT_NE(left, nullptr);
    EXPECT_TRUE(left->isExpanded());
    EXPECT_EQ(ChildTexts(left), (std::vector<std::string>{"deep", "a.jpg"}));
    EXPECT_EQ(Pj().FindItemByPath("/DCIM/trip/deep/z.jpg"), nullptr);

    // A refused file delete says so and still shows the folder as it is.
    Select("/DCIM/b.jpg");
    {
        MessageBoxes boxes;
        frame->UpdateCommandStates();
        frame->CommandAction(ID_DELETE)->trigger();
        ASSERT_EQ(boxes.seen.size(), 2u) << Joined(boxes.Texts());
        EXPECT_EQ(boxes.seen[1].text, CatalogMsg(6, {QStringLiteral("/DCIM/b.jpg")}));
    }
    EXPECT_TRUE(fs::exists(halfway.root() / "DCIM" / "b.jpg"));
    EXPECT_EQ(ChildTexts(Pj().FindItemByPath("/DCIM")),
              (std::vector<std::string>{"trip", "b.jpg"}));
}

TEST_F(CommandsEndToEnd, ALinkIsDeletedItselfNeverWhatItPointsTo) {
    // A link to a folder, which the server lists in MLSD as a folder.
    const fs::path dcim = server.root() / "DCIM";
    fs::create_directories(dcim / "keep");
    WriteFile(dcim / "keep" / "k.jpg", "k");
    fs::create_directory_symlink("keep", dcim / "shortcut");
    WriteFile(SlotFile(1), "/DCIM/shortcut/k.jpg");  // through the link: gone with it
    WriteFile(SlotFile(2), "/DCIM/keep/k.jpg");      // the file itself: stays
    Open("/DCIM");
    Select("/DCIM/shortcut");
    const int walksBefore =
        server.Count("CMD MLSD /DCIM/shortcut") + server.Count("CMD LIST /DCIM/shortcut");
    MessageBoxes boxes;
    frame->UpdateCommandStates();
    frame->CommandAction(ID_DELETE)->trigger();
    EXPECT_EQ(boxes.Texts(),
              std::vector<QString>{CatalogMsg(5, {QStringLiteral("/DCIM/shortcut")})});
    EXPECT_FALSE(fs::exists(fs::symlink_status(dcim / "shortcut")));
    EXPECT_EQ(ReadFile(dcim / "keep" / "k.jpg"), "k");
    EXPECT_EQ(server.Count("CMD DELE /DCIM/shortcut"), 1);
    EXPECT_EQ(server.Count("CMD RMD"), 0);
    EXPECT_EQ(server.Count("CMD MLSD /DCIM/shortcut") + server.Count("CMD LIST /DCIM/shortcut"),
              walksBefore);
    EXPECT_EQ(Pj().m_slotPaths, (std::array<std::string, 4>{"", "/DCIM/keep/k.jpg", "", ""}));
    EXPECT_EQ(
        ChildTexts(Pj().FindItemByPath("/DCIM")),
        (std::vector<std::string>{"keep", "NewFolder", "NewFolder_1", "sub", "a.jpg", "b.png"}));
}

// While a new folder is being named, nothing acts on the tree: the commands
// are disabled, and a command that comes nonetheless does nothing.
TEST_F(CommandsEndToEnd, NothingActsOnTheTreeWhileANameIsTyped) {
    Open("/DCIM");
    WriteFile(SlotFile(1), "/DCIM/a.jpg");
    Select("/DCIM");
    QPointer<CIMEOffEdit> edit = StartNewFolder();
    ASSERT_TRUE(edit);
    QTreeWidgetItem* naming = Pj().NamingItem();
    ASSERT_NE(naming, nullptr);
    const auto log = [this] { return server.Log().size(); };
    const std::size_t logBefore = log();

    frame->UpdateCommandStates();
    for (int id : {ID_DELETE, ID_CREATE_FOLDER, ID_UPDATE_BOTH_LISTS, ID_PJ_DISCONNECT,
                   ID_COPY_TO_PROJECTOR, ID_COPY_TO_LOCAL, ID_IMAGE1, ID_IMAGE4, ID_SLOT1}) {
        EXPECT_FALSE(frame->CommandAction(id)->isEnabled()) << id;
    }

    const std::vector<std::pair<const char*, std::function<void()>>> attempts = {
        {"Tool > Delete", [this] { frame->CommandAction(ID_DELETE)->trigger(); }},
        {"Delete", [this] { Pj().DeleteSelected(); }},
        {"Create Directory", [this] { Pj().CreateNewFolder(); }},
        {"Update", [this] { Pj().UpdateTree(); }},
        {"Copy to this computer's walk", [this] { EXPECT_EQ(Pj().EnumerateRemote(true), -1); }},
    };
    for (const auto& [name, attempt] : attempts) {
        SCOPED_TRACE(name);
        MessageBoxes boxes;
        attempt();
        QCoreApplication::processEvents();  // anything it posted runs now
        EXPECT_TRUE(boxes.seen.empty()) << Joined(boxes.Texts());
        EXPECT_EQ(Pj().NamingItem(), naming);
        ASSERT_TRUE(edit);
        EXPECT_EQ(QApplication::focusWidget(), edit.data());
    }
    // Not a word to the projector meanwhile.
    EXPECT_EQ(log(), logBefore);

    // The name typed is the one made, and nothing else is touched.
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("Trip"));
    QTest::keyClick(edit, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(Pj().NamingItem() == nullptr, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!busywait::IsBusy(), 5000);
    EXPECT_TRUE(fs::is_directory(server.root() / "DCIM" / "Trip"));
    EXPECT_EQ(server.Count("CMD RMD"), 0);
    EXPECT_EQ(server.Count("CMD DELE"), 0);
    EXPECT_EQ(ReadFile(SlotFile(1)), "/DCIM/a.jpg");
    for (const char* kept : {"NewFolder", "NewFolder_1", "sub", "a.jpg", "b.png"})
        EXPECT_TRUE(fs::exists(server.root() / "DCIM" / kept)) << kept;
    frame->UpdateCommandStates();
    EXPECT_TRUE(frame->CommandAction(ID_DELETE)->isEnabled());
    EXPECT_TRUE(frame->CommandAction(ID_UPDATE_BOTH_LISTS)->isEnabled());
}

// A click elsewhere ends the typing of a name; a Delete that comes before
// the name was checked checks it first and then asks about the item the
// user clicked. A question never acts on an item that went while it was
// open.
TEST_F(CommandsEndToEnd, ADeleteRightAfterTheNamingActsOnWhatIsThere) {
    Open("/DCIM");
    struct Case {
        const char* typed;
        std::vector<QString> boxes;  // the questions and messages, in order
        const char* made;            // folder made, nullptr: none
    };
    const QString askSub = CatalogMsg(5, {QStringLiteral("/DCIM/sub")});
    const Case cases[] = {
        // A taken name: said first, and the new item goes.
        {"sub", {CatalogMsg(123, {QStringLiteral("sub")}), askSub}, nullptr},
        // A new name: made first.
        {"Trip", {askSub}, "Trip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        Select("/DCIM");
        CIMEOffEdit* edit = StartNewFolder();
        ASSERT_NE(edit, nullptr);
        edit->selectAll();
        QTest::keyClicks(edit, QString::fromUtf8(c.typed));
        std::vector<QString> seen;
        SetMessageBoxHook([&seen](const MessageBoxRequest& r) {
            seen.push_back(r.text);
            // No to the question: only the order of things is looked at.
            return r.buttons.testFlag(QMessageBox::No) ? QMessageBox::No : QMessageBox::Ok;
        });
        // The caret moves to /DCIM/sub: the editor gives its name and
        // closes; the name is checked later, unless a command comes first.
        Pj().setCurrentItem(Pj().FindItemByPath("/DCIM/sub"));
        ASSERT_TRUE(Pj().NamingItem() != nullptr);
        Pj().DeleteSelected();
        QTRY_VERIFY_WITH_TIMEOUT(Pj().NamingItem() == nullptr, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!busywait::IsBusy(), 5000);
        SetMessageBoxHook({});
        EXPECT_EQ(seen, c.boxes) << Joined(seen);
        if (c.made) {
            EXPECT_TRUE(fs::is_directory(server.root() / "DCIM" / c.made));
        }
    }
    EXPECT_EQ(server.Count("CMD RMD"), 0);
    EXPECT_EQ(server.Count("CMD DELE"), 0);
    EXPECT_TRUE(fs::is_directory(server.root() / "DCIM" / "sub"));

    // The tree is read again while the question is open: the delete finds
    // its folder again by its path and removes that, and nothing else.
    WriteFile(server.root() / "DCIM" / "Trip" / "t.jpg", "t");
    Select("/DCIM/Trip");
    std::vector<QString> seen;
    SetMessageBoxHook([this, &seen](const MessageBoxRequest& r) {
        seen.push_back(r.text);
        if (!r.buttons.testFlag(QMessageBox::Yes)) return QMessageBox::Ok;
        Pj().setCurrentItem(Pj().FindItemByPath("/DCIM"));
        Pj().UpdateTree();  // the items of /DCIM are made anew
        return QMessageBox::Yes;
    });
    Pj().DeleteSelected();
    SetMessageBoxHook({});
    EXPECT_EQ(seen, std::vector<QString>{CatalogMsg(5, {QStringLiteral("/DCIM/Trip")})});
    EXPECT_FALSE(fs::exists(server.root() / "DCIM" / "Trip"));
    for (const char* kept : {"NewFolder", "NewFolder_1", "sub", "a.jpg", "b.png"})
        EXPECT_TRUE(fs::exists(server.root() / "DCIM" / kept)) << kept;
    EXPECT_EQ(ChildTexts(Pj().FindItemByPath("/DCIM")),
              (std::vector<std::string>{"NewFolder", "NewFolder_1", "sub", "a.jpg", "b.png"}));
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
        if (item) {
            EXPECT_EQ(Pj().SelectedItem(), item);
        }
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
