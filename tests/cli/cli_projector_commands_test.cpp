// kestrel-cli rm, slot and slideshow as a child process against pyftpdlib
// and the command channel peer, checked on the server's files.
#include <gtest/gtest.h>

#include "CommandPeer.h"
#include "core/slideshow/SlideShowList.h"
#include "tests/cli/CliTestSupport.h"

using namespace kestrel::test;
using kestrel::CommandPeer;
namespace fs = std::filesystem;

namespace {

// Drives the rm, slot and slideshow commands as a child process and then checks the server's
// directory tree, not only what the program prints. The fixture starts the FTP server and a
// command-channel peer, and registers one projector, "Hall A", that points at both. It also seeds
// RAM and a DCIM tree holding three images, one at each depth. Each test runs commands through
// world and inspects root(). A slot is a RAM/pVIEWinfoN.txt file that names one image path. The
// tests check that rm frees every slot whose image it deleted, and that refused or failed commands
// leave files and slots as they were.
class ProjectorCommands : public ::testing::Test {
protected:
    // The server's options come in through the constructor, so a subclass can start it with other
    // permissions. The plain fixture uses the default options.
    explicit ProjectorCommands(PyFtpServer::Options o = {}) : server(o) {}

    void SetUp() override {
        // An ASSERT in SetUp ends the test before any command runs against a server that failed to
        // start.
        ASSERT_TRUE(server.ok());
        CommandPeer::Options o;
        o.connectionTimeoutMs = 3000;
        peer = std::make_unique<CommandPeer>(o);
        ASSERT_TRUE(peer->Start());
        world.AddUser();
        // The projector's FTP address is the server's and its command port is the peer's. FTP work
        // therefore lands under root(), and session traffic reaches peer.
        world.Register({Projector("Hall A", server.address(), peer->Port())});
        fs::create_directories(root() / "RAM");
        fs::create_directories(root() / "DCIM" / "trip" / "day1");
        // The contents "A", "BB" and "CCC" differ, so each image is at a distinct depth and has a
        // distinct size: DCIM, DCIM/trip and DCIM/trip/day1.
        WriteFile(root() / "DCIM" / "a.jpg", "A");
        WriteFile(root() / "DCIM" / "trip" / "b.jpg", "BB");
        WriteFile(root() / "DCIM" / "trip" / "day1" / "c.jpg", "CCC");
    }

    const fs::path& root() const { return server.root(); }
    // For example, SlotFile(3) is root()/RAM/pVIEWinfo3.txt. Only slots 1 to 4 are valid, as the
    // slot tests show.
    fs::path SlotFile(int n) const {
        return root() / "RAM" / ("pVIEWinfo" + std::to_string(n) + ".txt");
    }

