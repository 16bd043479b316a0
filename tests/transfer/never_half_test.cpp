// What an upload job leaves on the projector whatever happens: one writer
// per name on any number of lanes (names that differ only in case are one
// name where the projector folds case), a local file that cannot be read
// fails alone, a cleanup that deletes only what the copy created, and the
// journal that lets the next job settle what a killed one left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/ftp/FtpSession.h"
#include "core/io/AtomicFileWriter.h"
#include "core/transfer/FileCopy.h"
#include "core/transfer/JobLanes.h"
#include "core/transfer/JobLists.h"
#include "core/transfer/TransferState.h"
#include "core/transfer/TransferWorker.h"
#include "core/transfer/UploadJournal.h"
#include "tests/support/FtpTestServer.h"
#include "tests/transfer/JobRun.h"
#include "tests/transfer/TransferTestSupport.h"

using namespace kestrel;
using namespace kestrel::test;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBig = 16u << 20;     // long enough for a second lane to start beside it
constexpr std::size_t kSmall = 600u << 10;  // shorter: a mix shows as the big one's tail

struct Server {
    explicit Server(bool foldCase)
        : py([&] {
              PyFtpServer::Options o;
              o.foldCase = foldCase;
              return o;
          }()) {}
    ParallelCopies Lanes(int n) const {
        return SameProjector(n, Fast(), py.address(), py.user(), py.password());
    }
    PyFtpServer py;
};

JobRun Upload(Server& server, const FileInfoList& jobs, const std::string& dest, int lanes,
              const Answerer& answer, TransferState& state) {
    FtpSession session(Fast());
    EXPECT_TRUE(session.Open(server.py.address(), server.py.user(), server.py.password()));
    const ParallelCopies parallel = server.Lanes(lanes);
    JobRun run;
    run.Go(
        state, [&] { UploadWorker(session, jobs, dest, state, {}, parallel); }, answer);
    return run;
}

// Two files of one name from two folders, on two lanes: the second is asked
// about at its turn, as on one lane, and what the projector holds is one of
// them whole, never a mix. Where the projector folds case, names that differ
// only in case are one name; where it does not, they are two.
TEST(OneWriterPerName, ASecondEntryForTheSameNameIsAskedAboutAndNeverMixed) {
    struct Case {
        const char* name;
        bool foldCase;
        const char* first;
        const char* second;
        int answer;
        std::vector<std::string> held;  // what /up holds at the end
        bool asked;
        const char* winner;  // "first" or "second": whose bytes the first name holds
    };
    const std::vector<Case> cases = {
        {"same name, No", false, "x.jpg", "x.jpg", ANS_SKIP, {"x.jpg"}, true, "first"},
        {"same name, Yes", false, "x.jpg", "x.jpg", ANS_COPY, {"x.jpg"}, true, "second"},
        {"case folded, No", true, "x.jpg", "X.JPG", ANS_SKIP, {"x.jpg"}, true, "first"},
        {"case folded, Yes", true, "x.jpg", "X.JPG", ANS_COPY, {"x.jpg"}, true, "second"},
        {"case kept", false, "x.jpg", "X.JPG", ANS_SKIP, {"X.JPG", "x.jpg"}, false, "first"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Server server(c.foldCase);
        ASSERT_TRUE(server.py.ok());
        fs::create_directories(server.py.root() / "up");
        TempDir local;
        fs::create_directories(local.path() / "d1");
        fs::create_directories(local.path() / "d2");
        const std::string big = PatternBytes(kBig, 1), small = PatternBytes(kSmall, 2);
        WriteFile(local.path() / "d1" / c.first, big);
        WriteFile(local.path() / "d2" / c.second, small);
        const FileInfoList jobs =
            EnumerateLocalMarked({{(local.path() / "d1" / c.first).string(), c.first, true},
                                  {(local.path() / "d2" / c.second).string(), c.second, true}})
                .files;
        TransferState state(jobs);
        const JobRun run = Upload(
            server, jobs, "/up", 2, [&](auto&) { return c.answer; }, state);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.asked.size(), c.asked ? 1u : 0u);
        if (c.asked && !run.asked.empty()) {
            EXPECT_EQ(run.asked[0].code, REQ_OVERWRITE);
            EXPECT_EQ(run.asked[0].index, 1u);
        }
        EXPECT_EQ(Names(server.py.root() / "up"), c.held);
        const std::string held = ReadFile(server.py.root() / "up" / c.held.back());
        EXPECT_TRUE(held == (std::string(c.winner) == "first" ? big : small))
            << "held " << held.size() << " bytes";
    }
}

