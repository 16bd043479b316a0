// End-to-end: the real main window with its real panes, driven as a new user
// drives it (menus, toolbar, dialogs, mouse and keyboard), against a real FTP
// server (pyftpdlib) and the command channel peer, both on loopback.
#include "tests/e2e/EndToEnd.h"

namespace {

std::vector<int> SessionStates(const CommandPeer& peer) {
    std::vector<int> states;
    for (const auto& c : peer.Commands()) {
        EXPECT_EQ(c.b, kSessionCommand);
        states.push_back(c.c);
    }
    return states;
}

const char* kNoPeer =
    "the command channel part was not checked: neither 127.0.0.1:9715 nor 127.0.0.1:23 "
    "could be bound for the command peer (the dialog offers only these ports)";

}  // namespace

TEST_F(EndToEnd, NewUserRegistersConnectsBrowsesAndDisconnects) {
    ExpectNotConnected();
    MessageBoxes boxes;
    const NewProjector p = Projector(QStringLiteral("Hall"));
    RegisterAndConnect(p);
    EXPECT_TRUE(boxes.seen.empty()) << boxes.seen[0].text.toStdString();

    CKestrelView& pj = Pj();
    ASSERT_TRUE(pj.m_bConnected);
    ASSERT_EQ(pj.topLevelItemCount(), 1);
    EXPECT_EQ(pj.topLevelItem(0)->text(0).toStdString(), "Hall(" + server.address() + ")");
    EXPECT_EQ(ChildTexts(pj.topLevelItem(0)), std::vector<std::string>{"/"});
    EXPECT_FALSE(frame->CommandAction(ID_PJ_CONNECT)->isEnabled());
    EXPECT_TRUE(frame->CommandAction(ID_PJ_DISCONNECT)->isEnabled());

    // The registered projector is on disk, exactly as typed, with the
    // default FTP credentials a new entry gets.
    kestrel::UserInfoList onDisk;
    kestrel::LoadUserInfoFile("QORINUSRINF", onDisk);
    ASSERT_EQ(onDisk.size(), 1u);
    EXPECT_EQ(onDisk[0].m_strProjectorName, "Hall");
    EXPECT_EQ(onDisk[0].m_strAddress, server.address());
    EXPECT_EQ(onDisk[0].m_strUserId, "lumenbase");
    EXPECT_EQ(onDisk[0].m_strFtpPassword, "lumenbase");
    EXPECT_EQ(onDisk[0].m_nCommandPort, p.port9715 ? 9715 : 23);
    EXPECT_FALSE(onDisk[0].m_bAuthentication);
    EXPECT_EQ(onDisk, frame->m_arrUserInfo);

    // Opening "/" lists it; "RAM" at the root stays hidden.
    OpenSlashWithKeyboard();
    EXPECT_EQ(ChildTexts(pj.m_hSlashItem), std::vector<std::string>{"DCIM"});
    ClickItem(pj, pj.FindItemByPath("/DCIM"));
    QTest::keyClick(&pj, Qt::Key_Right);
    EXPECT_EQ(ChildTexts(pj.FindItemByPath("/DCIM")),
              (std::vector<std::string>{"sub", "a.jpg", "b.png"}));
    EXPECT_TRUE(boxes.seen.empty());

    if (peer) {
        ASSERT_TRUE(peer->WaitForCommands(1, 3000));
        EXPECT_EQ(SessionStates(*peer), std::vector<int>{1});
    }

    // Projector > Disconnect, answered Yes.
    frame->CommandAction(ID_PJ_DISCONNECT)->trigger();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, CatalogMsg(18));
    ExpectNotConnected();
    if (!peer) GTEST_SKIP() << kNoPeer;
    ASSERT_TRUE(peer->WaitForCommands(2, 3000));
    EXPECT_EQ(SessionStates(*peer), (std::vector<int>{1, 0}));
}

