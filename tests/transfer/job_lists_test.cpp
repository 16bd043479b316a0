// Job lists and destination rules, specified by the examples a user meets:
// dragged projector folders and marked local items, and where each entry goes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "core/transfer/JobLists.h"
#include "tests/support/FtpTestServer.h"

using namespace kestrel;
namespace fs = std::filesystem;

namespace {

// A projector seen through its listings: folder -> entries in listing order.
// A folder that is not in the map cannot be listed.
class FakeLister : public RemoteLister {
public:
    std::map<std::string, std::vector<FtpEntry>> folders;
    std::vector<std::string> listed;

    Outcome List(const std::string& folder, std::vector<FtpEntry>& out) override {
        listed.push_back(folder);
        out.clear();
        auto it = folders.find(folder);
        if (it == folders.end()) return Outcome::Failed;
        out = it->second;
        return out.empty() ? Outcome::Empty : Outcome::Listed;
    }
};

FtpEntry F(const std::string& name, std::int64_t size = 1) {
    return {name, false, size};
}
FtpEntry D(const std::string& name) {
    return {name, true, -1};
}

struct Entry {
    std::string path;
    bool file;
};

std::vector<Entry> Paths(const FileInfoList& list) {
    std::vector<Entry> out;
    for (const CFileInfo& e : list) out.push_back({e.m_strPath, e.m_bFile});
    return out;
}

bool operator==(const Entry& a, const Entry& b) {
    return a.path == b.path && a.file == b.file;
}
std::ostream& operator<<(std::ostream& os, const Entry& e) {
    return os << (e.file ? "file " : "folder ") << e.path;
}

TEST(EnumerateRemote, FolderIsBreadthFirstWhateverTheListingOrder) {
    for (bool subfolderFirst : {false, true}) {
        FakeLister lister;
        lister.folders["/DCIM"] = subfolderFirst ? std::vector<FtpEntry>{D("s"), F("x.jpg")}
                                                 : std::vector<FtpEntry>{F("x.jpg"), D("s")};
        lister.folders["/DCIM/s"] = {D("t"), F("y.png")};
        lister.folders["/DCIM/s/t"] = {F("z.bmp")};
        Enumeration e = EnumerateRemote(lister, "/DCIM", false);
        std::vector<Entry> top =
            subfolderFirst ? std::vector<Entry>{{"/DCIM/s", false}, {"/DCIM/x.jpg", true}}
                           : std::vector<Entry>{{"/DCIM/x.jpg", true}, {"/DCIM/s", false}};
        std::vector<Entry> want = {{"/DCIM", false}};
        want.insert(want.end(), top.begin(), top.end());
        want.push_back({"/DCIM/s/t", false});
        want.push_back({"/DCIM/s/y.png", true});
        want.push_back({"/DCIM/s/t/z.bmp", true});
        EXPECT_EQ(Paths(e.files), want) << "subfolder first: " << subfolderFirst;
        for (const CFileInfo& i : e.files) EXPECT_EQ(i.m_strBase, "/DCIM");
        EXPECT_TRUE(e.unreadable.empty());
    }
}

TEST(EnumerateRemote, SingleFileTakesItsSizeFromItsFolder) {
    FakeLister lister;
    lister.folders["/DCIM"] = {F("b.jpg", 7), F("a.jpg", 12345)};
    Enumeration e = EnumerateRemote(lister, "/DCIM/a.jpg", true);
    ASSERT_EQ(e.files.size(), 1u);
    EXPECT_EQ(e.files[0], (CFileInfo{"/DCIM/a.jpg", "/DCIM/a.jpg", true}));
    EXPECT_EQ(e.files[0].m_nSize, 12345);
    // Its folder cannot be listed: still copied, the size unknown.
    FakeLister none;
    e = EnumerateRemote(none, "/DCIM/a.jpg", true);
    ASSERT_EQ(e.files.size(), 1u);
    EXPECT_EQ(e.files[0].m_nSize, -1);
}

TEST(EnumerateRemote, FilterDecidesWhatIsTaken) {
    FakeLister lister;
    lister.folders["/p"] = {F("a.jpg"), F("b.gif"),      F("c,d.jpg"),  F("\xC3\xA9.jpg"),
                            D("ok"),    D("bad;folder"), F("notes.TXT")};
    lister.folders["/p/ok"] = {};
    lister.folders["/p/bad;folder"] = {F("hidden.jpg")};
    Enumeration shown = EnumerateRemote(lister, "/p", false);
    EXPECT_EQ(Paths(shown.files),
              (std::vector<Entry>{
                  {"/p", false}, {"/p/a.jpg", true}, {"/p/ok", false}, {"/p/notes.TXT", true}}));
    // A delete takes everything, also what the tree hides.
    Enumeration all = EnumerateRemote(lister, "/p", false, RemoteFilter::All);
    EXPECT_EQ(all.files.size(), 9u);
    EXPECT_EQ(all.files.back().m_strPath, "/p/bad;folder/hidden.jpg");
}

TEST(EnumerateRemote, UnreadableFoldersAreNamedAndTheRestIsListed) {
    FakeLister lister;
    lister.folders["/DCIM"] = {D("gone"), D("empty"), D("full")};
    lister.folders["/DCIM/empty"] = {};
    lister.folders["/DCIM/full"] = {F("a.jpg")};
    Enumeration e = EnumerateRemote(lister, "/DCIM", false);
    EXPECT_EQ(Paths(e.files), (std::vector<Entry>{{"/DCIM", false},
                                                  {"/DCIM/gone", false},
                                                  {"/DCIM/empty", false},
                                                  {"/DCIM/full", false},
                                                  {"/DCIM/full/a.jpg", true}}));
    EXPECT_EQ(e.unreadable, std::vector<std::string>{"/DCIM/gone"});
    // Entries directly in the root get single separators.
    lister.folders["/"] = {F("r.jpg")};
    lister.folders["/sub"] = {F("s.jpg")};
    EXPECT_EQ(EnumerateRemote(lister, "/sub", false).files.back().m_strPath, "/sub/s.jpg");
}

TEST(EnumerateRemote, StopEndsTheWalk) {
    FakeLister lister;
    lister.folders["/a"] = {D("b")};
    lister.folders["/a/b"] = {D("c")};
    kestrel::AbortFlag stop{true};
    Enumeration e = EnumerateRemote(lister, "/a", false, RemoteFilter::Shown, &stop);
    EXPECT_EQ(e.files.size(), 1u);
    EXPECT_TRUE(lister.listed.empty());
}

class LocalTree : public ::testing::Test {
protected:
    void Make(const std::string& rel, const std::string& data = "x") {
        fs::create_directories((root() / rel).parent_path());
        test::WriteFile(root() / rel, data);
    }
    void Folder(const std::string& rel) { fs::create_directories(root() / rel); }
    fs::path root() const { return dir.path(); }
    std::string P(const std::string& rel) const { return (root() / rel).string(); }
    test::TempDir dir;
};

TEST_F(LocalTree, MarkedItemsInTreeOrderFoldersDepthFirst) {
    Make("p/a.jpg", "12345");
    Make("p/trip/b.bmp");
    Make("p/trip/c/d.txt");
    Make("p/trip/c/e.gif");        // not transferable
    Make("p/trip/c,x/f.jpg");      // a folder name the tree never shows
    Make("p/trip/g\xC3\xA9.jpg");  // a byte above 0x7E
    Folder("p/trip/empty");
    Enumeration e =
        EnumerateLocalMarked({{P("p/a.jpg"), "a.jpg", true}, {P("p/trip"), "trip", false}});
    const std::vector<Entry> want = {{P("p/a.jpg"), true},       {P("p/trip"), false},
                                     {P("p/trip/c"), false},     {P("p/trip/c/d.txt"), true},
                                     {P("p/trip/empty"), false}, {P("p/trip/b.bmp"), true}};
    EXPECT_EQ(Paths(e.files), want);
    for (const CFileInfo& i : e.files) EXPECT_EQ(i.m_strBase, P("p") + "/");
    EXPECT_EQ(e.files[0].m_nSize, 5);
    EXPECT_EQ(e.files[1].m_nSize, -1);
    EXPECT_TRUE(e.unreadable.empty());
}

TEST_F(LocalTree, LinksInsideAMarkedFolderAreNeverFollowed) {
    Make("outside/secret.jpg");
    Make("trip/a.jpg");
    fs::create_directory_symlink(root() / "outside", root() / "trip/link");
    fs::create_directory_symlink(root() / "trip", root() / "trip/loop");
    fs::create_symlink(root() / "outside/secret.jpg", root() / "trip/s.jpg");
    Enumeration e = EnumerateLocalMarked({{P("trip"), "trip", false}});
    EXPECT_EQ(Paths(e.files), (std::vector<Entry>{{P("trip"), false}, {P("trip/a.jpg"), true}}));
}

TEST_F(LocalTree, AMarkedFolderThatCannotBeListedDoesNotStopTheOthers) {
    Make("p/b.jpg");
    Make("p/skip.gif");
    Enumeration e = EnumerateLocalMarked({{P("p/gone"), "gone", false},
                                          {P("p/b.jpg"), "b.jpg", true},
                                          {P("p/skip.gif"), "skip.gif", true}});
    EXPECT_EQ(Paths(e.files), (std::vector<Entry>{{P("p/gone"), false}, {P("p/b.jpg"), true}}));
    EXPECT_EQ(e.unreadable, std::vector<std::string>{P("p/gone")});
}

TEST(DestinationRule, BothSidesGiveTheSamePlaces) {
    struct Case {
        bool upload;
        std::string base;
        CFileInfo entry;
        std::string dest, shown;
    };
    const std::vector<Case> cases = {
        // A marked file and a marked folder's contents onto projector /DCIM.
        {true, "/DCIM", {"/home/u/a.jpg", "/home/u/", true}, "/DCIM/a.jpg", "/DCIM/a.jpg"},
        {true, "/DCIM", {"/home/u/p/trip", "/home/u/p/", false}, "/DCIM/trip", "/DCIM/trip"},
        {true,
         "/DCIM",
         {"/p/trip/c/d.txt", "/p/", true},
         "/DCIM/trip/c/d.txt",
         "/DCIM/trip/c/d.txt"},
        {true, "/DCIM", {"/trip", "/", false}, "/DCIM/trip", "/DCIM/trip"},
        // Projector /DCIM onto local /tmp: the base already ends with DCIM.
        {false, "/tmp/DCIM", {"/DCIM", "/DCIM", false}, "/tmp/DCIM", "/tmp/DCIM"},
        {false, "/tmp/DCIM", {"/DCIM/x.jpg", "/DCIM", true}, "/tmp/DCIM/x.jpg", "/tmp/DCIM/x.jpg"},
        {false, "/tmp/a.jpg", {"/DCIM/a.jpg", "/DCIM/a.jpg", true}, "/tmp/a.jpg", "/tmp/a.jpg"},
        // A drive label ending in its separator.
        {false, "/DCIM", {"/DCIM/s/y.png", "/DCIM", true}, "/DCIM/s/y.png", "/DCIM/s/y.png"},
    };
    for (const Case& c : cases) {
        const std::string dest =
            c.upload ? UploadDestination(c.base, c.entry) : DownloadDestination(c.base, c.entry);
        EXPECT_EQ(dest, c.dest) << c.entry.m_strPath;
        EXPECT_EQ(DisplayDestination(c.upload, c.base, c.entry), c.shown) << c.entry.m_strPath;
    }
}

TEST(DestinationRule, OverwriteQuestionShowsAtMostThirtyCharacters) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/DCIM/a.jpg", "/DCIM/a.jpg"},
        {std::string(24, 'x') + "/a.jpg", std::string(24, 'x') + "/a.jpg"},  // 30: room enough
        {std::string(25, 'x') + "/a.jpg", ".../a.jpg"},
        {"/a/b/c/d/e/f/g/h/i/j/k/photo.jpg", ".../photo.jpg"},
        // The tail with its separator is 30 long: only its first 27 follow.
        {"/DCIM/" + std::string(25, 'n') + ".jpg", ".../" + std::string(25, 'n') + "."},
        {"/DCIM/" + std::string(22, 'n') + ".jpg", ".../" + std::string(22, 'n') + ".jpg"},
    };
    for (const auto& [path, shown] : cases) {
        EXPECT_EQ(OverwriteDisplayName(path), shown) << path;
        EXPECT_LE(OverwriteDisplayName(path).size(), 30u) << path;
    }
}

}  // namespace
