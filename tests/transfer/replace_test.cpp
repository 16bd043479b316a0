// How an upload replaces a file the projector already has, on servers that
// rename over a file, refuse to, refuse any rename, cannot rename at all, or
// drop the connection: the older file is never destroyed before the new one
// holds its name, no DELE is sent for a name the copy did not create, and no
// temporary file is left behind (or, where one must be, it is named).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "core/ftp/FtpSession.h"
#include "core/transfer/FileCopy.h"
#include "tests/support/FtpTestServer.h"
#include "tests/transfer/TransferTestSupport.h"

using namespace kestrel;
using namespace kestrel::test;
namespace fs = std::filesystem;

namespace {

// A scripted projector that keeps its files (one folder, "/") in memory, so
// that what a case leaves on it can be read back. Its rename refusals are
// set per case.
struct MemoryProjector {
    struct Rules {
        bool renameUnsupported = false;  // RNFR: 502
        bool rnfrRefused = false;        // every RNFR: 550
        bool rntoOntoExistingRefused = false;
        // The new data never takes a name by RNTO, even a free one.
        bool newDataRenameRefused = false;
        // The store of this name ("*": the first store) breaks on the first
        // connection (after 70000 bytes), and what arrived stays under it.
        std::string breakStoreOf;
        // The old file's move aside is made, but the connection drops
        // before its answer; from then on nothing is renamed onto its name.
        bool asideUnanswered = false;
    };
    using SetRules = void (*)(Rules&);

    explicit MemoryProjector(SetRules set = nullptr) {
        if (set) set(rules);
    }

    bool Hook(ScriptedConnection& c, const std::string& verb, const std::string& arg) {
        std::lock_guard<std::mutex> l(m);
        log.push_back(verb + " " + arg);
        if (verb == "STOR") return Store(c, arg);
        if (verb == "RNFR") {
            if (rules.renameUnsupported) return c.Reply(502, "RNFR not implemented"), true;
            if (rules.rnfrRefused || !files.count(arg))
                return c.Reply(550, "Not enough privileges to rename " + arg), true;
            renaming = arg;
            return c.Reply(350, "Ready for RNTO"), true;
        }
        if (verb == "RNTO") {
            const std::string from = renaming;
            renaming.clear();
            if (from.empty()) return c.Reply(503, "RNFR first"), true;
            if ((rules.rntoOntoExistingRefused && files.count(arg)) ||
                (rules.newDataRenameRefused && files[from] != "old") ||
                (rules.asideUnanswered && movedAside && arg == "/a.jpg"))
                return c.Reply(550, "Will not rename onto " + arg), true;
            files[arg] = files[from];
            files.erase(from);
            if (rules.asideUnanswered && from == "/a.jpg") {
                movedAside = true;
                c.Reset();
                return true;
            }
            return c.Reply(250, "Renamed"), true;
        }
        if (verb == "DELE") {
            if (!files.erase(arg)) return c.Reply(550, "No such file"), true;
            return c.Reply(250, "Deleted"), true;
        }
        if (verb == "SIZE") {
            if (!files.count(arg)) return c.Reply(550, "No such file"), true;
            return c.Reply(213, std::to_string(files[arg].size())), true;
        }
        if (verb == "LIST") {
            c.listing.clear();
            for (const auto& [name, data] : files)
                c.listing += "-rw-r--r-- 1 0 0 " + std::to_string(data.size()) + " Jan  1 00:00 " +
                             name.substr(1) + "\r\n";
        }
        return false;
    }

    bool Store(ScriptedConnection& c, const std::string& path) {
        if ((path == rules.breakStoreOf || rules.breakStoreOf == "*") && c.index() == 0) {
            files[path] = "partial";
            c.BreakDuringStore(70000);
            return true;
        }
        c.Reply(150, "Opening data connection");
        if (!c.OpenData()) return c.Reply(425, "No data connection"), true;
        files[path] = c.ReceiveData();
        c.CloseData();
        return c.Reply(226, "Transfer complete"), true;
    }

