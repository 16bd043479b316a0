// The parts of the command-line copies that need no server: the progress
// line and its rate limit, the replace answers, the sync plan, the items a
// job list leaves out, and the fleet's exit code and table.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "cli/Fleet.h"
#include "cli/ProgressLine.h"
#include "cli/TransferAnswers.h"
#include "cli/TransferJob.h"
#include "cli/TransferPlan.h"
#include "core/transfer/JobLists.h"
#include "tests/support/FtpTestServer.h"

using namespace kestrel;
using namespace kestrel::cli;
namespace fs = std::filesystem;

namespace {

// The catalog's progress texts as the English catalog reads.
std::string Text(int number, const std::vector<std::string>& in) {
    switch (number) {
        case 133:
            return "This file: " + in.at(0) + " of " + in.at(1);
        case 134:
            return "All files: " + in.at(0) + " of " + in.at(1);
        case 135:
            return "(" + in.at(0) + "/s, " + in.at(1) + " left)";
        default:
            return "?";
    }
}

std::size_t Count(const std::string& s, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
    return n;
}

// Byte counts: FormatByteSize, tested with the core (tests/core).
TEST(CliProgress, DurationsReadAsPeopleReadThem) {
    const std::vector<std::pair<std::uint64_t, std::string>> times = {
        {0, "0:00"}, {7, "0:07"}, {59, "0:59"}, {60, "1:00"}, {754, "12:34"}, {3723, "1:02:03"},
    };
    for (const auto& [s, text] : times) EXPECT_EQ(FormatDuration(s), text) << s;
}

TEST(CliProgress, WidthCountsWideCharactersTwiceAndACutKeepsTheEnd) {
    const std::string zh = "\xe6\x96\x87\xe4\xbb\xb6";  // two CJK characters
    EXPECT_EQ(DisplayWidth("abc"), 3u);
    EXPECT_EQ(DisplayWidth(zh), 4u);
    EXPECT_EQ(DisplayWidth("\x1b"), 0u);
    EXPECT_EQ(FitToWidth("/DCIM/holiday/a.jpg", 40), "/DCIM/holiday/a.jpg");
    EXPECT_EQ(FitToWidth("/DCIM/holiday/a.jpg", 10), "...y/a.jpg");
    // A wide character that does not fit whole is left out, never split.
    EXPECT_EQ(FitToWidth("/x/" + zh, 6), "..." + std::string("\xe4\xbb\xb6"));
    EXPECT_EQ(FitToWidth("/x/" + zh, 4), "...");
    EXPECT_EQ(FitToWidth("abcdef", 2), "..");
}

TEST(CliProgress, RedrawsAtMostTenTimesASecondHoweverOftenFiguresChange) {
    std::int64_t now = 0;
    std::string screen;
    int writes = 0;
    ProgressLine line(
        [&](const std::string& s) {
            screen += s;
            ++writes;
        },
        80, Text, [&] { return now; });
    ProgressFigures f;
    f.files = {{"/DCIM/a.jpg", 0, 1000}, {"/DCIM/b.jpg", 0, 2000}};
    f.jobTotal = 3000;
    f.entriesTotal = 2;
    int drawn = 0;
    for (now = 0; now < 2000; ++now) {  // new figures every millisecond for two seconds
        f.jobDone = static_cast<std::uint64_t>(now);
        if (line.Update(f)) ++drawn;
    }
    EXPECT_EQ(drawn, 20);
    EXPECT_EQ(writes, 20);
    // Every redraw after the first goes back up over the block's three lines
    // (two files, the job) and clears them.
    EXPECT_EQ(Count(screen, "\r\x1b[2A\x1b[J"), 19u);
    // A line that stays goes where the block was; the block comes back.
    line.Line("Copied /DCIM/a.jpg (1000 B).");
    EXPECT_TRUE(screen.size() > 40 &&
                screen.substr(screen.size() - 40).find("\x1b[JCopied /DCIM/a.jpg (1000 B).\n") !=
                    std::string::npos);
    const std::string before = screen;
    now = 1950;
    EXPECT_FALSE(line.Update(f));  // still within the 100 ms of the last redraw (1900)
    now = 2000;
    EXPECT_TRUE(line.Update(f));
    EXPECT_EQ(screen.substr(before.size(), 1), "T");  // drawn afresh, nothing to go back over
}

TEST(CliProgress, TheBlockShowsEachFileAndTheJobWithSpeedAndTimeLeft) {
    std::int64_t now = 0;
    ProgressLine line([](const std::string&) {}, 80, Text, [&] { return now; });
    ProgressFigures f;
    f.files = {{"/DCIM/a.jpg", 512, 2048}, {"/DCIM/b.jpg", 0, -1}};
    f.jobDone = 1024 * 1024;
    f.jobTotal = 3 * 1024 * 1024;
    f.entriesDone = 1;
    f.entriesTotal = 4;
    const std::vector<std::string> lines = line.Render(f, 1024.0 * 1024.0);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "This file: 512 B of 2.0 KiB  /DCIM/a.jpg");
    EXPECT_EQ(lines[1], "This file: 0 B of ?  /DCIM/b.jpg");
    EXPECT_EQ(lines[2], "[1/4] All files: 1.0 MiB of 3.0 MiB  (1.0 MiB/s, 0:02 left)");
    // No speed yet: no speed shown; a stalled job has no time left to tell.
    EXPECT_EQ(line.Render(f, -1)[2], "[1/4] All files: 1.0 MiB of 3.0 MiB");
    EXPECT_EQ(line.Render(f, 0)[2], "[1/4] All files: 1.0 MiB of 3.0 MiB  (0 B/s, ? left)");
    // However long the name, no line reaches the terminal's last column.
    f.files = {{"/" + std::string(300, 'x') + "/tail.jpg", 1, 2}};
    for (const std::string& l :
         ProgressLine([](const std::string&) {}, 40, Text, [] { return std::int64_t{0}; })
             .Render(f, 10)) {
        EXPECT_LT(DisplayWidth(l), 40u) << l;
    }
}