    // server is declared before peer and world, so it is built first and destroyed last.
    PyFtpServer server;
    std::unique_ptr<CommandPeer> peer;
    CliWorld world;
};

TEST_F(ProjectorCommands, RmDeletesAFileAndAFolderWithEverythingInIt) {
    // With --json each event is one JSON object on its own line. The test matches the whole
    // deleted event, including the order of its keys.
    CliRun r = world.RunAs({"--json", "rm", "Hall A:/DCIM/a.jpg"});
    EXPECT_EQ(r.exit, 0) << Describe(r);
    EXPECT_FALSE(fs::exists(root() / "DCIM" / "a.jpg"));
    EXPECT_TRUE(Contains(r.out, R"({"event":"deleted","path":"/DCIM/a.jpg","projector":"Hall A"})"))
        << r.out;
    // Opening the projector for the deletion must have reached the command-channel peer.
    ExpectAnnounced(*peer);

    // A folder needs -r; without it nothing goes.
    r = world.RunAs({"rm", "Hall A:/DCIM/trip"});
    // Exit 2 means the request was refused. The file two levels down still exists, which shows
    // nothing inside the folder went either.
    EXPECT_EQ(r.exit, 2) << Describe(r);
    EXPECT_TRUE(fs::exists(root() / "DCIM" / "trip" / "day1" / "c.jpg"));

    r = world.RunAs({"rm", "-r", "Hall A:/DCIM/trip"});
    EXPECT_EQ(r.exit, 0) << Describe(r);
    EXPECT_FALSE(fs::exists(root() / "DCIM" / "trip"));
    // Only the named folder goes; its parent DCIM stays a directory.
    EXPECT_TRUE(fs::is_directory(root() / "DCIM"));
}

TEST_F(ProjectorCommands, RmReleasesTheSlotsWhoseImageWent) {
    // Slot 1 points inside the folder, slot 2 outside it, and slot 3 inside it with different
    // letter case.
    WriteFile(SlotFile(1), "/DCIM/trip/day1/c.jpg");
    WriteFile(SlotFile(2), "/DCIM/a.jpg");
    WriteFile(SlotFile(3), "/dcim/TRIP/b.jpg");  // case does not count
    const CliRun r = world.RunAs({"rm", "-r", "Hall A:/DCIM/trip"});
    EXPECT_EQ(r.exit, 0) << Describe(r);
    // After rm -r of /DCIM/trip, slots 1 and 3 are freed and slot 2 is kept.
    EXPECT_FALSE(fs::exists(SlotFile(1)));
    EXPECT_TRUE(fs::exists(SlotFile(2)));
    EXPECT_FALSE(fs::exists(SlotFile(3)));
}

TEST_F(ProjectorCommands, RmRemovesNothingFromAFolderItCannotReadWhole) {
    // A name no path can hold ("\" could escape it): the listing leaves it out.
    WriteFile(root() / "DCIM" / "trip" / "odd\\name.jpg", "x");
    // rm refuses a folder it cannot list completely, instead of deleting the part it saw. It exits
    // 1, names the folder on stderr, and both b.jpg and c.jpg survive.
    const CliRun r = world.RunAs({"rm", "-r", "Hall A:/DCIM/trip"});
    EXPECT_EQ(r.exit, 1) << Describe(r);
    EXPECT_TRUE(Contains(r.err, "/DCIM/trip")) << r.err;
    EXPECT_TRUE(fs::exists(root() / "DCIM" / "trip" / "b.jpg"));
    EXPECT_TRUE(fs::exists(root() / "DCIM" / "trip" / "day1" / "c.jpg"));
}

TEST_F(ProjectorCommands, RmExitCodes) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int exit;
    };
    // Exit 4 for a path that does not exist (even two levels of missing folders), exit 2 for usage
    // errors, and the root counts as a usage error.
    const std::vector<Case> cases = {
        {"missing", {"rm", "Hall A:/DCIM/none.jpg"}, 4},
        {"missing folder", {"rm", "-r", "Hall A:/nothing/deeper"}, 4},
        {"the root", {"rm", "-r", "Hall A:/"}, 2},
        {"no path", {"rm"}, 2},
        {"two paths", {"rm", "Hall A:/DCIM/a.jpg", "Hall A:/DCIM/trip"}, 2},
    };
    for (const Case& c : cases) {
        const CliRun r = world.RunAs(c.args);
        EXPECT_EQ(r.exit, c.exit) << c.what << "\n" << Describe(r);
    }
    // No case deleted anything, so the seeded files must all still be there.
    EXPECT_TRUE(fs::exists(root() / "DCIM" / "a.jpg"));
    EXPECT_TRUE(fs::exists(root() / "DCIM" / "trip" / "day1" / "c.jpg"));

    // Refused by the account gate: nothing is sent.
    world.AddAccount("viewer", "pw", kestrel::accounts::kRightManageAccounts);
    // The server's CONNECT count taken before the run. An unchanged count afterwards shows the
    // account gate refused the command before any connection was opened.
    const int before = server.Count("CONNECT");
    // Run with --account reads that account's password from standard input. The account holds
    // kRightManageAccounts only, and the run ends with exit 6.
    const CliRun r = world.Run({"--account", "viewer", "rm", "Hall A:/DCIM/a.jpg"}, "pw\n");
    EXPECT_EQ(r.exit, 6) << Describe(r);
    EXPECT_EQ(server.Count("CONNECT"), before);
    EXPECT_TRUE(fs::exists(root() / "DCIM" / "a.jpg"));
}

// The server runs without pyftpdlib's 'd' permission. "elradfmwMT" becomes "elrafmwMT", so every
// delete is answered with an error.
class ProjectorWithoutDelete : public ProjectorCommands {
protected:
    ProjectorWithoutDelete() : ProjectorCommands(Options()) {}
    // This is static so it can be called in the constructor's initializer, before the base fixture
    // exists.
    static PyFtpServer::Options Options() {
        PyFtpServer::Options o;
        o.perm = "elradfmwMT";
        o.perm.erase(o.perm.find('d'), 1);
        return o;
    }
};

