// The projector pane against a real FTP server (pyftpdlib) and the command
// channel peer on loopback, and against scripted misbehaving servers.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <filesystem>
#include <memory>

#include "app/AppSettings.h"
#include "catalog/UiText.h"
#include "components/devicecommand/CommandPeer.h"
#include "projector/KestrelView.h"
#include "tests/projector/MessageBoxRecorder.h"
#include "tests/support/CancelWhenBusy.h"
#include "tests/support/FtpTestServer.h"
#include "transfer/BusyWait.h"

namespace fs = std::filesystem;
using kestrel::CommandPeer;
using kestrel::test::CancelWhenBusy;
using kestrel::test::PyFtpServer;
using kestrel::test::ScriptedConnection;
using kestrel::test::ScriptedFtpServer;
using kestrel::test::WriteFile;

namespace {

// Every command the peer records must carry this value; States checks it on each one.
constexpr std::uint16_t kSessionCommand = 0x3520;

using MessageBoxes = MessageBoxRecorder;

// Returns column-0 texts in tree order, so comparing with a vector also checks the sort.
std::vector<std::string> ChildTexts(const QTreeWidgetItem* item) {
    std::vector<std::string> texts;
    for (int i = 0; i < item->childCount(); ++i)
        texts.push_back(item->child(i)->text(0).toStdString());
    return texts;
}

QTreeWidgetItem* Child(const QTreeWidgetItem* item, const std::string& text) {
    for (int i = 0; i < item->childCount(); ++i)
        if (item->child(i)->text(0).toStdString() == text) return item->child(i);
    return nullptr;
}

// Expects every recorded command to have a equal to 1 and b equal to kSessionCommand, and collects
// c. That gives the sequence of session states the view announced, such as {1, 0}.
std::vector<int> States(const CommandPeer& peer) {
    std::vector<int> states;
    for (const auto& c : peer.Commands()) {
        EXPECT_EQ(c.a, 1);
        EXPECT_EQ(c.b, kSessionCommand);
        states.push_back(c.c);
    }
    return states;
}

// A view with its session fields set for `address` and the command peer.
class ProjectorTest : public ::testing::Test {
protected:
    // Bounds every wait at 2000 ms. A fresh peer per test keeps each test's command list separate.
    void SetUp() override {
        settings::kConnectTimeoutMs.Set(2000);
        settings::kReplyTimeoutMs.Set(2000);
        settings::kDataIdleTimeoutMs.Set(2000);
        settings::kCommandTimeoutMs.Set(2000);
        CommandPeer::Options o;
        peer = std::make_unique<CommandPeer>(o);
        ASSERT_TRUE(peer->Start());
    }

    // Builds a parentless view with authentication off and runs OnInitialUpdate, which shows the
    // disconnected tree. The default name "PJ1" makes the connected top row read "PJ1(address)".
    std::unique_ptr<CKestrelView> MakeView(const std::string& address, const std::string& user,
                                           const std::string& password,
                                           const std::string& name = "PJ1") {
        auto view = std::make_unique<CKestrelView>(nullptr);
        view->m_strAddress = address;
        view->m_strUserId = user;
        view->m_strFtpPassword = password;
        view->m_strProjectorName = name;
        view->m_nCommandPort = peer->Port();
        view->m_bAuthentication = false;
        view->resize(400, 600);
        view->show();
        view->OnInitialUpdate();
        return view;
    }

    // The disconnected state is a single childless row with CatalogMsg(2) as text and image 3.
    // Both the projector and "/" pointers refer to that row, and both FTP handles are null.
    static void ExpectNotConnected(const CKestrelView& view) {
        ASSERT_EQ(view.topLevelItemCount(), 1);
        const QTreeWidgetItem* item = view.topLevelItem(0);
        EXPECT_EQ(item->text(0), CatalogMsg(2));
        EXPECT_EQ(item->childCount(), 0);
        EXPECT_EQ(CKestrelView::ItemImage(item), 3);
        EXPECT_EQ(view.m_hProjectorItem, item);
        EXPECT_EQ(view.m_hSlashItem, item);
        EXPECT_EQ(view.m_hFtpConnect, nullptr);
        EXPECT_EQ(view.m_hInternet, nullptr);
    }

