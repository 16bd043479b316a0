// The copy worker against a real loopback server (pyftpdlib) and scripted
// servers that refuse, break or lie: what each job leaves on both sides,
// which questions it asks, and how it ends.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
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

using Answerer = std::function<int(const TransferState::Request&)>;

// Runs a worker on its own thread and answers its questions on this one, as
// the progress dialog does. `during` runs on this thread while the worker
// works (e.g. to press Cancel); the whole run is bounded.
struct JobRun {
    std::vector<TransferState::Request> asked;
    bool finished = false;

    void Go(TransferState& state, const std::function<void()>& worker, const Answerer& answer,
            const std::function<bool(TransferState&)>& during = {}) {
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
        std::thread t(worker);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool duringDone = !during;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::unique_lock<std::mutex> l(m);
                cv.wait_for(l, std::chrono::milliseconds(duringDone ? 1000 : 5),
                            [&] { return poked; });
                poked = false;
            }
            if (!duringDone) duringDone = during(state);
            TransferState::Request r;
            if (state.Pending(r)) {
                asked.push_back(r);
                state.Answer(answer(r));
            }
            if (state.Finished()) {
                finished = true;
                break;
            }
        }
        if (!finished) state.Stop();  // never leaves the worker behind
        t.join();
        state.SetNotify({});
    }
};

int AlwaysCopy(const TransferState::Request&) {
    return ANS_COPY;
}

class WorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ok());
        ASSERT_TRUE(session.Open(server.address(), server.user(), server.password()));
    }
    void Local(const std::string& rel, const std::string& data) {
        fs::create_directories((local.path() / rel).parent_path());
        WriteFile(local.path() / rel, data);
    }
    void Remote(const std::string& rel, const std::string& data) {
        fs::create_directories((server.root() / rel).parent_path());
        WriteFile(server.root() / rel, data);
    }
    std::string L(const std::string& rel) const { return (local.path() / rel).string(); }

    // Upload of marked local items onto projector folder `dest`.
    JobRun Upload(const std::vector<MarkedItem>& marked, const std::string& dest,
                  const Answerer& answer = AlwaysCopy,
                  const std::function<bool(TransferState&)>& during = {}) {
        jobs = EnumerateLocalMarked(marked).files;
        state = std::make_unique<TransferState>(jobs);
        JobRun run;
        run.Go(
            *state, [&] { UploadWorker(session, jobs, dest, *state); }, answer, during);
        return run;
    }
    // Download of projector item `path` into local folder `folder`.
    JobRun Download(const std::string& path, bool isFile, const std::string& folder,
                    const Answerer& answer = AlwaysCopy,
                    const std::function<bool(TransferState&)>& during = {}) {
        SessionLister lister(session);
        jobs = EnumerateRemote(lister, path, isFile).files;
        state = std::make_unique<TransferState>(jobs);
        const std::string base = folder + path.substr(path.rfind('/'));
        JobRun run;
        run.Go(
            *state, [&] { DownloadWorker(session, jobs, base, *state); }, answer, during);
        return run;
    }
    bool EndedNormally() const { return state->Index() == jobs.size() && !state->StopRequested(); }
    bool EndedStopped() const { return state->Index() == jobs.size() && state->StopRequested(); }

    PyFtpServer server;
    TempDir local;
    FtpSession session{Fast()};
    FileInfoList jobs;
    std::unique_ptr<TransferState> state;
};