// A delete the server refuses ends with exit 1. The error names the path and the server's 550
// reply.
TEST_F(ProjectorWithoutDelete, ARefusedDeleteIsAFailureWithTheServersReply) {
    WriteFile(SlotFile(2), "/DCIM/a.jpg");
    const CliRun r = world.RunAs({"rm", "Hall A:/DCIM/a.jpg"});
    EXPECT_EQ(r.exit, 1) << Describe(r);
    EXPECT_TRUE(Contains(r.err, "/DCIM/a.jpg")) << r.err;
    EXPECT_TRUE(Contains(r.err, "550")) << r.err;
    EXPECT_TRUE(fs::exists(root() / "DCIM" / "a.jpg"));
    // The image stays, and so does its slot.
    EXPECT_TRUE(fs::exists(SlotFile(2)));
}

TEST_F(ProjectorCommands, SlotShowSetAndClear) {
    // The slot file ends in CRLF, but show prints only the path.
    WriteFile(SlotFile(1), "/DCIM/a.jpg\r\n");
    CliRun r = world.RunAs({"slot", "show", "Hall A"});
    EXPECT_EQ(r.exit, 0) << Describe(r);
    // show prints one line per slot, 1 to 4, each as "number TAB path". A free slot has nothing
    // after the tab.
    EXPECT_EQ(r.out, "1\t/DCIM/a.jpg\n2\t\n3\t\n4\t\n");
    ExpectAnnounced(*peer);

    // The slot file holds the path exactly, nothing after it.
    r = world.RunAs({"slot", "set", "3", "Hall A:/DCIM/trip/b.jpg"});
    EXPECT_EQ(r.exit, 0) << Describe(r);
    // ReadFile compares exactly, so a trailing line break written by set would fail this check.
    EXPECT_EQ(ReadFile(SlotFile(3)), "/DCIM/trip/b.jpg");
    // Assigned again over an existing slot file.
    r = world.RunAs({"slot", "set", "3", "Hall A:/DCIM/trip/day1/c.jpg"});
    EXPECT_EQ(r.exit, 0) << Describe(r);
    EXPECT_EQ(ReadFile(SlotFile(3)), "/DCIM/trip/day1/c.jpg");

    r = world.RunAs({"--json", "slot", "show", "Hall A"});
    EXPECT_EQ(r.exit, 0) << Describe(r);
    // In JSON a free slot's path is null, not an empty string.
    EXPECT_TRUE(Contains(r.out, R"({"event":"slot","slot":2,"path":null,"projector":"Hall A"})"))
        << r.out;
    EXPECT_TRUE(Contains(
        r.out, R"({"event":"slot","slot":3,"path":"/DCIM/trip/day1/c.jpg","projector":"Hall A"})"))
        << r.out;

    r = world.RunAs({"slot", "clear", "1", "Hall A"});
    EXPECT_EQ(r.exit, 0) << Describe(r);
    EXPECT_FALSE(fs::exists(SlotFile(1)));
    // A free slot is what was asked for.
    r = world.RunAs({"slot", "clear", "2", "Hall A"});
    EXPECT_EQ(r.exit, 0) << Describe(r);
    EXPECT_TRUE(fs::exists(SlotFile(3)));
}

TEST_F(ProjectorCommands, SlotRefusesWhatASlotCannotShow) {
    // The folder is named folder.jpg, so a name that looks like an image is not enough to pass.
    fs::create_directories(root() / "DCIM" / "folder.jpg");
    WriteFile(root() / "DCIM" / "notes.txt", "x");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int exit;
    };
    // A missing image exits 4. An existing folder exits 1. A non-image name, a slot outside 1 to
    // 4, a missing verb and a missing path each exit 2.
    const std::vector<Case> cases = {
        {"no such image", {"slot", "set", "1", "Hall A:/DCIM/none.jpg"}, 4},
        {"a folder", {"slot", "set", "1", "Hall A:/DCIM/folder.jpg"}, 1},
        {"not an image", {"slot", "set", "1", "Hall A:/DCIM/notes.txt"}, 2},
        {"slot 0", {"slot", "set", "0", "Hall A:/DCIM/a.jpg"}, 2},
        {"slot 5", {"slot", "clear", "5", "Hall A"}, 2},
        {"no verb", {"slot", "Hall A"}, 2},
        {"set without a path", {"slot", "set", "1", "Hall A"}, 2},
    };
    for (const Case& c : cases) {
        const CliRun r = world.RunAs(c.args);
        EXPECT_EQ(r.exit, c.exit) << c.what << "\n" << Describe(r);
    }
    // No case may have created a slot file.
    for (int n = 1; n <= 4; ++n) EXPECT_FALSE(fs::exists(SlotFile(n))) << n;
}