TEST(CliProgress, TheSpeedIsThatOfTheLastSecondsNotOfTheWholeJob) {
    RateMeter meter(3000);
    EXPECT_LT(meter.PerSecond(), 0);
    meter.Add(0, 0);
    meter.Add(400, 400);
    EXPECT_LT(meter.PerSecond(), 0);  // under half a second sampled
    for (std::int64_t t = 500; t <= 10000; t += 100) meter.Add(t, static_cast<std::uint64_t>(t));
    EXPECT_NEAR(meter.PerSecond(), 1000.0, 1.0);
    // It stalls: within the window the speed falls to nothing.
    for (std::int64_t t = 10100; t <= 14000; t += 100) meter.Add(t, 10000);
    EXPECT_NEAR(meter.PerSecond(), 0.0, 1.0);
}

TEST(CliAnswers, RepliesPoliciesAndTimesAreReadStrictly) {
    const std::vector<std::pair<std::string, Reply>> replies = {
        {"y", Reply::Yes},       {"YES\n", Reply::Yes},  {" n ", Reply::No},
        {"No", Reply::No},       {"a", Reply::All},      {"all", Reply::All},
        {"q", Reply::Quit},      {"quit", Reply::Quit},  {"", Reply::Unknown},
        {"yep", Reply::Unknown}, {"ja", Reply::Unknown},
    };
    for (const auto& [text, reply] : replies) EXPECT_EQ(ParseReply(text), reply) << text;

    struct PolicyCase {
        std::string value;
        bool terminal;
        bool ok;
        OverwritePolicy policy;
    };
    const std::vector<PolicyCase> policies = {
        {"", true, true, OverwritePolicy::Ask},
        {"", false, true, OverwritePolicy::Never},
        {"never", true, true, OverwritePolicy::Never},
        {"always", false, true, OverwritePolicy::Always},
        {"newer", false, true, OverwritePolicy::Newer},
        {"Always", false, false, OverwritePolicy::Ask},
        {"yes", true, false, OverwritePolicy::Ask},
    };
    for (const PolicyCase& c : policies) {
        OverwritePolicy p = OverwritePolicy::Ask;
        EXPECT_EQ(ParseOverwritePolicy(c.value, c.terminal, p), c.ok) << c.value;
        if (c.ok) {
            EXPECT_EQ(p, c.policy) << c.value;
        }
    }

    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> times = {
        {"213 20261213114500", 1797162300},   {"213 20261213114500.123", 1797162300},
        {"20261213114500\r\n", 1797162300},   {"213 19700101000000", 0},
        {"213 20261313114500", std::nullopt},  // month 13
        {"213 2026121311450", std::nullopt},   // a digit short
        {"213 2026121311450x", std::nullopt}, {"213 20261213114500Z", std::nullopt},
        {"550 No such file", std::nullopt},
    };
    for (const auto& [text, seconds] : times) EXPECT_EQ(ParseMdtmReply(text), seconds) << text;
}

