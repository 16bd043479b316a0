// FtpSession against a real loopback server (pyftpdlib) and scripted
// misbehaving servers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/ftp/FtpSession.h"
#include "tests/support/FtpTestServer.h"

using namespace kestrel;
using namespace kestrel::test;
namespace fs = std::filesystem;

namespace {

FtpSettings Fast(bool passive = false) {
    FtpSettings s;
    s.passive = passive;
    s.connectTimeoutMs = 2000;
    s.replyTimeoutMs = 1000;
    s.dataIdleTimeoutMs = 1000;
    s.resolver = [](const std::string& host) -> std::vector<std::string> {
        if (host == "projector.test") return {"127.0.0.1"};
        if (host == "127.0.0.1") return {host};
        return {};
    };
    return s;
}

// For tests of what servers answer, not of bounds: a busy machine (a
// sanitizer build, parallel tests) does not turn an answer into a timeout.
FtpSettings Patient() {
    FtpSettings s = Fast();
    s.replyTimeoutMs = s.dataIdleTimeoutMs = 10000;
    return s;
}

std::vector<std::string> Names(const std::vector<FtpEntry>& entries, bool folders) {
    std::vector<std::string> out;
    for (const auto& e : entries) {
        if (e.isFolder == folders) out.push_back(e.name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A port on 127.0.0.1 that nobody listens on.
int ClosedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

class SessionTest : public ::testing::TestWithParam<bool> {};

}  // namespace

// The main operations, in active and passive mode, over one control connection.
TEST_P(SessionTest, OperationsOverOneControlConnection) {
    PyFtpServer server;
    ASSERT_TRUE(server.ok());
    fs::create_directories(server.root() / "DCIM" / "sub dir");
    WriteFile(server.root() / "DCIM" / "a#1.jpg", "hash");
    WriteFile(server.root() / "DCIM" / " lead space.txt", "x");
    WriteFile(server.root() / "DCIM" / "\xe6\x97\xa5\xe6\x9c\xac.png", "u");

    FtpSession s(Fast(GetParam()));
    ASSERT_TRUE(s.Open(server.address(), server.user(), server.password())) << s.LastError();
    EXPECT_TRUE(s.IsOpen());
    EXPECT_EQ(s.CurrentDirectory(), "/");

    std::vector<FtpEntry> entries;
    ASSERT_TRUE(s.List("/DCIM", entries)) << s.LastError();
    EXPECT_EQ(Names(entries, true), std::vector<std::string>{"sub dir"});
    EXPECT_EQ(Names(entries, false), (std::vector<std::string>{" lead space.txt", "a#1.jpg",
                                                               "\xe6\x97\xa5\xe6\x9c\xac.png"}));

    // '#' must address the file of that name, not a fragment.
    std::string got;
    EXPECT_EQ(s.Retrieve("/DCIM/a#1.jpg",
                         [&](const char* p, std::size_t n) {
                             got.append(p, n);
                             return true;
                         }),
              FtpSession::StreamResult::Done);
    EXPECT_EQ(got, "hash");

    EXPECT_TRUE(s.CreateDirectory("/DCIM/new #folder"));
    EXPECT_TRUE(fs::is_directory(server.root() / "DCIM" / "new #folder"));
    EXPECT_FALSE(s.CreateDirectory("/DCIM/new #folder"));  // exists: refused
    EXPECT_EQ(s.LastError(), ftperr::kExtendedError);
    EXPECT_EQ(s.LastResponse().substr(0, 3), "550");

    EXPECT_TRUE(s.DeleteFile("/DCIM/ lead space.txt"));
    EXPECT_FALSE(fs::exists(server.root() / "DCIM" / " lead space.txt"));
    EXPECT_FALSE(s.DeleteFile("/DCIM/missing.jpg"));
    EXPECT_EQ(s.LastError(), ftperr::kExtendedError);

    // A folder that is not empty cannot be removed: a refusal is a failure.
    EXPECT_FALSE(s.RemoveDirectory("/DCIM"));
    EXPECT_TRUE(fs::is_directory(server.root() / "DCIM"));
    EXPECT_TRUE(s.RemoveDirectory("/DCIM/new #folder"));
    EXPECT_FALSE(fs::exists(server.root() / "DCIM" / "new #folder"));

    std::string reply;
    EXPECT_TRUE(s.Command("NOOP", &reply));
    EXPECT_EQ(reply.substr(0, 3), "200");
    EXPECT_FALSE(s.Command("BOGUS", &reply));
    EXPECT_EQ(s.LastError(), ftperr::kExtendedError);

    // Empty folder: 18.
    EXPECT_FALSE(s.List("/DCIM/sub dir", entries));
    EXPECT_EQ(s.LastError(), ftperr::kNoMoreFiles);
    EXPECT_TRUE(entries.empty());

    // Still working after all the refusals, and never a second login.
    EXPECT_TRUE(s.List("/", entries));
    EXPECT_EQ(server.Count("CONNECT"), 1);
    EXPECT_EQ(server.Count("LOGIN"), 1);
    s.Close();
    EXPECT_FALSE(s.IsOpen());
    EXPECT_FALSE(s.List("/", entries));
}

INSTANTIATE_TEST_SUITE_P(Modes, SessionTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Passive" : "Active"; });

TEST(FtpSessionTest, ListingWithoutMlsdUsesList) {
    PyFtpServer::Options o;
    o.mlsd = false;
    PyFtpServer server(o);
    ASSERT_TRUE(server.ok());
    fs::create_directories(server.root() / "f");
    WriteFile(server.root() / "x y.txt", "1");
    FtpSession s(Fast());
    ASSERT_TRUE(s.Open(server.address(), server.user(), server.password()));
    std::vector<FtpEntry> entries;
    ASSERT_TRUE(s.List("/", entries));
    EXPECT_EQ(Names(entries, true), std::vector<std::string>{"f"});
    EXPECT_EQ(Names(entries, false), std::vector<std::string>{"x y.txt"});
    EXPECT_EQ(server.Count("CMD LIST"), 1);
    EXPECT_EQ(server.Count("CMD MLSD"), 0);
}

// Sizes of real files from pyftpdlib's listings, MLSD and LIST alike.
TEST(FtpSessionTest, ListingsGiveFileSizes) {
    const std::map<std::string, std::int64_t> sizes = {
        {"empty.jpg", 0}, {"one.txt", 1}, {"block and one.bin", 65537}, {"folder", -1}};
    for (bool mlsd : {true, false}) {
        SCOPED_TRACE(mlsd ? "MLSD" : "LIST");
        PyFtpServer::Options o;
        o.mlsd = mlsd;
        PyFtpServer server(o);
        ASSERT_TRUE(server.ok());
        fs::create_directories(server.root() / "folder");
        for (const auto& [name, size] : sizes) {
            if (size >= 0) WriteFile(server.root() / name, PatternBytes(size));
        }
        FtpSession s(Fast());
        ASSERT_TRUE(s.Open(server.address(), server.user(), server.password()));
        std::vector<FtpEntry> entries;
        ASSERT_TRUE(s.List("/", entries)) << s.LastError();
        std::map<std::string, std::int64_t> got;
        for (const auto& e : entries) got[e.name] = e.size;
        EXPECT_EQ(got, sizes);
        EXPECT_EQ(server.Count(mlsd ? "CMD MLSD" : "CMD LIST"), 1);
    }
}

TEST(FtpSessionTest, LoginRefusedClosesTheSession) {
    PyFtpServer server;
    ASSERT_TRUE(server.ok());
    FtpSession s(Fast());
    EXPECT_FALSE(s.Open(server.address(), server.user(), "wrong"));
    EXPECT_EQ(s.LastError(), ftperr::kLoginFailure);
    EXPECT_FALSE(s.IsOpen());
    EXPECT_FALSE(FtpErrorText(ftperr::kLoginFailure).empty());
}

TEST(FtpSessionTest, UnreachableAndUnresolvable) {
    FtpSession s(Fast());
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(s.Open("127.0.0.1:" + std::to_string(ClosedPort()), "u", "p"));
    EXPECT_EQ(s.LastError(), ftperr::kCannotConnect);
    EXPECT_LT(Seconds(start), 1.5);

    EXPECT_FALSE(s.Open("no.such.host.test", "u", "p"));
    EXPECT_EQ(s.LastError(), ftperr::kNameNotResolved);
    EXPECT_FALSE(s.Open("[::1", "u", "p"));
    EXPECT_EQ(s.LastError(), ftperr::kNameNotResolved);
}

TEST(FtpSessionTest, ResolvedNameReachesTheServer) {
    PyFtpServer server;
    ASSERT_TRUE(server.ok());
    FtpSession s(Fast());
    EXPECT_TRUE(s.Open("projector.test:" + std::to_string(server.port()), server.user(),
                       server.password()));
}

TEST(FtpSessionTest, SilentServerTimesOutWithinTheBound) {
    ScriptedFtpServer server([](ScriptedConnection& c) { c.WaitForClose(); });
    FtpSession s(Fast());
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(s.Open(server.address(), "u", "p"));
    EXPECT_EQ(s.LastError(), ftperr::kTimeout);
    EXPECT_LT(Seconds(start), 4.0);  // connect 2 s + reply 1 s at most
    EXPECT_FALSE(s.IsOpen());
}

TEST(FtpSessionTest, ServerThatStopsAnsweringAfterLogin) {
    ScriptedFtpServer server([](ScriptedConnection& c) {
        c.Serve([](ScriptedConnection& c, const std::string& verb, const std::string&) {
            if (verb != "MKD") return false;
            c.WaitForClose();
            return true;
        });
    });
    FtpSession s(Fast());
    ASSERT_TRUE(s.Open(server.address(), "u", "p"));
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(s.CreateDirectory("/x"));
    EXPECT_EQ(s.LastError(), ftperr::kTimeout);
    EXPECT_LT(Seconds(start), 3.0);
    // The next operation logs in afresh.
    EXPECT_TRUE(s.DeleteFile("/y"));
}

TEST(FtpSessionTest, ControlCharactersNeverReachTheServer) {
    PyFtpServer server;
    ASSERT_TRUE(server.ok());
    fs::create_directories(server.root() / "keep");
    FtpSession s(Fast());
    ASSERT_TRUE(s.Open(server.address(), server.user(), server.password()));
    int before = static_cast<int>(server.Log().size());
    std::vector<FtpEntry> entries;
    std::string nul("/a\0b", 4);
    EXPECT_FALSE(s.CreateDirectory("/x\r\nRMD /keep"));
    EXPECT_EQ(s.LastError(), ftperr::kInvalidName);
    EXPECT_FALSE(s.DeleteFile("/x\nDELE y"));
    EXPECT_FALSE(s.RemoveDirectory(nul));
    EXPECT_FALSE(s.List("/keep\r\nRMD /keep", entries));
    EXPECT_FALSE(s.Command("NOOP\r\nRMD /keep"));
    EXPECT_EQ(s.Store("/f\r\n", [](char*, std::size_t) { return 0L; }),
              FtpSession::StreamResult::Failed);
    EXPECT_EQ(s.Rename("/keep", "/x\r\nRMD /keep"), FtpSession::RenameResult::Failed);
    EXPECT_EQ(s.LastError(), ftperr::kInvalidName);
    EXPECT_EQ(s.Rename(nul, "/b"), FtpSession::RenameResult::Failed);
    EXPECT_EQ(static_cast<int>(server.Log().size()), before);
    EXPECT_TRUE(fs::is_directory(server.root() / "keep"));
    EXPECT_FALSE(s.Open(server.address(), "user\r\nDELE x", "p"));
    EXPECT_FALSE(s.Open(server.address(), server.user(), "p\nx"));
}

// A LIST hook that sends `data` and ends with `final`.
CommandHook ListingThen(const std::string& data, const std::string& final) {
    return [data, final](ScriptedConnection& c, const std::string& verb, const std::string&) {
        if (verb != "LIST") return false;
        c.Reply(150, "Here it comes");
        c.OpenData();
        c.SendData(data);
        c.CloseData();
        c.Send(final);
        return true;
    };
}

// What servers answer to a listing and what List must report: a folder is
// empty only when the server completed a listing that held nothing; a
// refusal is a failure, whatever libcurl makes of it; lines that could not
// be read leave the content unknown (counted), never empty.
TEST(FtpSessionTest, MisbehavingListings) {
    const std::string good = "-rw-r--r-- 1 0 0 1 Jan  1 00:00 ok.txt\r\n";
    struct Case {
        const char* what;
        CommandHook hook;
        bool listed;
        int error;
        int unreadable = 0;
        std::vector<std::string> names{};
        const char* reply = "";  // the start of LastResponse
    };
    std::vector<Case> cases = {
        {"LIST refused",
         [](ScriptedConnection& c, const std::string& verb, const std::string&) {
             if (verb != "LIST") return false;
             c.Reply(550, "Permission denied");
             return true;
         },
         false,
         ftperr::kExtendedError,
         0,
         {},
         "550"},
        // libcurl takes this for "no files" and reports success.
        {"450 to LIST",
         [](ScriptedConnection& c, const std::string& verb, const std::string&) {
             if (verb != "LIST") return false;
             c.Reply(450, "Folder busy");
             return true;
         },
         false,
         ftperr::kExtendedError,
         0,
         {},
         "450 Folder busy"},
        {"451 after the data",
         ListingThen(good, "451 Local error\r\n"),
         false,
         ftperr::kExtendedError,
         0,
         {},
         "451"},
        {"reset during LIST",
         [](ScriptedConnection& c, const std::string& verb, const std::string&) {
             if (verb != "LIST") return false;
             c.Reply(150, "Here it comes");
             c.OpenData();
             c.SendData("drwxr-xr-x 2 0 0 4096 Jan  1 00:00 DCIM\r\n");
             c.Reset();
             return true;
         },
         false, ftperr::kConnectionReset},
        {"421 and close at LIST",
         [](ScriptedConnection& c, const std::string& verb, const std::string&) {
             if (verb != "LIST") return false;
             c.Reply(421, "Service not available, closing control connection");
             c.Close();
             return true;
         },
         false, ftperr::kConnectionAborted},
        {"completed empty", ListingThen("", "226 Done\r\n"), false, ftperr::kNoMoreFiles},
        {"only total and dot entries",
         ListingThen("total 0\r\ndrwxr-xr-x 2 0 0 4096 Jan  1 00:00 .\r\n"
                     "drwxr-xr-x 2 0 0 4096 Jan  1 00:00 ..\r\n\r\n",
                     "226 Done\r\n"),
         false, ftperr::kNoMoreFiles},
        {"only garbage",
         ListingThen(std::string(100000, 'x') + "\r\n\x01\x02 junk\r\n", "226 Done\r\n"), true,
         ftperr::kNone, 2},
        {"months in another language",
         ListingThen("-rw-r--r-- 1 0 0 5 M\xc3\xa4r 14 09:26 a.jpg\r\n"
                     "-rw-r--r-- 1 0 0 5 Okt 14 09:26 b.jpg\r\n",
                     "226 Done\r\n"),
         true, ftperr::kNone, 2},
        {"names that cannot be used",
         ListingThen(good + "-rw-r--r-- 1 0 0 1 Jan  1 00:00 a\\b.jpg\r\n" +
                         "-rw-r--r-- 1 0 0 1 Jan  1 00:00 " + std::string(256, 'n') + "\r\n" +
                         "-rw-r--r-- 1 0 0 1 Jan  1 00:00 c\rr.jpg\r\n",
                     "226 Done\r\n"),
         true,
         ftperr::kNone,
         3,
         {"ok.txt"}},
        {"250 ends it too", ListingThen(good, "250 Done\r\n"), true, ftperr::kNone, 0, {"ok.txt"}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        ScriptedFtpServer server([&](ScriptedConnection& c) {
            // Misbehaves on the first two connections (the session retries a
            // dead connection once), then serves normally.
            if (c.index() < 2) {
                c.Serve(tc.hook);
            } else {
                c.listing = "-rw-r--r-- 1 0 0 1 Jan  1 00:00 ok.txt\r\n";
                c.Serve();
            }
        });
        FtpSession s(Patient());
        ASSERT_TRUE(s.Open(server.address(), "u", "p"));
        std::vector<FtpEntry> entries{{"stale"}};
        ListDetail detail;
        detail.unreadable = 99;
        EXPECT_EQ(s.List("/", entries, &detail), tc.listed);
        EXPECT_EQ(s.LastError(), tc.error);
        EXPECT_EQ(detail.unreadable, tc.unreadable);
        EXPECT_EQ(Names(entries, false), tc.names);
        EXPECT_EQ(s.LastResponse().rfind(tc.reply, 0), 0u) << s.LastResponse();
        // The next operation works.
        EXPECT_TRUE(s.CreateDirectory("/next")) << s.LastError();
    }
}

TEST(FtpSessionTest, DeadConnectionIsRenewedTransparentlyOnce) {
    ScriptedFtpServer server([](ScriptedConnection& c) {
        c.listing = "-rw-r--r-- 1 0 0 1 Jan  1 00:00 ok.txt\r\n";
        c.Serve([](ScriptedConnection& c, const std::string& verb, const std::string&) {
            if (c.index() == 0 && verb == "NOOP") {
                c.Reply(421, "Idle too long, closing");
                c.Close();
                return true;
            }
            return false;
        });
    });
    FtpSession s(Fast());
    ASSERT_TRUE(s.Open(server.address(), "u", "p"));
    std::string reply;
    s.Command("NOOP", &reply);  // the server drops the connection here
    std::vector<FtpEntry> entries;
    ASSERT_TRUE(s.List("/", entries)) << s.LastError();
    EXPECT_EQ(entries.size(), 1u);
    EXPECT_EQ(server.connections(), 2);
}

TEST(FtpSessionTest, StoppedAndFailedStreamsLeaveAWorkingSession) {
    PyFtpServer server;
    ASSERT_TRUE(server.ok());
    WriteFile(server.root() / "big.bin", PatternBytes(4 << 20));
    FtpSession s(Fast());
    ASSERT_TRUE(s.Open(server.address(), server.user(), server.password()));

    int blocks = 0;
    EXPECT_EQ(s.Retrieve("/big.bin",
                         [&](const char*, std::size_t n) {
                             EXPECT_LE(n, FtpSession::kBlockSize);
                             return ++blocks < 3;
                         }),
              FtpSession::StreamResult::Stopped);
    EXPECT_EQ(blocks, 3);

    std::string block(FtpSession::kBlockSize, 'z');
    int calls = 0;
    EXPECT_EQ(s.Store("/up.bin",
                      [&](char* buf, std::size_t cap) -> long {
                          EXPECT_LE(cap, FtpSession::kBlockSize);
                          if (++calls > 2) return -1;
                          std::copy(block.begin(), block.begin() + cap, buf);
                          return static_cast<long>(cap);
                      }),
              FtpSession::StreamResult::Stopped);
    EXPECT_EQ(calls, 3);

    EXPECT_EQ(s.Retrieve("/missing.bin", [](const char*, std::size_t) { return true; }),
              FtpSession::StreamResult::Failed);
    EXPECT_EQ(s.LastError(), ftperr::kExtendedError);

    std::vector<FtpEntry> entries;
    EXPECT_TRUE(s.List("/", entries)) << s.LastError();
    EXPECT_TRUE(s.DeleteFile("/up.bin"));
}

// A projector that vanishes between operations (switched off, cable pulled)
// never answers the QUIT of a close: closing must not wait longer than a
// reply may take, nor open a connection just to say goodbye.
TEST(FtpSessionTest, CloseDoesNotWaitLongForAnUnansweredQuit) {
    ScriptedFtpServer server([](ScriptedConnection& c) {
        c.Serve([](ScriptedConnection& c, const std::string& verb, const std::string&) {
            if (verb != "QUIT") return false;
            c.WaitForClose();
            return true;
        });
    });
    {
        // A reply timeout far above the bound, so that the bound is the
        // close's own.
        FtpSettings settings = Fast();
        settings.replyTimeoutMs = 10000;
        FtpSession s(settings);
        ASSERT_TRUE(s.Open(server.address(), "u", "p"));
        ASSERT_TRUE(s.DeleteFile("/y"));
        auto start = std::chrono::steady_clock::now();
        s.Close();
        EXPECT_LT(Seconds(start), 2.5);
        EXPECT_FALSE(s.IsOpen());
        // Closed twice, or destroyed closed: nothing more goes out.
        s.Close();
    }
    EXPECT_EQ(server.connections(), 1);
    EXPECT_TRUE(server.WaitForEnded(1, 5000));
}

// A server that takes the data and then refuses the file (disk full, quota)
// has answered: that is the server's refusal, not a broken connection, and
// the session goes on over the same control connection.
TEST(FtpSessionTest, RefusalAfterTheDataIsTheServersAnswer) {
    ScriptedFtpServer server([](ScriptedConnection& c) {
        c.Serve([](ScriptedConnection& c, const std::string& verb, const std::string&) {
            if (verb != "STOR") return false;
            c.Reply(150, "Opening data connection");
            if (c.OpenData()) c.storedData = c.ReceiveData();
            c.CloseData();
            c.Reply(552, "Quota exceeded");
            return true;
        });
    });
    FtpSession s(Fast());
    ASSERT_TRUE(s.Open(server.address(), "u", "p"));
    for (std::size_t size : {std::size_t{0}, std::size_t{100000}}) {
        SCOPED_TRACE(size);
        std::string data = PatternBytes(size);
        std::size_t at = 0;
        EXPECT_EQ(s.Store("/full.bin",
                          [&](char* buf, std::size_t cap) -> long {
                              std::size_t n = std::min(cap, data.size() - at);
                              std::copy(data.begin() + at, data.begin() + at + n, buf);
                              at += n;
                              return static_cast<long>(n);
                          }),
                  FtpSession::StreamResult::Failed);
        EXPECT_EQ(s.LastError(), ftperr::kExtendedError);
        EXPECT_NE(s.LastResponse().find("552"), std::string::npos) << s.LastResponse();
    }
    EXPECT_TRUE(s.CreateDirectory("/next")) << s.LastError();
    EXPECT_EQ(server.connections(), 1);
}

// Rename on a real server: onto an existing file (replaced), names with
// spaces and '#', and the two refusals, over one control connection.
TEST(FtpSessionTest, RenameOnARealServer) {
    using R = FtpSession::RenameResult;
    PyFtpServer server;
    ASSERT_TRUE(server.ok());
    const fs::path dcim = server.root() / "DCIM";
    fs::create_directories(dcim);
    WriteFile(dcim / "new #1.jpg", "new");
    WriteFile(dcim / "old photo.jpg", "old");
    FtpSession s(Fast());
    ASSERT_TRUE(s.Open(server.address(), server.user(), server.password()));

    EXPECT_EQ(s.Rename("/DCIM/new #1.jpg", "/DCIM/old photo.jpg"), R::Done);
    EXPECT_EQ(s.LastError(), ftperr::kNone);
    EXPECT_EQ(s.LastReplyCode(), 250);
    EXPECT_EQ(ReadFile(dcim / "old photo.jpg"), "new");
    EXPECT_FALSE(fs::exists(dcim / "new #1.jpg"));

    // A missing source: the RNFR refusal is the answer, not the RNTO's 503.
    EXPECT_EQ(s.Rename("/DCIM/new #1.jpg", "/DCIM/other.jpg"), R::Refused);
    EXPECT_EQ(s.LastError(), ftperr::kExtendedError);
    EXPECT_EQ(s.LastReplyCode(), 550);
    EXPECT_EQ(s.LastResponse().substr(0, 3), "550");
    // A destination in a folder that does not exist: RNTO refused.
    EXPECT_EQ(s.Rename("/DCIM/old photo.jpg", "/nowhere/x.jpg"), R::Refused);
    EXPECT_EQ(s.LastReplyCode(), 550);
    EXPECT_EQ(ReadFile(dcim / "old photo.jpg"), "new");

    EXPECT_EQ(server.Count("CMD RNFR /DCIM/new #1.jpg"), 2);
    EXPECT_EQ(server.Count("CONNECT"), 1);
}

// What servers answer to RNFR and RNTO, and what Rename makes of it. After
// each, the session goes on.
TEST(FtpSessionTest, RenameReplies) {
    using R = FtpSession::RenameResult;
    constexpr int kClose = 0;  // the server closes the connection instead
    struct Case {
        const char* what;
        const char* verb;  // answered with `code` ("": the plain server)
        int code;
        bool firstConnectionOnly;
        R result;
        int replyCode;  // -1: not checked
        int error;
        int connections;
    };
    const std::vector<Case> cases = {
        {"accepted", "", 0, false, R::Done, 250, ftperr::kNone, 1},
        {"RNTO refused (550)", "RNTO", 550, false, R::Refused, 550, ftperr::kExtendedError, 1},
        {"RNTO refused (553)", "RNTO", 553, false, R::Refused, 553, ftperr::kExtendedError, 1},
        {"RNFR refused", "RNFR", 550, false, R::Refused, 550, ftperr::kExtendedError, 1},
        {"RNFR not implemented", "RNFR", 502, false, R::Unsupported, 502, ftperr::kExtendedError,
         1},
        {"RNFR unknown", "RNFR", 500, false, R::Unsupported, 500, ftperr::kExtendedError, 1},
        {"RNTO not implemented", "RNTO", 504, false, R::Unsupported, 504, ftperr::kExtendedError,
         1},
        // Nothing was renamed before RNFR is accepted: renewed once.
        {"closes at every RNFR", "RNFR", kClose, false, R::Failed, -1, ftperr::kConnectionAborted,
         2},
        {"421 and closes at the first RNFR", "RNFR", 421, true, R::Done, 250, ftperr::kNone, 2},
        // After RNFR was accepted the server may have renamed: not sent again.
        {"closes at RNTO", "RNTO", kClose, false, R::Failed, -1, ftperr::kConnectionAborted, 1},
        {"421 at RNTO", "RNTO", 421, false, R::Failed, 421, ftperr::kConnectionAborted, 1},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        std::mutex mutex;
        std::vector<std::string> seen;
        ScriptedFtpServer server([&](ScriptedConnection& c) {
            c.Serve([&](ScriptedConnection& c, const std::string& verb, const std::string& arg) {
                if (verb == "RNFR" || verb == "RNTO") {
                    std::lock_guard<std::mutex> lock(mutex);
                    seen.push_back(verb + " " + arg);
                }
                if (verb != tc.verb || (tc.firstConnectionOnly && c.index() > 0)) return false;
                if (tc.code != kClose) c.Reply(tc.code, "No");
                if (tc.code == kClose || tc.code == 421) c.Close();
                return true;
            });
        });
        FtpSession s(Fast());
        ASSERT_TRUE(s.Open(server.address(), "u", "p"));
        EXPECT_EQ(s.Rename("/DCIM/a #1.jpg", "DCIM/b.jpg"), tc.result);
        EXPECT_EQ(s.LastError(), tc.error);
        if (tc.replyCode >= 0) {
            EXPECT_EQ(s.LastReplyCode(), tc.replyCode);
        }
        EXPECT_EQ(server.connections(), tc.connections);
        {
            // Absolute paths, sent as they are.
            std::lock_guard<std::mutex> lock(mutex);
            ASSERT_FALSE(seen.empty());
            for (const auto& line : seen) {
                EXPECT_TRUE(line == "RNFR /DCIM/a #1.jpg" || line == "RNTO /DCIM/b.jpg") << line;
            }
        }
        EXPECT_TRUE(s.CreateDirectory("/next")) << s.LastError();
    }
}

// LastReplyCode is the reply to the operation just done, also when a new
// connection's login replies came before it.
TEST(FtpSessionTest, LastReplyCodeIsTheOperationsOwn) {
    ScriptedFtpServer server([](ScriptedConnection& c) {
        c.listing = "-rw-r--r-- 1 0 0 1 Jan  1 00:00 ok.txt\r\n";
        c.fileData = "data";
        c.Serve([](ScriptedConnection& c, const std::string& verb, const std::string& arg) {
            if ((verb == "DELE" || verb == "RNFR") && arg == "/refused") {
                c.Reply(550, "Permission denied");
                return true;
            }
            if (verb == "NOOP" && c.index() == 0) {
                c.Reply(421, "Idle too long");
                c.Close();
                return true;
            }
            return false;
        });
    });
    FtpSession s(Fast());
    EXPECT_EQ(s.LastReplyCode(), 0);
    ASSERT_TRUE(s.Open(server.address(), "u", "p"));
    using R = FtpSession::RenameResult;
    std::vector<FtpEntry> entries;
    auto sink = [](const char*, std::size_t) { return true; };
    struct Step {
        const char* what;
        std::function<bool()> run;
        bool ok;
        int code;
    };
    const std::vector<Step> steps = {
        {"login", [] { return true; }, true, 211},  // FEAT comes last
        {"MKD", [&] { return s.CreateDirectory("/a"); }, true, 257},
        {"DELE refused", [&] { return s.DeleteFile("/refused"); }, false, 550},
        {"LIST", [&] { return s.List("/", entries); }, true, 226},
        {"RETR", [&] { return s.Retrieve("/f", sink) == FtpSession::StreamResult::Done; }, true,
         226},
        {"RNFR refused, RNTO 503", [&] { return s.Rename("/refused", "/b") == R::Done; }, false,
         550},
        {"RNFR and RNTO", [&] { return s.Rename("/a", "/b") == R::Done; }, true, 250},
        {"nothing sent", [&] { return s.Command("NOOP\r\nQUIT"); }, false, 250},
        {"421 and closed", [&] { return s.Command("NOOP"); }, false, 421},
        {"DELE after a new login", [&] { return s.DeleteFile("/y"); }, true, 250},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(step.run(), step.ok);
        EXPECT_EQ(s.LastReplyCode(), step.code);
        EXPECT_EQ(s.LastResponse().substr(0, 3), std::to_string(step.code));
    }
    EXPECT_EQ(server.connections(), 2);
}

// The abort flag ends the running operation within a poll turn while the
// server sends nothing, closes its connection, and the next operation logs
// in anew.
TEST(FtpSessionTest, AbortFlagEndsTheOperationAtOnce) {
    using R = FtpSession::StreamResult;
    struct Case {
        const char* verb;  // the server raises the flag here and goes silent
        std::function<bool(FtpSession&)> aborted;
    };
    const std::vector<Case> cases = {
        {"RETR",
         [](FtpSession& s) {
             return s.Retrieve("/f", [](const char*, std::size_t) { return true; }) == R::Stopped;
         }},
        {"STOR",
         [](FtpSession& s) {
             return s.Store("/f", [](char* buf, std::size_t cap) -> long {
                 std::fill(buf, buf + cap, 'x');
                 return static_cast<long>(cap);
             }) == R::Stopped;
         }},
        {"LIST",
         [](FtpSession& s) {
             std::vector<FtpEntry> entries;
             return !s.List("/", entries);
         }},
        // The final reply trickles in: libcurl reads it in a blocking loop of
        // its own, which the flag must still end.
        {"LIST 226",
         [](FtpSession& s) {
             std::vector<FtpEntry> entries;
             return !s.List("/", entries);
         }},
        {"MKD", [](FtpSession& s) { return !s.CreateDirectory("/x"); }},
        {"RNFR",
         [](FtpSession& s) { return s.Rename("/a", "/b") == FtpSession::RenameResult::Failed; }},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.verb);
        kestrel::AbortFlag abort;
        ScriptedFtpServer server([&](ScriptedConnection& c) {
            c.listing = "-rw-r--r-- 1 0 0 1 Jan  1 00:00 ok.txt\r\n";
            c.Serve([&](ScriptedConnection& c, const std::string& verb, const std::string&) {
                if (std::string(tc.verb) == "LIST 226" && verb == "LIST" && c.index() == 0) {
                    c.Reply(150, "Opening data connection");
                    c.OpenData();
                    c.SendData(c.listing);
                    c.CloseData();
                    // The flag rises once libcurl waits in that loop.
                    const std::string reply = "226 done\r\n";
                    for (std::size_t i = 0; i < reply.size(); ++i) {
                        if (!c.Send(reply.substr(i, 1))) break;
                        if (i == 1) abort.store(true);
                        if (!c.Pause(400)) break;
                    }
                    c.WaitForClose();
                    return true;
                }
                if (verb != tc.verb || c.index() > 0) return false;
                if (verb == "RETR" || verb == "STOR" || verb == "LIST") {
                    c.Reply(150, "Opening data connection");
                    c.OpenData();
                }
                abort.store(true);
                c.WaitForClose();
                return true;
            });
        });
        FtpSettings settings = Fast();
        settings.replyTimeoutMs = settings.dataIdleTimeoutMs = 30000;  // only the flag ends it
        FtpSession s(settings);
        ASSERT_TRUE(s.Open(server.address(), "u", "p"));
        s.SetAbortFlag(&abort);
        auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(tc.aborted(s));
        EXPECT_LT(Seconds(start), 2.0);
        EXPECT_EQ(s.LastError(), ftperr::kConnectionAborted);
        EXPECT_TRUE(server.WaitForEnded(1, 5000));  // the connection was closed

        abort = false;
        std::vector<FtpEntry> entries;
        EXPECT_TRUE(s.List("/", entries)) << s.LastError();
        EXPECT_EQ(server.connections(), 2);
    }

    // Raised before an operation starts: nothing is sent.
    kestrel::AbortFlag raised{true};
    std::atomic<int> deletes{0};
    ScriptedFtpServer server([&](ScriptedConnection& c) {
        c.Serve([&](ScriptedConnection&, const std::string& verb, const std::string&) {
            deletes += verb == "DELE";
            return false;
        });
    });
    FtpSession s(Fast());
    ASSERT_TRUE(s.Open(server.address(), "u", "p"));
    s.SetAbortFlag(&raised);
    EXPECT_FALSE(s.DeleteFile("/y"));
    EXPECT_EQ(s.LastError(), ftperr::kConnectionAborted);
    s.SetAbortFlag(nullptr);
    EXPECT_TRUE(s.DeleteFile("/y"));
    EXPECT_EQ(deletes.load(), 1);
}

// Reconnect logs in again with what Open was given and closes the old
// connection; a refused login leaves the session open, and its next
// operation logs in afresh.
TEST(FtpSessionTest, ReconnectLogsInAgain) {
    std::mutex mutex;
    std::vector<std::string> logins;
    std::atomic<int> quits{0};
    ScriptedFtpServer server([&](ScriptedConnection& c) {
        c.Serve([&](ScriptedConnection& c, const std::string& verb, const std::string& arg) {
            quits += verb == "QUIT";
            if (verb == "USER" || verb == "PASS") {
                std::lock_guard<std::mutex> lock(mutex);
                logins.push_back(std::to_string(c.index()) + " " + verb + " " + arg);
            }
            if (verb != "PASS" || c.index() != 1) return false;
            c.Reply(530, "Login incorrect");
            return true;
        });
    });
    FtpSession s(Fast());
    EXPECT_FALSE(s.Reconnect());
    EXPECT_EQ(s.LastError(), ftperr::kInvalidHandle);

    ASSERT_TRUE(s.Open("projector.test:" + std::to_string(server.port()), "user", "pw"));
    EXPECT_FALSE(s.Reconnect());
    EXPECT_EQ(s.LastError(), ftperr::kLoginFailure);
    EXPECT_TRUE(s.IsOpen());
    EXPECT_EQ(quits.load(), 1);
    EXPECT_TRUE(s.DeleteFile("/y")) << s.LastError();
    EXPECT_EQ(server.connections(), 3);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(logins, (std::vector<std::string>{"0 USER user", "0 PASS pw", "1 USER user",
                                                "1 PASS pw", "2 USER user", "2 PASS pw"}));
}

// A download that ends short of the size the server announced (SIZE, or the
// 150 reply) fails even when the server then says 226; libcurl drops that
// connection unread, so the 226 can never pass for the next command's reply.
// Where nothing announced a size, the 226 is all there is to go by: callers
// compare with the listing's size.
TEST(FtpSessionTest, ShortDownloads) {
    using R = FtpSession::StreamResult;
    struct Case {
        const char* what;
        std::string size;     // the reply to SIZE
        std::string opening;  // the reply to RETR
        std::string final;    // after the data
        R result;
        int error;
        int connections;  // once the next operation is done
    };
    const std::vector<Case> cases = {
        {"SIZE says 100", "213 100", "150 Opening data connection", "226 Transfer complete",
         R::Failed, ftperr::kConnectionAborted, 2},
        {"150 says 100", "502 Not implemented",
         "150 Opening BINARY mode data connection for f (100 bytes)", "226 Transfer complete",
         R::Failed, ftperr::kConnectionAborted, 2},
        {"nothing says", "502 Not implemented", "150 Opening data connection",
         "226 Transfer complete", R::Done, ftperr::kNone, 1},
        {"the server says it failed", "502 Not implemented", "150 Opening data connection",
         "451 Local error", R::Failed, ftperr::kExtendedError, 1},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        ScriptedFtpServer server([&](ScriptedConnection& c) {
            c.Serve([&](ScriptedConnection& c, const std::string& verb, const std::string&) {
                if (verb == "SIZE") return c.Send(tc.size + "\r\n");
                if (verb != "RETR") return false;
                c.Send(tc.opening + "\r\n");
                c.OpenData();
                c.SendData("0123456789");
                c.CloseData();
                c.Send(tc.final + "\r\n");
                return true;
            });
        });
        FtpSession s(Fast());
        ASSERT_TRUE(s.Open(server.address(), "u", "p"));
        std::string got;
        EXPECT_EQ(s.Retrieve("/f",
                             [&](const char* p, std::size_t n) {
                                 got.append(p, n);
                                 return true;
                             }),
                  tc.result);
        EXPECT_EQ(s.LastError(), tc.error);
        EXPECT_EQ(got, "0123456789");
        EXPECT_TRUE(s.CreateDirectory("/next")) << s.LastError();
        EXPECT_EQ(server.connections(), tc.connections);
    }
}

// Bytes that keep coming, but too slowly, must not keep an operation alive:
// a listing has a bound of its own, a copy a rate floor. A healthy transfer
// over several rate windows passes.
TEST(FtpSessionTest, TricklingDataStillEnds) {
    struct Case {
        const char* what;
        const char* verb;
        std::size_t chunk;  // bytes sent every 50 ms
        int times;
        bool ends;  // in failure, well before the server would finish
    };
    const Case cases[] = {
        {"listing one byte at a time", "LIST", 1, 60, true},
        {"download below the floor", "RETR", 16, 60, true},
        {"download above the floor over two windows", "RETR", 4096, 20, false},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        ScriptedFtpServer server([&](ScriptedConnection& c) {
            c.Serve([&](ScriptedConnection& c, const std::string& verb, const std::string&) {
                if (c.index() != 0 || verb != tc.verb) return false;
                c.Reply(150, "Here it comes");
                c.OpenData();
                const std::string line = "-rw-r--r-- 1 0 0 1 Jan  1 00:00 ok.txt\r\n";
                std::size_t sent = 0;
                for (int i = 0; i < tc.times; ++i) {
                    std::string piece;
                    while (piece.size() < tc.chunk) piece += line[sent++ % line.size()];
                    if (!c.SendData(piece)) return true;  // the client gave up
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the pace
                }
                c.CloseData();
                c.Reply(226, "Done");
                return true;
            });
        });
        FtpSettings settings = Fast();
        settings.listTimeoutMs = 800;
        settings.minRateBytesPerSec = 1024;
        settings.minRateWindowMs = 400;
        FtpSession s(settings);
        ASSERT_TRUE(s.Open(server.address(), "u", "p"));
        auto start = std::chrono::steady_clock::now();
        bool ok;
        if (std::string(tc.verb) == "LIST") {
            std::vector<FtpEntry> entries;
            ok = s.List("/", entries);
        } else {
            std::size_t got = 0;
            ok = s.Retrieve("/f.bin", [&](const char*, std::size_t n) {
                got += n;
                return true;
            }) == FtpSession::StreamResult::Done;
            if (ok) {
                EXPECT_EQ(got, tc.times * tc.chunk);
            }
        }
        EXPECT_EQ(ok, !tc.ends) << s.LastError();
        if (tc.ends) {
            EXPECT_EQ(s.LastError(), ftperr::kTimeout);
            EXPECT_LT(Seconds(start), 1.8);  // the server would go on for 3 s
        }
        EXPECT_TRUE(s.CreateDirectory("/next")) << s.LastError();
    }
}

// A multi-line reply holding a line that looks like the end of another reply
// leaves the rest of it to answer the next command. The connection is
// dropped instead, and the next operation works on a fresh one.
TEST(FtpSessionTest, RepliesOutOfStepRenewTheConnection) {
    ScriptedFtpServer server([](ScriptedConnection& c) {
        c.Serve([](ScriptedConnection& c, const std::string& verb, const std::string&) {
            if (c.index() != 0 || verb != "DELE") return false;
            c.Send("550-refused\r\n250 fine\r\n550 refused\r\n");
            return true;
        });
    });
    FtpSession s(Fast());
    ASSERT_TRUE(s.Open(server.address(), "u", "p"));
    EXPECT_FALSE(s.DeleteFile("/x"));  // never reported as done
    EXPECT_EQ(s.LastError(), ftperr::kConnectionAborted);
    EXPECT_TRUE(s.CreateDirectory("/next")) << s.LastError();
    EXPECT_EQ(s.LastReplyCode(), 257);
    EXPECT_TRUE(s.DeleteFile("/x")) << s.LastError();
    EXPECT_EQ(s.LastReplyCode(), 250);
    EXPECT_EQ(server.connections(), 2);
}

// 421 is the server ending the session ("too many users", "closing"), not a
// timeout; its text is the news.
TEST(FtpSessionTest, Reply421EndsTheSessionWithItsText) {
    {
        ScriptedFtpServer server([](ScriptedConnection& c) {
            c.Reply(421, "Too many users, try later");
            c.WaitForClose();
        });
        FtpSession s(Fast());
        EXPECT_FALSE(s.Open(server.address(), "u", "p"));
        EXPECT_EQ(s.LastError(), ftperr::kConnectionAborted);
        EXPECT_NE(s.LastResponse().find("Too many users"), std::string::npos) << s.LastResponse();
    }
    {
        ScriptedFtpServer server([](ScriptedConnection& c) {
            c.Serve([](ScriptedConnection& c, const std::string& verb, const std::string&) {
                if (verb != "MKD") return false;
                c.Reply(421, "Shutting down, closing control connection");
                c.Close();
                return true;
            });
        });
        FtpSession s(Fast());
        ASSERT_TRUE(s.Open(server.address(), "u", "p"));
        EXPECT_FALSE(s.CreateDirectory("/x"));
        EXPECT_EQ(s.LastError(), ftperr::kConnectionAborted);
        EXPECT_NE(s.LastResponse().find("Shutting down"), std::string::npos) << s.LastResponse();
        EXPECT_TRUE(s.DeleteFile("/y")) << s.LastError();
    }
}

// A lookup that hangs does not hold Open past the connect timeout.
TEST(FtpSessionTest, HangingLookupIsBoundedByTheConnectTimeout) {
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    FtpSettings settings = Fast();
    settings.connectTimeoutMs = 500;
    settings.resolver = [released](const std::string&) -> std::vector<std::string> {
        released.wait_for(std::chrono::seconds(5));
        return {"127.0.0.1"};
    };
    FtpSession s(settings);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(s.Open("hangs.test:21", "u", "p"));
    EXPECT_EQ(s.LastError(), ftperr::kNameNotResolved);
    EXPECT_LT(Seconds(start), 1.5);
    EXPECT_FALSE(s.IsOpen());
    release->set_value();
}

namespace {
// A resolver the test controls: it counts its calls, may raise a flag as it
// starts (so that the flag turns true while the caller waits), and hangs
// until released. Shared, as a lookup thread may outlive the caller's wait.
struct HangingLookup {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    int calls = 0, finished = 0;
    kestrel::AbortFlag abort;
    bool raiseAbort = false;

    static HostResolver Resolver(const std::shared_ptr<HangingLookup>& self) {
        return [self](const std::string&) -> std::vector<std::string> {
            std::unique_lock<std::mutex> lock(self->mutex);
            ++self->calls;
            if (self->raiseAbort) self->abort = true;
            self->changed.wait_for(lock, std::chrono::seconds(10), [&] { return self->released; });
            ++self->finished;
            self->changed.notify_all();
            return {"127.0.0.9"};
        };
    }
    // Lets every lookup finish and waits (bounded) until they have.
    bool Release() {
        std::unique_lock<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
        return changed.wait_for(lock, std::chrono::seconds(5), [&] { return finished == calls; });
    }
};
}  // namespace

// The bounded lookup: a numeric host never reaches the resolver, an answer
// comes back, and a lookup that hangs ends at the timeout or soon after the
// abort flag turns true; a lookup that finishes after the wait harms nothing.
TEST(ResolveBoundedTest, EndsAtTheTimeoutOrSoonAfterTheAbortFlag) {
    auto hang = std::make_shared<HangingLookup>();
    const HostResolver hanging = HangingLookup::Resolver(hang);
    const HostResolver answers = [](const std::string& h) -> std::vector<std::string> {
        return {h == "projector.test" ? "127.0.0.2" : "127.0.0.3"};
    };
    const HostResolver throws = [](const std::string&) -> std::vector<std::string> {
        throw std::runtime_error("resolver failed");
    };
    const kestrel::AbortFlag raised{true};
    struct Case {
        const char* what;
        const HostResolver& resolver;
        std::string host;
        int timeoutMs;
        const kestrel::AbortFlag* abort;
        bool raiseAbort;
        std::vector<std::string> result;
        int minMs, maxMs;  // how long the call takes
    };
    const std::vector<Case> cases = {
        {"numeric v4", hanging, "127.0.0.1", 5000, nullptr, false, {"127.0.0.1"}, 0, 50},
        {"numeric v6", hanging, "::1", 5000, &raised, false, {"::1"}, 0, 50},
        {"answered", answers, "projector.test", 5000, nullptr, false, {"127.0.0.2"}, 0, 1000},
        {"resolver throws", throws, "projector.test", 5000, nullptr, false, {}, 0, 1000},
        {"hangs past the timeout", hanging, "hangs.test", 300, nullptr, false, {}, 300, 800},
        {"abort while waiting", hanging, "hangs.test", 5000, &hang->abort, true, {}, 0, 250},
        {"aborted before", hanging, "hangs.test", 5000, &raised, false, {}, 0, 50},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        const int callsBefore = hang->calls;
        hang->raiseAbort = tc.raiseAbort;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ResolveBounded(tc.resolver, tc.host, tc.timeoutMs, tc.abort), tc.result);
        const double ms = Seconds(start) * 1000;
        EXPECT_GE(ms, tc.minMs);
        EXPECT_LT(ms, tc.maxMs);
        if (&tc.resolver == &hanging) {
            std::lock_guard<std::mutex> lock(hang->mutex);
            // A numeric host, or a flag raised before, looks nothing up.
            EXPECT_EQ(hang->calls - callsBefore, tc.result.empty() && tc.abort != &raised ? 1 : 0);
        }
    }
    EXPECT_TRUE(hang->Release());
}

// Open gives up a hanging lookup as soon as the abort flag turns true, and
// says it was aborted, not that the name does not resolve.
TEST(FtpSessionTest, AbortFlagEndsAHangingLookup) {
    auto hang = std::make_shared<HangingLookup>();
    hang->raiseAbort = true;
    FtpSettings settings = Fast();
    settings.connectTimeoutMs = 5000;
    settings.resolver = HangingLookup::Resolver(hang);
    FtpSession s(settings);
    s.SetAbortFlag(&hang->abort);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(s.Open("hangs.test:21", "u", "p"));
    EXPECT_LT(Seconds(start), 0.25);
    EXPECT_EQ(s.LastError(), ftperr::kConnectionAborted);
    EXPECT_FALSE(s.IsOpen());
    s.SetAbortFlag(nullptr);
    EXPECT_TRUE(hang->Release());
}

// A name holding a CR is refused whole, not cut at the CR into a name that
// does not exist (libcurl takes listings for text and would turn the CR into
// a line end), on the first listing of a connection and after a copy.
TEST(FtpSessionTest, NameHoldingACarriageReturnIsDroppedNotCut) {
    ScriptedFtpServer server([](ScriptedConnection& c) {
        c.fileData = "data";
        c.listing =
            "-rw-r--r-- 1 0 0 1 Jan  1 00:00 bad\rname.txt\r\n"
            "-rw-r--r-- 1 0 0 1 Jan  1 00:00 good.txt\r\n";
        c.Serve();
    });
    FtpSession s(Fast());
    ASSERT_TRUE(s.Open(server.address(), "u", "p"));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::vector<FtpEntry> entries;
        ASSERT_TRUE(s.List("/", entries)) << s.LastError();
        EXPECT_EQ(Names(entries, false), std::vector<std::string>{"good.txt"});
        std::string got;
        ASSERT_EQ(s.Retrieve("/f.bin",
                             [&](const char* p, std::size_t n) {
                                 got.append(p, n);
                                 return true;
                             }),
                  FtpSession::StreamResult::Done);
        EXPECT_EQ(got, "data");
    }
    EXPECT_EQ(server.connections(), 1);
}

// A projector that is away for one attempt (refuses the login, busy, resets
// the connection): the failed Reconnect leaves the session open, and its next
// operation, once the projector is back, logs in afresh and works. Only
// Close closes.
TEST(FtpSessionTest, FailedReconnectLeavesTheSessionAbleToLogIn) {
    struct Case {
        const char* what;
        std::function<void(ScriptedConnection&)> away;
        int error;
    };
    const std::vector<Case> cases = {
        {"login refused",
         [](ScriptedConnection& c) {
             c.Serve([](ScriptedConnection& c, const std::string& verb, const std::string&) {
                 if (verb != "PASS") return false;
                 c.Reply(530, "Login incorrect");
                 return true;
             });
         },
         ftperr::kLoginFailure},
        {"busy", [](ScriptedConnection& c) { c.Send("421 Too many users\r\n"); },
         ftperr::kConnectionAborted},
        {"closed at once", [](ScriptedConnection& c) { c.Close(); }, ftperr::kConnectionAborted},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        ScriptedFtpServer server([&](ScriptedConnection& c) {
            if (c.index() == 1) return tc.away(c);
            c.listing = "-rw-r--r-- 1 0 0 1 Jan  1 00:00 ok.txt\r\n";
            c.Serve();
        });
        FtpSession s(Patient());
        ASSERT_TRUE(s.Open(server.address(), "u", "p"));
        EXPECT_FALSE(s.Reconnect());
        EXPECT_EQ(s.LastError(), tc.error);
        EXPECT_TRUE(s.IsOpen());
        std::vector<FtpEntry> entries;
        EXPECT_TRUE(s.List("/", entries)) << s.LastError();
        EXPECT_EQ(Names(entries, false), std::vector<std::string>{"ok.txt"});
        EXPECT_EQ(server.connections(), 3);
        s.Close();
        EXPECT_FALSE(s.IsOpen());
    }
}

// Links are entries, never folders. pyftpdlib follows links in MLSD (a link
// to a folder is "type=dir") but shows them in LIST: with checkLinks the
// LIST decides; a LIST-only server's "l" lines are links by themselves.
TEST(FtpSessionTest, LinksAreEntriesNotFolders) {
    for (bool mlsd : {true, false}) {
        SCOPED_TRACE(mlsd ? "MLSD" : "LIST only");
        PyFtpServer::Options o;
        o.mlsd = mlsd;
        PyFtpServer server(o);
        ASSERT_TRUE(server.ok());
        fs::create_directories(server.root() / "DCIM" / "keep");
        fs::create_directories(server.root() / "DCIM" / "trip" / "real");
        WriteFile(server.root() / "DCIM" / "keep" / "k.jpg", "k");
        WriteFile(server.root() / "DCIM" / "trip" / "a.jpg", "a");
        fs::create_directory_symlink("../keep", server.root() / "DCIM" / "trip" / "link");
        fs::create_symlink("a.jpg", server.root() / "DCIM" / "trip" / "alias.jpg");
        FtpSession s(Patient());
        ASSERT_TRUE(s.Open(server.address(), server.user(), server.password()));
        std::vector<FtpEntry> entries;
        if (mlsd) {
            // Why the check is needed: MLSD alone shows the link as a folder.
            ASSERT_TRUE(s.List("/DCIM/trip", entries)) << s.LastError();
            EXPECT_EQ(Names(entries, true), (std::vector<std::string>{"link", "real"}));
        }
        ListDetail detail;
        detail.checkLinks = true;
        ASSERT_TRUE(s.List("/DCIM/trip", entries, &detail)) << s.LastError();
        EXPECT_EQ(detail.unreadable, 0);
        std::map<std::string, std::pair<bool, bool>> kinds;  // name: folder, link
        for (const auto& e : entries) kinds[e.name] = {e.isFolder, e.isLink};
        const std::map<std::string, std::pair<bool, bool>> expected = {{"a.jpg", {false, false}},
                                                                       {"alias.jpg", {false, true}},
                                                                       {"link", {false, true}},
                                                                       {"real", {true, false}}};
        EXPECT_EQ(kinds, expected);
        // A folder of files only is listed with LIST too: a link whose
        // target is gone is missing from MLSD, and only LIST shows it.
        fs::create_symlink("gone.jpg", server.root() / "DCIM" / "keep" / "dangling.jpg");
        ASSERT_TRUE(s.List("/DCIM/keep", entries, &detail)) << s.LastError();
        kinds.clear();
        for (const auto& e : entries) kinds[e.name] = {e.isFolder, e.isLink};
        EXPECT_EQ(kinds, (std::map<std::string, std::pair<bool, bool>>{
                             {"dangling.jpg", {false, true}}, {"k.jpg", {false, false}}}));
    }
}

// With checkLinks, a LIST that fails fails the listing: the links are
// unknown. A scripted server with MLST whose LIST shows an "l" line, then
// refuses LIST.
TEST(FtpSessionTest, LinkCheckThatCannotListFails) {
    std::atomic<int> lists{0};
    ScriptedFtpServer server([&](ScriptedConnection& c) {
        c.Serve([&](ScriptedConnection& c, const std::string& verb, const std::string&) {
            if (verb == "FEAT") {
                c.Send("211-Features:\r\n MLST type*;size*;\r\n211 End\r\n");
                return true;
            }
            if (verb == "MLSD") {
                c.listing = "type=dir; up\r\ntype=file;size=1; a.jpg\r\n";
                return false;
            }
            if (verb != "LIST") return false;
            if (++lists > 1) {
                c.Reply(450, "Try later");
                return true;
            }
            c.listing =
                "lrwxrwxrwx 1 0 0 2 Jan  1 00:00 up -> ..\r\n"
                "-rw-r--r-- 1 0 0 1 Jan  1 00:00 a.jpg\r\n";
            return false;
        });
    });
    FtpSession s(Patient());
    ASSERT_TRUE(s.Open(server.address(), "u", "p"));
    ListDetail detail;
    detail.checkLinks = true;
    std::vector<FtpEntry> entries;
    ASSERT_TRUE(s.List("/d", entries, &detail)) << s.LastError();
    EXPECT_EQ(Names(entries, false), (std::vector<std::string>{"a.jpg", "up"}));
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                            [](const FtpEntry& e) { return e.name == "up" && e.isLink; }));
    EXPECT_FALSE(s.List("/d", entries, &detail));
    EXPECT_EQ(s.LastError(), ftperr::kExtendedError);
    EXPECT_TRUE(entries.empty());
}

