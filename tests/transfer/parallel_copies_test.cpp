// Jobs that copy several files at once, each on its own connection: what
// lands on either side, the order the server sees, the questions, Cancel,
// failures, and servers that will not give a second connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/ftp/FtpSession.h"
#include "core/transfer/JobLanes.h"
#include "core/transfer/JobLists.h"
#include "core/transfer/TransferState.h"
#include "core/transfer/TransferWorker.h"
#include "tests/support/FtpTestServer.h"
#include "tests/transfer/JobRun.h"
#include "tests/transfer/TransferTestSupport.h"

using namespace kestrel;
using namespace kestrel::test;
namespace fs = std::filesystem;

namespace {

// A local tree of `folders` folders of `files` files each, below p/trip.
void MakeTree(const fs::path& root, int folders, int files) {
    for (int f = 0; f < folders; ++f) {
        fs::create_directories(root / "p/trip" / ("f" + std::to_string(f)));
        for (int i = 0; i < files; ++i)
            WriteFile(
                root / "p/trip" / ("f" + std::to_string(f)) / ("img" + std::to_string(i) + ".jpg"),
                PatternBytes(1000 + 997 * i + f, static_cast<unsigned>(f * 100 + i)));
    }
}

void ExpectSameTree(const fs::path& a, const fs::path& b) {
    std::set<std::string> left, right;
    for (const auto& e : fs::recursive_directory_iterator(a))
        left.insert(fs::relative(e.path(), a).string() + (e.is_directory() ? "/" : ""));
    for (const auto& e : fs::recursive_directory_iterator(b))
        right.insert(fs::relative(e.path(), b).string() + (e.is_directory() ? "/" : ""));
    EXPECT_EQ(left, right);
    for (const std::string& rel : left)
        if (rel.back() != '/') {
            EXPECT_TRUE(ReadFile(a / rel) == ReadFile(b / rel)) << rel;
        }
}

class ParallelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ok());
        ASSERT_TRUE(session.Open(server.address(), server.user(), server.password()));
    }
    std::string L(const std::string& rel) const { return (local.path() / rel).string(); }
    ParallelCopies Two() const {
        return SameProjector(2, Fast(), server.address(), server.user(), server.password());
    }

    JobRun Upload(const std::vector<MarkedItem>& marked, const std::string& dest,
                  const Answerer& answer = AlwaysCopy,
                  const std::function<bool(TransferState&)>& during = {}) {
        jobs = EnumerateLocalMarked(marked).files;
        state = std::make_unique<TransferState>(jobs);
        const ParallelCopies parallel = Two();
        JobRun run;
        run.Go(
            *state, [&] { UploadWorker(session, jobs, dest, *state, {}, parallel); }, answer,
            during);
        return run;
    }
    JobRun Download(const std::string& path, const std::string& folder,
                    const Answerer& answer = AlwaysCopy) {
        SessionLister lister(session);
        jobs = EnumerateRemote(lister, path, false).files;
        state = std::make_unique<TransferState>(jobs);
        const std::string base = folder + path.substr(path.rfind('/'));
        const ParallelCopies parallel = Two();
        JobRun run;
        run.Go(
            *state, [&] { DownloadWorker(session, jobs, base, *state, parallel); }, answer);
        return run;
    }
    bool EndedNormally() const { return state->Index() == jobs.size() && !state->StopRequested(); }

    PyFtpServer server;
    TempDir local;
    FtpSession session{Fast()};
    FileInfoList jobs;
    std::unique_ptr<TransferState> state;
};

// Each folder is made before anything is stored into it, whichever
// connection stores it; both ways the tree lands byte for byte.
TEST_F(ParallelTest, ATreeLandsWholeBothWaysWithEveryFolderMadeBeforeItsFiles) {
    MakeTree(local.path(), 6, 12);
    fs::create_directories(server.root() / "DCIM");
    JobRun up = Upload({{L("p/trip"), "trip", false}}, "/DCIM");
    ASSERT_TRUE(up.finished);
    EXPECT_TRUE(EndedNormally());
    EXPECT_TRUE(up.asked.empty());
    EXPECT_EQ(up.Count(FileResult::Copied), 72u);
    EXPECT_EQ(up.events.size(), 72u);
    ExpectSameTree(local.path() / "p/trip", server.root() / "DCIM/trip");
    EXPECT_EQ(server.Count("LOGIN"), 2);  // the pane's session and one more

    // In the server's own order of commands: no STOR into a folder before
    // its MKD.
    std::set<std::string> made = {"/DCIM"};
    int stores = 0;
    for (const std::string& line : server.Log()) {
        if (line.rfind("CMD MKD ", 0) == 0) made.insert(line.substr(8));
        if (line.rfind("CMD STOR ", 0) != 0) continue;
        ++stores;
        const std::string path = line.substr(9);
        EXPECT_TRUE(made.count(path.substr(0, path.rfind('/')))) << line;
    }
    EXPECT_EQ(stores, 72);

    // And back, into a folder of this computer.
    fs::create_directories(local.path() / "back");
    JobRun down = Download("/DCIM/trip", L("back"));
    ASSERT_TRUE(down.finished);
    EXPECT_TRUE(EndedNormally());
    EXPECT_TRUE(down.asked.empty());
    EXPECT_EQ(down.Count(FileResult::Copied), 72u);
    ExpectSameTree(local.path() / "p/trip", local.path() / "back/trip");
    EXPECT_EQ(server.Count("LOGIN"), 3);
}