TEST_F(WorkerTest, UploadsAFolderTreeWithOneListingForTheDropFolder) {
    Local("p/trip/a.jpg", PatternBytes(70000, 1));
    Local("p/trip/b.gif", "gif");
    Local("p/trip/c/d.txt", "text");
    fs::create_directories(local.path() / "p/trip/empty");
    fs::create_directories(server.root() / "DCIM");
    const int listingsBefore = server.Count("CMD MLSD") + server.Count("CMD LIST");
    JobRun run = Upload({{L("p/trip"), "trip", false}}, "/DCIM");
    ASSERT_TRUE(run.finished);
    EXPECT_TRUE(EndedNormally());
    EXPECT_TRUE(run.asked.empty());
    EXPECT_EQ(ReadFile(server.root() / "DCIM/trip/a.jpg"), PatternBytes(70000, 1));
    EXPECT_EQ(ReadFile(server.root() / "DCIM/trip/c/d.txt"), "text");
    EXPECT_TRUE(fs::is_directory(server.root() / "DCIM/trip/empty"));
    EXPECT_EQ(Names(server.root() / "DCIM/trip"),
              (std::vector<std::string>{"a.jpg", "c", "empty"}));
    // Only /DCIM itself was listed: what the job created is known empty.
    EXPECT_EQ(server.Count("CMD MLSD") + server.Count("CMD LIST") - listingsBefore, 1);
    const auto p = state->Snapshot();
    EXPECT_EQ(p.jobTotal, 70004u);
    EXPECT_EQ(p.jobDone, 70004u);
}