// Probe asks about one name: MLST where the server has it, else SIZE and a
// listing of the name. Missing only when the server said so.
TEST(FtpSessionTest, ProbeTellsFileFolderAndMissing) {
    for (bool mlsd : {true, false}) {
        SCOPED_TRACE(mlsd ? "MLST" : "no MLST");
        PyFtpServer::Options o;
        o.mlsd = mlsd;
        PyFtpServer server(o);
        ASSERT_TRUE(server.ok());
        fs::create_directories(server.root() / "DCIM" / "full");
        fs::create_directories(server.root() / "DCIM" / "empty");
        WriteFile(server.root() / "DCIM" / "a b.jpg", "a");
        WriteFile(server.root() / "DCIM" / "full" / "full", "same name as its folder");
        WriteFile(server.root() / "DCIM" / "full" / "x.jpg", "x");
        FtpSession s(Patient());
        ASSERT_TRUE(s.Open(server.address(), server.user(), server.password()));
        const std::vector<std::pair<std::string, PathKind>> table = {
            {"/DCIM/a b.jpg", PathKind::kFile},
            {"/DCIM/full/full", PathKind::kFile},
            {"/DCIM/full", PathKind::kFolder},
            {"/DCIM/empty", PathKind::kFolder},
            {"/DCIM", PathKind::kFolder},
            {"/", PathKind::kFolder},
            {"/DCIM/missing.jpg", PathKind::kMissing},
            {"/DCIM/nowhere/missing.jpg", PathKind::kMissing},
        };
        for (const auto& [path, kind] : table) {
            SCOPED_TRACE(path);
            EXPECT_EQ(s.Probe(path), kind);
            EXPECT_EQ(s.LastError(), ftperr::kNone);
        }
        EXPECT_EQ(server.Count("CMD MLST") > 0, mlsd);
        // Probing left the session fit for listings and downloads.
        std::vector<FtpEntry> entries;
        EXPECT_TRUE(s.List("/DCIM", entries)) << s.LastError();
        EXPECT_EQ(Names(entries, false), std::vector<std::string>{"a b.jpg"});
        std::string got;
        EXPECT_EQ(s.Retrieve("/DCIM/a b.jpg",
                             [&](const char* p, std::size_t n) {
                                 got.append(p, n);
                                 return true;
                             }),
                  FtpSession::StreamResult::Done);
        EXPECT_EQ(got, "a");
        EXPECT_EQ(server.Count("CONNECT"), 1);
    }
}

