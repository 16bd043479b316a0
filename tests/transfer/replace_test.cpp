// How an upload replaces a file the projector already has, on servers that
// rename over a file, refuse to, cannot rename at all, or drop the
// connection: the older file is never destroyed before the new one is
// complete, and no temporary file is left behind.
#include <gtest/gtest.h>

#include <mutex>

#include "core/ftp/FtpSession.h"
#include "core/transfer/FileCopy.h"
#include "tests/support/FtpTestServer.h"
#include "tests/transfer/TransferTestSupport.h"

using namespace kestrel;
using namespace kestrel::test;
namespace fs = std::filesystem;

namespace {

// "STOR", "RNFR", "RNTO" and "DELE" as the server saw them, the temporary
// name written as "TMP".
std::vector<std::string> Steps(const std::vector<std::string>& log) {
    std::vector<std::string> out;
    for (std::string line : log) {
        const std::string verb = line.substr(0, line.find(' '));
        if (verb != "STOR" && verb != "RNFR" && verb != "RNTO" && verb != "DELE") continue;
        const std::size_t tmp = line.find(".kestrel-");
        if (tmp != std::string::npos) line = line.substr(0, tmp) + " TMP";
        out.push_back(line);
    }
    return out;
}

TEST(ReplaceOnProjector, EveryKindOfServerKeepsTheOlderFileUntilTheNewOneIsComplete) {
    struct Case {
        const char* name;
        // Answers a command itself (true) or leaves it to the plain server.
        std::function<bool(ScriptedConnection&, const std::string&, int& rntoSeen)> hook;
        int result;
        std::vector<std::string> steps;
    };
    const std::vector<Case> cases = {
        {"renames over the file",
         [](ScriptedConnection&, const std::string&, int&) { return false; },
         kCopied,
         {"STOR /a.jpg TMP", "RNFR /a.jpg TMP", "RNTO /a.jpg"}},
        {"refuses to rename onto an existing name",
         [](ScriptedConnection& c, const std::string& verb, int& rnto) {
             if (verb != "RNTO" || rnto++ > 0) return false;
             c.Reply(550, "File exists");
             return true;
         },
         kCopied,
         {"STOR /a.jpg TMP", "RNFR /a.jpg TMP", "RNTO /a.jpg", "DELE /a.jpg", "RNFR /a.jpg TMP",
          "RNTO /a.jpg"}},
        {"cannot rename at all",
         [](ScriptedConnection& c, const std::string& verb, int&) {
             if (verb != "RNFR") return false;
             c.Reply(502, "Command not implemented");
             return true;
         },
         kCopied,
         // (RNTO follows a refused RNFR in the same batch; the server
         // refuses it out of sequence.)
         {"STOR /a.jpg TMP", "RNFR /a.jpg TMP", "RNTO /a.jpg", "DELE /a.jpg TMP", "STOR /a.jpg"}},
        {"drops the connection while the new file streams",
         [](ScriptedConnection& c, const std::string& verb, int&) {
             if (verb != "STOR" || c.index() != 0) return false;
             c.BreakDuringStore(70000);
             return true;
         },
         kCopyFailed,
         {"STOR /a.jpg TMP", "DELE /a.jpg TMP"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mutex m;
        std::vector<std::string> log;
        int rntoSeen = 0;
        ScriptedFtpServer server([&](ScriptedConnection& conn) {
            conn.listing = "-rw-r--r-- 1 0 0 3 Jan  1 00:00 a.jpg\r\n";
            conn.Serve(
                [&](ScriptedConnection& cc, const std::string& verb, const std::string& arg) {
                    {
                        std::lock_guard<std::mutex> l(m);
                        log.push_back(verb + " " + arg);
                    }
                    return c.hook(cc, verb, rntoSeen);
                });
        });
        TempDir local;
        WriteFile(local.path() / "a.jpg", PatternBytes(300000));
        FtpSession s(Fast());
        ASSERT_TRUE(s.Open(server.address(), "u", "p"));
        kestrel::AbortFlag stop;
        int renewed = 0;
        EXPECT_EQ(UploadFile(s, (local.path() / "a.jpg").string(), "/a.jpg", true, stop,
                             [&] {
                                 ++renewed;
                                 s.Reconnect();
                             }),
                  c.result);
        std::lock_guard<std::mutex> l(m);
        EXPECT_EQ(Steps(log), c.steps);
        EXPECT_EQ(renewed, c.result == kCopyFailed ? 1 : 0);
    }
}

TEST(ReplaceOnProjector, ARealServerKeepsOneFileWhateverHappens) {
    PyFtpServer server;
    ASSERT_TRUE(server.ok());
    TempDir local;
    WriteFile(local.path() / "a.jpg", PatternBytes(8 << 20, 4));
    WriteFile(server.root() / "a.jpg", "older");
    FtpSession s(Fast());
    ASSERT_TRUE(s.Open(server.address(), server.user(), server.password()));
    // Stopped half way: the older file as it was, nothing else.
    kestrel::AbortFlag stop;
    EXPECT_EQ(UploadFile(s, (local.path() / "a.jpg").string(), "/a.jpg", true, stop, {},
                         [&](std::uint64_t done) {
                             if (done > (1u << 20)) stop = true;
                         }),
              kCopyStopped);
    EXPECT_EQ(ReadFile(server.root() / "a.jpg"), "older");
    EXPECT_EQ(std::distance(fs::directory_iterator(server.root()), fs::directory_iterator()), 1);
    // Complete: replaced whole, nothing else.
    stop = false;
    EXPECT_EQ(UploadFile(s, (local.path() / "a.jpg").string(), "/a.jpg", true, stop, {}), kCopied);
    EXPECT_TRUE(ReadFile(server.root() / "a.jpg") == PatternBytes(8 << 20, 4));
    EXPECT_EQ(std::distance(fs::directory_iterator(server.root()), fs::directory_iterator()), 1);
}

}  // namespace