TEST_F(ProjectorCommands, SlotOnAProjectorWithoutRamSaysWhereTheSlotsLive) {
    // With RAM gone, both set and clear exit 1 and report kCliSlotNoFolder for slot 2.
    fs::remove_all(root() / "RAM");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"slot", "set", "2", "Hall A:/DCIM/a.jpg"},
          std::vector<std::string>{"slot", "clear", "2", "Hall A"}}) {
        const CliRun r = world.RunAs(args);
        EXPECT_EQ(r.exit, 1) << Describe(r);
        EXPECT_TRUE(Contains(r.err, Msg(kestrel::catalog::kCliSlotNoFolder, {"2"}))) << r.err;
    }
    // Nothing made the folder: the slots stay where the projector has none.
    EXPECT_FALSE(fs::exists(root() / "RAM"));
}

TEST_F(ProjectorCommands, SlideshowWriteStoresExactlyWhatTheEditorWrites) {
    // The last row repeats the first. The stored file must equal FormatSlideShowList of the rows
    // exactly, so order and duplicates are kept.
    const std::vector<std::string> rows = {"/DCIM/a.jpg", "/DCIM/trip/b.jpg",
                                           "/DCIM/trip/day1/c.jpg", "/DCIM/a.jpg"};
    std::vector<std::string> args = {"slideshow", "write", "Hall A:/DCIM/show.txt"};
    args.insert(args.end(), rows.begin(), rows.end());
    // The local working copy goes with the run.
    TempDir tmp("kestrel-cli-tmp");
    // TMPDIR points at a fresh directory, so the local working copy becomes visible. The directory
    // being empty afterwards shows the copy was removed.
    world.SetEnv("TMPDIR", tmp.path().string());
    CliRun r = world.RunAs(args);
    EXPECT_EQ(r.exit, 0) << Describe(r);
    EXPECT_EQ(ReadFile(root() / "DCIM" / "show.txt"), kestrel::FormatSlideShowList(rows));
    EXPECT_TRUE(fs::is_empty(tmp.path()));
    ExpectAnnounced(*peer);

    // Written again, the old list is replaced whole; show reads it back.
    r = world.RunAs({"slideshow", "write", "Hall A:/DCIM/show.txt", "/DCIM/trip/b.jpg"});
    EXPECT_EQ(r.exit, 0) << Describe(r);
    EXPECT_EQ(ReadFile(root() / "DCIM" / "show.txt"),
              kestrel::FormatSlideShowList({"/DCIM/trip/b.jpg"}));
    r = world.RunAs({"slideshow", "show", "Hall A:/DCIM/show.txt"});
    EXPECT_EQ(r.exit, 0) << Describe(r);
    // show prints each row on its own line; here that is a single line.
    EXPECT_EQ(r.out, "/DCIM/trip/b.jpg\n");
    // Any extra entry in DCIM, such as a temporary upload, fails the test with its path.
    fs::directory_iterator it(root() / "DCIM");
    for (const auto& e : it)
        EXPECT_TRUE(e.path().filename() == "show.txt" || e.path().filename() == "a.jpg" ||
                    e.path().filename() == "trip")
            << "left behind: " << e.path();
}

TEST_F(ProjectorCommands, SlideshowWritesNothingForARowThatIsNotThere) {
    // "old" is not a valid list. Every case below must leave it byte for byte as it is.
    WriteFile(root() / "DCIM" / "show.txt", "old");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int exit;
    };
    // One missing image exits 4 and writes nothing. A relative row, a row containing a line break,
    // or no rows at all exits 2. Showing "old" exits 1, and showing a missing list exits 4.
    const std::vector<Case> cases = {
        {"missing image",
         {"slideshow", "write", "Hall A:/DCIM/show.txt", "/DCIM/a.jpg", "/x.jpg"},
         4},
        {"relative row", {"slideshow", "write", "Hall A:/DCIM/show.txt", "DCIM/a.jpg"}, 2},
        {"row with a line break",
         {"slideshow", "write", "Hall A:/DCIM/show.txt", "/DCIM/a\n.jpg"},
         2},
        {"no rows", {"slideshow", "write", "Hall A:/DCIM/show.txt"}, 2},
        {"not a list", {"slideshow", "show", "Hall A:/DCIM/show.txt"}, 1},
        {"no list", {"slideshow", "show", "Hall A:/DCIM/none.txt"}, 4},
    };
    for (const Case& c : cases) {
        const CliRun r = world.RunAs(c.args);
        EXPECT_EQ(r.exit, c.exit) << c.what << "\n" << Describe(r);
    }
    EXPECT_EQ(ReadFile(root() / "DCIM" / "show.txt"), "old");
}

}  // namespace