// What servers without MLST answer, and what Probe makes of it: an answer
// that does not tell is kUnknown, never kMissing.
TEST(FtpSessionTest, ProbeOnScriptedServers) {
    struct Case {
        const char* what;
        CommandHook hook;
        std::string listing;
        PathKind kind;
        int error;
        std::string path = "/DCIM/x.jpg";
    };
    auto sizeReply = [](int code, std::string text) -> CommandHook {
        return [code, text](ScriptedConnection& c, const std::string& verb, const std::string&) {
            if (verb != "SIZE") return false;
            c.Reply(code, text);
            return true;
        };
    };
    const std::string fileLine = "-rw-r--r-- 1 0 0 5 Jan  1 00:00 x.jpg\r\n";
    const std::vector<Case> cases = {
        {"SIZE 213", sizeReply(213, "5"), "", PathKind::kFile, ftperr::kNone},
        {"no SIZE, the file's own line", sizeReply(502, "No"), fileLine, PathKind::kFile,
         ftperr::kNone},
        {"no SIZE, a folder's content", sizeReply(502, "No"),
         fileLine + "-rw-r--r-- 1 0 0 5 Jan  1 00:00 y.jpg\r\n", PathKind::kFolder, ftperr::kNone},
        // Nothing listed, but SIZE never said the name is missing.
        {"no SIZE, nothing listed", sizeReply(502, "No"), "", PathKind::kUnknown, ftperr::kNone},
        {"SIZE 550, a line that cannot be read", sizeReply(550, "No"),
         "-rw-r--r-- 1 0 0 5 Okt 14 09:26 x.jpg\r\n", PathKind::kUnknown, ftperr::kNone},
        {"SIZE 450", sizeReply(450, "Busy"), "", PathKind::kUnknown, ftperr::kNone},
        {"421 at SIZE",
         [](ScriptedConnection& c, const std::string& verb, const std::string&) {
             if (verb != "SIZE") return false;
             c.Send("421 Closing\r\n");
             c.Close();
             return true;
         },
         "", PathKind::kUnknown, ftperr::kConnectionAborted},
        // The root is a folder, empty or not, whatever SIZE says.
        {"the empty root", sizeReply(550, "Not a file"), "", PathKind::kFolder, ftperr::kNone, "/"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        ScriptedFtpServer server([&](ScriptedConnection& c) {
            c.listing = tc.listing;
            c.Serve(c.index() == 0 ? tc.hook : CommandHook{});
        });
        FtpSession s(Patient());
        ASSERT_TRUE(s.Open(server.address(), "u", "p"));
        EXPECT_EQ(s.Probe(tc.path), tc.kind);
        EXPECT_EQ(s.LastError(), tc.error);
        EXPECT_TRUE(s.CreateDirectory("/next")) << s.LastError();
    }
}

// BoundOperations: from the call on, every operation ends within the bound,
// a login on a fresh connection included; past it nothing is sent; after
// BoundOperations(0) the session works as before.
TEST(FtpSessionTest, BoundOperationsEndsSilentExchanges) {
    std::atomic<int> deletes{0};
    std::atomic<bool> silentGreeting{true};
    ScriptedFtpServer server([&](ScriptedConnection& c) {
        if (c.index() > 0 && silentGreeting) return c.WaitForClose();
        c.Serve([&](ScriptedConnection& c, const std::string& verb, const std::string&) {
            if (verb != "DELE") return false;
            ++deletes;
            if (c.index() > 0) return false;
            c.WaitForClose();  // never answers
            return true;
        });
    });
    FtpSettings settings = Fast();
    settings.connectTimeoutMs = settings.replyTimeoutMs = settings.dataIdleTimeoutMs = 30000;
    FtpSession s(settings);
    ASSERT_TRUE(s.Open(server.address(), "u", "p"));
    const auto start = std::chrono::steady_clock::now();
    s.BoundOperations(1000);
    EXPECT_FALSE(s.DeleteFile("/a"));
    EXPECT_EQ(s.LastError(), ftperr::kTimeout);
    EXPECT_LT(Seconds(start), 1.0 + 0.5);
    EXPECT_TRUE(server.WaitForEnded(1, 5000));
    // Run at once: a fresh connection's login is bounded by what is left.
    EXPECT_FALSE(s.DeleteFile("/b"));
    EXPECT_EQ(s.LastError(), ftperr::kTimeout);
    EXPECT_LT(Seconds(start), 1.0 + 0.5);
    // Past the bound: nothing is sent.
    while (Seconds(start) < 1.05) std::this_thread::yield();
    const int connections = server.connections();
    EXPECT_FALSE(s.DeleteFile("/c"));
    EXPECT_EQ(s.LastError(), ftperr::kTimeout);
    EXPECT_EQ(server.connections(), connections);
    EXPECT_EQ(deletes.load(), 1);

    silentGreeting = false;
    s.BoundOperations(0);
    EXPECT_TRUE(s.DeleteFile("/d")) << s.LastError();
    EXPECT_EQ(deletes.load(), 2);
}

// Times each thread of this process went to sleep and was woken (its
// voluntary context switches, from /proc), by thread id.
std::map<std::string, long> Sleeps() {
    std::map<std::string, long> out;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                out[task.path().filename()] = std::stol(line.substr(line.find(':') + 1));
            }
        }
    }
    return out;
}

