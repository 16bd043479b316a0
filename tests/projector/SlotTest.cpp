// Still-image slots: the rules, and assigning/releasing against pyftpdlib.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/AppSettings.h"
#include "catalog/UiText.h"
#include "components/devicecommand/CommandPeer.h"
#include "core/slots/SlotRules.h"
#include "projector/KestrelView.h"
#include "tests/projector/MessageBoxRecorder.h"
#include "tests/support/FtpTestServer.h"

namespace fs = std::filesystem;
using kestrel::test::PyFtpServer;
using kestrel::test::ReadFile;
using kestrel::test::WriteFile;

namespace {

using Boxes = MessageBoxRecorder;

int Image(CKestrelView& view, const std::string& path) {
    return CKestrelView::ItemImage(view.FindItemByPath(path));
}

}  // namespace

TEST(SlotRules, ImageIndexMaskAndFileContent) {
    kestrel::SlotPaths assigned{"/a.jpg", "/DCIM/b.jpg", "/A.JPG", ""};
    const std::string name = "b.jpg";
    EXPECT_EQ(kestrel::SlotImageIndex(assigned, "/DCIM", &name), 8);
    EXPECT_EQ(kestrel::SlotImageIndex(assigned, "/dcim/B.JPG"), 8);
    EXPECT_EQ(kestrel::SlotImageIndex(assigned, "/a.jpg"), 11);  // slots 1 and 3, case ignored
    const std::string a = "a.jpg";
    EXPECT_EQ(kestrel::SlotImageIndex(assigned, "/", &a), 11);
    EXPECT_EQ(kestrel::SlotImageIndex(assigned, "/c.jpg"), 2);
    EXPECT_EQ(kestrel::SlotMask(assigned, "/A.jpg"), 0b0101u);
    EXPECT_EQ(kestrel::SlotMask(assigned, ""), 0u);  // an empty slot matches nothing

    struct {
        std::string content, path;
    } files[] = {
        {"/a.jpg", "/a.jpg"},
        {"/a.jpg\nsecond", "/a.jpg"},  // the first line, without its end
        {"/a.jpg\r\n", "/a.jpg"},
        {"/a.jpg\r", "/a.jpg"},
        {"/a.jpg\n", "/a.jpg"},
        {std::string("/a\0b", 4), "/a"},
        {std::string(300, 'x'), std::string(259, 'x')},
        {"", ""},
    };
    for (const auto& f : files) EXPECT_EQ(kestrel::SlotPathFromFileContent(f.content), f.path);

    struct {
        std::string path;
        int image;
        bool candidate;
    } cases[] = {
        {"/a.jpg", 2, true},
        {"/a.JPEG", 8, true},
        {"/p.png", 2, true},
        {"/b.bmp", 2, true},
        {"/notes.txt", 2, false},
        {"/folder.jpg", 1, false},
        {"/1/2/3/4/5/6/7/8/9/a.jpg", 2, true},             // 10 "/"
        {"/1/2/3/4/5/6/7/8/9/10/a.jpg", 2, false},         // 11 "/"
        {"/" + std::string(251, 'x') + ".jpg", 2, false},  // 256 characters
        {"/" + std::string(250, 'x') + ".jpg", 2, true},   // 255
    };
    for (const auto& c : cases)
        EXPECT_EQ(kestrel::IsSlotCandidatePath(c.path, c.image), c.candidate) << c.path;
}

class SlotTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings::kConnectTimeoutMs.Set(2000);
        settings::kReplyTimeoutMs.Set(2000);
        settings::kDataIdleTimeoutMs.Set(2000);
        settings::kCommandTimeoutMs.Set(2000);
        ASSERT_TRUE(server.ok());
        fs::create_directories(server.root() / "RAM");
        fs::create_directories(server.root() / "DCIM");
        fs::create_directories(server.root() / "x.jpg");  // a folder
        WriteFile(server.root() / "a.jpg", "a");
        WriteFile(server.root() / "b.jpg", "b");
        WriteFile(server.root() / "notes.txt", "t");
        WriteFile(server.root() / "DCIM" / "c.jpg", "c");
        ASSERT_TRUE(peer.Start());
        view = std::make_unique<CKestrelView>(nullptr);
        view->m_strAddress = server.address();
        view->m_strUserId = server.user();
        view->m_strFtpPassword = server.password();
        view->m_strProjectorName = "PJ";
        view->m_nCommandPort = peer.Port();
        view->show();
        view->OnInitialUpdate();
        view->ConnectProjector();
        ASSERT_TRUE(view->m_bConnected);
        view->expandItem(view->m_hSlashItem);
    }

    void Select(const std::string& path) {
        QTreeWidgetItem* item = view->FindItemByPath(path);
        ASSERT_NE(item, nullptr) << path;
        view->setCurrentItem(item);
    }
    std::string SlotFile(int n) {
        return ReadFile(server.root() / "RAM" / ("pVIEWinfo" + std::to_string(n) + ".txt"));
    }
    bool SlotFileExists(int n) {
        return fs::exists(server.root() / "RAM" / ("pVIEWinfo" + std::to_string(n) + ".txt"));
    }

    PyFtpServer server;
    kestrel::CommandPeer peer{kestrel::CommandPeer::Options{}};
    std::unique_ptr<CKestrelView> view;
};

