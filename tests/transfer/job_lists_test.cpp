// Job lists and destination rules, specified by the examples a user meets:
// dragged projector folders and marked local items, and where each entry goes.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include "core/transfer/JobLists.h"
#include "tests/support/FtpTestServer.h"

using namespace kestrel;
namespace fs = std::filesystem;

namespace {

// A projector seen through its listings: folder -> entries in listing order.
// A folder that is not in the map cannot be listed; one in `partial` was
// listed but some of its entries could not be read.
class FakeLister : public RemoteLister {
public:
    std::map<std::string, std::vector<FtpEntry>> folders;
    std::set<std::string> partial;
    std::vector<std::string> listed;

    Outcome List(const std::string& folder, std::vector<FtpEntry>& out) override {
        listed.push_back(folder);
        out.clear();
        auto it = folders.find(folder);
        if (it == folders.end()) return Outcome::Failed;
        out = it->second;
        if (partial.count(folder)) return Outcome::Partial;
        return out.empty() ? Outcome::Empty : Outcome::Listed;
    }
};

FtpEntry F(const std::string& name, std::int64_t size = 1) {
    return {name, false, size};
}
FtpEntry D(const std::string& name) {
    return {name, true, -1};
}
// A link as a server that follows links shows it (a folder, or a file with
// the link's own size), marked as the link it is.
FtpEntry L(const std::string& name, bool toFolder, std::int64_t size = 7) {
    return {name, toFolder, toFolder ? -1 : size, true};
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
    lister.folders["/DCIM"] = {F("b.jpg", 7), F("a.jpg", 12345), L("l.jpg", false, 5)};
    Enumeration e = EnumerateRemote(lister, "/DCIM/a.jpg", true);
    ASSERT_EQ(e.files.size(), 1u);
    EXPECT_EQ(e.files[0], (CFileInfo{"/DCIM/a.jpg", "/DCIM/a.jpg", true}));
    EXPECT_EQ(e.files[0].m_nSize, 12345);
    // A listing that left other entries out still tells this one's size.
    lister.partial.insert("/DCIM");
    EXPECT_EQ(EnumerateRemote(lister, "/DCIM/a.jpg", true).files.at(0).m_nSize, 12345);
    // A link's listed size is the link's, not that of what it points to:
    // holding the download to it would fail a whole file.
    e = EnumerateRemote(lister, "/DCIM/l.jpg", true);
    ASSERT_EQ(e.files.size(), 1u);
    EXPECT_EQ(e.files[0].m_nSize, -1);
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

TEST(EnumerateRemote, FoldersNotFullyReadAreNamedAndTheRestIsListed) {
    // A refused listing gives nothing; one that left entries out still gives
    // what it could read. Both are named, for a copy and for a delete alike,
    // and the walk goes on below what it could read.
    FakeLister lister;
    lister.folders["/DCIM"] = {D("gone"), D("empty"), D("part"), D("full")};
    lister.folders["/DCIM/empty"] = {};
    lister.folders["/DCIM/part"] = {F("b.jpg"), D("sub")};
    lister.partial.insert("/DCIM/part");
    lister.folders["/DCIM/part/sub"] = {F("c.jpg")};
    lister.folders["/DCIM/full"] = {F("a.jpg")};
    for (RemoteFilter filter : {RemoteFilter::Shown, RemoteFilter::All}) {
        Enumeration e = EnumerateRemote(lister, "/DCIM", false, filter);
        EXPECT_EQ(Paths(e.files), (std::vector<Entry>{{"/DCIM", false},
                                                      {"/DCIM/gone", false},
                                                      {"/DCIM/empty", false},
                                                      {"/DCIM/part", false},
                                                      {"/DCIM/full", false},
                                                      {"/DCIM/part/b.jpg", true},
                                                      {"/DCIM/part/sub", false},
                                                      {"/DCIM/full/a.jpg", true},
                                                      {"/DCIM/part/sub/c.jpg", true}}));
        EXPECT_EQ(e.unreadable, (std::vector<std::string>{"/DCIM/gone", "/DCIM/part"}));
        // The dragged folder itself.
        e = EnumerateRemote(lister, "/DCIM/part", false, filter);
        EXPECT_EQ(e.files.size(), 4u);
        EXPECT_EQ(e.unreadable, std::vector<std::string>{"/DCIM/part"});
    }
    // Entries directly in the root get single separators.
    lister.folders["/"] = {F("r.jpg")};
    lister.folders["/sub"] = {F("s.jpg")};
    EXPECT_EQ(EnumerateRemote(lister, "/sub", false).files.back().m_strPath, "/sub/s.jpg");
}

TEST(EnumerateRemote, ALinkIsAnEntryAndNeverAFolderOfTheWalk) {
    // Links as a server that follows them shows them: each target can be
    // listed, so entering one would show in `listed` and in the list.
    FakeLister lister;
    lister.folders["/DCIM/trip"] = {F("a.jpg"),        L("link", true),     L("up", true),
                                    L("s.jpg", false), L("odd;link", true), D("sub")};
    lister.folders["/DCIM/trip/sub"] = {L("loop", true), F("b.jpg")};
    lister.folders["/DCIM/trip/link"] = {F("k.jpg")};
    lister.folders["/DCIM/trip/up"] = {D("trip")};
    lister.folders["/DCIM/trip/sub/loop"] = {D("sub")};
    lister.folders["/DCIM/trip/odd;link"] = {F("o.jpg")};
    struct Case {
        RemoteFilter filter;
        std::vector<Entry> want;
    };
    const std::vector<Case> cases = {
        // A delete removes each link itself (DELE), whatever its name.
        {RemoteFilter::All,
         {{"/DCIM/trip", false},
          {"/DCIM/trip/a.jpg", true},
          {"/DCIM/trip/link", true},
          {"/DCIM/trip/up", true},
          {"/DCIM/trip/s.jpg", true},
          {"/DCIM/trip/odd;link", true},
          {"/DCIM/trip/sub", false},
          {"/DCIM/trip/sub/loop", true},
          {"/DCIM/trip/sub/b.jpg", true}}},
        // A copy leaves links out, to a file as well as to a folder.
        {RemoteFilter::Shown,
         {{"/DCIM/trip", false},
          {"/DCIM/trip/a.jpg", true},
          {"/DCIM/trip/sub", false},
          {"/DCIM/trip/sub/b.jpg", true}}},
    };
    for (const Case& c : cases) {
        lister.listed.clear();
        Enumeration e = EnumerateRemote(lister, "/DCIM/trip", false, c.filter);
        EXPECT_EQ(Paths(e.files), c.want);
        EXPECT_EQ(lister.listed,
                  (std::vector<std::string>{"/DCIM", "/DCIM/trip", "/DCIM/trip/sub"}));
        EXPECT_TRUE(e.unreadable.empty());
    }
}

TEST(EnumerateRemote, ADraggedLinkToAFolderIsNotWalkedEither) {
    FakeLister lister;
    lister.folders["/DCIM"] = {L("up", true), D("Up")};
    lister.folders["/DCIM/up"] = {D("DCIM")};
    lister.folders["/DCIM/Up"] = {F("u.jpg")};
    struct Case {
        std::string path;
        RemoteFilter filter;
        std::vector<Entry> want;
    };
    const std::vector<Case> cases = {
        {"/DCIM/up", RemoteFilter::All, {{"/DCIM/up", true}}},  // the delete of the link
        {"/DCIM/up", RemoteFilter::Shown, {}},                  // nothing to copy
        // A folder whose name differs in case only is no link.
        {"/DCIM/Up", RemoteFilter::Shown, {{"/DCIM/Up", false}, {"/DCIM/Up/u.jpg", true}}},
    };
    for (const Case& c : cases) {
        lister.listed.clear();
        Enumeration e = EnumerateRemote(lister, c.path, false, c.filter);
        EXPECT_EQ(Paths(e.files), c.want) << c.path;
        EXPECT_EQ(lister.listed.size(), c.want.size() == 2 ? 2u : 1u) << c.path;
        EXPECT_TRUE(e.unreadable.empty());
    }
}

TEST(EnumerateRemote, TheWalkStopsSixtyFourLevelsBelowTheDraggedFolder) {
    // A chain of folders `levels` deep below /d, x.jpg in the deepest.
    struct Case {
        int levels;
        bool stops;  // the folder 64 levels down is named and not listed
    };
    for (const Case c : {Case{63, false}, Case{64, true}, Case{70, true}}) {
        FakeLister lister;
        std::vector<std::string> chain = {"/d"};
        for (int level = 1; level <= c.levels; ++level) {
            lister.folders[chain.back()] = {D(std::to_string(level))};
            chain.push_back(chain.back() + "/" + std::to_string(level));
        }
        lister.folders[chain.back()] = {F("x.jpg")};
        for (RemoteFilter filter : {RemoteFilter::Shown, RemoteFilter::All}) {
            lister.listed.clear();
            Enumeration e = EnumerateRemote(lister, "/d", false, filter);
            // The dragged folder's own folder, and the 64 levels from it down.
            EXPECT_EQ(lister.listed.size(), 65u) << c.levels;
            if (c.stops) {
                EXPECT_EQ(e.unreadable, std::vector<std::string>{chain[kMaxWalkDepth]}) << c.levels;
                EXPECT_EQ(e.files.size(), 65u) << c.levels;
                EXPECT_EQ(e.files.back().m_strPath, chain[kMaxWalkDepth]) << c.levels;
            } else {
                EXPECT_TRUE(e.unreadable.empty()) << c.levels;
                EXPECT_EQ(e.files.size(), 65u) << c.levels;
                EXPECT_EQ(e.files.back().m_strPath, chain.back() + "/x.jpg") << c.levels;
            }
        }
    }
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
    // A socket file at `path` (bound, then closed: the file stays).
    static void Socket(const std::string& path) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        ASSERT_LT(path.size(), sizeof(addr.sun_path));
        std::copy(path.begin(), path.end(), addr.sun_path);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        const int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
        ::close(fd);
        ASSERT_EQ(rc, 0) << path;
    }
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

// A name the FTP layer refuses to send (CR, LF) or that a projector listing
// could not show again (any other control byte) never travels: marked, or
// met inside a marked folder. A folder so named is left out with all it holds.
TEST_F(LocalTree, NamesWithControlBytesNeverTravel) {
    struct Case {
        std::string name;
        bool folder;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"ok.jpg", false, true},        {"a b~.jpg", false, true},
        {"a\nb.jpg", false, false},     {"c\rd.jpg", false, false},
        {"crlf\r\n.txt", false, false}, {"tab\there.png", false, false},
        {"bell\x07.bmp", false, false}, {"esc\x1b.jpeg", false, false},
        {"del\x7f.jpg", false, false},  {"okdir", true, true},
        {"x\ry", true, false},          {"line\nbreak", true, false},
        {"\x01start", true, false},
    };
    std::vector<MarkedItem> marked;
    std::vector<Entry> inFolder = {{P("p"), false}};
    std::vector<Entry> alone;
    for (const Case& c : cases) {
        if (c.folder) {
            Make("p/" + c.name + "/in.jpg");
            Make("q/" + c.name + "/in.jpg");
        } else {
            Make("p/" + c.name);
            Make("q/" + c.name);
        }
        marked.push_back({P("q/" + c.name), c.name, !c.folder});
        if (!c.taken) continue;
        alone.push_back({P("q/" + c.name), !c.folder});
        if (c.folder) alone.push_back({P("q/" + c.name + "/in.jpg"), true});
    }
    // Inside a folder: folders first, then files, each by name.
    inFolder.push_back({P("p/okdir"), false});
    inFolder.push_back({P("p/okdir/in.jpg"), true});
    inFolder.push_back({P("p/a b~.jpg"), true});
    inFolder.push_back({P("p/ok.jpg"), true});
    EXPECT_EQ(Paths(EnumerateLocalMarked({{P("p"), "p", false}}).files), inFolder);
    EXPECT_EQ(Paths(EnumerateLocalMarked(marked).files), alone);
    Enumeration below;
    ASSERT_EQ(EnumerateLocalFolder(P("p"), P("p") + "/", below), 0);
    EXPECT_EQ(Paths(below.files), std::vector<Entry>(inFolder.begin() + 1, inFolder.end()));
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

TEST_F(LocalTree, OnlyRegularFilesTravel) {
    // Pipes and sockets are looked at, never opened (a pipe's open waits for
    // a writer): marked, dropped or inside a marked folder, they stay out.
    Make("p/a.jpg", "12345");
    Make("p/trip/b.jpg");
    ASSERT_EQ(::mkfifo(P("p/x.jpg").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo(P("p/trip/y.jpg").c_str(), 0644), 0);
    Socket(P("p/s.jpg"));
    Socket(P("p/trip/t.jpg"));
    Folder("p/d.jpg");  // a folder where a file was meant
    fs::create_symlink(root() / "p/x.jpg", root() / "p/lf.jpg");
    fs::create_symlink(root() / "p/a.jpg", root() / "p/lr.jpg");
    Enumeration e = EnumerateLocalMarked({{P("p/a.jpg"), "a.jpg", true},
                                          {P("p/x.jpg"), "x.jpg", true},
                                          {P("p/s.jpg"), "s.jpg", true},
                                          {P("p/d.jpg"), "d.jpg", true},
                                          {P("p/lf.jpg"), "lf.jpg", true},
                                          {P("p/lr.jpg"), "lr.jpg", true},
                                          {P("p/gone.jpg"), "gone.jpg", true},
                                          {P("p/trip"), "trip", false}});
    // A marked link to a file is the file the tree shows; a file that cannot
    // be looked at stays, so that its copy reports the failure.
    EXPECT_EQ(Paths(e.files), (std::vector<Entry>{{P("p/a.jpg"), true},
                                                  {P("p/lr.jpg"), true},
                                                  {P("p/gone.jpg"), true},
                                                  {P("p/trip"), false},
                                                  {P("p/trip/b.jpg"), true}}));
    EXPECT_EQ(e.files[1].m_nSize, 5);
    EXPECT_EQ(e.files[2].m_nSize, -1);
    EXPECT_TRUE(e.unreadable.empty());
}

TEST_F(LocalTree, TheWalkStopsSixtyFourLevelsBelowTheMarkedFolder) {
    for (int levels : {63, 64}) {
        const std::string top = "m" + std::to_string(levels);
        std::string deepest = top;
        for (int level = 1; level <= levels; ++level) deepest += "/" + std::to_string(level);
        Make(deepest + "/x.jpg");
        Enumeration e = EnumerateLocalMarked({{P(top), top, false}});
        if (levels < kMaxWalkDepth) {
            EXPECT_TRUE(e.unreadable.empty());
            EXPECT_EQ(e.files.size(), static_cast<std::size_t>(levels) + 2);
            EXPECT_EQ(e.files.back().m_strPath, P(deepest + "/x.jpg"));
        } else {
            // The folder 64 levels down is an entry, named, and not entered.
            EXPECT_EQ(e.unreadable, std::vector<std::string>{P(deepest)});
            EXPECT_EQ(e.files.size(), static_cast<std::size_t>(levels) + 1);
            EXPECT_EQ(e.files.back().m_strPath, P(deepest));
        }
    }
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