// Sleeps since `before` of the threads alive now.
long SleepsSince(const std::map<std::string, long>& before) {
    long total = 0;
    for (const auto& [tid, count] : Sleeps()) {
        auto was = before.find(tid);
        total += count - (was == before.end() ? 0 : was->second);
    }
    return total;
}

// Nothing sleeps to poll: an operation waiting a second on a silent server,
// with an abort flag watched, wakes the process a handful of times (the
// server's own threads wait in poll() without a timeout), not every few
// milliseconds; and the flag, when it rises, still ends it at once.
TEST(FtpSessionTest, WaitingOnASilentServerDoesNotPoll) {
    ScriptedFtpServer server([](ScriptedConnection& c) {
        c.Serve([](ScriptedConnection& c, const std::string& verb, const std::string&) {
            if (verb != "MKD") return false;
            c.WaitForClose();
            return true;
        });
    });
    FtpSettings settings = Fast();
    settings.replyTimeoutMs = 1000;
    FtpSession s(settings);
    ASSERT_TRUE(s.Open(server.address(), "u", "p"));
    kestrel::AbortFlag abort;
    s.SetAbortFlag(&abort);
    EXPECT_TRUE(s.DeleteFile("/warm"));  // the watcher thread is started
    const auto before = Sleeps();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(s.CreateDirectory("/silent"));
    EXPECT_EQ(s.LastError(), ftperr::kTimeout);
    const double seconds = Seconds(start);
    const long sleeps = SleepsSince(before);
    EXPECT_GE(seconds, 0.9);
    EXPECT_LT(sleeps, 20) << "over " << seconds << " s";

    // The lookup waits on its end and the flag alone as well.
    auto hang = std::make_shared<HangingLookup>();
    const auto beforeLookup = Sleeps();
    EXPECT_TRUE(
        ResolveBounded(HangingLookup::Resolver(hang), "projector.test", 1000, &abort).empty());
    EXPECT_LT(SleepsSince(beforeLookup), 20);
    EXPECT_TRUE(hang->Release());
}

