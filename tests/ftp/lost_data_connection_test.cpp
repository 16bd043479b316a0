// Active mode against a server that loses track of a data connection (as
// pyftpdlib 1.5.7 does with two sessions at once, see
// tests/support/ftp_server.py): one that has connected to our data port but
// never answers the PORT or EPRT, and one that never answers an upload it
// was sent whole. The operation is begun again on a fresh control connection
// and completes; what cannot be begun again safely, or shows no sign of a
// lost connection, still fails within its bounds. After every active data
// connection the server is told ABOR, so that it lets go of what it used
// to connect to us.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "core/ftp/FtpSession.h"
#include "tests/support/FtpTestServer.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {

// The reply bound is well above the waits after which a lost data
// connection is given up (one and two seconds), so that giving up is not
// the reply bound at work.
FtpSettings Active() {
    FtpSettings s;
    s.passive = false;
    s.connectTimeoutMs = 2000;
    s.replyTimeoutMs = 6000;
    s.dataIdleTimeoutMs = 6000;
    return s;
}

// A source over `data` that counts how often it is read past its end.
struct Source {
    std::string data;
    std::size_t at = 0;
    int ends = 0;
    std::function<long(char*, std::size_t)> Fn() {
        return [this](char* buf, std::size_t n) {
            const std::size_t len = std::min(n, data.size() - at);
            std::copy_n(data.data() + at, len, buf);
            at += len;
            if (len == 0) ++ends;
            return static_cast<long>(len);
        };
    }
};

enum class Op { Store, Retrieve, List };

// What the first control connection does (later ones serve), what comes of
// it, and on how many connections. A lost connection shows as a server
// that has connected to our data port but never answers the EPRT, or one
// that never answers an upload it was sent whole; the rest are a slow
// server, a server that shows no sign of a lost connection, and an upload
// too large to have been kept: not begun again, failed within the bound.
struct Row {
    const char* name;
    Op op;
    std::size_t size;
    bool connectBack;      // on EPRT, before any reply
    int eprtReplyAfterMs;  // < 0: never
    bool storeReplied;
    bool done;
    int connections;
    int stores;  // STOR commands heard
};

TEST(LostDataConnection, IsBegunAgainOnAFreshConnectionAndNothingElseIs) {
    const std::vector<Row> rows = {
        {"EPRT lost, store", Op::Store, 10000, true, -1, true, true, 2, 1},
        {"EPRT lost, download", Op::Retrieve, 10000, true, -1, true, true, 2, 0},
        {"EPRT lost, listing", Op::List, 10000, true, -1, true, true, 2, 0},
        {"upload lost", Op::Store, 10000, false, 0, false, true, 2, 2},
        {"EPRT answered late", Op::Store, 10000, true, 300, true, true, 1, 1},
        {"EPRT unanswered, nothing connected", Op::Store, 10000, false, -1, true, false, 1, 0},
        {"large upload lost", Op::Store, 1024 * 1024, false, 0, false, false, 1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string payload = PatternBytes(row.size, 7);
        std::atomic<int> stores{0};
        std::string stored;
        ScriptedFtpServer server([&](ScriptedConnection& conn) {
            conn.fileData = payload;
            conn.listing = "-rw-r--r-- 1 u g 10000 Jan 01 2024 a.jpg\r\n";
            const bool faulty = conn.index() == 0;
            bool connected = false;
            conn.Serve([&, faulty](ScriptedConnection& cc, const std::string& verb,
                                   const std::string& arg) {
                if (verb == "STOR") ++stores;
                if (faulty && verb == "EPRT") {
                    cc.TakeAddress(verb, arg);
                    connected = row.connectBack && cc.OpenData();
                    if (row.eprtReplyAfterMs < 0) {
                        cc.WaitForClose();
                        return true;
                    }
                    if (!cc.Pause(row.eprtReplyAfterMs)) return true;
                    cc.Reply(200, "EPRT command successful");
                    return true;
                }
                if (verb == "STOR") {
                    cc.Reply(150, "Opening data connection");
                    if (!connected) cc.OpenData();
                    const std::string got = cc.ReceiveData();
                    cc.CloseData();
                    if (faulty && !row.storeReplied) {
                        cc.WaitForClose();
                        return true;
                    }
                    stored = got;
                    cc.Reply(226, "Transfer complete");
                    return true;
                }
                return false;
            });
        });
        FtpSession s(Active());
        ASSERT_TRUE(s.Open(server.address(), "u", "p"));
        bool done = false;
        switch (row.op) {
            case Op::Store: {
                Source src{payload};
                done = s.Store("/a.jpg", src.Fn()) == FtpSession::StreamResult::Done;
                // The source was read once at most; what went again was kept.
                EXPECT_EQ(src.ends, row.stores > 0 ? 1 : 0);
                if (done) {
                    EXPECT_EQ(stored, payload);
                }
                break;
            }
            case Op::Retrieve: {
                std::string got;
                done = s.Retrieve("/a.jpg", [&](const char* p, std::size_t n) {
                    got.append(p, n);
                    return true;
                }) == FtpSession::StreamResult::Done;
                if (done) {
                    EXPECT_EQ(got, payload);
                }
                break;
            }
            case Op::List: {
                std::vector<FtpEntry> entries;
                done = s.List("/", entries);
                if (done) {
                    ASSERT_EQ(entries.size(), 1u);
                    EXPECT_EQ(entries[0].name, "a.jpg");
                }
                break;
            }
        }
        EXPECT_EQ(done, row.done) << s.LastError();
        if (!row.done) {
            EXPECT_EQ(s.LastError(), ftperr::kTimeout);
        }
        EXPECT_EQ(server.connections(), row.connections);
        EXPECT_EQ(stores, row.stores);
    }
}

// After each active data connection (not in passive mode) the server hears
// ABOR; its reply is not the operation's. A server that leaves it
// unanswered costs one connection and is not asked again.
TEST(ActiveTidy, EachActiveDataConnectionEndsWithAborOnce) {
    for (const bool passive : {false, true}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        PyFtpServer server;
        ASSERT_TRUE(server.ok());
        FtpSettings settings = Active();
        settings.passive = passive;
        FtpSession s(settings);
        ASSERT_TRUE(s.Open(server.address(), server.user(), server.password()));
        Source src{"one"};
        ASSERT_EQ(s.Store("/a.jpg", src.Fn()), FtpSession::StreamResult::Done) << s.LastError();
        EXPECT_EQ(s.LastReplyCode(), 226);
        std::vector<FtpEntry> entries;
        ASSERT_TRUE(s.List("/", entries)) << s.LastError();
        EXPECT_EQ(server.Count("CMD ABOR"), passive ? 0 : 2);
    }

    std::atomic<int> abors{0};
    ScriptedFtpServer silent([&](ScriptedConnection& conn) {
        conn.Serve([&](ScriptedConnection& cc, const std::string& verb, const std::string&) {
            if (verb != "ABOR") return false;
            ++abors;
            cc.WaitForClose();
            return true;
        });
    });
    FtpSession s(Active());
    ASSERT_TRUE(s.Open(silent.address(), "u", "p"));
    for (int i = 0; i < 3; ++i) {
        Source src{"data " + std::to_string(i)};
        EXPECT_EQ(s.Store("/a.jpg", src.Fn()), FtpSession::StreamResult::Done) << s.LastError();
        EXPECT_EQ(src.ends, 1);
    }
    EXPECT_EQ(abors, 1);
    EXPECT_EQ(silent.connections(), 2);
}

}  // namespace
