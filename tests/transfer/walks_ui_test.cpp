// The walks through the real main window against pyftpdlib: a delete of a
// folder that holds a link or a name the program cannot handle, and a
// download of such a folder, as a user runs them.
#include "tests/e2e/EndToEnd.h"

namespace {

// Builds DCIM/trip (x.jpg and sub/y.jpg) next to DCIM/keep/k.jpg on the server, connects the
// projector and opens the root, so each walk starts from a known tree.
class WalksEndToEnd : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        if (HasFatalFailure()) return;
        trip = server.root() / "DCIM" / "trip";
        fs::create_directories(trip / "sub");
        fs::create_directories(server.root() / "DCIM" / "keep");
        WriteFile(trip / "x.jpg", "x");
        WriteFile(trip / "sub" / "y.jpg", "y");
        WriteFile(server.root() / "DCIM" / "keep" / "k.jpg", "keep");
        RegisterAndConnect(Projector(QStringLiteral("Hall")));
        ASSERT_TRUE(Pj().m_bConnected);
        OpenSlashWithKeyboard();
    }
    // Tool > Delete on `path`, answering Yes; the message boxes seen.
    std::vector<QString> Delete(const std::string& path) {
        Open("/DCIM");
        Select(path);
        MessageBoxes boxes;
        // Command states are refreshed after the selection so that the Delete action's enabled
        // state matches it before it is triggered.
        frame->UpdateCommandStates();
        QAction* del = frame->CommandAction(ID_DELETE);
        EXPECT_TRUE(del->isEnabled());
        del->trigger();
        return boxes.Texts();
    }

    // DCIM/trip under the server root, the folder every test walks.
    fs::path trip;
};

TEST_F(WalksEndToEnd, ADeleteRemovesALinkItselfAndNothingItPointsTo) {
    // One link leads out to the sibling folder keep and one leads back up to trip itself, so a
    // walk that followed links would reach keep's file or loop.
    fs::create_directory_symlink("../keep", trip / "link");
    fs::create_directory_symlink("..", trip / "sub" / "up");
    const std::vector<QString> boxes = Delete("/DCIM/trip");
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes[0], CatalogMsg(5, {QStringLiteral("/DCIM/trip")}));
    EXPECT_EQ(boxes.size(), 1u) << boxes.back().toStdString();
    std::error_code ec;
    // symlink_status is used so that a link left behind would still count as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(trip, ec)));
    EXPECT_EQ(ReadFile(server.root() / "DCIM" / "keep" / "k.jpg"), "keep");
    EXPECT_EQ(ReadFile(server.root() / "DCIM" / "a.jpg"), "jpeg");
}

TEST_F(WalksEndToEnd, ADeleteOfAFolderNotFullyReadRemovesNothingAndNamesIt) {
    // A file name with a backslash in it, which the program cannot handle; the walk of sub is
    // therefore incomplete.
    WriteFile(trip / "sub" / "a\\b.jpg", "odd");
    const std::vector<QString> boxes = Delete("/DCIM/trip");
    // Exactly two boxes are expected: the confirmation naming trip, then one naming the folder
    // that was not fully read.
    EXPECT_EQ(boxes, (std::vector<QString>{CatalogMsg(5, {QStringLiteral("/DCIM/trip")}),
                                           CatalogMsg(6, {QStringLiteral("/DCIM/trip/sub")})}));
    EXPECT_EQ(ReadFile(trip / "x.jpg"), "x");
    EXPECT_EQ(ReadFile(trip / "sub" / "y.jpg"), "y");
    EXPECT_EQ(ReadFile(trip / "sub" / "a\\b.jpg"), "odd");
}

TEST_F(WalksEndToEnd, AFolderDeleteLooksAtTheFolderThatHoldsItOnce) {
    // The folder is opened before the log position is taken, so the listing made on first opening
    // is not counted.
    Open("/DCIM");
    const std::size_t from = server.Log().size();
    const std::vector<QString> boxes = Delete("/DCIM/trip");
    EXPECT_EQ(boxes, std::vector<QString>{CatalogMsg(5, {QStringLiteral("/DCIM/trip")})});
    EXPECT_FALSE(fs::exists(trip));
    // Up to the first removal: one listing of /DCIM (MLSD, and the LIST that
    // tells links apart), not one to tell what the item is and another for
    // the walk.
    int mlsd = 0, list = 0;
    const std::vector<std::string> log = server.Log();
    for (std::size_t i = from; i < log.size(); ++i) {
        // rfind with position 0 is a prefix test; the count stops at the first file or folder
        // removal.
        if (log[i].rfind("CMD DELE", 0) == 0 || log[i].rfind("CMD RMD", 0) == 0) break;
        mlsd += log[i] == "CMD MLSD /DCIM";
        list += log[i] == "CMD LIST /DCIM";
    }
    EXPECT_EQ(list, 1);
    // At most one MLSD: zero is allowed when the listing already held by the view is reused.
    EXPECT_LE(mlsd, 1);
}

TEST_F(WalksEndToEnd, ADownloadTakesWhatCouldBeReadLeavesLinksOutAndNamesTheRest) {
    WriteFile(trip / "sub" / "a\\b.jpg", "odd");
    // One link to a folder and one to a file, both pointing outside trip.
    fs::create_directory_symlink("../keep", trip / "link");
    fs::create_symlink("../keep/k.jpg", trip / "l.jpg");
    TempDir drive("kestrel-walks-ui");
    CLocalPcView& local = *frame->GetLocalView();
    local.SetDriveLabels({drive.path().string()});
    local.OnInitialUpdate();
    Open("/DCIM");
    Select("/DCIM/trip");
    // Picks the first drive under the local root as the download's destination.
    ClickItem(local, local.RootItem()->child(0));
    frame->UpdateCommandStates();
    ASSERT_TRUE(frame->CommandAction(ID_COPY_TO_LOCAL)->isEnabled());
    {
        MessageBoxes boxes;
        // Ctrl+Shift+Left starts the copy to local, as a user would press it; the only box
        // expected is the end-of-job message.
        QTest::keyClick(frame.get(), Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier);
        ASSERT_EQ(boxes.Texts().size(), 1u);
        const QString end = boxes.Texts()[0];
        EXPECT_TRUE(end.startsWith(CatalogMsg(15))) << end.toStdString();
        EXPECT_TRUE(end.contains(CatalogMsg(137))) << end.toStdString();
        EXPECT_TRUE(end.endsWith(QStringLiteral("\n/DCIM/trip/sub"))) << end.toStdString();
    }
    EXPECT_EQ(ReadFile(drive.path() / "trip" / "x.jpg"), "x");
    EXPECT_EQ(ReadFile(drive.path() / "trip" / "sub" / "y.jpg"), "y");
    std::error_code ec;
    // Neither link may arrive at the destination, not even as a link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(drive.path() / "trip" / "link", ec)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(drive.path() / "trip" / "l.jpg", ec)));
}

}  // namespace
