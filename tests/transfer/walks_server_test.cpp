// The walks against real servers on loopback: what a refused listing, a link,
// a tree deeper than anyone makes by hand and a name the program cannot
// handle give to a copy or a delete, and a pipe among the files to upload.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/ftp/FtpSession.h"
#include "core/transfer/JobLists.h"
#include "core/transfer/TransferState.h"
#include "core/transfer/TransferWorker.h"
#include "tests/support/FtpTestServer.h"
#include "tests/transfer/TransferTestSupport.h"

using namespace kestrel;
using namespace kestrel::test;
namespace fs = std::filesystem;

namespace {

// "d /DCIM" or "f /DCIM/a.jpg", sorted: a server lists in its own order.
std::vector<std::string> Sorted(const FileInfoList& list) {
    std::vector<std::string> out;
    for (const CFileInfo& e : list) out.push_back((e.m_bFile ? "f " : "d ") + e.m_strPath);
    std::sort(out.begin(), out.end());
    return out;
}

// Log lines of listings (MLSD or LIST) of `path` or anything below it.
std::vector<std::string> ListingsOf(const PyFtpServer& server, const std::string& path) {
    std::vector<std::string> out;
    for (const std::string& line : server.Log()) {
        for (const char* verb : {"CMD MLSD ", "CMD LIST "}) {
            if (line.rfind(verb, 0) != 0) continue;
            const std::string arg = line.substr(std::string(verb).size());
            if (arg.rfind(path, 0) == 0) out.push_back(line);
        }
    }
    return out;
}

const char* Mode(bool mlsd) {
    return mlsd ? "MLSD" : "LIST only";
}

std::string ListLine(bool folder, const std::string& name) {
    return std::string(folder ? "drwxr-xr-x 2" : "-rw-r--r-- 1") + " ftp ftp 3 Jan 01 12:00 " +
           name + "\r\n";
}

// Sends `data` as the answer to a listing command, as a server does.
void SendListing(ScriptedConnection& c, const std::string& data) {
    c.Reply(150, "Here comes the listing");
    if (!c.OpenData()) {
        c.Reply(425, "Cannot open data connection");
        return;
    }
    c.SendData(data);
    c.CloseData();
    c.Reply(226, "Done");
}

TEST(WalkOnServer, ARefusedListingIsNamedAndNeverTakenForAnEmptyFolder) {
    // /DCIM holds a folder the server will not list (450) and one that is
    // really empty (226, no lines).
    ScriptedFtpServer server([](ScriptedConnection& conn) {
        conn.Serve([](ScriptedConnection& c, const std::string& verb, const std::string& arg) {
            if (verb != "LIST" && verb != "MLSD") return false;
            std::string path = arg;
            while (path.size() > 1 && path.back() == '/') path.pop_back();
            if (path == "/DCIM") {
                SendListing(c, ListLine(true, "locked") + ListLine(true, "empty") +
                                   ListLine(false, "a.jpg"));
            } else if (path == "/DCIM/locked") {
                c.Reply(450, "Permission denied");
            } else if (path == "/DCIM/empty") {
                SendListing(c, "");
            } else {
                c.Reply(550, "No such folder");
            }
            return true;
        });
    });
    FtpSession session(Fast());
    ASSERT_TRUE(session.Open(server.address(), "u", "p"));
    SessionLister lister(session);
    for (RemoteFilter filter : {RemoteFilter::Shown, RemoteFilter::All}) {
        const Enumeration e = EnumerateRemote(lister, "/DCIM", false, filter);
        EXPECT_EQ(Sorted(e.files), (std::vector<std::string>{"d /DCIM", "d /DCIM/empty",
                                                             "d /DCIM/locked", "f /DCIM/a.jpg"}));
        // A copy's end message names it; a delete does not start.
        EXPECT_EQ(e.unreadable, std::vector<std::string>{"/DCIM/locked"});
    }
}

class PyWalk : public ::testing::TestWithParam<bool> {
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