    // "STOR", "RNFR", "RNTO" and "DELE" as the server saw them, each
    // temporary name written as TMP1, TMP2 ... in the order they appeared.
    std::vector<std::string> Steps() {
        std::lock_guard<std::mutex> l(m);
        std::vector<std::string> out;
        std::map<std::string, std::string> temps;
        for (std::string line : log) {
            const std::string verb = line.substr(0, line.find(' '));
            if (verb != "STOR" && verb != "RNFR" && verb != "RNTO" && verb != "DELE") continue;
            const std::size_t tmp = line.find(".kestrel-");
            if (tmp != std::string::npos) {
                const std::string name = line.substr(tmp);
                if (!temps.count(name)) temps[name] = "TMP" + std::to_string(temps.size() + 1);
                line = line.substr(0, tmp) + " " + temps[name];
            }
            out.push_back(line);
        }
        return out;
    }

    std::map<std::string, std::string> Files() {
        std::lock_guard<std::mutex> l(m);
        return files;
    }

    Rules rules;
    std::mutex m;
    std::vector<std::string> log;
    std::map<std::string, std::string> files{{"/a.jpg", "old"}};
    std::string renaming;
    bool movedAside = false;
};

// The old file was moved aside though no answer said so, and it cannot be
// given its name back: the projector is asked where it is, and that name is
// told (never deleted), not taken for an old file that never moved.
TEST(ReplaceOnProjector, AnOldFileThatCannotGoBackIsFoundAndNamed) {
    MemoryProjector projector([](MemoryProjector::Rules& r) {
        r.rntoOntoExistingRefused = true;
        r.asideUnanswered = true;
    });
    ScriptedFtpServer server([&](ScriptedConnection& conn) {
        conn.Serve([&](ScriptedConnection& cc, const std::string& verb, const std::string& arg) {
            return projector.Hook(cc, verb, arg);
        });
    });
    TempDir local;
    WriteFile(local.path() / "a.jpg", "new");
    FtpSession s(Fast());
    ASSERT_TRUE(s.Open(server.address(), "u", "p"));
    kestrel::AbortFlag stop;
    UploadReport report;
    EXPECT_EQ(UploadFile(
                  s, (local.path() / "a.jpg").string(), "/a.jpg", true, stop,
                  [&] { s.Reconnect(); }, {}, RemoteTarget::kExists, &report),
              kCopyFailed);
    const std::map<std::string, std::string> files = projector.Files();
    ASSERT_EQ(files.size(), 1u);
    const std::string aside = files.begin()->first;
    EXPECT_EQ(aside.rfind("/a.jpg.kestrel-", 0), 0u) << aside;
    EXPECT_EQ(files.begin()->second, "old");
    ASSERT_EQ(report.leftovers.size(), 1u);
    EXPECT_EQ(report.leftovers[0].path, aside);
    EXPECT_FALSE(report.leftovers[0].removable);
}

TEST(ReplaceOnProjector, EveryKindOfServerKeepsTheOlderFileUntilTheNewOneHoldsItsName) {
    const std::string fresh = PatternBytes(300000);
    struct Case {
        const char* name;
        MemoryProjector::SetRules rules;
        int result;
        std::vector<std::string> steps;
        std::string left;  // what /a.jpg holds at the end: "old", "new" or "partial"
        Leftovers leftovers;
    };
    const std::vector<Case> cases = {
        {"renames over the file",
         nullptr,
         kCopied,
         {"STOR /a.jpg TMP1", "RNFR /a.jpg TMP1", "RNTO /a.jpg"},
         "new",
         {}},
        {"refuses to rename onto an existing name: the old file moves aside first",
         [](MemoryProjector::Rules& r) { r.rntoOntoExistingRefused = true; },
         kCopied,
         {"STOR /a.jpg TMP1", "RNFR /a.jpg TMP1", "RNTO /a.jpg", "RNFR /a.jpg", "RNTO /a.jpg TMP2",
          "RNFR /a.jpg TMP1", "RNTO /a.jpg", "DELE /a.jpg TMP2"},
         "new",
         {}},
        {"refuses every rename (the user may not): the old file stays",
         [](MemoryProjector::Rules& r) { r.rnfrRefused = true; },
         kCopyFailed,
         {"STOR /a.jpg TMP1", "RNFR /a.jpg TMP1", "RNTO /a.jpg", "RNFR /a.jpg", "RNTO /a.jpg TMP2",
          "DELE /a.jpg TMP1"},
         "old",
         {}},
        {"moves the old file aside but not the new one onto the name: the old one goes back",
         [](MemoryProjector::Rules& r) {
             r.rntoOntoExistingRefused = true;
             r.newDataRenameRefused = true;
         },
         kCopyFailed,
         {"STOR /a.jpg TMP1", "RNFR /a.jpg TMP1", "RNTO /a.jpg", "RNFR /a.jpg", "RNTO /a.jpg TMP2",
          "RNFR /a.jpg TMP1", "RNTO /a.jpg", "RNFR /a.jpg TMP2", "RNTO /a.jpg", "DELE /a.jpg TMP1"},
         "old",
         {}},
        {"drops the connection while the new file streams",
         [](MemoryProjector::Rules& r) { r.breakStoreOf = "*"; },
         kCopyFailed,
         {"STOR /a.jpg TMP1", "DELE /a.jpg TMP1"},
         "old",
         {}},
        {"cannot rename at all: the one way left is the direct store",
         [](MemoryProjector::Rules& r) { r.renameUnsupported = true; },
         kCopied,
         {"STOR /a.jpg TMP1", "RNFR /a.jpg TMP1", "RNTO /a.jpg", "DELE /a.jpg TMP1", "STOR /a.jpg"},
         "new",
         {}},
        {"cannot rename at all, and the direct store breaks: never deleted, but named",
         [](MemoryProjector::Rules& r) {
             r.renameUnsupported = true;
             r.breakStoreOf = "/a.jpg";
         },
         kCopyFailed,
         {"STOR /a.jpg TMP1", "RNFR /a.jpg TMP1", "RNTO /a.jpg", "DELE /a.jpg TMP1", "STOR /a.jpg"},
         "partial",
         {{"/a.jpg", false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryProjector projector(c.rules);
        ScriptedFtpServer server([&](ScriptedConnection& conn) {
            conn.Serve([&](ScriptedConnection& cc, const std::string& verb,
                           const std::string& arg) { return projector.Hook(cc, verb, arg); });
        });
        TempDir local;
        WriteFile(local.path() / "a.jpg", fresh);
        FtpSession s(Fast());
        ASSERT_TRUE(s.Open(server.address(), "u", "p"));
        kestrel::AbortFlag stop;
        int renewed = 0;
        UploadReport report;
        const Leftovers& leftovers = report.leftovers;
        EXPECT_EQ(UploadFile(
                      s, (local.path() / "a.jpg").string(), "/a.jpg", true, stop,
                      [&] {
                          ++renewed;
                          s.Reconnect();
                      },
                      {}, RemoteTarget::kExists, &report),
                  c.result);
        EXPECT_EQ(projector.Steps(), c.steps);
        const std::map<std::string, std::string> files = projector.Files();
        ASSERT_EQ(files.size(), 1u) << files.rbegin()->first;
        ASSERT_EQ(files.begin()->first, "/a.jpg");
        const std::string& held = files.begin()->second;
        EXPECT_EQ(held == fresh ? "new" : held, c.left);
        ASSERT_EQ(leftovers.size(), c.leftovers.size());
        for (std::size_t i = 0; i < leftovers.size(); ++i) {
            EXPECT_EQ(leftovers[i].path, c.leftovers[i].path);
            EXPECT_EQ(leftovers[i].removable, c.leftovers[i].removable);
        }
        if (c.result == kCopyFailed) {
            // What the user is shown is the failure, never the cleanup.
            EXPECT_NE(s.LastError(), ftperr::kNone);
            if (s.LastError() == ftperr::kExtendedError) {
                EXPECT_NE(s.LastResponse().find("rename"), std::string::npos) << s.LastResponse();
            }
        }
    }
}

// A server that will not rename onto a name is only asked to move the old
// file aside when that name is known to hold a file: a folder of that name
// is never moved (nor could the new file's DELE of it ever succeed).
TEST(ReplaceOnProjector, OnlyAFileIsEverMovedAside) {
    for (const bool folderThere : {false, true}) {
        SCOPED_TRACE(folderThere ? "a folder of that name" : "a file of that name");
        MemoryProjector projector(
            [](MemoryProjector::Rules& r) { r.rntoOntoExistingRefused = true; });
        ScriptedFtpServer server([&](ScriptedConnection& conn) {
            conn.Serve(
                [&](ScriptedConnection& cc, const std::string& verb, const std::string& arg) {
                    if (folderThere && verb == "SIZE") return cc.Reply(550, "Not a file"), true;
                    if (folderThere && verb == "LIST") {
                        cc.listing = "drwxr-xr-x 2 0 0 0 Jan  1 00:00 a.jpg\r\n";
                        std::lock_guard<std::mutex> l(projector.m);
                        projector.log.push_back(verb + " " + arg);
                        return false;
                    }
                    return projector.Hook(cc, verb, arg);
                });
        });
        TempDir local;
        WriteFile(local.path() / "a.jpg", "new");
        FtpSession s(Fast());
        ASSERT_TRUE(s.Open(server.address(), "u", "p"));
        kestrel::AbortFlag stop;
        // As the slot files and slide-show lists go: nothing known of the
        // destination beforehand.
        const int r = UploadFile(s, (local.path() / "a.jpg").string(), "/a.jpg", false, stop, {});
        const std::vector<std::string> steps = projector.Steps();
        const bool movedAside = std::find(steps.begin(), steps.end(), "RNFR /a.jpg") != steps.end();
        EXPECT_EQ(movedAside, !folderThere);
        EXPECT_EQ(r, folderThere ? kCopyFailed : kCopied);
        EXPECT_EQ(projector.Files().size(), 1u);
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

// A user without the right to rename ("f"): the copy fails with the server's
// refusal, the older file is byte-identical and nothing else is left; the
// older file's name is never sent in a DELE.
TEST(ReplaceOnProjector, AUserWhoMayNotRenameKeepsTheOlderFile) {
    PyFtpServer::Options options;
    options.perm = "elradmwMT";
    PyFtpServer server(options);
    ASSERT_TRUE(server.ok());
    TempDir local;
    WriteFile(local.path() / "a.jpg", PatternBytes(200000, 9));
    WriteFile(server.root() / "a.jpg", "older");
    FtpSession s(Fast());
    ASSERT_TRUE(s.Open(server.address(), server.user(), server.password()));
    kestrel::AbortFlag stop;
    for (const RemoteTarget target : {RemoteTarget::kExists, RemoteTarget::kUnknown}) {
        EXPECT_EQ(
            UploadFile(s, (local.path() / "a.jpg").string(), "/a.jpg", true, stop, {}, {}, target),
            kCopyFailed);
        EXPECT_EQ(s.LastReplyCode(), 550);
        EXPECT_EQ(ReadFile(server.root() / "a.jpg"), "older");
        EXPECT_EQ(Names(server.root()), std::vector<std::string>{"a.jpg"});
    }
    for (const std::string& line : server.Log()) EXPECT_NE(line, "CMD DELE /a.jpg");
}

}  // namespace
