// Hostile and broken servers, one row each: what the server does, the
// operation that meets it, and what must come of it. Every row is also held
// to what must hold whatever a server does: the operation ends within its
// bound, a failure is never reported as success, nothing is written outside
// the destination folder, an older local file survives a failed download
// byte for byte, and once the server behaves the next operation on the same
// session works.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <ostream>
#include <thread>
#include <utility>

#include "core/ftp/FtpSession.h"
#include "core/transfer/FileCopy.h"
#include "tests/support/FtpTestServer.h"

using namespace kestrel;
using namespace kestrel::test;
namespace fs = std::filesystem;

namespace {

// Short bounds. The reply and idle bounds are above the trickle's pace (one
// byte a second), so a trickle is ended only by a bound on a whole reply or
// a whole operation.
constexpr int kConnectMs = 1000;
constexpr int kReplyMs = 1300;
constexpr int kIdleMs = 1300;
// A whole listing: an endless one must reach the listing size cap (64 MiB)
// well before it, also on a busy machine.
constexpr int kListMs = 4000;
constexpr int kWindowMs = 1000;
constexpr int kTrickleMs = 1000;
// A login as a whole: the connect timeout and two reply timeouts.
constexpr int kLoginMs = kConnectMs + 2 * kReplyMs;
// libcurl reads the reply that ends a transfer in a blocking wait of its own,
// bounded by the reply timeout rounded up to whole seconds.
constexpr int kFinalReplyMs = (kReplyMs + 999) / 1000 * 1000;
// Scheduling on a busy machine.
constexpr int kSlackMs = 700;
// Rows that stop the operation raise the abort flag this long after it
// starts, while the server is silent or trickling; the operation must end
// within kAbortedMs of that.
constexpr int kAbortAtMs = 400;
constexpr int kAbortedMs = 200;

FtpSettings Bounded() {
    FtpSettings s;
    s.connectTimeoutMs = kConnectMs;
    s.replyTimeoutMs = kReplyMs;
    s.dataIdleTimeoutMs = kIdleMs;
    s.listTimeoutMs = kListMs;
    s.minRateBytesPerSec = 1024;
    s.minRateWindowMs = kWindowMs;
    s.resolver = [](const std::string&) { return std::vector<std::string>{}; };  // never DNS
    return s;
}

const std::string& FileData() {
    static const std::string data = PatternBytes(200000, 7);
    return data;
}
const std::string kOlder = "older contents";
const std::string kGoodListing = "-rw-r--r-- 1 0 0 200000 Jan  1 00:00 f.bin\r\n";
const std::string k421 = "421 Service closing control connection\r\n";

enum class Op { kOpen, kList, kDownload, kUpload, kMkd, kDele, kRmd, kRename, kPwd, kCwd };

// What the server does instead of answering `verb` ("": instead of the
// greeting; the connection is then the script's alone).
using Act = std::function<void(ScriptedConnection&)>;
using Script = std::vector<std::pair<std::string, Act>>;

struct Case {
    const char* id;
    Op op;
    Script script;
    int error;                          // ftperr::kNone: the operation succeeds
    int boundMs;                        // the longest the operation may take
    const char* text = "";              // in LastResponse after the failure (a 421's own words)
    std::int64_t listedSize = -1;       // a download: the size its listing gave
    std::vector<std::string> listed{};  // a listing: the names that come through, sorted
    bool abort = false;                 // the abort flag rises kAbortAtMs after the start
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.id;
}

// --- what servers do ---

Act Silence() {
    return [](ScriptedConnection& c) { c.WaitForClose(); };
}
Act Say(const std::string& raw) {
    return [raw](ScriptedConnection& c) { c.Send(raw); };
}
Act SayAndClose(const std::string& raw) {
    return [raw](ScriptedConnection& c) {
        c.Send(raw);
        c.Close();
    };
}
// `head` at once, then `byte` every second until the client gives up.
Act Trickle(const std::string& head, char byte) {
    return [head, byte](ScriptedConnection& c) {
        if (!c.Send(head)) return;
        while (c.Pause(kTrickleMs) && c.Send(std::string(1, byte))) {
        }
    };
}
// 150, the data connection, then `body`.
Act WithData(const Act& body) {
    return [body](ScriptedConnection& c) {
        c.Reply(150, "Opening data connection");
        if (!c.OpenData()) {
            c.Reply(425, "Cannot open data connection");
            return;
        }
        body(c);
    };
}
Act SendAll(const std::string& data, const std::string& final) {
    return WithData([data, final](ScriptedConnection& c) {
        c.SendData(data);
        c.CloseData();
        c.Send(final);
    });
}
Act TrickleData(const std::string& data) {
    return WithData([data](ScriptedConnection& c) {
        for (char byte : data) {
            if (!c.SendData(std::string(1, byte)) || !c.Pause(kTrickleMs)) return;
        }
    });
}

std::string Listed(const std::string& name) {
    return "-rw-r--r-- 1 0 0 5 Jan  1 00:00 " + name + "\r\n";
}

std::vector<Case> Cases() {
    using namespace ftperr;
    const std::string& file = FileData();
    const std::string half = file.substr(0, file.size() / 2);
    const auto size = static_cast<std::int64_t>(file.size());
    const std::string hostileNames =
        Listed("cr-head\rcr-tail.txt") + Listed("lf-head\nlf-tail.txt") + Listed("..") +
        Listed("../escape.txt") + Listed("sub/inner.txt") + Listed("/abs.txt") +
        Listed(std::string(256, 'n')) + Listed(std::string(255, 'm')) + Listed("good.txt");
    const std::string garbage = PatternBytes(65536, 3) + "\r\n" + Listed("good.txt");
    std::string endless;
    while (endless.size() < 65536) endless += Listed("again.txt");

    return {
        // Login.
        {"NoGreeting", Op::kOpen, {{"", Silence()}}, kTimeout, kLoginMs},
        {"GreetingThenSilence",
         Op::kOpen,
         {{"",
           [](ScriptedConnection& c) {
               c.Reply(220, "ready");
               c.WaitForClose();
           }}},
         kTimeout,
         kLoginMs},
        {"Greeting421",
         Op::kOpen,
         {{"",
           [](ScriptedConnection& c) {
               c.Reply(421, "Too many users, closing control connection");
               c.WaitForClose();
           }}},
         kConnectionAborted,
         kLoginMs,
         "Too many users"},
        {"GreetingTrickles",
         Op::kOpen,
         {{"", Trickle("220-Welcome\r\n", '\n')}},
         kTimeout,
         kLoginMs},
        {"GreetingLineNeverEnds",
         Op::kOpen,
         {{"", Trickle("220 Welcome", '.')}},
         kTimeout,
         kLoginMs},
        {"LoginReplyTrickles",
         Op::kOpen,
         {{"PASS", Trickle("230-Welcome\r\n", '\n')}},
         kTimeout,
         kLoginMs},
        {"PwdTricklesAtLogin",
         Op::kOpen,
         {{"PWD", Trickle("257-\"/\"\r\n", '\n')}},
         kTimeout,
         kLoginMs},
        {"FeatTricklesAtLogin",
         Op::kOpen,
         {{"FEAT", Trickle("211-Features\r\n", '\n')}},
         kTimeout,
         kLoginMs},
        {"MalformedMultilineAtLogin",
         Op::kOpen,
         {{"FEAT", Say("211-Features\r\n250 fine\r\n211 End\r\n")}},
         kConnectionAborted,
         kLoginMs},

        // One command, answered by a reply that never ends.
        {"MkdTrickles", Op::kMkd, {{"MKD", Trickle("257-Creating\r\n", '\n')}}, kTimeout, kReplyMs},
        {"MkdLineNeverEnds", Op::kMkd, {{"MKD", Trickle("257 Creating", '.')}}, kTimeout, kReplyMs},
        {"DeleTrickles",
         Op::kDele,
         {{"DELE", Trickle("250-Deleting\r\n", '\n')}},
         kTimeout,
         kReplyMs},
        {"RmdTrickles", Op::kRmd, {{"RMD", Trickle("250-Removing\r\n", '\n')}}, kTimeout, kReplyMs},
        {"RnfrTrickles",
         Op::kRename,
         {{"RNFR", Trickle("350-Ready\r\n", '\n')}},
         kTimeout,
         kReplyMs},
        {"RntoTrickles",
         Op::kRename,
         {{"RNTO", Trickle("250-Renaming\r\n", '\n')}},
         kTimeout,
         kReplyMs},
        {"PwdTrickles", Op::kPwd, {{"PWD", Trickle("257-\"/\"\r\n", '\n')}}, kTimeout, kReplyMs},
        {"CwdTrickles", Op::kCwd, {{"CWD", Trickle("250-Changing\r\n", '\n')}}, kTimeout, kReplyMs},
        {"SizeTrickles",
         Op::kDownload,
         {{"SIZE", Trickle("213-Size\r\n", '\n')}},
         kTimeout,
         kReplyMs},

        // 421: the server ends the session; its words are kept.
        {"Reply421MidSession",
         Op::kMkd,
         {{"MKD", SayAndClose(k421)}},
         kConnectionAborted,
         kReplyMs,
         "Service closing"},
        // A transfer that has not started is tried once more on a new connection.
        {"Download421Before150",
         Op::kDownload,
         {{"RETR", SayAndClose(k421)}},
         kConnectionAborted,
         kLoginMs,
         "Service closing"},
        {"Download421After150",
         Op::kDownload,
         {{"RETR", SayAndClose("150 Opening data connection\r\n" + k421)}},
         kConnectionAborted,
         kLoginMs,
         "Service closing"},
        {"Download421AfterData",
         Op::kDownload,
         {{"RETR", WithData([file](ScriptedConnection& c) {
               c.SendData(file);
               c.CloseData();
               c.Send(k421);
               c.Close();
           })}},
         kConnectionAborted,
         kReplyMs,
         "Service closing"},
        {"Upload421Before150",
         Op::kUpload,
         {{"STOR", SayAndClose(k421)}},
         kConnectionAborted,
         kLoginMs,
         "Service closing"},
        {"Upload421After150",
         Op::kUpload,
         {{"STOR", SayAndClose("150 Opening data connection\r\n" + k421)}},
         kConnectionAborted,
         kLoginMs,
         "Service closing"},
        {"Upload421AfterData",
         Op::kUpload,
         {{"STOR", WithData([](ScriptedConnection& c) {
               c.ReceiveData();
               c.CloseData();
               c.Send(k421);
               c.Close();
           })}},
         kConnectionAborted,
         kReplyMs,
         "Service closing"},

        // The data connection.
        {"DataConnectionNeverOpened",
         Op::kDownload,
         {{"RETR",
           [](ScriptedConnection& c) {
               c.Reply(150, "Opening data connection");
               c.WaitForClose();
           }}},
         kTimeout,
         std::max(kConnectMs, kIdleMs)},
        {"NothingAfter150", Op::kDownload, {{"RETR", WithData(Silence())}}, kTimeout, kIdleMs},
        {"DataClosedEarlySizeFromServer",
         Op::kDownload,
         {{"RETR", SendAll(half, "226 Transfer complete\r\n")}},
         kConnectionAborted,
         kReplyMs},
        {"DataClosedEarlySizeFromListing",
         Op::kDownload,
         {{"RETR", SendAll(half, "226 Transfer complete\r\n")}},
         kConnectionAborted,
         kReplyMs,
         "",
         size},
        {"DataResetEarlyNoSize",
         Op::kDownload,
         {{"SIZE", Say("502 Not implemented\r\n")},
          {"RETR", WithData([half](ScriptedConnection& c) {
               c.SendData(half);
               c.ResetData();
               c.Reply(426, "Connection closed; transfer aborted");
           })}},
         kConnectionReset,
         kReplyMs},
        // A client that stops reading at the 226 would keep half a file.
        {"Reply226BeforeTheDataEnds",
         Op::kDownload,
         {{"RETR", WithData([file, half](ScriptedConnection& c) {
               c.SendData(half);
               c.Reply(226, "Transfer complete");
               c.Pause(300);  // the 226 is there well before the rest
               c.SendData(file.substr(half.size()));
               c.CloseData();
           })}},
         kNone,
         kReplyMs},
        {"Reply226ThenDataCut",
         Op::kDownload,
         {{"RETR", WithData([half](ScriptedConnection& c) {
               c.SendData(half);
               c.Reply(226, "Transfer complete");
               c.Pause(300);
               c.CloseData();
           })}},
         kConnectionAborted,
         kReplyMs},
        {"SilenceAfterTheData",
         Op::kDownload,
         {{"RETR", WithData([file](ScriptedConnection& c) {
               c.SendData(file);
               c.CloseData();
               c.WaitForClose();
           })}},
         kTimeout,
         kFinalReplyMs},
        {"FinalReplyTrickles",
         Op::kDownload,
         {{"RETR", WithData([file](ScriptedConnection& c) {
               c.SendData(file);
               c.CloseData();
               Trickle("226-Done\r\n", '\n')(c);
           })}},
         kTimeout,
         kFinalReplyMs},
        {"DownloadTrickles", Op::kDownload, {{"RETR", TrickleData(file)}}, kTimeout, 2 * kWindowMs},
        {"UploadReadOneByteASecond",
         Op::kUpload,
         {{"STOR", WithData([](ScriptedConnection& c) {
               while (!c.ReceiveData(1).empty() && c.Pause(kTrickleMs)) {
               }
           })}},
         kTimeout,
         2 * kWindowMs},

        // Replies out of step, and too long.
        {"MalformedMultilineReply",
         Op::kDele,
         {{"DELE", Say("550-refused\r\n250 fine\r\n550 refused\r\n")}},
         kConnectionAborted,
         kReplyMs},
        {"MalformedMultilineToSize",
         Op::kDownload,
         {{"SIZE", Say("550-refused\r\n213 100\r\n550 refused\r\n")}},
         kConnectionAborted,
         kReplyMs},
        // libcurl cuts a long line and gives up on a reply over 300 KB
        // (dropping the connection): the answer is then unknown.
        {"ReplyLineOf100KB",
         Op::kDele,
         {{"DELE", Say("550 " + std::string(100 << 10, 'x') + "\r\n")}},
         kExtendedError,
         kReplyMs},
        {"ReplyLineOf1MB",
         Op::kDele,
         {{"DELE", Say("550 " + std::string(1 << 20, 'x') + "\r\n")}},
         kConnectionAborted,
         kReplyMs},

        // Listings.
        {"EndlessListing",
         Op::kList,
         {{"LIST", WithData([endless](ScriptedConnection& c) {
               while (c.SendData(endless)) {
               }
           })}},
         kConnectionAborted,
         kListMs},
        {"ListingTrickles",
         Op::kList,
         {{"LIST", TrickleData(kGoodListing + kGoodListing)}},
         kTimeout,
         kListMs},
        {"BinaryGarbageInListing",
         Op::kList,
         {{"LIST", SendAll(garbage, "226 Done\r\n")}},
         kNone,
         kReplyMs,
         "",
         -1,
         {"good.txt"}},
        // A name holding LF comes as two lines: the line after the entry
        // line carries on its name, so neither half is listed.
        {"HostileNamesInListing",
         Op::kList,
         {{"LIST", SendAll(hostileNames, "226 Done\r\n")}},
         kNone,
         kReplyMs,
         "",
         -1,
         {"good.txt", std::string(255, 'm')}},

        // Cancel: the abort flag ends every exchange, whatever the server
        // does meanwhile.
        {"AbortDuringSilentGreeting",
         Op::kOpen,
         {{"", Silence()}},
         kConnectionAborted,
         kAbortAtMs + kAbortedMs,
         "",
         -1,
         {},
         true},
        {"AbortDuringSilentLogin",
         Op::kOpen,
         {{"PASS", Silence()}},
         kConnectionAborted,
         kAbortAtMs + kAbortedMs,
         "",
         -1,
         {},
         true},
        {"AbortDuringSilentMkd",
         Op::kMkd,
         {{"MKD", Silence()}},
         kConnectionAborted,
         kAbortAtMs + kAbortedMs,
         "",
         -1,
         {},
         true},
        {"AbortDuringSilentDele",
         Op::kDele,
         {{"DELE", Silence()}},
         kConnectionAborted,
         kAbortAtMs + kAbortedMs,
         "",
         -1,
         {},
         true},
        {"AbortDuringSilentRmd",
         Op::kRmd,
         {{"RMD", Silence()}},
         kConnectionAborted,
         kAbortAtMs + kAbortedMs,
         "",
         -1,
         {},
         true},
        {"AbortDuringSilentRnfr",
         Op::kRename,
         {{"RNFR", Silence()}},
         kConnectionAborted,
         kAbortAtMs + kAbortedMs,
         "",
         -1,
         {},
         true},
        {"AbortDuringSilentRnto",
         Op::kRename,
         {{"RNTO", Silence()}},
         kConnectionAborted,
         kAbortAtMs + kAbortedMs,
         "",
         -1,
         {},
         true},
        {"AbortDuringTrickledReply",
         Op::kDele,
         {{"DELE", Trickle("250-Deleting\r\n", '\n')}},
         kConnectionAborted,
         kAbortAtMs + kAbortedMs,
         "",
         -1,
         {},
         true},
        {"AbortDuringTrickledListing",
         Op::kList,
         {{"LIST", TrickleData(kGoodListing + kGoodListing)}},
         kConnectionAborted,
         kAbortAtMs + kAbortedMs,
         "",
         -1,
         {},
         true},
        {"AbortWhileTheDataConnectionIsAwaited",
         Op::kList,
         {{"LIST", Say("150 Opening\r\n")}},
         kConnectionAborted,
         kAbortAtMs + kAbortedMs,
         "",
         -1,
         {},
         true},
        {"AbortDuringTrickledDownload",
         Op::kDownload,
         {{"RETR", TrickleData(file)}},
         kConnectionAborted,
         kAbortAtMs + kAbortedMs,
         "",
         -1,
         {},
         true},
    };
}

// Every regular file under `root` and its contents.
std::map<fs::path, std::string> Snapshot(const fs::path& root) {
    std::map<fs::path, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file()) out[fs::relative(e.path(), root)] = ReadFile(e.path());
    }
    return out;
}