namespace {

// rm, slot and slideshow on several projectors at once: each gets the same
// work on its own connection, one that refuses the login stops nobody.
TEST(ProjectorCommandsOnMany, EachProjectorGetsTheWorkAndAFailureIsNamed) {
    // Two servers and two peers. "Hall C" reuses server b with wrong credentials and command port
    // 0. "Office" reuses server a but does not match "Hall *".
    PyFtpServer a, b;
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(b.ok());
    CommandPeer::Options o;
    o.connectionTimeoutMs = 3000;
    CommandPeer peerA(o), peerB(o);
    ASSERT_TRUE(peerA.Start());
    ASSERT_TRUE(peerB.Start());
    CliWorld world;
    world.AddUser();
    world.Register({Projector("Hall A", a.address(), peerA.Port()),
                    Projector("Hall B", b.address(), peerB.Port()),
                    Projector("Hall C", b.address(), 0, "kestrel", "wrong"),
                    Projector("Office", a.address(), peerA.Port())});
    for (const PyFtpServer* s : {&a, &b}) {
        fs::create_directories(s->root() / "RAM");
        fs::create_directories(s->root() / "DCIM" / "old");
        WriteFile(s->root() / "DCIM" / "a.jpg", "A");
        WriteFile(s->root() / "DCIM" / "old" / "x.jpg", "X");
    }

    CliRun r = world.RunAs({"--json", "--to", "Hall *", "slideshow", "write", "/DCIM/show.txt",
                            "/DCIM/a.jpg", "/DCIM/old/x.jpg"});
    // "Hall *" selects A, B and C. C's login fails, so A and B still get the list, but the run
    // exits 1. The fleet event counts 3 projectors, 1 of them incomplete.
    EXPECT_EQ(r.exit, 1) << Describe(r);
    const std::string list = kestrel::FormatSlideShowList({"/DCIM/a.jpg", "/DCIM/old/x.jpg"});
    EXPECT_EQ(ReadFile(a.root() / "DCIM" / "show.txt"), list);
    EXPECT_EQ(ReadFile(b.root() / "DCIM" / "show.txt"), list);
    EXPECT_TRUE(Contains(r.out, R"("projector":"Hall C")")) << r.out;
    EXPECT_TRUE(Contains(r.out, R"("event":"fleet","projectors":3,"incomplete":1,"exit":1)"))
        << r.out;

    // With --to the path carries no projector name, and the same slot is set on both servers.
    r = world.RunAs({"--to", "Hall A,Hall B", "slot", "set", "2", "/DCIM/a.jpg"});
    EXPECT_EQ(r.exit, 0) << Describe(r);
    EXPECT_EQ(ReadFile(a.root() / "RAM" / "pVIEWinfo2.txt"), "/DCIM/a.jpg");
    EXPECT_EQ(ReadFile(b.root() / "RAM" / "pVIEWinfo2.txt"), "/DCIM/a.jpg");

    // Only server b has slot 3 pointing into /DCIM/old. The rm must free it there and leave slot 2
    // alone.
    WriteFile(b.root() / "RAM" / "pVIEWinfo3.txt", "/DCIM/old/x.jpg");
    r = world.RunAs({"--to", "Hall A,Hall B", "rm", "-r", "/DCIM/old"});
    EXPECT_EQ(r.exit, 0) << Describe(r);
    EXPECT_FALSE(fs::exists(a.root() / "DCIM" / "old"));
    EXPECT_FALSE(fs::exists(b.root() / "DCIM" / "old"));
    EXPECT_FALSE(fs::exists(b.root() / "RAM" / "pVIEWinfo3.txt"));
    EXPECT_TRUE(fs::exists(b.root() / "RAM" / "pVIEWinfo2.txt"));
    // Every projector that was opened heard its session start and end.
    ASSERT_TRUE(peerA.WaitForCommands(6, 5000));
    ASSERT_TRUE(peerB.WaitForCommands(6, 5000));
    EXPECT_EQ(peerA.Commands().size(), 6u);
    EXPECT_EQ(peerB.Commands().size(), 6u);
}

}  // namespace