// Every existing file is asked about once, before its copy, one question at
// a time; each answer holds for its own file; every file entry ends in one
// event. Cancel in a question stops both connections and leaves old files.
TEST_F(ParallelTest, QuestionsComeOneAtATimeAndEachAnswerHoldsForItsFile) {
    constexpr int kFiles = 12;
    fs::create_directories(local.path() / "p");
    fs::create_directories(server.root() / "DCIM");
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "img" + std::to_string(i) + ".jpg";
        WriteFile(local.path() / "p" / name, PatternBytes(40000 + i, i + 1));
        WriteFile(server.root() / "DCIM" / name, "old " + name);
    }
    std::vector<MarkedItem> marked;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "img" + std::to_string(i) + ".jpg";
        marked.push_back({L("p/" + name), name, true});
    }
    auto no = [](const std::string& dest) {
        const char digit = dest[dest.size() - 5];
        return (digit - '0') % 3 == 0;  // a last digit 0, 3, 6 or 9: kept
    };
    JobRun run = Upload(marked, "/DCIM", [&](const TransferState::Request& r) {
        return no(r.destination) ? ANS_SKIP : ANS_COPY;
    });
    ASSERT_TRUE(run.finished);
    EXPECT_TRUE(EndedNormally());
    std::multiset<std::string> asked;
    for (std::size_t k = 1; k < run.asked.size(); ++k)
        EXPECT_LT(run.asked[k - 1].index, run.asked[k].index) << "asked out of the job's order";
    for (const auto& r : run.asked) {
        EXPECT_EQ(r.code, REQ_OVERWRITE);
        EXPECT_EQ(r.destination, UploadDestination("/DCIM", jobs[r.index])) << r.index;
        asked.insert(r.destination);
    }
    EXPECT_EQ(asked.size(), static_cast<std::size_t>(kFiles));
    EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()).size(),
              static_cast<std::size_t>(kFiles));
    std::size_t kept = 0;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "img" + std::to_string(i) + ".jpg";
        const std::string onServer = ReadFile(server.root() / "DCIM" / name);
        if (no("/DCIM/" + name)) {
            ++kept;
            EXPECT_EQ(onServer, "old " + name);
        } else {
            EXPECT_TRUE(onServer == PatternBytes(40000 + i, i + 1)) << name;
        }
    }
    EXPECT_EQ(run.Count(FileResult::Skipped), kept);
    EXPECT_EQ(run.Count(FileResult::Copied), kFiles - kept);
    EXPECT_EQ(run.events.size(), static_cast<std::size_t>(kFiles));
    EXPECT_EQ(Names(server.root() / "DCIM").size(), static_cast<std::size_t>(kFiles));

    // Cancel in the fourth question: nothing is asked after it, nothing is
    // copied after it, and the files not copied keep their old content.
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "img" + std::to_string(i) + ".jpg";
        WriteFile(server.root() / "DCIM" / name, "old " + name);
    }
    std::size_t questions = 0;
    JobRun cancelled = Upload(marked, "/DCIM", [&](const TransferState::Request&) {
        return ++questions == 4 ? ANS_STOP : ANS_COPY;
    });
    ASSERT_TRUE(cancelled.finished);
    EXPECT_TRUE(state->StopRequested());
    EXPECT_LT(state->Index(), jobs.size());
    EXPECT_EQ(cancelled.asked.size(), 4u);
    std::size_t replaced = 0;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "img" + std::to_string(i) + ".jpg";
        const std::string onServer = ReadFile(server.root() / "DCIM" / name);
        if (onServer == PatternBytes(40000 + i, i + 1))
            ++replaced;
        else
            EXPECT_EQ(onServer, "old " + name);
    }
    EXPECT_LE(replaced, 3u);
    // A copy that Cancel caught while its rename was on the way may have
    // taken the name without being reported; none is reported that did not.
    EXPECT_LE(cancelled.Count(FileResult::Copied), replaced);
    EXPECT_EQ(Names(server.root() / "DCIM").size(), static_cast<std::size_t>(kFiles));
}

