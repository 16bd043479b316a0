// Describe: the size and time of one name, from MLST where the server has
// it, else from SIZE and MDTM; and the time a listing gives the same file.
#include <gtest/gtest.h>
#include <utime.h>

#include "core/ftp/FtpSession.h"
#include "tests/support/FtpTestServer.h"

using namespace kestrel;
using namespace kestrel::test;
namespace fs = std::filesystem;

namespace {

FtpSettings Patient() {
    FtpSettings s;
    s.connectTimeoutMs = 5000;
    s.replyTimeoutMs = s.dataIdleTimeoutMs = 10000;
    return s;
}

// 2020-12-13 09:41:00 UTC: older than half a year, so LIST writes the year.
constexpr time_t kDecember13 = 1607852460;

void Stamp(const fs::path& path) {
    utimbuf t{kDecember13, kDecember13};
    ASSERT_EQ(utime(path.c_str(), &t), 0);
}

}  // namespace

TEST(FtpDescribeTest, SizeAndTimeWithAndWithoutMlst) {
    for (bool mlsd : {true, false}) {
        SCOPED_TRACE(mlsd ? "MLST" : "no MLST");
        PyFtpServer::Options o;
        o.mlsd = mlsd;
        PyFtpServer server(o);
        ASSERT_TRUE(server.ok());
        fs::create_directories(server.root() / "DCIM" / "empty");
        WriteFile(server.root() / "DCIM" / "a b.jpg", std::string(1234, 'a'));
        Stamp(server.root() / "DCIM" / "a b.jpg");
        FtpSession s(Patient());
        ASSERT_TRUE(s.Open(server.address(), server.user(), server.password()));

        // The listing's time, as each way of listing writes it.
        std::vector<FtpEntry> listed;
        ASSERT_TRUE(s.List("/DCIM", listed)) << s.LastError();
        const auto file = std::find_if(listed.begin(), listed.end(),
                                       [](const FtpEntry& e) { return e.name == "a b.jpg"; });
        ASSERT_NE(file, listed.end());
        EXPECT_EQ(file->modified, mlsd ? "20201213094100" : "Dec 13  2020");

        struct Case {
            std::string path;
            PathKind kind;
            std::string name;
            std::int64_t size;
            std::string modified;
        };
        const std::vector<Case> table = {
            {"/DCIM/a b.jpg", PathKind::kFile, "a b.jpg", 1234, "20201213094100"},
            {"DCIM/a b.jpg", PathKind::kFile, "a b.jpg", 1234, "20201213094100"},
            {"/DCIM/empty", PathKind::kFolder, "empty", -1, ""},
            {"/", PathKind::kFolder, "", -1, ""},
            {"/DCIM/missing.jpg", PathKind::kMissing, "missing.jpg", -1, ""},
            {"/nowhere/missing.jpg", PathKind::kMissing, "missing.jpg", -1, ""},
        };
        for (const auto& tc : table) {
            SCOPED_TRACE(tc.path);
            FtpEntry e;
            e.size = 99;
            e.modified = "left over";
            EXPECT_EQ(s.Describe(tc.path, e), tc.kind);
            EXPECT_EQ(s.LastError(), ftperr::kNone);
            EXPECT_EQ(e.name, tc.name);
            EXPECT_EQ(e.isFolder, tc.kind == PathKind::kFolder);
            // A folder's time is of no use here: it is never asked for.
            if (tc.kind == PathKind::kFolder) continue;
            EXPECT_EQ(e.size, tc.size);
            EXPECT_EQ(e.modified, tc.modified);
        }
        EXPECT_EQ(server.Count("CMD MLST") > 0, mlsd);
        EXPECT_EQ(server.Count("CMD MDTM") > 0, !mlsd);
        EXPECT_EQ(server.Count("CONNECT"), 1);
    }
}

// Servers without MLST that give only part of the answer: what they gave
// is kept, and a name they refuse both for is asked about as Probe does.
TEST(FtpDescribeTest, PartAnswersOfServersWithoutMlst) {
    auto replies = [](int sizeCode, std::string size, int mdtmCode, std::string mdtm) {
        return [=](ScriptedConnection& c, const std::string& verb, const std::string&) {
            if (verb == "SIZE") return c.Reply(sizeCode, size);
            if (verb == "MDTM") return c.Reply(mdtmCode, mdtm);
            return false;
        };
    };
    struct Case {
        const char* what;
        CommandHook hook;
        std::string listing;  // of the name, for the probe
        PathKind kind;
        std::int64_t size;
        std::string modified;
    };
    const std::vector<Case> cases = {
        {"SIZE only", replies(213, "5", 502, "No"), "", PathKind::kFile, 5, ""},
        {"MDTM only", replies(502, "No", 213, "20261213094100"), "", PathKind::kFile, -1,
         "20261213094100"},
        {"a size that is no number", replies(213, "lots", 213, "20261213094100"), "",
         PathKind::kFile, -1, "20261213094100"},
        {"both refused, the name's own line listed", replies(550, "No", 550, "No"),
         "-rw-r--r-- 1 0 0 5 Jan  1 00:00 x.jpg\r\n", PathKind::kFile, -1, ""},
        {"both refused, nothing tells", replies(500, "What", 500, "What"), "", PathKind::kUnknown,
         -1, ""},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        ScriptedFtpServer server([&](ScriptedConnection& c) {
            c.listing = tc.listing;
            c.Serve(tc.hook);
        });
        FtpSession s(Patient());
        ASSERT_TRUE(s.Open(server.address(), "u", "p"));
        FtpEntry e;
        EXPECT_EQ(s.Describe("/DCIM/x.jpg", e), tc.kind);
        EXPECT_EQ(e.size, tc.size);
        EXPECT_EQ(e.modified, tc.modified);
    }
}