    PyFtpServer server{WithMlsd(GetParam())};
    FtpSession session{Fast()};
};

TEST_P(PyWalk, ALinkIsRemovedItselfAndNeverWalkedInto) {
    // pyftpdlib's MLSD shows a link to a folder as a folder, its LIST as a
    // link.
    Remote("DCIM/keep/k.jpg", "keep me");
    Remote("DCIM/trip/a.jpg");
    Remote("DCIM/trip/sub/b.jpg");
    fs::create_directory_symlink("../keep", server.root() / "DCIM/trip/link");
    fs::create_directory_symlink("..", server.root() / "DCIM/trip/sub/up");
    fs::create_symlink("../keep/k.jpg", server.root() / "DCIM/trip/s.jpg");
    SessionLister lister(session);

    // A copy leaves every link out.
    Enumeration copy = EnumerateRemote(lister, "/DCIM/trip", false, RemoteFilter::Shown);
    EXPECT_EQ(Sorted(copy.files),
              (std::vector<std::string>{"d /DCIM/trip", "d /DCIM/trip/sub", "f /DCIM/trip/a.jpg",
                                        "f /DCIM/trip/sub/b.jpg"}))
        << Mode(GetParam());
    EXPECT_TRUE(copy.unreadable.empty());
    // Dragged itself, a link to a folder is not walked either.
    EXPECT_TRUE(
        EnumerateRemote(lister, "/DCIM/trip/link", false, RemoteFilter::Shown).files.empty());
    EXPECT_EQ(Sorted(EnumerateRemote(lister, "/DCIM/trip/link", false, RemoteFilter::All).files),
              std::vector<std::string>{"f /DCIM/trip/link"});

    // A delete takes each link as the file it is, and removes it, deepest
    // entries first as the pane does: what the links point to stays.
    Enumeration del = EnumerateRemote(lister, "/DCIM/trip", false, RemoteFilter::All);
    EXPECT_EQ(Sorted(del.files),
              (std::vector<std::string>{"d /DCIM/trip", "d /DCIM/trip/sub", "f /DCIM/trip/a.jpg",
                                        "f /DCIM/trip/link", "f /DCIM/trip/s.jpg",
                                        "f /DCIM/trip/sub/b.jpg", "f /DCIM/trip/sub/up"}))
        << Mode(GetParam());
    ASSERT_TRUE(del.unreadable.empty());
    EXPECT_TRUE(ListingsOf(server, "/DCIM/trip/link").empty());
    EXPECT_TRUE(ListingsOf(server, "/DCIM/trip/sub/up").empty());
    for (auto it = del.files.rbegin(); it != del.files.rend(); ++it) {
        EXPECT_TRUE(it->m_bFile ? session.DeleteFile(it->m_strPath)
                                : session.RemoveDirectory(it->m_strPath))
            << it->m_strPath << ": " << session.LastResponse();
    }
    std::error_code ec;
    EXPECT_FALSE(fs::exists(fs::symlink_status(server.root() / "DCIM/trip", ec)));
    EXPECT_EQ(ReadFile(server.root() / "DCIM/keep/k.jpg"), "keep me");
}

TEST_P(PyWalk, TheWalkStopsSixtyFourLevelsDownAndSaysWhere) {
    std::string deepest = "/d";
    std::string limit;
    for (int level = 1; level <= kMaxWalkDepth + 2; ++level) {
        deepest += "/" + std::to_string(level);
        if (level == kMaxWalkDepth) limit = deepest;
    }
    Remote(deepest.substr(1) + "/x.jpg");
    SessionLister lister(session);
    const Enumeration e = EnumerateRemote(lister, "/d", false, RemoteFilter::All);
    EXPECT_EQ(e.unreadable, std::vector<std::string>{limit}) << Mode(GetParam());
    EXPECT_EQ(e.files.size(), static_cast<std::size_t>(kMaxWalkDepth) + 1);
    EXPECT_TRUE(ListingsOf(server, limit).empty());
}

TEST_P(PyWalk, AListingThatLeftANameOutIsNotFullyRead) {
    // A backslash is a plain byte of a name on this disk, and a name this
    // program cannot handle: the listing leaves it out.
    Remote("DCIM/trip/x.jpg");
    Remote("DCIM/trip/a\\b.jpg");
    Remote("DCIM/trip/sub/y.jpg");
    Remote("DCIM/trip/only/c\\d.jpg");  // its only entry: not an empty folder
    SessionLister lister(session);
    for (RemoteFilter filter : {RemoteFilter::Shown, RemoteFilter::All}) {
        Enumeration e = EnumerateRemote(lister, "/DCIM/trip", false, filter);
        // The delete stops before removing anything; a copy still takes what
        // could be read and names the folders at the end.
        std::sort(e.unreadable.begin(), e.unreadable.end());
        EXPECT_EQ(e.unreadable, (std::vector<std::string>{"/DCIM/trip", "/DCIM/trip/only"}))
            << Mode(GetParam());
        EXPECT_EQ(Sorted(e.files),
                  (std::vector<std::string>{"d /DCIM/trip", "d /DCIM/trip/only", "d /DCIM/trip/sub",
                                            "f /DCIM/trip/sub/y.jpg", "f /DCIM/trip/x.jpg"}))
            << Mode(GetParam());
    }
}

INSTANTIATE_TEST_SUITE_P(Listing, PyWalk, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Mlsd" : "ListOnly";
                         });