TEST(CliAnswers, EachPolicyAnswersTheReplaceQuestionItsOwnWay) {
    std::map<std::string, std::int64_t> source = {{"new", 200}, {"same", 100}, {"old", 50}};
    std::map<std::string, std::int64_t> dest = {{"/new", 100}, {"/same", 100}, {"/old", 100}};
    const auto timeOf = [](std::map<std::string, std::int64_t>& m) {
        return [&m](const std::string& p) -> std::optional<std::int64_t> {
            const auto it = m.find(p);
            if (it == m.end()) return std::nullopt;
            return it->second;
        };
    };
    const auto neverAsked = [](const std::string&) -> Reply {
        ADD_FAILURE() << "asked";
        return Reply::Quit;
    };
    struct Case {
        OverwritePolicy policy;
        std::string file;
        bool replace;
        SkipReason reason;
    };
    const std::vector<Case> cases = {
        {OverwritePolicy::Always, "old", true, SkipReason::None},
        {OverwritePolicy::Never, "new", false, SkipReason::Exists},
        {OverwritePolicy::Newer, "new", true, SkipReason::None},
        {OverwritePolicy::Newer, "same", false, SkipReason::NotNewer},
        {OverwritePolicy::Newer, "old", false, SkipReason::NotNewer},
        {OverwritePolicy::Newer, "untimed", false, SkipReason::NoTimes},
    };
    for (const Case& c : cases) {
        OverwriteAnswerer answerer(c.policy, timeOf(source), timeOf(dest), neverAsked);
        const auto d = answerer.Decide(c.file, "/" + c.file);
        EXPECT_EQ(d.replace, c.replace) << c.file;
        EXPECT_EQ(d.reason, c.reason) << c.file;
        EXPECT_FALSE(d.stop);
        EXPECT_EQ(answerer.TimesMissing(), c.reason == SkipReason::NoTimes) << c.file;
    }
    // The destination's time is missing while the source's is there.
    source["half"] = 300;
    OverwriteAnswerer half(OverwritePolicy::Newer, timeOf(source), timeOf(dest), neverAsked);
    EXPECT_EQ(half.Decide("half", "/half").reason, SkipReason::NoTimes);
}

TEST(CliAnswers, TheTerminalQuestionTakesYesNoAllAndQuit) {
    std::vector<Reply> typed;
    std::vector<std::string> asked;
    const auto none = [](const std::string&) -> std::optional<std::int64_t> { return {}; };
    OverwriteAnswerer answerer(OverwritePolicy::Ask, none, none, [&](const std::string& d) {
        asked.push_back(d);
        const Reply r = typed.front();
        typed.erase(typed.begin());
        return r;
    });
    typed = {Reply::No, Reply::Yes, Reply::All};
    EXPECT_FALSE(answerer.Decide("a", "/a").replace);
    EXPECT_TRUE(answerer.Decide("b", "/b").replace);
    EXPECT_TRUE(answerer.Decide("c", "/c").replace);
    // After "all" nobody is asked again.
    EXPECT_TRUE(answerer.Decide("d", "/d").replace);
    EXPECT_EQ(asked, (std::vector<std::string>{"/a", "/b", "/c"}));

    OverwriteAnswerer quitting(OverwritePolicy::Ask, none, none,
                               [](const std::string&) { return Reply::Quit; });
    const auto d = quitting.Decide("a", "/a");
    EXPECT_FALSE(d.replace);
    EXPECT_TRUE(d.stop);
    EXPECT_EQ(d.reason, SkipReason::Quit);
}

// ---- sync plan

CFileInfo Local(const std::string& rel, bool file, std::int64_t size = -1) {
    return {"/home/u/show/" + rel, "/home/u/show/", file, file ? size : -1};
}
CFileInfo Remote(const std::string& rel, bool file, std::int64_t size = -1) {
    return {"/Shows/" + rel, "/Shows", file, file ? size : -1};
}