// The connected window of a new user, with files at the root to put into
// the still-image slots.
class SlotsEndToEnd : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        if (HasFatalFailure()) return;
        WriteFile(server.root() / "a.jpg", "a");
        WriteFile(server.root() / "c.jpg", "c");
        WriteFile(server.root() / "notes.txt", "t");
        RegisterAndConnect(Projector(QStringLiteral("Hall")));
        ASSERT_TRUE(Pj().m_bConnected);
        OpenSlashWithKeyboard();
    }

    void Select(const std::string& path) {
        ClickItem(Pj(), Pj().FindItemByPath(path));
        ASSERT_NE(Pj().SelectedItem(), nullptr);
        ASSERT_EQ(Pj().GetItemPath(Pj().SelectedItem()), path);
    }
    int Image(const std::string& path) {
        const QTreeWidgetItem* item = Pj().FindItemByPath(path);
        return item ? CKestrelView::ItemImage(item) : -1;
    }
    fs::path SlotFile(int n) const {
        return server.root() / "RAM" / ("pVIEWinfo" + std::to_string(n) + ".txt");
    }
    static constexpr int kImageIds[4] = {ID_IMAGE1, ID_IMAGE2, ID_IMAGE3, ID_IMAGE4};
    static constexpr int kSlotIds[4] = {ID_SLOT1, ID_SLOT2, ID_SLOT3, ID_SLOT4};
    // Enabled states of Image-1..4 (Tool menu) and of slot buttons 1..4.
    std::vector<bool> MenuEnabled() {
        frame->UpdateCommandStates();
        std::vector<bool> e;
        for (int id : kImageIds) e.push_back(frame->CommandAction(id)->isEnabled());
        return e;
    }
    std::vector<bool> ButtonsEnabled() {
        std::vector<bool> e;
        for (int id : kSlotIds)
            e.push_back(frame->ToolBar()->widgetForAction(frame->CommandAction(id))->isEnabled());
        return e;
    }
    std::vector<bool> ButtonsChecked() {
        std::vector<bool> c;
        for (int id : kSlotIds) c.push_back(frame->CommandAction(id)->isChecked());
        return c;
    }
    // Clicks Image-N in the opened Tool menu.
    void ChooseFromToolMenu(int slot) {
        QMenu* tool = nullptr;
        for (QAction* a : frame->menuBar()->actions())
            if (a->menu() && a->menu()->actions().contains(frame->CommandAction(kImageIds[0])))
                tool = a->menu();
        ASSERT_NE(tool, nullptr);
        EXPECT_EQ(tool->title(), CatalogText(54, 9));
        tool->popup(frame->mapToGlobal(QPoint(100, 40)));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(tool));
        QAction* image = frame->CommandAction(kImageIds[slot - 1]);
        ASSERT_TRUE(image->isEnabled());
        QTest::mouseMove(tool, tool->actionGeometry(image).center());
        QTest::mouseClick(tool, Qt::LeftButton, {}, tool->actionGeometry(image).center());
        QTRY_VERIFY_WITH_TIMEOUT(!tool->isVisible(), 3000);
    }
    void PressSlotButton(int slot) {
        QWidget* button =
            frame->ToolBar()->widgetForAction(frame->CommandAction(kSlotIds[slot - 1]));
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
    }
};

TEST_F(SlotsEndToEnd, ToolMenuAndToolbarAssignCombineReleaseAndMove) {
    MessageBoxes boxes;
    const std::vector<bool> all(4, true), none(4, false);
    Select("/a.jpg");
    EXPECT_EQ(MenuEnabled(), all);
    EXPECT_EQ(ButtonsEnabled(), all);
    EXPECT_EQ(ButtonsChecked(), none);

    ChooseFromToolMenu(2);
    EXPECT_EQ(ReadFile(SlotFile(2)), "/a.jpg");
    EXPECT_EQ(Image("/a.jpg"), 8);
    EXPECT_TRUE(frame->CommandAction(ID_IMAGE2)->isChecked());
    EXPECT_EQ(ButtonsChecked(), (std::vector<bool>{false, true, false, false}));

    PressSlotButton(2);  // same file, same slot: released
    EXPECT_FALSE(fs::exists(SlotFile(2)));
    EXPECT_EQ(Image("/a.jpg"), 2);

    PressSlotButton(1);
    PressSlotButton(3);
    EXPECT_EQ(Image("/a.jpg"), 11);
    EXPECT_EQ(ReadFile(SlotFile(1)), "/a.jpg");
    EXPECT_EQ(ReadFile(SlotFile(3)), "/a.jpg");
    EXPECT_EQ(ButtonsChecked(), (std::vector<bool>{true, false, true, false}));
    PressSlotButton(1);
    EXPECT_EQ(Image("/a.jpg"), 9);
    EXPECT_FALSE(fs::exists(SlotFile(1)));
    PressSlotButton(3);
    EXPECT_EQ(Image("/a.jpg"), 2);
    EXPECT_FALSE(fs::exists(SlotFile(3)));
    EXPECT_EQ(ButtonsChecked(), none);

    // Another file moved into slot 2 takes the mark from the first.
    PressSlotButton(2);
    EXPECT_EQ(Image("/a.jpg"), 8);
    Select("/c.jpg");
    EXPECT_EQ(ButtonsChecked(), none);
    PressSlotButton(2);
    EXPECT_EQ(ReadFile(SlotFile(2)), "/c.jpg");
    EXPECT_EQ(Image("/c.jpg"), 8);
    EXPECT_EQ(Image("/a.jpg"), 2);
    EXPECT_TRUE(boxes.seen.empty()) << boxes.seen[0].text.toStdString();
    if (!peer) GTEST_SKIP() << kNoPeer;
}

// Someone else puts the selected file into slot 4 on the projector: the next
// listing reads the slots again, and the buttons show it without another
// click or focus change.
TEST_F(SlotsEndToEnd, ButtonsFollowSlotsChangedOnTheProjector) {
    Select("/a.jpg");
    EXPECT_EQ(ButtonsChecked(), std::vector<bool>(4, false));
    WriteFile(SlotFile(4), "/a.jpg");
    Pj().expandItem(Pj().FindItemByPath("/DCIM"));
    ASSERT_EQ(Pj().GetItemPath(Pj().SelectedItem()), "/a.jpg");
    QCoreApplication::processEvents();  // the update is posted, not polled
    EXPECT_EQ(ButtonsChecked(), (std::vector<bool>{false, false, false, true}));
}