TEST_F(SlotTest, AssignCombineReleaseAndMove) {
    Boxes boxes;
    Select("/a.jpg");
    ASSERT_TRUE(view->IsSlotCandidate());
    view->ToggleSlot(2);
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_EQ(SlotFile(2), "/a.jpg");  // exactly the path, no line end
    EXPECT_EQ(Image(*view, "/a.jpg"), 8);
    EXPECT_EQ(view->GetItemPath(view->SelectedItem()), "/a.jpg");  // selected again
    EXPECT_EQ(view->SelectedSlotMask(), 0b0010u);

    // Slots 1 and 3 on one file, then release 1.
    Select("/b.jpg");
    view->ToggleSlot(1);
    view->ToggleSlot(3);
    EXPECT_EQ(Image(*view, "/b.jpg"), 11);
    EXPECT_EQ(view->SelectedSlotMask(), 0b0101u);
    // Screen readers hear what the picture shows.
    const auto description = [this](const std::string& path) {
        return view->FindItemByPath(path)->data(0, Qt::AccessibleDescriptionRole).toString();
    };
    EXPECT_EQ(description("/b.jpg"), QStringLiteral("still-image slots 1 and 3"));
    EXPECT_EQ(description("/a.jpg"), QStringLiteral("still-image slot 2"));
    view->ToggleSlot(1);
    EXPECT_EQ(Image(*view, "/b.jpg"), 9);
    EXPECT_EQ(description("/b.jpg"), QStringLiteral("still-image slot 3"));
    EXPECT_FALSE(SlotFileExists(1));
    EXPECT_EQ(SlotFile(3), "/b.jpg");

    // The same slot again releases it.
    Select("/a.jpg");
    view->ToggleSlot(2);
    EXPECT_FALSE(SlotFileExists(2));
    EXPECT_EQ(description("/a.jpg"), QString());
    EXPECT_EQ(Image(*view, "/a.jpg"), 2);

    // A second file moved into an occupied slot takes the mark.
    view->ToggleSlot(4);
    EXPECT_EQ(Image(*view, "/a.jpg"), 10);
    Select("/b.jpg");
    view->ToggleSlot(4);
    EXPECT_EQ(SlotFile(4), "/b.jpg");
    EXPECT_EQ(Image(*view, "/a.jpg"), 2);
    EXPECT_EQ(view->SlotMask("/b.jpg"), 0b1100u);
    EXPECT_TRUE(boxes.seen.empty());

    // A file in a subfolder, and the marks surviving a new listing.
    view->expandItem(view->FindItemByPath("/DCIM"));
    Select("/DCIM/c.jpg");
    view->ToggleSlot(1);
    EXPECT_EQ(SlotFile(1), "/DCIM/c.jpg");
    EXPECT_EQ(Image(*view, "/DCIM/c.jpg"), 7);
    Select("/b.jpg");
    view->UpdateTree();
    EXPECT_EQ(Image(*view, "/b.jpg"), 11);  // slots 3 and 4
}

TEST_F(SlotTest, OnlyImageFilesAreCandidates) {
    for (const char* path : {"/notes.txt", "/x.jpg", "/DCIM", "/"}) {
        Select(path);
        EXPECT_FALSE(view->IsSlotCandidate()) << path;
        view->ToggleSlot(1);  // a stray command writes nothing
        EXPECT_FALSE(SlotFileExists(1)) << path;
    }
    view->setCurrentItem(view->m_hProjectorItem);
    EXPECT_FALSE(view->IsSlotCandidate());
    EXPECT_EQ(view->SelectedSlotMask(), 0u);
}