TEST(CliSyncPlan, UploadsWhatIsMissingOrDiffersAndNamesWhatIsOnlyThere) {
    Enumeration local, remote;
    local.files = {
        Local("same", false),
        Local("same/a.jpg", true, 10),
        Local("same/b.jpg", true, 5),
        Local("new", false),
        Local("new/c.jpg", true, 7),
        Local("empty", false),
        Local("CASE.JPG", true, 3),
        Local("unsized.jpg", true, 4),
        Local("fileHere", true, 1),
        Local("folderHere", false),
        Local("folderHere/x.jpg", true, 1),
        Local("link.jpg", true, 2),
    };
    remote.files = {
        {"/Shows", "/Shows", false, -1},
        Remote("same", false),
        Remote("same/a.jpg", true, 10),  // same size: left alone
        Remote("same/b.jpg", true, 6),   // another size: replaced
        Remote("case.jpg", true, 3),     // the same name to the projector
        Remote("unsized.jpg", true, -1),
        Remote("fileHere", false),  // a folder where a local file is
        Remote("fileHere/inner.jpg", true, 1),
        Remote("folderHere", true, 1),  // a file where a local folder is
        Remote("gone.jpg", true, 1),
        Remote("gone", false),
        Remote("gone/deep.jpg", true, 1),
        Remote("same/old.jpg", true, 1),
        Remote("kept.jpg", true, 9),  // a local link has this name
    };
    local.files.pop_back();  // link.jpg does not travel; only its name is there
    const SyncPlan plan = PlanSync(local, remote, "/Shows", {"kept.jpg"});

    std::vector<std::string> jobs;
    for (const CFileInfo& e : plan.jobs) jobs.push_back(RelativePath(e) + (e.m_bFile ? "" : "/"));
    EXPECT_EQ(jobs, (std::vector<std::string>{"same/b.jpg", "new/", "new/c.jpg", "empty/",
                                              "unsized.jpg"}));
    EXPECT_EQ(plan.added, (std::vector<std::string>{"/Shows/new/c.jpg"}));
    EXPECT_EQ(plan.replaced, (std::vector<std::string>{"/Shows/same/b.jpg", "/Shows/unsized.jpg"}));
    EXPECT_EQ(plan.clashes, (std::vector<std::string>{"/Shows/fileHere", "/Shows/folderHere"}));
    // Only the top of a missing tree; nothing below a clash; not what a
    // local link's name holds.
    EXPECT_EQ(plan.extra,
              (std::vector<std::string>{"/Shows/gone.jpg", "/Shows/gone", "/Shows/same/old.jpg"}));
}

TEST(CliSyncPlan, TheRootIsAFolderLikeAnyOther) {
    Enumeration local, remote;
    local.files = {Local("a.jpg", true, 1), Local("b.jpg", true, 2)};
    remote.files = {{"/", "/", false, -1}, {"/a.jpg", "/", true, 1}, {"/z.jpg", "/", true, 1}};
    const SyncPlan plan = PlanSync(local, remote, "/");
    EXPECT_EQ(plan.added, (std::vector<std::string>{"/b.jpg"}));
    EXPECT_TRUE(plan.replaced.empty());
    EXPECT_EQ(plan.extra, (std::vector<std::string>{"/z.jpg"}));
}

// ---- what job lists leave out

TEST(CliLeftOut, LocalItemsThatDoNotTravelAreNamedWithTheReason) {
    test::TempDir dir;
    const fs::path top = dir.path() / "pics";
    fs::create_directories(top / "sub");
    fs::create_directories(top / "bad:folder");
    test::WriteFile(top / "a.jpg", "a");
    test::WriteFile(top / "notes.doc", "n");
    test::WriteFile(top / "sub" / "b.png", "b");
    test::WriteFile(top / "bad:folder" / "c.jpg", "c");
    fs::create_symlink(top / "a.jpg", top / "link.jpg");
    ASSERT_EQ(::mkfifo((top / "pipe.jpg").c_str(), 0600), 0);
    test::WriteFile(dir.path() / "lone.exe", "x");

    const std::vector<MarkedItem> marked =
        MarkLocal({top.string() + "/", (dir.path() / "lone.exe").string()});
    ASSERT_EQ(marked.size(), 2u);
    EXPECT_EQ(marked[0].path, top.string());
    EXPECT_EQ(marked[0].label, "pics");
    EXPECT_FALSE(marked[0].isFile);
    const Enumeration listed = EnumerateLocalMarked(marked);
    std::map<std::string, LeftOut::Why> left;
    for (const LeftOut& l : LocalLeftOut(marked, listed)) left[l.path] = l.why;
    const std::map<std::string, LeftOut::Why> expected = {
        {(dir.path() / "lone.exe").string(), LeftOut::Why::Name},
        {(top / "notes.doc").string(), LeftOut::Why::Name},
        {(top / "bad:folder").string(), LeftOut::Why::Name},
        {(top / "link.jpg").string(), LeftOut::Why::Kind},
        {(top / "pipe.jpg").string(), LeftOut::Why::Kind},
    };
    EXPECT_EQ(left, expected);
}

class FakeLister : public RemoteLister {
public:
    std::map<std::string, std::vector<FtpEntry>> folders;
    Outcome List(const std::string& folder, std::vector<FtpEntry>& out) override {
        const auto it = folders.find(folder);
        if (it == folders.end()) return Outcome::Failed;
        out = it->second;
        return out.empty() ? Outcome::Empty : Outcome::Listed;
    }
};