// A name the listing holds in another case is the same file on a projector
// that folds case: it is asked about, not stored over unasked.
TEST(OneWriterPerName, ANameListedInAnotherCaseIsAskedAboutWhereTheProjectorFoldsCase) {
    for (const bool fold : {true, false}) {
        SCOPED_TRACE(fold ? "folds" : "keeps case");
        Server server(fold);
        ASSERT_TRUE(server.py.ok());
        fs::create_directories(server.py.root() / "up");
        WriteFile(server.py.root() / "up" / "PIC.JPG", "old");
        TempDir local;
        WriteFile(local.path() / "pic.jpg", "new picture");
        const FileInfoList jobs =
            EnumerateLocalMarked({{(local.path() / "pic.jpg").string(), "pic.jpg", true}}).files;
        TransferState state(jobs);
        const JobRun run = Upload(
            server, jobs, "/up", 1, [](auto&) { return ANS_SKIP; }, state);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.asked.size(), fold ? 1u : 0u);
        EXPECT_EQ(ReadFile(server.py.root() / "up" / "PIC.JPG"), "old");
        const std::vector<std::string> held = fold ? std::vector<std::string>{"PIC.JPG"}
                                                   : std::vector<std::string>{"PIC.JPG", "pic.jpg"};
        EXPECT_EQ(Names(server.py.root() / "up"), held);
    }
}

// A local file that fails to read (EIO) fails alone, with the system's
// reason; the job is not stopped and copies the rest, on one lane or two.
TEST(LocalReadFailure, FailsThatFileWithItsReasonAndTheJobGoesOn) {
    for (const int lanes : {1, 2}) {
        SCOPED_TRACE(lanes);
        Server server(false);
        ASSERT_TRUE(server.py.ok());
        fs::create_directories(server.py.root() / "up");
        TempDir local;
        for (const char* name : {"a.jpg", "c.jpg", "d.jpg"})
            WriteFile(local.path() / name, PatternBytes(300000, name[0]));
        FileInfoList jobs =
            EnumerateLocalMarked({{(local.path() / "a.jpg").string(), "a.jpg", true},
                                  {(local.path() / "c.jpg").string(), "c.jpg", true},
                                  {(local.path() / "d.jpg").string(), "d.jpg", true}})
                .files;
        // A regular file whose reads fail with EIO, as the second entry.
        CFileInfo bad;
        bad.m_strPath = "/proc/self/mem";
        bad.m_strBase = "/proc/self/";
        bad.m_bFile = true;
        bad.m_nSize = 0;
        jobs.insert(jobs.begin() + 1, bad);
        TransferState state(jobs);
        const JobRun run = Upload(server, jobs, "/up", lanes, AlwaysCopy, state);
        ASSERT_TRUE(run.finished);
        EXPECT_FALSE(state.StopRequested());
        EXPECT_EQ(state.Index(), jobs.size());
        ASSERT_EQ(run.asked.size(), 1u);
        EXPECT_EQ(run.asked[0].code, REQ_COPY_FAILED);
        EXPECT_EQ(run.asked[0].destination, "/up/mem");
        EXPECT_EQ(run.Count(FileResult::Copied), 3u);
        ASSERT_EQ(run.Count(FileResult::Failed), 1u);
        for (const FileEvent& e : run.events) {
            if (e.result == FileResult::Failed) {
                EXPECT_EQ(e.error, "Input/output error");
            }
        }
        EXPECT_EQ(Names(server.py.root() / "up"),
                  (std::vector<std::string>{"a.jpg", "c.jpg", "d.jpg"}));
    }
}