class HostileServerTest : public ::testing::TestWithParam<Case> {};

}  // namespace

TEST_P(HostileServerTest, EndsWithinItsBoundAndLeavesAWorkingSession) {
    const Case& tc = GetParam();
    std::atomic<bool> hostile{tc.op == Op::kOpen};
    auto scripted = [&](const std::string& verb) -> const Act* {
        if (!hostile.load()) return nullptr;
        for (const auto& [v, act] : tc.script) {
            if (v == verb) return &act;
        }
        return nullptr;
    };
    ScriptedFtpServer server([&](ScriptedConnection& c) {
        if (const Act* act = scripted("")) return (*act)(c);
        c.listing = kGoodListing;
        c.fileData = FileData();
        c.Serve([&](ScriptedConnection& c, const std::string& verb, const std::string&) {
            const Act* act = scripted(verb);
            if (act) (*act)(c);
            return act != nullptr;
        });
    });

    // The destination folder holds an older copy of the file downloaded;
    // an upload's source lies beside it.
    TempDir work;
    const fs::path dest = work.path() / "dest", older = dest / "f.bin";
    fs::create_directories(dest);
    WriteFile(older, kOlder);
    if (tc.op == Op::kUpload) WriteFile(work.path() / "up.bin", PatternBytes(8 << 20, 5));
    const auto before = Snapshot(work.path());

    FtpSession s(Bounded());
    if (tc.op != Op::kOpen) {
        ASSERT_TRUE(s.Open(server.address(), "u", "p")) << s.LastError();
        hostile = true;
    }
    kestrel::AbortFlag stop;
    std::vector<FtpEntry> entries;
    std::thread raiser;
    std::promise<void> ended;
    if (tc.abort) {
        s.SetAbortFlag(&stop);
        raiser = std::thread([&stop, done = ended.get_future()] {
            if (done.wait_for(std::chrono::milliseconds(kAbortAtMs)) == std::future_status::timeout)
                stop = true;
        });
    }
    const auto start = std::chrono::steady_clock::now();
    bool ok = false;
    switch (tc.op) {
        case Op::kOpen:
            ok = s.Open(server.address(), "u", "p");
            break;
        case Op::kList:
            ok = s.List("/", entries);
            break;
        case Op::kDownload:
            ok = DownloadFile(s, "/f.bin", older.string(), stop, {}, tc.listedSize) == kCopied;
            break;
        case Op::kUpload: {
            std::ifstream in(work.path() / "up.bin", std::ios::binary);
            ok = s.Store("/up.bin", [&](char* buf, std::size_t cap) -> long {
                in.read(buf, static_cast<std::streamsize>(cap));
                return in.bad() ? -1L : static_cast<long>(in.gcount());
            }) == FtpSession::StreamResult::Done;
            break;
        }
        case Op::kMkd:
            ok = s.CreateDirectory("/new");
            break;
        case Op::kDele:
            ok = s.DeleteFile("/old.jpg");
            break;
        case Op::kRmd:
            ok = s.RemoveDirectory("/old");
            break;
        case Op::kRename:
            ok = s.Rename("/a.jpg", "/b.jpg") == FtpSession::RenameResult::Done;
            break;
        case Op::kPwd:
            ok = s.Command("PWD");
            break;
        case Op::kCwd:
            ok = s.Command("CWD /DCIM");
            break;
    }
    const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count();
    if (raiser.joinable()) {
        ended.set_value();
        raiser.join();
        EXPECT_TRUE(stop) << "ended before the flag rose";
        s.SetAbortFlag(nullptr);
        stop = false;
    }

    EXPECT_EQ(ok, tc.error == ftperr::kNone) << "error " << s.LastError();
    EXPECT_EQ(s.LastError(), tc.error);
    EXPECT_LT(elapsedMs, tc.boundMs + kSlackMs);
    EXPECT_NE(s.LastResponse().find(tc.text), std::string::npos) << s.LastResponse();
    EXPECT_LT(s.LastResponse().size(), 16384u);  // a flood is not kept whole

    if (tc.op == Op::kList && ok) {
        std::vector<std::string> names;
        for (const auto& e : entries) names.push_back(e.name);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, tc.listed);
        // Whatever was listed is fetched into the destination, as a copy
        // of the folder would.
        for (const auto& name : names) {
            DownloadFile(s, "/" + name, (dest / name).string(), stop);
        }
    }

    // Nothing outside the destination changed, and a failure changed nothing
    // at all: no partial file, no temporary one, the older file intact.
    const auto after = Snapshot(work.path());
    if (!ok) {
        EXPECT_EQ(after, before);
    }
    EXPECT_EQ(ReadFile(older), ok && tc.op == Op::kDownload ? FileData() : kOlder);
    for (const auto& [path, data] : after) {
        auto was = before.find(path);
        if (was != before.end() && was->second == data) continue;
        EXPECT_EQ(path.parent_path(), "dest") << path;
    }
    for (const auto& [path, data] : before) {
        EXPECT_TRUE(after.count(path)) << path << " lost";
    }

    // The server behaves again: the same session goes on.
    hostile = false;
    if (!s.IsOpen()) {
        ASSERT_TRUE(s.Reconnect()) << s.LastError();
    }
    EXPECT_TRUE(s.List("/", entries)) << s.LastError();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "f.bin");
    const fs::path next = dest / "next.bin";
    EXPECT_EQ(DownloadFile(s, "/f.bin", next.string(), stop, {}, entries[0].size), kCopied)
        << s.LastError();
    EXPECT_EQ(ReadFile(next), FileData());
}