TEST(CliLeftOut, ProjectorEntriesTheWalkDidNotTakeAreNamed) {
    FakeLister fake;
    fake.folders["/"] = {{"DCIM", true, -1, false}, {"other.exe", false, 1, false}};
    fake.folders["/DCIM"] = {{"a.jpg", false, 1, false},
                             {"b.raw", false, 1, false},
                             {"up", true, -1, true},
                             {"trip", true, -1, false}};
    fake.folders["/DCIM/trip"] = {{"c.png", false, 1, false}, {"d.jpg", false, 1, true}};
    RecordingLister lister(fake);
    const Enumeration listed = EnumerateRemote(lister, "/DCIM", false);
    std::map<std::string, LeftOut::Why> left;
    for (const LeftOut& l : lister.LeftOutOf(listed)) left[l.path] = l.why;
    // Not /other.exe: it is beside the walked folder, not in it.
    const std::map<std::string, LeftOut::Why> expected = {
        {"/DCIM/b.raw", LeftOut::Why::Name},
        {"/DCIM/up", LeftOut::Why::Kind},
        {"/DCIM/trip/d.jpg", LeftOut::Why::Kind},
    };
    EXPECT_EQ(left, expected);
}

// ---- the fleet's end

ProjectorResult Ended(int exit) {
    ProjectorResult r;
    r.exit = exit;
    return r;
}

TEST(CliFleetEnd, TheExitCodeSaysWhetherEveryProjectorGotTheWholeJob) {
    struct Case {
        std::vector<int> exits;
        bool stopped;
        int expected;
    };
    const std::vector<Case> cases = {
        {{0, 0, 0}, false, 0}, {{0, 1, 0}, false, 1},
        {{0, 3, 0}, false, 1},  // one unreachable among others: some failed
        {{3, 3, 3}, false, 3},  // none reachable: as for one projector
        {{4, 4}, false, 4},    {{6}, false, 6},
        {{3, 4}, false, 1},                        // different reasons: some failed
        {{1, 1}, false, 1},    {{0, 0}, true, 5},  // a signal: whatever the results
        {{5, 5}, false, 1},                        // not by our signal (cannot happen): not 5
        {{}, false, 0},
    };
    for (const Case& c : cases) {
        std::vector<ProjectorResult> results;
        for (int e : c.exits) results.push_back(Ended(e));
        EXPECT_EQ(FleetExit(results, c.stopped), c.expected)
            << ::testing::PrintToString(c.exits) << " stopped " << c.stopped;
    }
}

TEST(CliFleetEnd, TheTableLinesUpItsColumns) {
    ProjectorResult a, b;
    a.label = "Hall A";
    a.copied = 12;
    a.bytes = 2048;
    a.ms = 1500;
    b.label = "Conference room 7";
    b.failed = 3;
    b.skipped = 100;
    b.ms = 25;
    b.firstError = "Could not copy /x.jpg: 552 Disk full";
    const std::vector<std::string> lines = FleetTable({a, b});
    ASSERT_EQ(lines.size(), 3u);
    // The numbers end in the same column on every row; names start rows.
    const auto endOf = [](const std::string& line, const std::string& cell) {
        return line.find(cell) + cell.size();
    };
    EXPECT_EQ(lines[1].find("Hall A"), 0u);
    EXPECT_EQ(endOf(lines[1], " 12 "), endOf(lines[2], "  0 "));
    EXPECT_EQ(endOf(lines[1], "2.0 KiB"), endOf(lines[2], "0 B"));
    EXPECT_EQ(endOf(lines[1], "1.5 s"), endOf(lines[2], "0.0 s"));
    EXPECT_NE(lines[2].find("  Could not copy /x.jpg: 552 Disk full"), std::string::npos);
    EXPECT_EQ(lines[1].back(), 's');  // no blanks after the last cell
}

}  // namespace

// A file reported copied that fails after all (a download whose data did not
// reach the disk) counts as failed only: the summary never counts it twice,
// nor as copied.
TEST(CliReport, AFileThatFailsAfterItWasReportedCopiedCountsAsFailedOnly) {
    CliContext ctx(GlobalOptions{});
    ProjectorResult result;
    JobReport report(ctx, JobView{}, result);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    report.Copied("/a.jpg", 100);
    report.Copied("/b.jpg", 50);
    report.Failed("/a.jpg", "Input/output error");
    report.Failed("/c.jpg", "Input/output error");
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.copied, 1u);
    EXPECT_EQ(result.failed, 2u);
    EXPECT_EQ(result.bytes, 50u);
}
