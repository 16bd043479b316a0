// FtpSession against a real loopback server (pyftpdlib) and scripted
// misbehaving servers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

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
    EXPECT_EQ(static_cast<int>(server.Log().size()), before);
    EXPECT_TRUE(fs::is_directory(server.root() / "keep"));
    EXPECT_FALSE(s.Open(server.address(), "user\r\nDELE x", "p"));
    EXPECT_FALSE(s.Open(server.address(), server.user(), "p\nx"));
}

// What misbehaving servers answer and what the session must report.
TEST(FtpSessionTest, MisbehavingListings) {
    struct Case {
        const char* what;
        CommandHook hook;
        int error;
    };
    std::vector<Case> cases = {
        {"LIST refused",
         [](ScriptedConnection& c, const std::string& verb, const std::string&) {
             if (verb != "LIST") return false;
             c.Reply(550, "Permission denied");
             return true;
         },
         ftperr::kExtendedError},
        {"reset during LIST",
         [](ScriptedConnection& c, const std::string& verb, const std::string&) {
             if (verb != "LIST") return false;
             c.Reply(150, "Here it comes");
             c.OpenData();
             c.SendData("drwxr-xr-x 2 0 0 4096 Jan  1 00:00 DCIM\r\n");
             c.Reset();
             return true;
         },
         ftperr::kConnectionReset},
        {"421 and close at LIST",
         [](ScriptedConnection& c, const std::string& verb, const std::string&) {
             if (verb != "LIST") return false;
             c.Reply(421, "Service not available, closing control connection");
             c.Close();
             return true;
         },
         ftperr::kTimeout},
        {"only garbage and dot entries",
         [](ScriptedConnection& c, const std::string& verb, const std::string&) {
             if (verb != "LIST") return false;
             c.listing =
                 "total 0\r\ndrwxr-xr-x 2 0 0 4096 Jan  1 00:00 .\r\n"
                 "drwxr-xr-x 2 0 0 4096 Jan  1 00:00 ..\r\n" +
                 std::string(100000, 'x') + "\r\n\x01\x02 junk\r\n";
             return false;
         },
         ftperr::kNoMoreFiles},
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
        FtpSession s(Fast());
        ASSERT_TRUE(s.Open(server.address(), "u", "p"));
        std::vector<FtpEntry> entries;
        EXPECT_FALSE(s.List("/", entries));
        EXPECT_EQ(s.LastError(), tc.error);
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
        FtpSession s(Fast());
        ASSERT_TRUE(s.Open(server.address(), "u", "p"));
        ASSERT_TRUE(s.DeleteFile("/y"));
        auto start = std::chrono::steady_clock::now();
        s.Close();
        EXPECT_LT(Seconds(start), 4.0);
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
