// Assigning and releasing still-image slots over a session, against
// pyftpdlib on loopback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "core/ftp/FtpSession.h"
#include "core/slots/SlotRules.h"
#include "core/slots/SlotWrite.h"
#include "core/transfer/FileCopy.h"
#include "tests/support/FtpTestServer.h"
#include "tests/transfer/TransferTestSupport.h"

using namespace kestrel;
using namespace kestrel::test;
namespace fs = std::filesystem;

namespace {

// Points TMPDIR at a folder of the test's for the life of this object.
class TmpDirOverride {
public:
    explicit TmpDirOverride(const fs::path& dir) {
        if (const char* old = std::getenv("TMPDIR")) m_old = old, m_had = true;
        ::setenv("TMPDIR", dir.c_str(), 1);
    }
    ~TmpDirOverride() {
        if (m_had)
            ::setenv("TMPDIR", m_old.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

private:
    std::string m_old;
    bool m_had = false;
};

class SlotWriteTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ok());
        fs::create_directories(server.root() / "RAM");
        ASSERT_TRUE(session.Open(server.address(), server.user(), server.password()));
    }
    fs::path SlotFile(int n) const {
        return server.root() / "RAM" / ("pVIEWinfo" + std::to_string(n) + ".txt");
    }
    int Write(int slot, const std::string& path) {
        return WriteSlot(session, slot, path, stop, [] {});
    }

    PyFtpServer server;
    FtpSession session{Fast()};
    AbortFlag stop;
    TempDir tmp{"kestrel-slot-tmp"};
    TmpDirOverride tmpOverride{tmp.path()};
};

TEST_F(SlotWriteTest, TheSlotFileHoldsThePathExactlyAndNothingStaysBehindLocally) {
    session.SetAbortFlag(&stop);
    WriteFile(SlotFile(2), "/DCIM/old.jpg\r\n");
    const std::string cwdBefore = fs::current_path().string();
    const struct {
        int slot;
        std::string path;
    } cases[] = {
        {1, "/DCIM/trip/a.jpg"},
        {2, "/DCIM/new.jpg"},  // replaces what the slot held
        {4, "/DCIM/name with space.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slot);
        EXPECT_EQ(Write(c.slot, c.path), kCopied);
        EXPECT_EQ(ReadFile(SlotFile(c.slot)), c.path);  // no line end
        // The private folder went with the file in it.
        EXPECT_TRUE(Names(tmp.path()).empty());
    }
    EXPECT_FALSE(fs::exists(fs::path(cwdBefore) / "TempPVInfo"));
    EXPECT_FALSE(fs::exists(SlotFile(3)));
    // Only the slot files themselves are left in the folder.
    EXPECT_EQ(Names(server.root() / "RAM"),
              (std::vector<std::string>{"pVIEWinfo1.txt", "pVIEWinfo2.txt", "pVIEWinfo4.txt"}));
}

TEST_F(SlotWriteTest, AFailedOrStoppedWriteLeavesTheSlotAsItWas) {
    session.SetAbortFlag(&stop);
    WriteFile(SlotFile(1), "/DCIM/old.jpg");
    // No slot outside 1..4: nothing is sent.
    for (int slot : {0, 5}) EXPECT_EQ(Write(slot, "/DCIM/a.jpg"), kCopyFailed) << slot;
    EXPECT_EQ(server.Count("CMD STOR"), 0);

    // The local file cannot be made: nothing is sent either.
    {
        TmpDirOverride nowhere(tmp.path() / "missing" / "folder");
        EXPECT_EQ(Write(1, "/DCIM/a.jpg"), kCopyFailed);
    }
    EXPECT_EQ(server.Count("CMD STOR"), 0);

    stop = true;
    EXPECT_EQ(Write(1, "/DCIM/a.jpg"), kCopyStopped);
    stop = false;
    EXPECT_EQ(ReadFile(SlotFile(1)), "/DCIM/old.jpg");
    EXPECT_TRUE(Names(tmp.path()).empty());
}

TEST_F(SlotWriteTest, ClearDeletesTheSlotFileAndSaysWhetherItWent) {
    WriteFile(SlotFile(3), "/DCIM/a.jpg");
    WriteFile(SlotFile(4), "/DCIM/b.jpg");
    EXPECT_TRUE(ClearSlot(session, 3));
    EXPECT_FALSE(fs::exists(SlotFile(3)));
    EXPECT_EQ(ReadFile(SlotFile(4)), "/DCIM/b.jpg");
    // A slot file that is not there is no success.
    EXPECT_FALSE(ClearSlot(session, 3));
    const int deletes = server.Count("CMD DELE");
    for (int slot : {0, 5}) EXPECT_FALSE(ClearSlot(session, slot)) << slot;
    EXPECT_EQ(server.Count("CMD DELE"), deletes);
    EXPECT_EQ(server.Count("CMD DELE /RAM/pVIEWinfo3.txt"), 2);
}

}  // namespace