TEST_F(WorkerTest, ExistingFilesAreAskedAndReplacedWholeOrLeft) {
    struct Case {
        const char* name;
        std::vector<int> answers;  // to the three questions, in order
        std::vector<bool> replaced;
    };
    const std::vector<Case> cases = {
        {"yes to each", {ANS_COPY, ANS_COPY, ANS_COPY}, {true, true, true}},
        {"no skips that file only", {ANS_COPY, ANS_SKIP, ANS_COPY}, {true, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(server.root() / "DCIM");
        for (const char* n : {"1.jpg", "2.jpg", "3.jpg"}) {
            Local(std::string("p/") + n, std::string("new ") + n);
            Remote(std::string("DCIM/") + n, std::string("old ") + n);
        }
        std::size_t k = 0;
        JobRun run = Upload({{L("p/1.jpg"), "1.jpg", true},
                             {L("p/2.jpg"), "2.jpg", true},
                             {L("p/3.jpg"), "3.jpg", true}},
                            "/DCIM", [&](const TransferState::Request& r) {
                                EXPECT_EQ(r.code, REQ_OVERWRITE);
                                return c.answers.at(k++);
                            });
        ASSERT_TRUE(run.finished);
        EXPECT_TRUE(EndedNormally());
        ASSERT_EQ(run.asked.size(), 3u);
        EXPECT_EQ(run.asked[1].destination, "/DCIM/2.jpg");
        for (int i = 0; i < 3; ++i) {
            const std::string n = std::to_string(i + 1) + ".jpg";
            EXPECT_EQ(ReadFile(server.root() / "DCIM" / n), (c.replaced[i] ? "new " : "old ") + n);
        }
        // No temporary name is left behind.
        EXPECT_EQ(Names(server.root() / "DCIM"),
                  (std::vector<std::string>{"1.jpg", "2.jpg", "3.jpg"}));
    }
}

TEST_F(WorkerTest, KindClashEndsTheJobBothWays) {
    // Upload of folder trip where the projector has a file of that name.
    Local("p/trip/a.jpg", "a");
    Remote("DCIM/trip", "a file");
    JobRun up = Upload({{L("p/trip"), "trip", false}}, "/DCIM");
    ASSERT_TRUE(up.finished);
    ASSERT_EQ(up.asked.size(), 1u);
    EXPECT_EQ(up.asked[0].code, REQ_KIND_CLASH);
    EXPECT_EQ(up.asked[0].destination, "/DCIM/trip");
    EXPECT_TRUE(EndedStopped());
    EXPECT_EQ(ReadFile(server.root() / "DCIM/trip"), "a file");

    // Download where a destination is a symbolic link: nothing is written
    // through it, whatever it points at.
    Remote("DCIM/x.jpg", "projector x");
    Local("elsewhere/target.jpg", "mine");
    fs::create_directories(local.path() / "dst/DCIM");
    fs::create_symlink(local.path() / "elsewhere/target.jpg", local.path() / "dst/DCIM/x.jpg");
    JobRun down = Download("/DCIM", false, L("dst"));
    ASSERT_TRUE(down.finished);
    EXPECT_TRUE(EndedStopped());
    ASSERT_FALSE(down.asked.empty());
    EXPECT_EQ(down.asked.back().code, REQ_KIND_CLASH);
    EXPECT_EQ(down.asked.back().destination, L("dst/DCIM/x.jpg"));
    EXPECT_EQ(ReadFile(local.path() / "elsewhere/target.jpg"), "mine");
    EXPECT_TRUE(fs::is_symlink(local.path() / "dst/DCIM/x.jpg"));
}

// New files get the umask the program started with (read once, before any
// copy thread, and never set by a copy: setting it to read it would give a
// file another thread creates in that instant the wrong mode). The umask is
// changed here after the start to tell the two apart; folders are made by
// mkdir, which the kernel gives the umask in force.
TEST_F(WorkerTest, DownloadRecreatesTheTreeWithTheUsersUmask) {
    Remote("DCIM/x.jpg", PatternBytes(65537, 3));
    Remote("DCIM/s/y.png", "y");
    Remote("DCIM/skip.gif", "g");
    fs::create_directories(server.root() / "DCIM/s/empty");
    fs::create_directories(local.path() / "dst");
    const mode_t startup = ::umask(027);
    const mode_t now = startup == 027 ? 077 : 027;
    ::umask(now);
    JobRun run = Download("/DCIM", false, L("dst"));
    ::umask(startup);
    ASSERT_TRUE(run.finished);
    EXPECT_TRUE(EndedNormally());
    EXPECT_TRUE(run.asked.empty());
    EXPECT_EQ(ReadFile(local.path() / "dst/DCIM/x.jpg"), PatternBytes(65537, 3));
    EXPECT_EQ(ReadFile(local.path() / "dst/DCIM/s/y.png"), "y");
    EXPECT_TRUE(fs::is_directory(local.path() / "dst/DCIM/s/empty"));
    EXPECT_FALSE(fs::exists(local.path() / "dst/DCIM/skip.gif"));
    // The sizes came from the listings: no SIZE round trip per file.
    EXPECT_EQ(server.Count("CMD SIZE"), 0);
    struct stat st {};
    ASSERT_EQ(::stat(L("dst/DCIM/x.jpg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~startup);
    ASSERT_EQ(::stat(L("dst/DCIM/s").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0777u & ~now);

    // A single file onto a folder holding an older one: one question.
    WriteFile(local.path() / "dst/x.jpg", "older");
    JobRun one = Download("/DCIM/x.jpg", true, L("dst"));
    ASSERT_EQ(one.asked.size(), 1u);
    EXPECT_EQ(one.asked[0].code, REQ_OVERWRITE);
    EXPECT_EQ(one.asked[0].destination, L("dst/x.jpg"));
    EXPECT_EQ(ReadFile(local.path() / "dst/x.jpg"), PatternBytes(65537, 3));
}

// Cancel while a large file streams over an older destination, each way: the
// copy stops, the older file is byte-identical and nothing else is left.
TEST_F(WorkerTest, StopMidFileKeepsTheOlderFileBothWays) {
    const std::string big = PatternBytes(48 << 20, 5);
    auto cancelOnceMoving = [](TransferState& s) {
        if (s.Snapshot().fileDone < (1u << 20)) return false;
        s.Stop();
        return true;
    };
    Local("p/big.jpg", big);
    Remote("DCIM/big.jpg", "older on the projector");
    JobRun up = Upload({{L("p/big.jpg"), "big.jpg", true}}, "/DCIM", AlwaysCopy, cancelOnceMoving);
    ASSERT_TRUE(up.finished);
    EXPECT_TRUE(state->StopRequested());
    EXPECT_LT(state->Index(), jobs.size());
    EXPECT_EQ(ReadFile(server.root() / "DCIM/big.jpg"), "older on the projector");
    EXPECT_EQ(Names(server.root() / "DCIM"), std::vector<std::string>{"big.jpg"});

    Remote("DCIM/big.jpg", big);
    fs::create_directories(local.path() / "dst");
    WriteFile(local.path() / "dst/big.jpg", "older here");
    JobRun down = Download("/DCIM/big.jpg", true, L("dst"), AlwaysCopy, cancelOnceMoving);
    ASSERT_TRUE(down.finished);
    EXPECT_TRUE(state->StopRequested());
    EXPECT_EQ(ReadFile(local.path() / "dst/big.jpg"), "older here");
    EXPECT_EQ(Names(local.path() / "dst"), std::vector<std::string>{"big.jpg"});

    // The session works after either stop.
    std::vector<FtpEntry> entries;
    EXPECT_TRUE(session.List("/DCIM", entries)) << session.LastError();
}

// A scripted projector: STOR, MKD and RETR answer as each case says.
struct Misbehaving {
    std::function<bool(ScriptedConnection&, const std::string&, const std::string&)> hook;
    std::string listing;
};

TEST(WorkerFailures, EveryFailureIsAskedOrEndsTheJobAndNoneIsSuccess) {
    struct Case {
        const char* name;
        bool upload;
        std::function<bool(ScriptedConnection&, const std::string&, const std::string&)> hook;
        int answer;            // to the failure question
        int expectRequest;     // what is asked first
        bool expectStopped;    // the job ended stopped (index at the end either way)
        std::size_t requests;  // questions asked in all
    };
    int stores = 0;
    const std::vector<Case> cases = {
        {"refused store, go on", true,
         [&](ScriptedConnection& c, const std::string& verb, const std::string&) {
             if (verb != "STOR" || ++stores != 1) return false;
             c.Reply(553, "Could not create file");
             return true;
         },
         ANS_COPY, REQ_COPY_FAILED, false, 1},
        {"refused store, stop", true,
         [&](ScriptedConnection& c, const std::string& verb, const std::string&) {
             if (verb != "STOR") return false;
             c.Reply(553, "Could not create file");
             return true;
         },
         ANS_SKIP, REQ_COPY_FAILED, true, 1},
        {"connection dropped mid-file, go on", true,
         [&](ScriptedConnection& c, const std::string& verb, const std::string&) {
             if (verb != "STOR" || c.index() != 0) return false;
             c.BreakDuringStore(70000);
             return true;
         },
         ANS_COPY, REQ_COPY_FAILED, false, 1},
        {"folder refused", true,
         [&](ScriptedConnection& c, const std::string& verb, const std::string&) {
             if (verb != "MKD") return false;
             c.Reply(550, "Permission denied");
             return true;
         },
         ANS_COPY, REQ_MKDIR_FAILED, true, 1},
        {"download shorter than listed, 226 all the same", false,
         [&](ScriptedConnection& c, const std::string& verb, const std::string&) {
             if (verb != "RETR") return false;
             c.Reply(150, "Opening data connection");
             c.OpenData();
             c.SendData("short");
             c.CloseData();
             c.Reply(226, "Transfer complete");
             return true;
         },
         ANS_SKIP, REQ_COPY_FAILED, true, 1},
        {"download longer than listed (the file grew)", false,
         [&](ScriptedConnection& c, const std::string& verb, const std::string&) {
             if (verb != "RETR") return false;
             c.Reply(150, "Opening data connection");
             c.OpenData();
             c.SendData(std::string(1500, 'x'));
             c.CloseData();
             c.Reply(226, "Transfer complete");
             return true;
         },
         ANS_SKIP, REQ_COPY_FAILED, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stores = 0;
        ScriptedFtpServer server([&](ScriptedConnection& conn) {
            conn.listing = "-rw-r--r-- 1 0 0 1000 Jan  1 00:00 other.jpg\r\n";
            conn.Serve(c.hook);
        });
        TempDir local;
        fs::create_directories(local.path() / "p/trip");
        WriteFile(local.path() / "p/keep.jpg", "older");  // the download replaces it
        WriteFile(local.path() / "p/trip/a.jpg", PatternBytes(300000, 1));
        WriteFile(local.path() / "p/trip/b.jpg", PatternBytes(300000, 2));
        FtpSession s(Fast());
        ASSERT_TRUE(s.Open(server.address(), "u", "p"));
        FileInfoList jobs;
        std::string base;
        if (c.upload) {
            jobs =
                EnumerateLocalMarked({{(local.path() / "p/trip").string(), "trip", false}}).files;
            base = "/DCIM";
        } else {
            jobs = {{"/DCIM/a.jpg", "/DCIM/a.jpg", true, 1000}};
            base = (local.path() / "p/keep.jpg").string();
        }
        TransferState state(jobs);
        JobRun run;
        run.Go(
            state,
            [&] {
                if (c.upload)
                    UploadWorker(s, jobs, base, state, [&] { s.Reconnect(); });
                else
                    DownloadWorker(s, jobs, base, state);
            },
            [&](const TransferState::Request& r) {
                return r.code == REQ_OVERWRITE ? ANS_COPY : c.answer;
            });
        ASSERT_TRUE(run.finished);
        std::vector<TransferState::Request> failures;
        for (const auto& r : run.asked)
            if (r.code != REQ_OVERWRITE) failures.push_back(r);
        run.asked = failures;
        ASSERT_EQ(run.asked.size(), c.requests);
        EXPECT_EQ(run.asked[0].code, c.expectRequest);
        EXPECT_EQ(state.Index(), jobs.size());
        EXPECT_EQ(state.StopRequested(), c.expectStopped);
        if (!c.upload) {
            EXPECT_EQ(ReadFile(local.path() / "p/keep.jpg"), "older");
        }
        // The session is usable for the next operation.
        std::vector<FtpEntry> entries;
        EXPECT_TRUE(s.List("/", entries) || s.LastError() == ftperr::kNoMoreFiles) << s.LastError();
    }
}

}  // namespace

namespace {

// A scripted projector folder /DCIM that holds a.jpg (SIZE answers 213) and
// not b.jpg (SIZE and a listing of the name answer 550); how its listing of
// /DCIM answers is the case's. Every command is kept.
struct ProbedFolder {
    std::string folderListing;  // "": the listing is refused (450)
    std::mutex m;
    std::vector<std::string> log;

    bool Hook(ScriptedConnection& c, const std::string& verb, const std::string& arg) {
        {
            std::lock_guard<std::mutex> l(m);
            log.push_back(verb + " " + arg);
        }
        if (verb == "SIZE") {
            if (arg == "/DCIM/a.jpg") return c.Reply(213, "3"), true;
            return c.Reply(550, "No such file"), true;
        }
        if (verb == "LIST") {
            if (arg == "/DCIM/b.jpg") return c.Reply(550, "No such file"), true;
            if (arg == "/DCIM" && folderListing.empty()) return c.Reply(450, "Busy"), true;
            c.listing = folderListing;
        }
        return false;
    }
    std::vector<std::string> Sent(const std::string& verb) {
        std::lock_guard<std::mutex> l(m);
        std::vector<std::string> out;
        for (const std::string& line : log) {
            if (line.rfind(verb + " ", 0) != 0) continue;
            const std::size_t tmp = line.find(".kestrel-");
            out.push_back(tmp == std::string::npos ? line : line.substr(0, tmp) + " TMP");
        }
        return out;
    }
};

}  // namespace

// A folder is known not to hold a name only from a listing the server
// completed and that was read whole. Otherwise the server is asked about the
// name alone before the question is skipped, and the file goes through a
// temporary name: the user's file is never stored over unasked, nor deleted.
// The folder is listed once for the whole job.
TEST(WorkerFailures, AListingThatFailedIsNotAnEmptyFolder) {
    struct Case {
        const char* name;
        std::string listing;
        std::vector<std::string> stores;
    };
    const std::vector<Case> cases = {
        {"the listing is refused", "", {"STOR /DCIM/b.jpg TMP"}},
        {"no line of the listing can be read",
         "a.jpg is here, 3 bytes\r\nb.jpg is not\r\n",
         {"STOR /DCIM/b.jpg TMP"}},
        {"a listing read whole", "-rw-r--r-- 1 0 0 3 Jan  1 00:00 a.jpg\r\n", {"STOR /DCIM/b.jpg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbedFolder folder;
        folder.folderListing = c.listing;
        ScriptedFtpServer server([&](ScriptedConnection& conn) {
            conn.Serve([&](ScriptedConnection& cc, const std::string& verb,
                           const std::string& arg) { return folder.Hook(cc, verb, arg); });
        });
        TempDir local;
        WriteFile(local.path() / "a.jpg", "new a");
        WriteFile(local.path() / "b.jpg", "new b");
        FtpSession s(Fast());
        ASSERT_TRUE(s.Open(server.address(), "u", "p"));
        const FileInfoList jobs =
            EnumerateLocalMarked({{(local.path() / "a.jpg").string(), "a.jpg", true},
                                  {(local.path() / "b.jpg").string(), "b.jpg", true}})
                .files;
        TransferState state(jobs);
        JobRun run;
        run.Go(
            state, [&] { UploadWorker(s, jobs, "/DCIM", state); },
            [](const TransferState::Request&) { return ANS_SKIP; });
        ASSERT_TRUE(run.finished);
        // a.jpg is there: asked about (and left, as answered).
        ASSERT_EQ(run.asked.size(), 1u);
        EXPECT_EQ(run.asked[0].code, REQ_OVERWRITE);
        EXPECT_EQ(run.asked[0].destination, "/DCIM/a.jpg");
        EXPECT_EQ(folder.Sent("STOR"), c.stores);
        for (const std::string& dele : folder.Sent("DELE"))
            EXPECT_NE(dele.find(" TMP"), std::string::npos) << dele;
        const std::vector<std::string> lists = folder.Sent("LIST");
        EXPECT_EQ(std::count(lists.begin(), lists.end(), "LIST /DCIM"), 1);
    }
}

// The projector goes away while a file streams: the partial file cannot be
// removed then. It is tried again before the next file; where the projector
// stays away to the end of the job, the end names it.
TEST(WorkerFailures, APartialFileIsRemovedOnTheNextConnectionOrNamed) {
    for (const bool comesBack : {true, false}) {
        SCOPED_TRACE(comesBack ? "the projector comes back" : "the projector stays away");
        std::atomic<bool> down{false};
        std::mutex m;
        std::vector<std::string> log;
        ScriptedFtpServer server([&](ScriptedConnection& conn) {
            if (down) {
                conn.Reply(421, "Service not available");
                conn.Close();
                return;
            }
            conn.Serve(
                [&](ScriptedConnection& cc, const std::string& verb, const std::string& arg) {
                    {
                        std::lock_guard<std::mutex> l(m);
                        log.push_back(verb + " " + arg);
                    }
                    if (verb != "STOR" || cc.index() != 0) return false;
                    down = true;
                    cc.BreakDuringStore(70000);
                    return true;
                });
        });
        TempDir local;
        WriteFile(local.path() / "a.jpg", PatternBytes(300000, 1));
        WriteFile(local.path() / "b.jpg", "b");
        FtpSession s(Fast());
        ASSERT_TRUE(s.Open(server.address(), "u", "p"));
        const FileInfoList jobs =
            EnumerateLocalMarked({{(local.path() / "a.jpg").string(), "a.jpg", true},
                                  {(local.path() / "b.jpg").string(), "b.jpg", true}})
                .files;
        TransferState state(jobs);
        JobRun run;
        run.Go(
            state, [&] { UploadWorker(s, jobs, "/DCIM", state, [&] { s.Reconnect(); }); },
            [&](const TransferState::Request& r) {
                EXPECT_EQ(r.code, REQ_COPY_FAILED);
                if (!comesBack) return ANS_SKIP;
                down = false;
                return ANS_COPY;
            });
        ASSERT_TRUE(run.finished);
        ASSERT_GE(run.asked.size(), 1u);
        EXPECT_EQ(run.asked[0].destination, "/DCIM/a.jpg");
        std::string partial;
        bool deleted = false;
        {
            std::lock_guard<std::mutex> l(m);
            ASSERT_FALSE(log.empty());
            for (const std::string& line : log) {
                if (partial.empty() && line.rfind("STOR ", 0) == 0) partial = line.substr(5);
                if (!partial.empty() && line == "DELE " + partial) deleted = true;
            }
        }
        EXPECT_EQ(deleted, comesBack);
        const std::vector<std::string> left = state.LeftBehindFiles();
        if (comesBack) {
            EXPECT_TRUE(left.empty());
            EXPECT_EQ(run.asked.size(), 1u);
        } else {
            EXPECT_EQ(left, std::vector<std::string>{partial});
        }
    }
}
