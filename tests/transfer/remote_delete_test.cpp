// Deleting one projector item against pyftpdlib on loopback: what goes, in
// which order, what is never touched, and which slots a delete frees.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/ftp/FtpSession.h"
#include "core/slots/SlotRelease.h"
#include "core/transfer/RemoteDelete.h"
#include "tests/support/FtpTestServer.h"
#include "tests/transfer/TransferTestSupport.h"

using namespace kestrel;
using namespace kestrel::test;
namespace fs = std::filesystem;

namespace {

const char* Mode(bool mlsd) {
    return mlsd ? "MLSD" : "LIST only";
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// The paths of the DELE and RMD commands the server saw, in order.
std::vector<std::string> Removals(const PyFtpServer& server) {
    std::vector<std::string> out;
    for (const std::string& line : server.Log())
        for (const char* verb : {"CMD DELE ", "CMD RMD "})
            if (line.rfind(verb, 0) == 0) out.push_back(line.substr(std::string(verb).size()));
    return out;
}

// Listing commands (MLSD or LIST) of exactly `path`.
int ListingsOfExactly(const PyFtpServer& server, const std::string& path) {
    int n = 0;
    for (const std::string& line : server.Log())
        if (line == "CMD MLSD " + path || line == "CMD LIST " + path) ++n;
    return n;
}

class RemoteDeleteTest : public ::testing::TestWithParam<bool> {
protected:
    static PyFtpServer::Options WithMlsd(bool mlsd) {
        PyFtpServer::Options o;
        o.mlsd = mlsd;
        return o;
    }
    void SetUp() override {
        ASSERT_TRUE(server.ok());
        ASSERT_TRUE(session.Open(server.address(), server.user(), server.password()));
    }
    void Remote(const std::string& rel, const std::string& data = "x") {
        fs::create_directories((server.root() / rel).parent_path());
        WriteFile(server.root() / rel, data);
    }
    bool Exists(const std::string& rel) const {
        std::error_code ec;
        return fs::exists(fs::symlink_status(server.root() / rel, ec));
    }

    PyFtpServer server{WithMlsd(GetParam())};
    FtpSession session{Fast()};
};

TEST_P(RemoteDeleteTest, AFolderGoesWithEverythingInItDeepestFirstAfterOneLookAtItsFolder) {
    Remote("DCIM/trip/a.jpg");
    Remote("DCIM/trip/.hidden");  // not shown in the tree, still the folder's
    Remote("DCIM/trip/sub/b.jpg");
    Remote("DCIM/trip/sub/deeper/c.jpg");
    fs::create_directories(server.root() / "DCIM/trip/empty");
    Remote("DCIM/keep/k.jpg", "keep me");
    fs::create_directory_symlink("../../keep", server.root() / "DCIM/trip/sub/link");
    Remote("DCIM/tripod/t.jpg");

    const DeleteOutcome out = DeleteRemoteItem(session, "/DCIM/trip", nullptr);
    EXPECT_TRUE(out.whole) << Mode(GetParam());
    EXPECT_FALSE(out.stopped);
    EXPECT_EQ(out.failed, "");
    EXPECT_TRUE(out.unreadable.empty());
    EXPECT_EQ(
        Sorted(out.removed),
        (std::vector<std::string>{"/DCIM/trip/.hidden", "/DCIM/trip/a.jpg", "/DCIM/trip/sub/b.jpg",
                                  "/DCIM/trip/sub/deeper/c.jpg", "/DCIM/trip/sub/link"}));
    EXPECT_FALSE(Exists("DCIM/trip"));
    EXPECT_EQ(ReadFile(server.root() / "DCIM/keep/k.jpg"), "keep me");
    EXPECT_TRUE(Exists("DCIM/tripod/t.jpg"));

    // Every entry went before the folder that held it, the folder last.
    const std::vector<std::string> order = Removals(server);
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.back(), "/DCIM/trip");
    for (std::size_t i = 0; i < order.size(); ++i)
        for (std::size_t j = i + 1; j < order.size(); ++j)
            EXPECT_NE(order[j].rfind(order[i] + "/", 0), 0u)
                << order[i] << " went before " << order[j];
    // The link was never walked into, and the item's folder was looked at
    // once (one listing: MLSD with the LIST that tells links, or LIST alone).
    EXPECT_EQ(ListingsOfExactly(server, "/DCIM/trip/sub/link"), 0);
    EXPECT_EQ(ListingsOfExactly(server, "/DCIM"), GetParam() ? 2 : 1);
}

TEST_P(RemoteDeleteTest, ALinkIsDeletedItselfWhereverItPoints) {
    Remote("DCIM/keep/k.jpg", "keep me");
    fs::create_directory_symlink("keep", server.root() / "DCIM/shortcut");
    fs::create_symlink("keep/k.jpg", server.root() / "DCIM/s.jpg");
    for (const char* link : {"/DCIM/shortcut", "/DCIM/s.jpg"}) {
        SCOPED_TRACE(link);
        const DeleteOutcome out = DeleteRemoteItem(session, link, nullptr);
        EXPECT_TRUE(out.whole) << Mode(GetParam());
        EXPECT_EQ(out.removed, std::vector<std::string>{link});
        EXPECT_EQ(ListingsOfExactly(server, link), 0);
    }
    EXPECT_EQ(Removals(server), (std::vector<std::string>{"/DCIM/shortcut", "/DCIM/s.jpg"}));
    EXPECT_FALSE(Exists("DCIM/shortcut"));
    EXPECT_FALSE(Exists("DCIM/s.jpg"));
    EXPECT_EQ(ReadFile(server.root() / "DCIM/keep/k.jpg"), "keep me");
}

// A link whose target is gone is left out of MLSD by some servers (they
// cannot look at what it points to); the folder still holds it.
TEST_P(RemoteDeleteTest, AFolderHoldingABrokenLinkGoesWhole) {
    Remote("DCIM/trip/a.jpg");
    fs::create_symlink("gone.jpg", server.root() / "DCIM/trip/dangling.jpg");
    const DeleteOutcome out = DeleteRemoteItem(session, "/DCIM/trip", nullptr);
    EXPECT_TRUE(out.whole) << Mode(GetParam()) << " failed at " << out.failed;
    EXPECT_EQ(Sorted(out.removed),
              (std::vector<std::string>{"/DCIM/trip/a.jpg", "/DCIM/trip/dangling.jpg"}));
    EXPECT_FALSE(Exists("DCIM/trip"));
}

TEST_P(RemoteDeleteTest, NothingIsRemovedWhereSomethingCouldNotBeRead) {
    // A backslash is a plain byte of a name on this disk, and a name this
    // program cannot handle: listings leave it out.
    Remote("DCIM/trip/x.jpg");
    Remote("DCIM/trip/sub/y.jpg");
    Remote("DCIM/trip/sub/a\\b.jpg");
    Remote("DCIM/odd/c\\d.jpg");
    Remote("DCIM/odd/e.jpg");
    struct Case {
        const char* path;
        std::vector<std::string> unreadable;  // the folders named
        bool failedItself;                    // the item's own path is the failure
        bool missing;
    } cases[] = {
        // A part of the folder could not be read: named, nothing touched.
        {"/DCIM/trip", {"/DCIM/trip/sub"}, false, false},
        // Not in a listing that left a name out: it may be that name.
        {"/DCIM/odd/gone", {}, true, false},
        // Not in a listing the server completed and that left nothing out.
        {"/DCIM/trip/gone", {}, true, true},
        // The root is never deleted.
        {"/", {}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const DeleteOutcome out = DeleteRemoteItem(session, c.path, nullptr);
        EXPECT_FALSE(out.whole) << Mode(GetParam());
        EXPECT_EQ(out.unreadable, c.unreadable);
        EXPECT_EQ(out.failed, c.failedItself ? c.path : "");
        EXPECT_EQ(out.missing, c.missing);
        EXPECT_TRUE(out.removed.empty());
    }
    EXPECT_TRUE(Removals(server).empty());
    for (const char* kept :
         {"DCIM/trip/x.jpg", "DCIM/trip/sub/y.jpg", "DCIM/trip/sub/a\\b.jpg", "DCIM/odd/e.jpg"})
        EXPECT_TRUE(Exists(kept)) << kept;
}

TEST_P(RemoteDeleteTest, ARefusalEndsTheDeleteAndSaysWhereAndAStopEndsItQuietly) {
    PyFtpServer busy{[] {
        PyFtpServer::Options o = WithMlsd(GetParam());
        o.undeletable = "busy.jpg";
        return o;
    }()};
    ASSERT_TRUE(busy.ok());
    fs::create_directories(busy.root() / "DCIM/trip/deep");
    WriteFile(busy.root() / "DCIM/trip/busy.jpg", "b");
    WriteFile(busy.root() / "DCIM/trip/deep/z.jpg", "z");
    FtpSession s{Fast()};
    ASSERT_TRUE(s.Open(busy.address(), busy.user(), busy.password()));
    const DeleteOutcome out = DeleteRemoteItem(s, "/DCIM/trip", nullptr);
    EXPECT_FALSE(out.whole);
    EXPECT_FALSE(out.stopped);
    // Deepest first: the file below went before the refusal ended it.
    EXPECT_EQ(out.failed, "/DCIM/trip/busy.jpg");
    EXPECT_EQ(out.removed, std::vector<std::string>{"/DCIM/trip/deep/z.jpg"});
    EXPECT_TRUE(fs::exists(busy.root() / "DCIM/trip/busy.jpg"));

    // Raised before it starts: nothing is asked of the server at all.
    Remote("DCIM/trip/a.jpg");
    const std::size_t before = server.Log().size();
    AbortFlag stop(true);
    const DeleteOutcome stopped = DeleteRemoteItem(session, "/DCIM/trip", &stop);
    EXPECT_TRUE(stopped.stopped);
    EXPECT_FALSE(stopped.whole);
    EXPECT_EQ(stopped.failed, "");
    EXPECT_EQ(server.Log().size(), before);
    EXPECT_TRUE(Exists("DCIM/trip/a.jpg"));
}

INSTANTIATE_TEST_SUITE_P(Listing, RemoteDeleteTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Mlsd" : "ListOnly";
                         });

TEST(SlotsToRelease, Table) {
    const SlotPaths slots = {"/DCIM/trip/a.jpg", "/DCIM/a.jpg", "/dcim/TRIP/deep/gone.jpg",
                             "/DCIM/tripod/t.jpg"};
    const auto whole = [] {
        DeleteOutcome o;
        o.whole = true;
        return o;
    };
    const auto partly = [](std::vector<std::string> removed) {
        DeleteOutcome o;
        o.failed = "/DCIM/trip/busy.jpg";
        o.removed = std::move(removed);
        return o;
    };
    const struct {
        const char* what;
        std::string path;
        DeleteOutcome outcome;
        std::vector<int> released;
    } cases[] = {
        {"a whole folder: every slot under it, case ignored", "/DCIM/trip", whole(), {1, 3}},
        {"the same folder named in other case", "/Dcim/Trip", whole(), {1, 3}},
        {"a folder whose name starts like another's", "/DCIM/tripod", whole(), {4}},
        {"a file", "/DCIM/a.jpg", whole(), {2}},
        {"a file named in other case", "/DCIM/A.JPG", whole(), {2}},
        {"partly: only the files that went", "/DCIM/trip", partly({"/DCIM/TRIP/A.JPG"}), {1}},
        {"partly, nothing went", "/DCIM/trip", partly({}), {}},
        {"a delete above every slot", "/DCIM", whole(), {1, 2, 3, 4}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SlotsToRelease(slots, c.path, c.outcome), c.released) << c.what;

    // An empty slot is never released, whatever went.
    SlotPaths some = slots;
    some[0].clear();
    EXPECT_EQ(SlotsToRelease(some, "/DCIM/trip", whole()), std::vector<int>{3});
}

}  // namespace