TEST_F(SlotsEndToEnd, SlotCommandsOnlyForImageFilesAndButtonsNotFromTheLocalPane) {
    const std::vector<bool> all(4, true), none(4, false);
    Select("/notes.txt");
    EXPECT_EQ(MenuEnabled(), none);
    EXPECT_EQ(ButtonsEnabled(), none);
    Select("/DCIM");
    EXPECT_EQ(MenuEnabled(), none);
    EXPECT_EQ(ButtonsEnabled(), none);
    Select("/a.jpg");
    EXPECT_EQ(ButtonsEnabled(), all);

    // The focus goes to the local pane; the projector keeps its selection.
    CLocalPcView* local = frame->GetLocalView();
    ClickItem(*local, local->RootItem());
    ASSERT_TRUE(local->hasFocus());
    EXPECT_EQ(Pj().GetItemPath(Pj().SelectedItem()), "/a.jpg");
    EXPECT_EQ(ButtonsEnabled(), none);
    // The Tool menu's slot commands act on the projector pane too.
    EXPECT_EQ(MenuEnabled(), none);

    // Back in the projector pane the buttons and the menu items return.
    Select("/a.jpg");
    EXPECT_EQ(ButtonsEnabled(), all);
    EXPECT_EQ(MenuEnabled(), all);
}

TEST_F(EndToEnd, BothTreesBrowseAndUpdateKeepsThemConsistent) {
    TempDir drive("kestrel-e2e-drive");
    WriteFile(drive.path() / "B.jpg", "b");
    WriteFile(drive.path() / "a.TXT", "a");
    WriteFile(drive.path() / "c.png", "c");
    fs::create_directories(drive.path() / "Zed");
    CLocalPcView* local = frame->GetLocalView();
    local->SetDriveLabels({drive.path().string()});
    local->OnInitialUpdate();
    ASSERT_NE(local->RootItem(), nullptr);
    ASSERT_EQ(local->RootItem()->childCount(), 1);
    QTreeWidgetItem* driveItem = local->RootItem()->child(0);
    ClickItem(*local, driveItem);
    const std::vector<std::string> localListing{"Zed", "a.TXT", "B.jpg", "c.png"};
    EXPECT_EQ(ChildTexts(driveItem), localListing);

    MessageBoxes boxes;
    RegisterAndConnect(Projector(QStringLiteral("Hall")));
    ASSERT_TRUE(Pj().m_bConnected);
    OpenSlashWithKeyboard();
    ClickItem(Pj(), Pj().FindItemByPath("/DCIM"));
    QTest::keyClick(&Pj(), Qt::Key_Right);
    ASSERT_EQ(ChildTexts(Pj().FindItemByPath("/DCIM")),
              (std::vector<std::string>{"sub", "a.jpg", "b.png"}));

    // Both sides change behind the program's back; Update shows the change
    // in both trees without losing what is open.
    WriteFile(server.root() / "DCIM" / "new.jpg", "n");
    fs::remove(server.root() / "DCIM" / "b.png");
    WriteFile(drive.path() / "d.jpg", "d");
    fs::remove(drive.path() / "c.png");
    ClickItem(*local, driveItem);  // the caret on the drive: Update reads it again
    frame->CommandAction(ID_UPDATE_BOTH_LISTS)->trigger();
    EXPECT_TRUE(boxes.seen.empty()) << boxes.seen[0].text.toStdString();
    ASSERT_NE(Pj().FindItemByPath("/DCIM"), nullptr);
    EXPECT_EQ(ChildTexts(Pj().FindItemByPath("/DCIM")),
              (std::vector<std::string>{"sub", "a.jpg", "new.jpg"}));
    EXPECT_EQ(ChildTexts(Pj().m_hSlashItem), std::vector<std::string>{"DCIM"});
    ASSERT_EQ(local->RootItem()->childCount(), 1);
    EXPECT_EQ(ChildTexts(local->RootItem()->child(0)),
              (std::vector<std::string>{"Zed", "a.TXT", "B.jpg", "d.jpg"}));
    EXPECT_TRUE(Pj().m_bConnected);
}

TEST_F(EndToEnd, WrongFtpPasswordShowsTheLoginFailureAndStaysDisconnected) {
    MessageBoxes boxes;
    NewProjector p = Projector(QStringLiteral("Wrong"));
    p.ftpPassword = QStringLiteral("not-the-password");
    RegisterAndConnect(p);
    EXPECT_EQ(boxes.Texts(),
              std::vector<QString>{QString::fromStdString(kestrel::FtpErrorText(12014))});
    ExpectNotConnected();
    kestrel::UserInfoList onDisk;
    kestrel::LoadUserInfoFile("QORINUSRINF", onDisk);
    ASSERT_EQ(onDisk.size(), 1u);
    EXPECT_EQ(onDisk[0].m_strFtpPassword, "not-the-password");
    // A session that never started is not announced.
    if (!peer) GTEST_SKIP() << kNoPeer;
    EXPECT_TRUE(peer->Commands().empty());
}