// Stops the job once two files are under way with a MiB of each copied;
// `underWay` (may be null) gets how many files were under way then.
bool StopWithTwoUnderWay(TransferState& s, std::size_t* underWay = nullptr) {
    const auto files = s.FilesUnderWay();
    if (files.size() < 2 || files[0].done < (1u << 20) || files[1].done < (1u << 20)) return false;
    if (underWay) *underWay = files.size();
    s.Stop();
    return true;
}

// The same on this computer: Cancel while two downloads stream over older
// files leaves each older file as it was and no temporary file beside it.
TEST(ParallelCancel, StopWithTwoDownloadsUnderWayLeavesOldLocalFilesAndNoTemporaryFile) {
    PyFtpServer::Options slow;
    slow.sendBytesPerSec = 2 << 20;
    PyFtpServer server(slow);
    ASSERT_TRUE(server.ok());
    TempDir local;
    fs::create_directories(server.root() / "DCIM/big");
    fs::create_directories(local.path() / "back/big");
    std::vector<std::string> names;
    for (int i = 0; i < 4; ++i) {
        const std::string name = "big" + std::to_string(i) + ".jpg";
        WriteFile(server.root() / "DCIM/big" / name, PatternBytes(8 << 20, i + 20));
        WriteFile(local.path() / "back/big" / name, "older " + name);
        names.push_back(name);
    }
    FtpSession session(Fast());
    ASSERT_TRUE(session.Open(server.address(), server.user(), server.password()));
    SessionLister lister(session);
    const FileInfoList jobs = EnumerateRemote(lister, "/DCIM/big", false).files;
    TransferState state(jobs);
    const ParallelCopies parallel =
        SameProjector(2, Fast(), server.address(), server.user(), server.password());
    const std::string base = (local.path() / "back/big").string();
    JobRun run;
    run.Go(
        state, [&] { DownloadWorker(session, jobs, base, state, parallel); }, AlwaysCopy,
        [](TransferState& s) { return StopWithTwoUnderWay(s); });
    ASSERT_TRUE(run.finished);
    EXPECT_TRUE(state.StopRequested());
    EXPECT_TRUE(state.FilesUnderWay().empty());
    EXPECT_EQ(run.Count(FileResult::Copied), 0u);
    EXPECT_EQ(Names(local.path() / "back/big"), names);
    for (const std::string& name : names)
        EXPECT_EQ(ReadFile(local.path() / "back/big" / name), "older " + name);
}

// Cancel while two files stream over older ones: both copies end at once,
// no temporary file is left and every older file is as it was or wholly
// replaced (never cut).
TEST(ParallelCancel, StopWithTwoCopiesUnderWayLeavesOldFilesAndNoTemporaryFile) {
    PyFtpServer::Options slow;
    slow.receiveBytesPerSec = 2 << 20;
    PyFtpServer server(slow);
    ASSERT_TRUE(server.ok());
    TempDir local;
    std::vector<MarkedItem> marked;
    for (int i = 0; i < 4; ++i) {
        const std::string name = "big" + std::to_string(i) + ".jpg";
        WriteFile(local.path() / name, PatternBytes(24 << 20, i + 10));
        WriteFile(server.root() / name, "older " + name);
        marked.push_back({(local.path() / name).string(), name, true});
    }
    FtpSession session(Fast());
    ASSERT_TRUE(session.Open(server.address(), server.user(), server.password()));
    const FileInfoList jobs = EnumerateLocalMarked(marked).files;
    TransferState state(jobs);
    const ParallelCopies parallel =
        SameProjector(2, Fast(), server.address(), server.user(), server.password());
    std::size_t underWayAtStop = 0;
    JobRun run;
    run.Go(
        state, [&] { UploadWorker(session, jobs, "/", state, {}, parallel); }, AlwaysCopy,
        [&](TransferState& s) { return StopWithTwoUnderWay(s, &underWayAtStop); });
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(underWayAtStop, 2u);
    EXPECT_TRUE(state.StopRequested());
    EXPECT_LT(state.Index(), jobs.size());
    EXPECT_TRUE(state.FilesUnderWay().empty());
    EXPECT_EQ(run.Count(FileResult::Copied), 0u);
    std::vector<std::string> names;
    for (int i = 0; i < 4; ++i) names.push_back("big" + std::to_string(i) + ".jpg");
    EXPECT_EQ(Names(server.root()), names);
    for (const std::string& name : names)
        EXPECT_EQ(ReadFile(server.root() / name), "older " + name);
}