TEST_F(SlotTest, RefreshCostsOneListingOfRamAndOneRetrPerExistingSlotFile) {
    WriteFile(server.root() / "RAM" / "pVIEWinfo1.txt", "/a.jpg");
    WriteFile(server.root() / "RAM" / "pVIEWinfo3.txt", "/b.jpg\r\n");
    WriteFile(server.root() / "RAM" / "other.txt", "/c.jpg");
    const int ramLists = server.Count("CMD MLSD /RAM") + server.Count("CMD LIST /RAM");
    const int retrs = server.Count("CMD RETR");
    const int connects = server.Count("CONNECT");
    view->RefreshSlotInfo();
    EXPECT_EQ(server.Count("CMD MLSD /RAM") + server.Count("CMD LIST /RAM") - ramLists, 1);
    EXPECT_EQ(server.Count("CMD RETR") - retrs, 2);
    EXPECT_EQ(server.Count("CONNECT"), connects);
    EXPECT_EQ(view->m_slotPaths[0], "/a.jpg");
    EXPECT_EQ(view->m_slotPaths[1], "");
    EXPECT_EQ(view->m_slotPaths[2], "/b.jpg");
    EXPECT_EQ(view->m_slotPaths[3], "");

    // A slot written by someone else shows at the next listing.
    view->setCurrentItem(view->m_hSlashItem);
    view->UpdateTree();
    EXPECT_EQ(Image(*view, "/a.jpg"), 7);

    // Disabled (a folder being named, a drag over the pane): nothing is read.
    view->m_bSlotRefreshEnabled = false;
    const int before = server.Count("CMD");
    view->RefreshSlotInfo();
    EXPECT_EQ(server.Count("CMD"), before);
    EXPECT_EQ(view->m_slotPaths[0], "/a.jpg");
}

TEST_F(SlotTest, FailureShowsTheCatalogTextAndLocalFilesAreNeverTouched) {
    // A user's own files of the working names stay as they are.
    WriteFile("TempPVInfo", "mine");
    WriteFile("pVIEWinfo2.txt", "mine too");
    Boxes boxes;
    Select("/a.jpg");
    view->ToggleSlot(2);
    EXPECT_EQ(SlotFile(2), "/a.jpg");
    view->RefreshSlotInfo();
    EXPECT_EQ(ReadFile("TempPVInfo"), "mine");
    EXPECT_EQ(ReadFile("pVIEWinfo2.txt"), "mine too");

    // Without "/RAM" on the projector the upload fails.
    fs::remove_all(server.root() / "RAM");
    Select("/b.jpg");
    view->ToggleSlot(3);
    ASSERT_EQ(boxes.seen.size(), 1u);
    // The message names the image the command was about.
    EXPECT_EQ(boxes.seen[0].text, CatalogMsg(121, {QStringLiteral("/b.jpg")}));
    EXPECT_TRUE(boxes.seen[0].text.contains(QStringLiteral("/b.jpg")));
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Critical);
    EXPECT_EQ(view->m_slotPaths[2], "");  // the slot was not taken
    EXPECT_EQ(view->SelectedSlotMask(), 0u);
    // Releasing a slot whose file cannot be deleted fails the same way, and
    // the slot keeps its image: it is shown free only once its file is gone.
    Select("/a.jpg");
    view->ToggleSlot(2);
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[1].text, CatalogMsg(121, {QStringLiteral("/a.jpg")}));
    EXPECT_TRUE(boxes.seen[1].text.contains(QStringLiteral("/a.jpg")));
    EXPECT_EQ(view->m_slotPaths[1], "/a.jpg");
    EXPECT_EQ(Image(*view, "/a.jpg"), 8);
}

TEST_F(SlotTest, FailedAssignmentLeavesTheSlotWithItsFormerImage) {
    Boxes boxes;
    Select("/a.jpg");
    view->ToggleSlot(3);
    ASSERT_EQ(SlotFile(3), "/a.jpg");

    // The projector refuses the new slot file (a folder of that name).
    const fs::path slotFile = server.root() / "RAM" / "pVIEWinfo3.txt";
    fs::remove(slotFile);
    fs::create_directory(slotFile);
    Select("/b.jpg");
    view->ToggleSlot(3);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, CatalogMsg(121, {QStringLiteral("/b.jpg")}));
    // The failed file is not shown in the slot, the former one still is.
    EXPECT_EQ(view->SelectedSlotMask(), 0u);
    EXPECT_EQ(view->m_slotPaths[2], "/a.jpg");
    EXPECT_EQ(Image(*view, "/a.jpg"), 9);
    EXPECT_EQ(Image(*view, "/b.jpg"), 2);

    // The projector takes files again and still shows /a.jpg. Trying the
    // same file once more assigns it; it must not release the slot and so
    // delete the slot file of the other image.
    fs::remove(slotFile);
    WriteFile(slotFile, "/a.jpg");
    Select("/b.jpg");
    view->ToggleSlot(3);
    EXPECT_EQ(boxes.seen.size(), 1u);
    ASSERT_TRUE(SlotFileExists(3));
    EXPECT_EQ(SlotFile(3), "/b.jpg");
    EXPECT_EQ(Image(*view, "/b.jpg"), 9);
    EXPECT_EQ(Image(*view, "/a.jpg"), 2);
}