// A STOR the server never answered, or refused, created nothing this copy
// knows of: no DELE is sent for the destination's name (another lane or
// person may have put a file there since), and nothing is said to be left.
TEST(UploadCleanup, DeletesOnlyANameWhoseStoreTheServerAccepted) {
    struct Case {
        const char* name;
        RemoteTarget target;
        bool silent;  // no reply to STOR at all (else 553)
    };
    const std::vector<Case> cases = {
        {"new name, no answer", RemoteTarget::kMissing, true},
        {"new name, refused", RemoteTarget::kMissing, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mutex m;
        std::vector<std::string> seen;
        ScriptedFtpServer server([&](ScriptedConnection& conn) {
            conn.Serve(
                [&](ScriptedConnection& cc, const std::string& verb, const std::string& arg) {
                    {
                        std::lock_guard<std::mutex> l(m);
                        seen.push_back(verb + " " + arg);
                    }
                    if (verb != "STOR") return false;
                    if (!c.silent) cc.Reply(553, "Not now");
                    return true;  // silent: the reply never comes
                });
        });
        TempDir local;
        WriteFile(local.path() / "x.jpg", PatternBytes(1000, 3));
        FtpSettings settings = Fast();
        settings.replyTimeoutMs = 500;
        settings.passive = true;
        FtpSession s(settings);
        ASSERT_TRUE(s.Open(server.address(), "u", "p"));
        AbortFlag stop;
        UploadReport report;
        EXPECT_EQ(UploadFile(
                      s, (local.path() / "x.jpg").string(), "/x.jpg", true, stop,
                      [&] { s.Reconnect(); }, {}, c.target, &report),
                  kCopyFailed);
        EXPECT_TRUE(report.leftovers.empty());
        std::lock_guard<std::mutex> l(m);
        for (const std::string& line : seen) EXPECT_NE(line.rfind("DELE ", 0), 0u) << line;
    }
}

// ---- the journal ----

class JournalRepair : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ok());
        ASSERT_TRUE(session.Open(server.address(), server.user(), server.password()));
        folder = UploadJournal::FolderFor(session.Address(), session.User());
        ASSERT_FALSE(folder.empty());
        fs::create_directories(server.root() / "up");
    }
    fs::path At(const std::string& name) const { return server.root() / "up" / name; }
    std::vector<std::string> Journals() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().string());
        return out;
    }

    PyFtpServer server;
    FtpSession session{Fast()};
    std::string folder;
};

// What a job that died left is settled by the next: a planned file cut
// short is deleted, one complete is kept, a temporary name goes, an old
// file moved aside gets its name back (or goes, where the new file took
// the name). A journal whose job still runs is left alone.
TEST_F(JournalRepair, TheNextJobSettlesWhatAKilledJobLeftAndNothingOfARunningOne) {
    WriteFile(At("part.jpg"), std::string(400, 'p'));
    WriteFile(At("whole.jpg"), std::string(1000, 'w'));
    WriteFile(At("t.jpg.kestrel-abcdef"), "temp");
    WriteFile(At("back.jpg.kestrel-111111"), "old back");
    WriteFile(At("gone.jpg.kestrel-222222"), "old gone");
    WriteFile(At("gone.jpg"), "new gone");
    WriteFile(At("running.jpg"), "12");
    {
        UploadJournal dead(folder);
        ASSERT_TRUE(dead.Plan({{"/up/part.jpg", 1000},
                               {"/up/whole.jpg", 1000},
                               {"/up/never.jpg", 50},
                               {"/up/settled.jpg", 10}}));
        for (const char* p : {"/up/part.jpg", "/up/whole.jpg", "/up/never.jpg", "/up/settled.jpg"})
            dead.Begin(p);
        dead.Settled("/up/settled.jpg");
        dead.Temporary("/up/t.jpg.kestrel-abcdef");
        dead.Aside("/up/back.jpg.kestrel-111111", "/up/back.jpg");
        dead.Aside("/up/gone.jpg.kestrel-222222", "/up/gone.jpg");
        // Released unsettled, as by a kill.
    }
    WriteFile(At("settled.jpg"), "short");  // settled: complete whatever its size
    UploadJournal running(folder);
    ASSERT_TRUE(running.Plan({{"/up/running.jpg", 1000}}));
    running.Begin("/up/running.jpg");
    ASSERT_EQ(Journals().size(), 2u);

    EXPECT_EQ(RepairUploads(session, folder), 4);
    EXPECT_EQ(Names(server.root() / "up"),
              (std::vector<std::string>{"back.jpg", "gone.jpg", "running.jpg", "settled.jpg",
                                        "whole.jpg"}));
    EXPECT_EQ(ReadFile(At("back.jpg")), "old back");
    EXPECT_EQ(ReadFile(At("gone.jpg")), "new gone");
    EXPECT_EQ(ReadFile(At("running.jpg")), "12");
    EXPECT_EQ(Journals(), std::vector<std::string>{running.Path()});
}