// A scripted projector that holds every STOR until two have been under way
// at once (bounded): with copies that do not overlap, the first one waits.
struct Overlap {
    std::mutex m;
    std::condition_variable cv;
    int storing = 0;
    int most = 0;

    void Store() {
        std::unique_lock<std::mutex> l(m);
        ++storing;
        most = std::max(most, storing);
        cv.notify_all();
        cv.wait_for(l, std::chrono::seconds(3), [&] { return most >= 2; });
    }
    void Stored() {
        std::lock_guard<std::mutex> l(m);
        --storing;
    }
};

FileInfoList LocalFiles(const TempDir& dir, int n) {
    std::vector<MarkedItem> marked;
    for (int i = 0; i < n; ++i) {
        const std::string name = "f" + std::to_string(i) + ".jpg";
        WriteFile(dir.path() / name, PatternBytes(5000 + i, i + 1));
        marked.push_back({(dir.path() / name).string(), name, true});
    }
    return EnumerateLocalMarked(marked).files;
}

// How the extra connection is refused: 421 at once, a greeting that never
// comes, or a login that is refused. The job runs on the one connection it
// has, asks nothing, reports no failure, and does not wait for the refusal.
TEST(ParallelRefused, AServerThatTakesOneConnectionIsUsedWithThatOne) {
    struct Case {
        const char* name;
        std::function<void(ScriptedConnection&)> refuse;
    };
    const std::vector<Case> cases = {
        {"421 at once",
         [](ScriptedConnection& c) {
             c.Reply(421, "Too many connections from this address");
             c.Close();
         }},
        {"no greeting", [](ScriptedConnection& c) { c.WaitForClose(); }},
        {"login refused",
         [](ScriptedConnection& c) {
             c.Serve([](ScriptedConnection& c, const std::string& verb, const std::string&) {
                 if (verb != "PASS") return false;
                 c.Reply(530, "One session at a time");
                 return true;
             });
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::atomic<int> stores{0};
        ScriptedFtpServer server([&](ScriptedConnection& c) {
            if (c.index() > 0) {
                test.refuse(c);
                return;
            }
            c.Serve([&](ScriptedConnection&, const std::string& verb, const std::string&) {
                if (verb == "STOR") ++stores;
                return false;
            });
        });
        FtpSettings patient = Fast();
        patient.connectTimeoutMs = 20000;  // a refusal waited for would show
        patient.replyTimeoutMs = 20000;
        FtpSession session(patient);
        ASSERT_TRUE(session.Open(server.address(), "u", "p"));
        TempDir local;
        const FileInfoList jobs = LocalFiles(local, 5);
        TransferState state(jobs);
        const ParallelCopies parallel = SameProjector(2, patient, server.address(), "u", "p");
        JobRun run;
        run.Go(
            state, [&] { UploadWorker(session, jobs, "/", state, {}, parallel); }, AlwaysCopy);
        ASSERT_TRUE(run.finished);
        EXPECT_TRUE(run.asked.empty());
        EXPECT_FALSE(state.StopRequested());
        EXPECT_EQ(state.Index(), jobs.size());
        EXPECT_EQ(stores.load(), 5);
        EXPECT_EQ(run.Count(FileResult::Copied), 5u);
        EXPECT_GE(server.connections(), 2);  // the second one was tried
        EXPECT_LT(run.took, std::chrono::seconds(8));
    }
}

// Two files truly move at once (the scripted server holds the first store
// until a second one arrives); and a refusal on one connection is a failure
// of that file, asked about, never a success: No ends the job for both.
TEST(ParallelFailure, ARefusalOnOneConnectionIsReportedAndNoEndsTheJob) {
    struct Case {
        const char* name;
        int answer;  // to the failure question
    };
    for (const Case& test : {Case{"go on", ANS_COPY}, Case{"stop", ANS_SKIP}}) {
        SCOPED_TRACE(test.name);
        Overlap overlap;
        std::atomic<int> stored{0};
        ScriptedFtpServer server([&](ScriptedConnection& c) {
            c.Serve([&](ScriptedConnection& c, const std::string& verb, const std::string& arg) {
                if (verb != "STOR") return false;
                overlap.Store();
                if (c.index() == 1 && arg == "/f1.jpg") {
                    overlap.Stored();
                    c.Reply(553, "No room for /f1.jpg");
                    return true;
                }
                c.Reply(150, "Opening data connection");
                if (c.OpenData()) {
                    c.storedData = c.ReceiveData();
                    c.CloseData();
                    ++stored;
                    c.Reply(226, "Transfer complete");
                }
                overlap.Stored();
                return true;
            });
        });
        FtpSession session(Fast());
        ASSERT_TRUE(session.Open(server.address(), "u", "p"));
        TempDir local;
        const FileInfoList jobs = LocalFiles(local, 2);
        TransferState state(jobs);
        // The second connection gets the second file: the first STOR waits for it.
        const ParallelCopies parallel = SameProjector(2, Fast(), server.address(), "u", "p");
        JobRun run;
        run.Go(
            state, [&] { UploadWorker(session, jobs, "/", state, {}, parallel); },
            [&](const TransferState::Request&) { return test.answer; });
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(overlap.most, 2);
        ASSERT_EQ(run.asked.size(), 1u);
        EXPECT_EQ(run.asked[0].code, REQ_COPY_FAILED);
        EXPECT_EQ(run.asked[0].destination, "/f1.jpg");
        EXPECT_EQ(run.asked[0].index, 1u);
        // The other file is copied, unless the end of the job cut it short
        // (then its copy was stopped, whatever the server had by then).
        if (test.answer == ANS_COPY) {
            EXPECT_EQ(stored.load(), 1);
        }
        EXPECT_EQ(state.Index(), jobs.size());
        EXPECT_EQ(state.StopRequested(), test.answer != ANS_COPY);  // ended by the failure
        ASSERT_EQ(run.Count(FileResult::Failed), 1u);
        for (const FileEvent& e : run.events) {
            if (e.result != FileResult::Failed) continue;
            EXPECT_EQ(e.destination, "/f1.jpg");
            EXPECT_NE(e.error.find("553"), std::string::npos) << e.error;
        }
        EXPECT_LE(run.Count(FileResult::Copied), 1u);
        if (test.answer == ANS_COPY) {
            EXPECT_EQ(run.Count(FileResult::Copied), 1u);
        }
    }
}

// A projector slow to make folders that refuses a folder or a store in a
// folder it has not made: every file still lands, as nothing of a folder starts before
// the folder is done, on whichever connection.
TEST(ParallelOrder, NoStoreGoesIntoAFolderBeforeItIsMade) {
    std::mutex m;
    std::set<std::string> made = {"/DCIM"};
    std::atomic<int> stored{0};
    std::atomic<int> asides{0};  // listings and renames: round trips of their own
    ScriptedFtpServer server([&](ScriptedConnection& c) {
        c.Serve([&](ScriptedConnection& c, const std::string& verb, const std::string& arg) {
            if (verb == "LIST" || verb == "MLSD" || verb == "NLST" || verb == "RNFR") ++asides;
            auto parentMade = [&] {
                std::lock_guard<std::mutex> l(m);
                return made.count(arg.substr(0, arg.rfind('/'))) > 0;
            };
            if (verb == "MKD") {
                if (!parentMade()) {
                    c.Reply(550, "No such folder");
                    return true;
                }
                c.Pause(150);
                std::lock_guard<std::mutex> l(m);
                made.insert(arg);
                return false;
            }
            if (verb != "STOR") return false;
            if (parentMade()) {
                ++stored;
                return false;
            }
            c.Reply(553, "No such folder");
            return true;
        });
    });
    TempDir local;
    MakeTree(local.path(), 3, 4);
    FtpSession session(Fast());
    ASSERT_TRUE(session.Open(server.address(), "u", "p"));
    const FileInfoList jobs =
        EnumerateLocalMarked({{(local.path() / "p/trip").string(), "trip", false}}).files;
    TransferState state(jobs);
    const ParallelCopies parallel = SameProjector(2, Fast(), server.address(), "u", "p");
    JobRun run;
    run.Go(
        state, [&] { UploadWorker(session, jobs, "/DCIM", state, {}, parallel); }, AlwaysCopy);
    ASSERT_TRUE(run.finished);
    EXPECT_TRUE(run.asked.empty());
    EXPECT_EQ(state.Index(), jobs.size());
    EXPECT_FALSE(state.StopRequested());
    EXPECT_EQ(stored.load(), 12);
    EXPECT_EQ(run.Count(FileResult::Copied), 12u);
    EXPECT_GE(server.connections(), 2);
    // Only /DCIM was listed: what the job made is known empty, so each file
    // goes straight to its name, as with one connection.
    EXPECT_EQ(asides.load(), 1);
}

}  // namespace