TEST(WalkUpload, APipeNamedLikeAPictureIsLeftOutAndTheJobEnds) {
    PyFtpServer server;
    ASSERT_TRUE(server.ok());
    FtpSession session(Fast());
    ASSERT_TRUE(session.Open(server.address(), server.user(), server.password()));
    fs::create_directories(server.root() / "DCIM");
    TempDir local;
    const fs::path p = local.path() / "p";
    fs::create_directories(p / "trip");
    WriteFile(p / "a.jpg", "picture");
    WriteFile(p / "trip/b.jpg", "bee");
    ASSERT_EQ(::mkfifo((p / "x.jpg").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((p / "trip/y.jpg").c_str(), 0644), 0);

    const FileInfoList jobs = EnumerateLocalMarked({{(p / "a.jpg").string(), "a.jpg", true},
                                                    {(p / "x.jpg").string(), "x.jpg", true},
                                                    {(p / "trip").string(), "trip", false}})
                                  .files;
    TransferState state(jobs);
    std::mutex m;
    std::condition_variable cv;
    bool poked = false;
    state.SetNotify([&] {
        {
            std::lock_guard<std::mutex> l(m);
            poked = true;
        }
        cv.notify_one();
    });
    std::thread worker([&] { UploadWorker(session, jobs, "/DCIM", state); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!state.Finished() && std::chrono::steady_clock::now() < deadline) {
        {
            std::unique_lock<std::mutex> l(m);
            cv.wait_until(l, deadline, [&] { return poked; });
            poked = false;
        }
        TransferState::Request r;
        if (state.Pending(r)) state.Answer(ANS_COPY);
    }
    const bool finished = state.Finished();
    if (!finished) {
        // A worker held in a pipe's open is let go, so the test ends.
        state.Stop();
        for (const fs::path& fifo : {p / "x.jpg", p / "trip/y.jpg"}) {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        }
    }
    worker.join();
    state.SetNotify({});
    ASSERT_TRUE(finished) << "the upload hung on a pipe";
    EXPECT_FALSE(state.StopRequested());
    EXPECT_EQ(Names(server.root() / "DCIM"), (std::vector<std::string>{"a.jpg", "trip"}));
    EXPECT_EQ(Names(server.root() / "DCIM/trip"), std::vector<std::string>{"b.jpg"});
    EXPECT_EQ(ReadFile(server.root() / "DCIM/a.jpg"), "picture");
}

}  // namespace