INSTANTIATE_TEST_SUITE_P(Table, HostileServerTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.id);
                         });

// The abort flag is heard while libcurl waits for the reply that ends a
// transfer (its own blocking wait, which Drive's turns do not reach): within
// about a second rather than the reply timeout. The flag is raised with the
// last byte, inside the libcurl call that goes on to that wait.
TEST(HostileServerAbortTest, HeardWhileTheFinalReplyIsAwaited) {
    kestrel::AbortFlag abort;
    ScriptedFtpServer server([&](ScriptedConnection& c) {
        c.fileData = FileData();
        c.listing = kGoodListing;
        c.Serve([&](ScriptedConnection& c, const std::string& verb, const std::string&) {
            if (verb != "RETR" || c.index() > 0) return false;
            c.Reply(150, "Opening data connection");
            c.OpenData();
            c.SendData(FileData());
            c.CloseData();
            c.WaitForClose();
            return true;
        });
    });
    FtpSettings settings = Bounded();
    settings.replyTimeoutMs = settings.dataIdleTimeoutMs = 30000;  // only the flag ends it
    FtpSession s(settings);
    ASSERT_TRUE(s.Open(server.address(), "u", "p"));
    s.SetAbortFlag(&abort);
    const auto start = std::chrono::steady_clock::now();
    std::size_t got = 0;
    EXPECT_EQ(s.Retrieve("/f.bin",
                         [&](const char*, std::size_t n) {
                             got += n;
                             if (got == FileData().size()) abort = true;
                             return true;
                         }),
              FtpSession::StreamResult::Stopped);
    EXPECT_EQ(got, FileData().size());
    EXPECT_EQ(s.LastError(), ftperr::kConnectionAborted);
    const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count();
    EXPECT_LT(elapsedMs, 1000 + kSlackMs);
    s.SetAbortFlag(nullptr);
    std::vector<FtpEntry> entries;
    EXPECT_TRUE(s.List("/", entries)) << s.LastError();
}