    std::unique_ptr<CommandPeer> peer;
};

// A projector tree on disk: what the listing must show and hide.
void MakeProjectorTree(const fs::path& root) {
    fs::create_directories(root / "DCIM" / "sub");
    fs::create_directories(root / "RAM");
    fs::create_directories(root / "ram");
    fs::create_directories(root / "my dir" / "RAM");
    fs::create_directories(root / "empty");
    fs::create_directories(root / "a" / "x.jpg");  // a folder with a file's name
    WriteFile(root / "DCIM" / "x.jpg", "jpeg");
    WriteFile(root / "a" / "y.jpg", "jpeg");
    WriteFile(root / "photo.JPG", "jpeg");
    WriteFile(root / "photo.gif", "gif");
    WriteFile(root / "notes.doc", "doc");
    WriteFile(root / "C.jpg", "c");
    WriteFile(root / "b.jpg", "b");
    WriteFile(root / "list.txt", "t");
    WriteFile(root / "semi;colon.jpg", "s");
    WriteFile(root / "caf\xC3\xA9.jpg", "e");
}

}  // namespace

TEST_F(ProjectorTest, ConnectBuildsTheTreeAndAnnouncesTheSessionOnce) {
    PyFtpServer server;
    ASSERT_TRUE(server.ok());
    MakeProjectorTree(server.root());
    auto view = MakeView(server.address(), server.user(), server.password());
    ExpectNotConnected(*view);
    // Before any connect the peer has heard nothing.
    EXPECT_TRUE(peer->Commands().empty());

    MessageBoxes boxes;
    view->ConnectProjector();
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_TRUE(view->m_bConnected);
    EXPECT_NE(view->m_hFtpConnect, nullptr);
    EXPECT_NE(view->m_hInternet, nullptr);
    ASSERT_EQ(view->topLevelItemCount(), 1);
    QTreeWidgetItem* top = view->topLevelItem(0);
    EXPECT_EQ(top->text(0).toStdString(), "PJ1(" + server.address() + ")");
    EXPECT_EQ(CKestrelView::ItemImage(top), 3);
    ASSERT_EQ(top->childCount(), 1);
    QTreeWidgetItem* slash = top->child(0);
    EXPECT_EQ(slash->text(0), QStringLiteral("/"));
    EXPECT_EQ(CKestrelView::ItemImage(slash), 0);
    // "/" shows an expand indicator while having no children: it is only listed when opened.
    EXPECT_EQ(slash->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    EXPECT_EQ(slash->childCount(), 0);  // listed when opened
    EXPECT_EQ(view->m_hSlashItem, slash);
    ASSERT_TRUE(peer->WaitForCommands(1, 3000));
    // The connect announced one session start.
    EXPECT_EQ(States(*peer), std::vector<int>{1});

    // Opening "/" lists it: folders first, names without regard to case;
    // "RAM" at the root, other file types and refused names stay out.
    view->expandItem(slash);
    EXPECT_TRUE(boxes.seen.empty());
    // Folders come before files, and each group is ordered ignoring case: a, DCIM, empty, my dir,
    // ram. The root's "RAM", photo.gif, notes.doc, the ';' file and the escaped name are all left
    // out.
    EXPECT_EQ(ChildTexts(slash),
              (std::vector<std::string>{"a", "DCIM", "empty", "my dir", "ram", "b.jpg", "C.jpg",
                                        "list.txt", "photo.JPG"}));
    // Image 1 marks a folder that can still be opened, and image 2 marks a file.
    EXPECT_EQ(CKestrelView::ItemImage(Child(slash, "DCIM")), 1);
    EXPECT_EQ(Child(slash, "DCIM")->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    EXPECT_EQ(CKestrelView::ItemImage(Child(slash, "b.jpg")), 2);

    // "RAM" below the root is an ordinary folder.
    QTreeWidgetItem* myDir = Child(slash, "my dir");
    view->expandItem(myDir);
    EXPECT_EQ(ChildTexts(myDir), std::vector<std::string>{"RAM"});

    // Enter acts as a double click: it lists a folder and opens it, then
    // closes it again.
    QTreeWidgetItem* dcim = Child(slash, "DCIM");
    view->setCurrentItem(dcim);
    view->setFocus();
    // The first Return lists DCIM and opens it; the second Return closes it.
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_EQ(ChildTexts(dcim), (std::vector<std::string>{"sub", "x.jpg"}));
    EXPECT_TRUE(dcim->isExpanded());
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_FALSE(dcim->isExpanded());

    // Disconnect as the frame does it.
    view->CloseFtpSession();
    view->ShowDisconnected();
    view->m_bConnected = false;
    ExpectNotConnected(*view);
    ASSERT_TRUE(peer->WaitForCommands(2, 3000));
    EXPECT_EQ(States(*peer), (std::vector<int>{1, 0}));

    // The view going away tells the projector once more.
    view.reset();
    ASSERT_TRUE(peer->WaitForCommands(3, 3000));
    EXPECT_EQ(States(*peer), (std::vector<int>{1, 0, 0}));
}

TEST_F(ProjectorTest, TopItemShowsTheAddressAloneWithoutAName) {
    PyFtpServer server;
    ASSERT_TRUE(server.ok());
    // With an empty name, the top row is just the address, with no brackets.
    auto view = MakeView(server.address(), server.user(), server.password(), "");
    view->ConnectProjector();
    ASSERT_EQ(view->topLevelItemCount(), 1);
    EXPECT_EQ(view->topLevelItem(0)->text(0).toStdString(), server.address());
}

TEST_F(ProjectorTest, PathsQueriesAndEmptyOrVanishedFolders) {
    PyFtpServer server;
    ASSERT_TRUE(server.ok());
    MakeProjectorTree(server.root());
    // Two files whose names differ only in case, for the lookups further down.
    fs::create_directories(server.root() / "twins");
    WriteFile(server.root() / "twins" / "pic.jpg", "lower");
    WriteFile(server.root() / "twins" / "PIC.jpg", "upper");
    auto view = MakeView(server.address(), server.user(), server.password());
    MessageBoxes boxes;
    view->ConnectProjector();
    QTreeWidgetItem* slash = view->m_hSlashItem;
    view->expandItem(slash);
    QTreeWidgetItem* dcim = Child(slash, "DCIM");
    ASSERT_NE(dcim, nullptr);
    // Opening a folder costs one listing of it plus the slot refresh's
    // listing of /RAM, on the open control connection.
    const auto listings = [&server] { return server.Count("CMD MLSD") + server.Count("CMD LIST"); };
    const int listingsBefore = listings(), connectsBefore = server.Count("CONNECT");
    const int dcimBefore = server.Count("CMD MLSD /DCIM");
    view->expandItem(dcim);
    EXPECT_EQ(ChildTexts(dcim), (std::vector<std::string>{"sub", "x.jpg"}));
    EXPECT_EQ(listings() - listingsBefore, 2);
    EXPECT_EQ(server.Count("CMD MLSD /DCIM") - dcimBefore, 1);
    // No new control connection was opened for the listing.
    EXPECT_EQ(server.Count("CONNECT"), connectsBefore);
    QTreeWidgetItem* x = Child(dcim, "x.jpg");

    // The projector row's path is "-", while "/" and file rows get real FTP paths.
    EXPECT_EQ(view->GetItemPath(view->m_hProjectorItem), "-");
    EXPECT_EQ(view->GetItemPath(slash), "/");
    EXPECT_EQ(view->GetItemPath(x), "/DCIM/x.jpg");
    // Path lookup ignores case: "/dcim/X.JPG" finds the "x.jpg" item.
    EXPECT_EQ(view->FindItemByPath("/dcim/X.JPG"), x);
    EXPECT_EQ(view->FindItemByPath("/DCIM"), dcim);
    EXPECT_EQ(view->FindItemByPath("/DCIM/nothing.jpg"), nullptr);
    EXPECT_EQ(view->FindItemByPath("/"), slash);

    // QueryRemoteItem returns 1 when the item's kind matches fileIsOne, 2 when it does not, and 0
    // when no such path exists. For example, /a/x.jpg is a folder, so true gives 2 and false gives
    // 1. The name match ignores case.
    struct Case {
        const char* path;
        bool fileIsOne;
        int expected;
    } cases[] = {
        {"/DCIM/x.jpg", true, 1},       {"/DCIM/x.jpg", false, 2},   {"/a/x.jpg", true, 2},
        {"/a/x.jpg", false, 1},         {"/DCIM/X.JPG", true, 1},    {"/DCIM", true, 2},
        {"/DCIM/missing.jpg", true, 0}, {"/nowhere/x.jpg", true, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(view->QueryRemoteItem(c.path, c.fileIsOne), c.expected) << c.path << c.fileIsOne;
    EXPECT_TRUE(boxes.seen.empty());

    // Names that differ in case only: a path taken from the tree finds its
    // own item again (commands rely on it after every wait); another spelling
    // finds one of them.
    QTreeWidgetItem* twins = Child(slash, "twins");
    ASSERT_NE(twins, nullptr);
    view->expandItem(twins);
    ASSERT_EQ(twins->childCount(), 2);
    for (const char* name : {"pic.jpg", "PIC.jpg"}) {
        const QTreeWidgetItem* found = view->FindItemByPath(std::string("/twins/") + name);
        ASSERT_NE(found, nullptr) << name;
        EXPECT_EQ(found->text(0).toStdString(), name);
    }
    // A spelling that matches neither twin exactly still resolves to one of them.
    EXPECT_NE(view->FindItemByPath("/TWINS/Pic.jpg"), nullptr);

    // An empty folder: no message, and its indicator goes.
    QTreeWidgetItem* empty = Child(slash, "empty");
    view->expandItem(empty);
    EXPECT_EQ(empty->childCount(), 0);
    EXPECT_EQ(empty->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicator);
    EXPECT_TRUE(boxes.seen.empty());

    // A folder removed on the projector since it was shown says "deleted".
    fs::remove_all(server.root() / "a");
    QTreeWidgetItem* a = Child(slash, "a");
    view->expandItem(a);
    // The expected message text is "deleted", shown with an empty caption; the folder is left
    // unlisted and closed.
    ASSERT_EQ(boxes.Texts(), std::vector<QString>{QStringLiteral("deleted")});
    EXPECT_TRUE(boxes.seen[0].caption.isEmpty());
    EXPECT_EQ(a->childCount(), 0);
    EXPECT_FALSE(a->isExpanded());
}

TEST_F(ProjectorTest, UpdateFromAFileRefreshesItsFolderAndFromTheTopRebuilds) {
    PyFtpServer server;
    ASSERT_TRUE(server.ok());
    MakeProjectorTree(server.root());
    auto view = MakeView(server.address(), server.user(), server.password());
    MessageBoxes boxes;
    view->ConnectProjector();
    view->expandItem(view->m_hSlashItem);
    QTreeWidgetItem* dcim = Child(view->m_hSlashItem, "DCIM");
    view->expandItem(dcim);
    WriteFile(server.root() / "DCIM" / "new.png", "png");
    // With a file as the caret, UpdateTree re-reads its parent folder. The new "new.png" sorts
    // after the subfolder and before x.jpg, and the folder stays open.
    view->setCurrentItem(Child(dcim, "x.jpg"));
    view->UpdateTree();
    EXPECT_EQ(ChildTexts(dcim), (std::vector<std::string>{"sub", "new.png", "x.jpg"}));
    EXPECT_TRUE(dcim->isExpanded());

    // Waiting for the first announcement keeps the state sequence in order before the rebuild adds
    // more.
    ASSERT_TRUE(peer->WaitForCommands(1, 3000));
    view->setCurrentItem(view->m_hProjectorItem);
    // Updating from the top row reconnects: the old session's end and the new one's start are both
    // announced. The new "/" is unlisted and closed.
    view->UpdateTree();
    ASSERT_TRUE(peer->WaitForCommands(3, 3000));
    EXPECT_EQ(States(*peer), (std::vector<int>{1, 0, 1}));
    ASSERT_EQ(view->topLevelItemCount(), 1);
    QTreeWidgetItem* top = view->topLevelItem(0);
    EXPECT_EQ(top->text(0).toStdString(), "PJ1(" + server.address() + ")");
    ASSERT_EQ(top->childCount(), 1);
    EXPECT_EQ(top->child(0), view->m_hSlashItem);
    EXPECT_EQ(view->m_hSlashItem->childCount(), 0);
    EXPECT_FALSE(view->m_hSlashItem->isExpanded());
    EXPECT_TRUE(view->m_bConnected);
    EXPECT_TRUE(boxes.seen.empty());

    // Running the initial update again (File > New) keeps the open session's tree.
    view->OnInitialUpdate();
    EXPECT_EQ(view->topLevelItem(0)->childCount(), 1);
    EXPECT_NE(view->m_hFtpConnect, nullptr);
}

// "*" would open every folder below the caret, each one read over FTP with
// its slot refresh as it opens: the whole projector. It opens the caret as
// Right does.
TEST_F(ProjectorTest, AsteriskOpensTheCaretWithoutListingTheFoldersBelow) {
    PyFtpServer server;
    ASSERT_TRUE(server.ok());
    MakeProjectorTree(server.root());
    auto view = MakeView(server.address(), server.user(), server.password());
    MessageBoxes boxes;
    view->ConnectProjector();
    ASSERT_TRUE(view->m_bConnected);
    view->setCurrentItem(view->m_hSlashItem);
    view->setFocus();
    // Records DCIM's listing count before the key press, so any listing the key caused would show
    // up as a difference.
    const int dcimListings = server.Count("CMD MLSD /DCIM") + server.Count("CMD LIST /DCIM");
    QTest::keyClick(view.get(), Qt::Key_Asterisk);
    EXPECT_TRUE(view->m_hSlashItem->isExpanded());
    QTreeWidgetItem* dcim = Child(view->m_hSlashItem, "DCIM");
    ASSERT_NE(dcim, nullptr);
    // DCIM stays unlisted and closed, so "*" opened only the caret.
    EXPECT_EQ(dcim->childCount(), 0);
    EXPECT_FALSE(dcim->isExpanded());
    EXPECT_EQ(server.Count("CMD MLSD /DCIM") + server.Count("CMD LIST /DCIM"), dcimListings);
    EXPECT_TRUE(boxes.seen.empty());
}

TEST_F(ProjectorTest, ExpandToPathOpensTheFoldersAboveTheLastSegment) {
    PyFtpServer server;
    ASSERT_TRUE(server.ok());
    MakeProjectorTree(server.root());
    auto view = MakeView(server.address(), server.user(), server.password());
    view->ConnectProjector();
    // The last segment "leaf" need not exist. Only DCIM and sub, the folders above it, must end up
    // open.
    view->ExpandToPath("/DCIM/sub/leaf", view->m_hSlashItem);
    QTreeWidgetItem* dcim = Child(view->m_hSlashItem, "DCIM");
    ASSERT_NE(dcim, nullptr);
    EXPECT_TRUE(dcim->isExpanded());
    QTreeWidgetItem* sub = Child(dcim, "sub");
    ASSERT_NE(sub, nullptr);
    EXPECT_TRUE(sub->isExpanded());
    // A segment the tree does not show ends the walk; nothing lands elsewhere.
    const auto before = ChildTexts(view->m_hSlashItem);
    // "RAM" is hidden at the root, so the walk stops at its first segment and the children of "/"
    // are unchanged.
    view->ExpandToPath("/RAM/x/y", view->m_hSlashItem);
    EXPECT_EQ(ChildTexts(view->m_hSlashItem), before);
}

TEST_F(ProjectorTest, RefusedLoginShowsTheErrorAndStaysDisconnected) {
    PyFtpServer server;
    ASSERT_TRUE(server.ok());
    auto view = MakeView(server.address(), server.user(), "wrong");
    MessageBoxes boxes;
    view->ConnectProjector();
    EXPECT_EQ(boxes.Texts(),
              std::vector<QString>{QString::fromStdString(kestrel::FtpErrorText(12014))});
    ExpectNotConnected(*view);
    EXPECT_FALSE(view->m_bConnected);
    // A failed login announces no session to the projector.
    EXPECT_TRUE(peer->Commands().empty());
}

TEST_F(ProjectorTest, UnreachableAddressEndsWithinTheConnectBound) {
    int port = 0;
    {
        // Takes a port from a server that is closed again right away, so connecting to it is
        // refused.
        ScriptedFtpServer probe([](ScriptedConnection&) {});
        port = probe.port();
    }  // closed again: nothing listens there now
    auto view = MakeView("127.0.0.1:" + std::to_string(port), "u", "p");
    MessageBoxes boxes;
    QElapsedTimer timer;
    timer.start();
    view->ConnectProjector();
    // The whole connect has to finish within the 2000 ms connect bound plus 1500 ms of slack.
    EXPECT_LT(timer.elapsed(), 2000 + 1500);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, QString::fromStdString(kestrel::FtpErrorText(12029)));
    ExpectNotConnected(*view);
}

TEST_F(ProjectorTest, ServerThatStopsAnsweringEndsInTheTimeoutText) {
    // A short reply bound lets the silence after the greeting end the connect quickly.
    settings::kReplyTimeoutMs.Set(800);
    ScriptedFtpServer server([](ScriptedConnection& c) {
        c.Send("220 hello\r\n");
        c.WaitForClose();
    });
    auto view = MakeView(server.address(), "u", "p");
    MessageBoxes boxes;
    QElapsedTimer timer;
    timer.start();
    view->ConnectProjector();
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_EQ(boxes.Texts(),
              std::vector<QString>{QString::fromStdString(kestrel::FtpErrorText(12002))});
    ExpectNotConnected(*view);
}

namespace {
// Unix-style LIST lines describing one folder, DCIM, and one file, a.jpg. The scripted servers
// return them as their listing.
const char* kUnixListing =
    "drwxr-xr-x 1 owner group 0 Jan 01 00:00 DCIM\r\n"
    "-rw-r--r-- 1 owner group 4 Jan 01 00:00 a.jpg\r\n";

// The three verbs a client might use to list a folder.
bool IsListing(const std::string& verb) {
    return verb == "LIST" || verb == "MLSD" || verb == "NLST";
}
}  // namespace

TEST_F(ProjectorTest, ResetDuringAListingRecoversAndLists) {
    // Every connection but the last one resets at its first listing: the
    // layer's own reconnect and then the pane's recovery both meet it.
    std::atomic<int> resets{0};
    ScriptedFtpServer server([&resets](ScriptedConnection& c) {
        c.listing = kUnixListing;
        // The connection's index is read once and captured, so the handler can tell connection 0
        // and 1 from the later ones.
        const int index = c.index();
        // Returning false leaves the command to the connection's usual answers, which use
        // c.listing; returning true means the handler answered.
        c.Serve([&resets, index](ScriptedConnection& c, const std::string& verb,
                                 const std::string& arg) {
            // The slot files' folder is listed too; only other listings reset.
            if (!IsListing(verb) || index >= 2 || arg.find("RAM") != std::string::npos)
                return false;
            ++resets;
            c.Reset();
            return true;
        });
    });
    auto view = MakeView(server.address(), "u", "p");
    MessageBoxes boxes;
    view->ConnectProjector();
    ASSERT_TRUE(view->m_bConnected);
    view->expandItem(view->m_hSlashItem);
    EXPECT_TRUE(boxes.seen.empty()) << boxes.seen[0].text.toStdString();
    EXPECT_EQ(ChildTexts(view->m_hSlashItem), (std::vector<std::string>{"DCIM", "a.jpg"}));
    // Connections 0 and 1 each reset once at their first listing; connection 2 answers normally.
    EXPECT_EQ(resets.load(), 2);
    // The recovery announced the renewed session.
    ASSERT_TRUE(peer->WaitForCommands(2, 3000));
    // The recovery's renewed session was announced with a second state 1.
    EXPECT_EQ(States(*peer), (std::vector<int>{1, 1}));
}

TEST_F(ProjectorTest, ServerClosingWith421RecoversAtTheNextOperation) {
    // Once connected, the first connection meets the next command with 421
    // and closes (an idle timeout on the projector's side).
    std::atomic<bool> armed{false};
    ScriptedFtpServer server([&armed](ScriptedConnection& c) {
        c.listing = kUnixListing;
        const int index = c.index();
        c.Serve([index, &armed](ScriptedConnection& c, const std::string&, const std::string&) {
            if (index != 0 || !armed.load()) return false;
            c.Reply(421, "Idle timeout, closing control connection");
            c.Close();
            return true;
        });
    });
    auto view = MakeView(server.address(), "u", "p");
    MessageBoxes boxes;
    view->ConnectProjector();
    ASSERT_TRUE(view->m_bConnected);
    // Armed only after the connect, so the connect itself succeeds on connection 0.
    armed = true;
    view->expandItem(view->m_hSlashItem);
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_EQ(ChildTexts(view->m_hSlashItem), (std::vector<std::string>{"DCIM", "a.jpg"}));
    // The listing was served by a new connection.
    EXPECT_GE(server.connections(), 2);
}

TEST_F(ProjectorTest, RefusedListingSaysCanNotGetFileList) {
    ScriptedFtpServer server([](ScriptedConnection& c) {
        c.Serve([](ScriptedConnection& c, const std::string& verb, const std::string&) {
            if (!IsListing(verb)) return false;
            // Every listing is refused, while all other commands keep their usual answers.
            c.Reply(550, "Permission denied");
            return true;
        });
    });
    auto view = MakeView(server.address(), "u", "p");
    MessageBoxes boxes;
    view->ConnectProjector();
    ASSERT_TRUE(view->m_bConnected);
    view->expandItem(view->m_hSlashItem);
    EXPECT_EQ(boxes.Texts(), std::vector<QString>{QStringLiteral("Can not get file list")});
    EXPECT_EQ(view->m_hSlashItem->childCount(), 0);
    // A refused listing is reported but leaves the session connected.
    EXPECT_TRUE(view->m_bConnected);
}

// Kind 1 is a folder and kind 2 a file. The jpg, jpeg, bmp, txt and png extensions are shown in
// any case. gif and doc are not, and names with ';', '?' or the escaped bytes are refused for both
// kinds.
TEST(ProjectorTree, SortAndFilter) {
    struct Case {
        const char* name;
        int kind;
        bool shown;
    } cases[] = {
        {"photo.JPG", 2, true},    {"photo.gif", 2, false},  {"notes.doc", 2, false},
        {"my dir", 1, true},       {"semi;colon", 1, false}, {"semi;colon.jpg", 2, false},
        {"caf\xC3\xA9", 1, false}, {"a.jpeg", 2, true},      {"A.BMP", 2, true},
        {"list.TXT", 2, true},     {"x.png", 2, true},       {"q?.jpg", 2, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CKestrelView::IsNameShown(c.name, c.kind), c.shown) << c.name;

    auto item = [](const char* text, int image) {
        auto* i = new QTreeWidgetItem(QStringList(QString::fromLatin1(text)));
        CKestrelView::SetItemImage(i, image);
        return std::unique_ptr<QTreeWidgetItem>(i);
    };
    // Images 0, 1, 2 and 8 stand for "/", a folder, a file and a slot image.
    auto b = item("b.jpg", 2), c = item("C.jpg", 2), zFolder = item("z", 1), root = item("/", 0),
         slot = item("a.jpg", 8);
    EXPECT_LT(CKestrelView::CompareTreeItems(b.get(), c.get()), 0);
    EXPECT_GT(CKestrelView::CompareTreeItems(c.get(), b.get()), 0);
    // Folders sort before files, and "/" sorts before folders.
    EXPECT_LT(CKestrelView::CompareTreeItems(zFolder.get(), b.get()), 0);
    EXPECT_LT(CKestrelView::CompareTreeItems(root.get(), zFolder.get()), 0);
    EXPECT_LT(CKestrelView::CompareTreeItems(slot.get(), b.get()), 0);  // a slot image is a file
    // Names that differ only in case compare equal.
    EXPECT_EQ(CKestrelView::CompareTreeItems(b.get(), item("B.JPG", 2).get()), 0);
}

TEST_F(ProjectorTest, CommandChannelTakesTheHostPartOnlyAndNeverAnUnresolvedName) {
    auto view = MakeView("projector.test:2121", "u", "p");
    // The resolver is replaced so the test controls which names resolve. Only "projector.test"
    // resolves, and only to loopback.
    view->m_resolver = [](const std::string& host) {
        return host == "projector.test" ? std::vector<std::string>{"127.0.0.1"}
                                        : std::vector<std::string>{};
    };
    // The ":2121" port is cut off; only "projector.test" is looked up.
    view->SendSessionState(1);
    ASSERT_TRUE(peer->WaitForCommands(1, 3000));
    view->m_strAddress = "unknown.test";
    view->SendSessionState(0);
    // "127.0.0.1999" is neither an address nor a name the resolver knows, so nothing is sent.
    view->m_strAddress = "127.0.0.1999";  // four numbers? no: not an address
    view->SendSessionState(0);
    view->m_strAddress = "127.0.0.1";
    view->SendSessionState(0);
    ASSERT_TRUE(peer->WaitForCommands(2, 3000));
    // Only the first and last announcements reached the peer, giving {1, 0}.
    EXPECT_EQ(States(*peer), (std::vector<int>{1, 0}));
    // A cleared address keeps the destructor from sending anything.
    view->m_strAddress.clear();  // nothing to tell at destruction
}

// ---- waits with Cancel -------------------------------------------------------

namespace {
class WaitCancelTest : public ProjectorTest {
protected:
    // Long timeouts leave Cancel as the only way a wait can end soon. The 100 ms busy delay makes
    // the wait window that CancelWhenBusy presses appear early.
    void SetUp() override {
        ProjectorTest::SetUp();
        // Only Cancel can end these waits early.
        settings::kConnectTimeoutMs.Set(30000);
        settings::kReplyTimeoutMs.Set(30000);
        settings::kDataIdleTimeoutMs.Set(30000);
        settings::kBusyDelayMs.Set(100);
    }
    void TearDown() override {
        // Sets the busy delay back to 500 so later tests are not affected.
        settings::kBusyDelayMs.Set(500);
        ProjectorTest::TearDown();
    }
};
}  // namespace

TEST_F(WaitCancelTest, CancelWhileConnectingLeavesTheProgramNotConnected) {
    // One server accepts and never greets; the other greets and then goes
    // silent at the login.
    const std::vector<std::function<void(ScriptedConnection&)>> servers = {
        [](ScriptedConnection& c) { c.WaitForClose(); },
        [](ScriptedConnection& c) {
            c.Send("220 hello\r\n");
            c.WaitForClose();
        },
    };
    for (std::size_t i = 0; i < servers.size(); ++i) {
        SCOPED_TRACE(i);
        ScriptedFtpServer server(servers[i]);
        auto view = MakeView(server.address(), "u", "p");
        MessageBoxes boxes;
        // Presses Cancel on the wait window showing CatalogMsg(111).
        CancelWhenBusy cancel(CatalogMsg(111));
        view->ConnectProjector();
        ASSERT_TRUE(cancel.Pressed());
        // Ending well under the 30000 ms timeouts shows that Cancel ended the wait.
        EXPECT_LT(cancel.SincePress(), 5000);
        EXPECT_TRUE(boxes.seen.empty());
        EXPECT_FALSE(view->m_bConnected);
        ExpectNotConnected(*view);
        // The projector never heard of a session start (a pane going away
        // says the session ended whether or not there was one).
        for (int state : States(*peer)) EXPECT_EQ(state, 0);
    }
}

TEST_F(WaitCancelTest, CancelledListingLeavesTheFolderUnlistedAndTheSessionWorks) {
    // The first listing of /DCIM drips a byte a second, on whichever
    // connection it comes; the ones after it are answered properly.
    std::atomic<bool> dripped{false};
    ScriptedFtpServer server([&dripped](ScriptedConnection& c) {
        c.listing = kUnixListing;
        c.Serve([&dripped](ScriptedConnection& c, const std::string& verb, const std::string& arg) {
            // exchange(true) lets only the first DCIM listing drip; every later one gets the usual
            // listing.
            if (!IsListing(verb) || arg.find("DCIM") == std::string::npos || dripped.exchange(true))
                return false;
            c.Reply(150, "here it comes");
            if (!c.OpenData()) return true;
            for (char ch : std::string(kUnixListing))
                if (!c.SendData(std::string(1, ch)) || !c.Pause(1000)) break;
            c.CloseData();
            c.Reply(226, "done");
            return true;
        });
    });
    auto view = MakeView(server.address(), "u", "p");
    MessageBoxes boxes;
    view->ConnectProjector();
    ASSERT_TRUE(view->m_bConnected);
    view->expandItem(view->m_hSlashItem);
    QTreeWidgetItem* dcim = Child(view->m_hSlashItem, "DCIM");
    ASSERT_NE(dcim, nullptr);
    {
        // The slot files are read first; on a slow machine that wait shows
        // its own window, which is not the one to cancel.
        CancelWhenBusy cancel(CatalogMsg(138, {QStringLiteral("/DCIM")}));
        view->expandItem(dcim);
        ASSERT_TRUE(cancel.Pressed());
        EXPECT_LT(cancel.SincePress(), 5000);
    }
    // Unlisted, closed, and still offered for opening; nothing said.
    EXPECT_TRUE(boxes.seen.empty()) << boxes.seen[0].text.toStdString();
    EXPECT_EQ(dcim->childCount(), 0);
    EXPECT_FALSE(dcim->isExpanded());
    EXPECT_EQ(dcim->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    EXPECT_TRUE(view->m_bConnected);

    // The next use renews the connection and lists.
    view->expandItem(dcim);
    // The retry got kUnixListing, so DCIM now holds "DCIM" and "a.jpg".
    EXPECT_EQ(ChildTexts(dcim), (std::vector<std::string>{"DCIM", "a.jpg"}));
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_GE(server.connections(), 2);
}

TEST_F(WaitCancelTest, CancelAfterTheSessionWasAnnouncedEndsItAtTheProjector) {
    // The server starts in /DCIM, so the connect lists "/" next; that
    // listing trickles until the user cancels.
    ScriptedFtpServer server([](ScriptedConnection& c) {
        c.listing = kUnixListing;
        c.Serve([](ScriptedConnection& c, const std::string& verb, const std::string& arg) {
            // Answering PWD with /DCIM makes the client list "/" as its next step.
            if (verb == "PWD") return c.Reply(257, "\"/DCIM\" is the current directory");
            if (!IsListing(verb) || arg.find("RAM") != std::string::npos) return false;
            c.Reply(150, "here it comes");
            if (!c.OpenData()) return true;
            // The data connection is never closed, so only Cancel ends this listing.
            for (char ch : std::string(kUnixListing))
                if (!c.SendData(std::string(1, ch)) || !c.Pause(1000)) break;
            return true;
        });
    });
    auto view = MakeView(server.address(), "u", "p");
    MessageBoxes boxes;
    CancelWhenBusy cancel(CatalogMsg(138, {QStringLiteral("/")}));
    view->ConnectProjector();
    ASSERT_TRUE(cancel.Pressed());
    EXPECT_TRUE(boxes.seen.empty());
    ExpectNotConnected(*view);
    ASSERT_TRUE(peer->WaitForCommands(2, 3000));
    // The session was announced when the connect began and ended by the cancel.
    EXPECT_EQ(States(*peer), (std::vector<int>{1, 0}));
}