// A journal the projector could not be asked about stays for the next job;
// one whose job began nothing is not kept at all.
TEST_F(JournalRepair, AJournalIsKeptUntilItsNamesAreSettled) {
    {
        UploadJournal idle(folder);
        ASSERT_TRUE(idle.Plan({{"/up/a.jpg", 10}}));
    }
    EXPECT_TRUE(Journals().empty());
    {
        UploadJournal dead(folder);
        ASSERT_TRUE(dead.Plan({{"/nofolder/a.jpg", 10}}));
        dead.Begin("/nofolder/a.jpg");
    }
    WriteFile(At("b.jpg"), "x");
    {
        UploadJournal dead(folder);
        ASSERT_TRUE(dead.Plan({{"/up/b.jpg", 10}}));
        dead.Begin("/up/b.jpg");
    }
    // The folder cannot be listed: its name cannot be judged yet.
    EXPECT_EQ(RepairUploads(session, folder), 1);
    EXPECT_EQ(Journals().size(), 1u);
    fs::create_directories(server.root() / "nofolder");
    EXPECT_EQ(RepairUploads(session, folder), 0);
    EXPECT_TRUE(Journals().empty());
}

// A download's next job settles what an upload left before anything is
// fetched (a part is never taken for a file), and removes the temporary
// files that downloads cut off left in the folders it writes into: only
// those of a writer that is gone (nobody holds their lock) and quiet.
TEST_F(JournalRepair, ADownloadNeitherFetchesAPartNorKeepsDeadTemporaryFiles) {
    WriteFile(At("part.jpg"), std::string(400, 'p'));
    WriteFile(At("whole.jpg"), std::string(10, 'w'));
    {
        UploadJournal dead(folder);
        ASSERT_TRUE(dead.Plan({{"/up/part.jpg", 1000}}));
        dead.Begin("/up/part.jpg");
    }
    TempDir local;
    const fs::path into = local.path() / "up";
    fs::create_directories(into);
    struct Temp {
        const char* name;
        bool old;
        bool held;
        bool removed;
    };
    const std::vector<Temp> temps = {
        {".part.jpg.part-a1B2c3", true, false, true},   // a dead download's
        {".whole.jpg.part-d4E5f6", true, true, false},  // a writer at work holds it
        {".new.jpg.part-g7H8i9", false, false, false},  // just made: its writer may lock it yet
        {"shown.jpg.part-j1K2l3", true, false, false},  // not a name a writer makes
        {".short.jpg.part-abc", true, false, false},
    };
    std::vector<UniqueFd> holds;
    for (const Temp& t : temps) {
        const fs::path path = into / t.name;
        WriteFile(path, "x");
        if (t.old) {
            const timeval hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
            ASSERT_EQ(::utimes(path.c_str(), hourAgo), 0);
        }
        if (t.held) {
            holds.emplace_back(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_EQ(::flock(holds.back().Get(), LOCK_EX | LOCK_NB), 0);
        }
    }
    SessionLister lister(session);
    const FileInfoList jobs = EnumerateRemote(lister, "/up", false).files;
    TransferState state(jobs);
    JobRun run;
    run.Go(
        state, [&] { DownloadWorker(session, jobs, into.string(), state); }, AlwaysCopy);
    ASSERT_TRUE(run.finished);
    EXPECT_FALSE(fs::exists(into / "part.jpg"));
    EXPECT_FALSE(fs::exists(At("part.jpg")));
    EXPECT_EQ(ReadFile(into / "whole.jpg"), std::string(10, 'w'));
    for (const Temp& t : temps) EXPECT_EQ(fs::exists(into / t.name), !t.removed) << t.name;
    EXPECT_TRUE(Journals().empty());
}

}  // namespace