// A login under BoundOperations is bounded from its name lookup on: a
// lookup that hangs ends with the bound, as a timeout.
TEST(FtpSessionTest, BoundOperationsBoundsTheLookupOfALogin) {
    ScriptedFtpServer server([](ScriptedConnection& c) { c.Serve(); });
    auto hang = std::make_shared<HangingLookup>();
    std::atomic<bool> hanging{false};
    FtpSettings settings = Fast();
    settings.connectTimeoutMs = 5000;
    const HostResolver hangingResolver = HangingLookup::Resolver(hang);
    settings.resolver = [&hanging, hangingResolver](const std::string& host) {
        if (hanging) return hangingResolver(host);
        return std::vector<std::string>{"127.0.0.1"};
    };
    FtpSession s(settings);
    ASSERT_TRUE(s.Open("projector.test:" + std::to_string(server.port()), "u", "p"));
    hanging = true;
    const auto start = std::chrono::steady_clock::now();
    s.BoundOperations(400);
    EXPECT_FALSE(s.Reconnect());
    EXPECT_EQ(s.LastError(), ftperr::kTimeout);
    EXPECT_LT(Seconds(start), 0.4 + 0.5);
    EXPECT_TRUE(s.IsOpen());
    s.BoundOperations(0);
    hanging = false;
    EXPECT_TRUE(hang->Release());
    EXPECT_TRUE(s.Reconnect()) << s.LastError();
}
