// UploadFile and DownloadFile against a real loopback server, and against
// scripted servers that refuse or drop the connection.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>

#include "core/ftp/FtpSession.h"
#include "core/io/UniqueFd.h"
#include "core/transfer/FileCopy.h"
#include "tests/support/FtpTestServer.h"

using namespace kestrel;
using namespace kestrel::test;
namespace fs = std::filesystem;

namespace {

FtpSettings Fast(bool passive) {
    FtpSettings s;
    s.passive = passive;
    s.connectTimeoutMs = 2000;
    s.replyTimeoutMs = 2000;
    s.dataIdleTimeoutMs = 2000;
    return s;
}

// Names in `dir` (to see that no temporary file is left behind).
std::vector<std::string> Entries(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class FileCopyTest : public ::testing::TestWithParam<bool> {};

}  // namespace

TEST_P(FileCopyTest, RoundTripIsByteIdentical) {
    PyFtpServer server;
    ASSERT_TRUE(server.ok());
    TempDir local;
    FtpSession s(Fast(GetParam()));
    ASSERT_TRUE(s.Open(server.address(), server.user(), server.password()));
    kestrel::AbortFlag stop;
    int renewed = 0;
    for (std::size_t size :
         {std::size_t{0}, std::size_t{65536}, std::size_t{65537}, std::size_t{(8u << 20) + 3}}) {
        SCOPED_TRACE(size);
        std::string data = PatternBytes(size, static_cast<unsigned>(size));
        fs::path src = local.path() / "src.bin";
        WriteFile(src, data);
        std::vector<std::uint64_t> blocks;
        EXPECT_EQ(UploadFile(
                      s, src.string(), "/up.bin", true, stop, [&] { ++renewed; },
                      [&](std::uint64_t done) { blocks.push_back(done); }),
                  kCopied);
        EXPECT_EQ(ReadFile(server.root() / "up.bin"), data);
        if (size == 65536) {
            EXPECT_EQ(blocks, std::vector<std::uint64_t>{65536});
        }
        if (size == 65537) {
            EXPECT_EQ(blocks, (std::vector<std::uint64_t>{65536, 65537}));
        }

        fs::path dst = local.path() / "dst.bin";
        WriteFile(dst, "older contents");
        EXPECT_EQ(DownloadFile(s, "/up.bin", dst.string(), stop), kCopied);
        EXPECT_EQ(ReadFile(dst), data);
        EXPECT_EQ(Entries(local.path()), (std::vector<std::string>{"dst.bin", "src.bin"}));
    }
    EXPECT_FALSE(stop.load());
    EXPECT_EQ(renewed, 0);
    EXPECT_EQ(server.Count("CONNECT"), 1);
}

// A file far larger than any buffer: 300 MiB each way, compared block by
// block on disk so the test itself stays small in memory.
TEST(FileCopy, LargeFileRoundTripIsByteIdentical) {
    constexpr std::size_t kSize = (300u << 20) + 7;
    PyFtpServer server;
    ASSERT_TRUE(server.ok());
    TempDir local;
    const fs::path src = local.path() / "big.bin";
    {
        std::ofstream out(src, std::ios::binary);
        const std::string block = PatternBytes(1 << 20, 300);
        for (std::size_t left = kSize; left > 0;) {
            const std::size_t n = std::min(left, block.size());
            out.write(block.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
        ASSERT_TRUE(out.good());
    }
    const auto sameFiles = [](const fs::path& a, const fs::path& b) {
        std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
        std::vector<char> ba(1 << 20), bb(1 << 20);
        while (fa && fb) {
            fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
            fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
            if (fa.gcount() != fb.gcount() ||
                !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin()))
                return false;
        }
        return fa.eof() && fb.eof();
    };
    FtpSession s(Fast(false));
    ASSERT_TRUE(s.Open(server.address(), server.user(), server.password()));
    kestrel::AbortFlag stop;
    ASSERT_EQ(UploadFile(s, src.string(), "/big.bin", true, stop, [] {}), kCopied);
    EXPECT_EQ(fs::file_size(server.root() / "big.bin"), kSize);
    EXPECT_TRUE(sameFiles(src, server.root() / "big.bin"));
    const fs::path dst = local.path() / "back.bin";
    ASSERT_EQ(DownloadFile(s, "/big.bin", dst.string(), stop), kCopied);
    EXPECT_EQ(fs::file_size(dst), kSize);
    EXPECT_TRUE(sameFiles(src, dst));
}

INSTANTIATE_TEST_SUITE_P(Modes, FileCopyTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Passive" : "Active"; });

TEST(FileCopy, StopMidFileRemovesThePartialDestination) {
    PyFtpServer server;
    ASSERT_TRUE(server.ok());
    TempDir local;
    std::string data = PatternBytes(4 << 20, 7);
    WriteFile(local.path() / "big.bin", data);
    WriteFile(server.root() / "big.bin", data);
    FtpSession s(Fast(false));
    ASSERT_TRUE(s.Open(server.address(), server.user(), server.password()));

    // Upload: the flag goes up after the third block; at most one more moves.
    kestrel::AbortFlag stop;
    int blocksAfterStop = 0;
    auto observer = [&](std::uint64_t done) {
        if (stop.load()) ++blocksAfterStop;
        if (done >= 3 * FtpSession::kBlockSize) stop.store(true);
    };
    EXPECT_EQ(
        UploadFile(s, (local.path() / "big.bin").string(), "/up.bin", true, stop, {}, observer),
        kCopyStopped);
    EXPECT_LE(blocksAfterStop, 1);
    EXPECT_FALSE(fs::exists(server.root() / "up.bin"));

    // Download over an older local file: the older file stays as it was.
    stop.store(false);
    blocksAfterStop = 0;
    fs::path dst = local.path() / "photo.jpg";
    WriteFile(dst, "the older photo");
    EXPECT_EQ(DownloadFile(s, "/big.bin", dst.string(), stop, observer), kCopyStopped);
    EXPECT_LE(blocksAfterStop, 1);
    EXPECT_EQ(ReadFile(dst), "the older photo");
    EXPECT_EQ(Entries(local.path()), (std::vector<std::string>{"big.bin", "photo.jpg"}));

    // Without an older file nothing is left at all.
    stop.store(false);
    EXPECT_EQ(DownloadFile(s, "/big.bin", (local.path() / "new.jpg").string(), stop, observer),
              kCopyStopped);
    EXPECT_EQ(Entries(local.path()), (std::vector<std::string>{"big.bin", "photo.jpg"}));

    // The session still works.
    stop.store(false);
    std::vector<FtpEntry> entries;
    EXPECT_TRUE(s.List("/", entries));
}

TEST(FileCopy, FailedSourcesAndLocalReads) {
    PyFtpServer server;
    ASSERT_TRUE(server.ok());
    TempDir local;
    FtpSession s(Fast(false));
    ASSERT_TRUE(s.Open(server.address(), server.user(), server.password()));
    kestrel::AbortFlag stop;

    // A missing local file fails before anything is sent.
    EXPECT_EQ(UploadFile(s, (local.path() / "none").string(), "/x.jpg", true, stop, {}),
              kCopyFailed);
    EXPECT_FALSE(fs::exists(server.root() / "x.jpg"));

    // A local read that fails (a regular file whose read gives EIO) ends
    // the transfer and removes the destination; it says why, and leaves
    // the job's stop flag alone (the other files go on).
    UploadReport report;
    EXPECT_EQ(UploadFile(s, "/proc/self/mem", "/x.jpg", true, stop, {}, {}, RemoteTarget::kMissing,
                         &report),
              kCopyFailed);
    EXPECT_FALSE(stop.load());
    EXPECT_EQ(report.readErrno, EIO);
    EXPECT_FALSE(fs::exists(server.root() / "x.jpg"));
    fs::create_directories(local.path() / "folder");

    // A missing remote file fails only this file and touches nothing local.
    WriteFile(local.path() / "keep.jpg", "keep");
    EXPECT_EQ(DownloadFile(s, "/missing.jpg", (local.path() / "keep.jpg").string(), stop),
              kCopyFailed);
    EXPECT_FALSE(stop.load());
    EXPECT_EQ(ReadFile(local.path() / "keep.jpg"), "keep");
    EXPECT_EQ(Entries(local.path()), (std::vector<std::string>{"folder", "keep.jpg"}));
}

TEST(FileCopy, LocalWriteFailureGivesFailedAndKeepsTheOlderFile) {
    PyFtpServer server;
    ASSERT_TRUE(server.ok());
    TempDir local;
    WriteFile(server.root() / "big.bin", PatternBytes(1 << 20, 3));
    fs::path dst = local.path() / "photo.jpg";
    WriteFile(dst, "older");
    // In a child whose files may not grow beyond 100 KiB.
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim{100 * 1024, 100 * 1024};
        setrlimit(RLIMIT_FSIZE, &lim);
        FtpSession s(Fast(false));
        kestrel::AbortFlag stop;
        if (!s.Open(server.address(), server.user(), server.password())) _exit(90);
        int r = DownloadFile(s, "/big.bin", dst.string(), stop);
        _exit(stop.load() ? 91 : r);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kCopyFailed);
    EXPECT_EQ(ReadFile(dst), "older");
    EXPECT_EQ(Entries(local.path()), std::vector<std::string>{"photo.jpg"});
}

// A server that will not create the file refuses the store itself: no data
// moves, and nothing is deleted afterwards (there is nothing of ours there).
TEST(FileCopy, RefusedStoreMovesNoData) {
    std::vector<std::string> verbs;
    std::mutex m;
    ScriptedFtpServer server([&](ScriptedConnection& c) {
        c.listing = "-rw-r--r-- 1 0 0 1 Jan  1 00:00 other.jpg\r\n";
        c.Serve([&](ScriptedConnection& c, const std::string& verb, const std::string&) {
            {
                std::lock_guard<std::mutex> l(m);
                verbs.push_back(verb);
            }
            if (verb != "STOR") return false;
            c.Reply(553, "Could not create file");
            return true;
        });
    });
    TempDir local;
    WriteFile(local.path() / "a.jpg", PatternBytes(200000));
    FtpSession s(Fast(false));
    ASSERT_TRUE(s.Open(server.address(), "u", "p"));
    kestrel::AbortFlag stop;
    std::uint64_t moved = 0;
    EXPECT_EQ(UploadFile(s, (local.path() / "a.jpg").string(), "/a.jpg", true, stop, {},
                         [&](std::uint64_t done) { moved = done; }),
              kCopyFailed);
    EXPECT_EQ(moved, 0u);
    EXPECT_EQ(s.LastError(), ftperr::kExtendedError);
    std::lock_guard<std::mutex> l(m);
    EXPECT_EQ(std::count(verbs.begin(), verbs.end(), "DELE"), 0);
}

// The connection dies mid-file: the session is renewed, the partial file is
// deleted on the new connection, the session works, and the failure (not the
// cleanup's success) is the session's last error. A renew that fails in a
// short outage is followed by one more on the next try: the partial file
// still goes. Where the projector stays away, the partial file is named.
TEST(FileCopy, ConnectionKilledDuringUpload) {
    struct Case {
        const char* name;
        RemoteTarget target;
        int refusedLogins;  // connections after the broken one that refuse the login
        bool removed;       // the partial file was deleted
    };
    const std::vector<Case> cases = {
        {"new file, the renew works", RemoteTarget::kMissing, 0, true},
        {"replacing, the renew works", RemoteTarget::kExists, 0, true},
        {"the first renew fails", RemoteTarget::kUnknown, 1, true},
        {"the projector stays away", RemoteTarget::kMissing, 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<int, std::string>> seen;
        std::mutex m;
        ScriptedFtpServer server([&](ScriptedConnection& conn) {
            conn.listing = "-rw-r--r-- 1 0 0 1 Jan  1 00:00 ok.txt\r\n";
            conn.Serve(
                [&](ScriptedConnection& cc, const std::string& verb, const std::string& arg) {
                    {
                        std::lock_guard<std::mutex> l(m);
                        seen.emplace_back(cc.index(), verb + " " + arg);
                    }
                    if (verb == "PASS" && cc.index() >= 1 && cc.index() <= c.refusedLogins) {
                        cc.Reply(530, "Not now");
                        return true;
                    }
                    if (verb != "STOR" || cc.index() != 0) return false;
                    cc.BreakDuringStore(100000);
                    return true;
                });
        });
        TempDir local;
        WriteFile(local.path() / "a.jpg", PatternBytes(8 << 20));
        FtpSession s(Fast(false));
        ASSERT_TRUE(s.Open(server.address(), "u", "p"));
        kestrel::AbortFlag stop;
        int renewed = 0;
        UploadReport report;
        const Leftovers& leftovers = report.leftovers;
        EXPECT_EQ(UploadFile(
                      s, (local.path() / "a.jpg").string(), "/a.jpg", false, stop,
                      [&] {
                          ++renewed;
                          s.Reconnect();
                      },
                      {}, c.target, &report),
                  kCopyFailed);
        EXPECT_FALSE(stop.load());
        EXPECT_EQ(s.LastError(), ftperr::kConnectionReset);
        EXPECT_GE(renewed, 1);
        std::string stored;
        {
            std::lock_guard<std::mutex> l(m);
            for (const auto& [index, line] : seen)
                if (line.rfind("STOR ", 0) == 0) stored = line.substr(5);
            EXPECT_EQ(stored == "/a.jpg", c.target == RemoteTarget::kMissing);
            const auto dele = std::find_if(seen.begin(), seen.end(), [&](const auto& e) {
                return e.second == "DELE " + stored;
            });
            ASSERT_EQ(dele != seen.end(), c.removed);
            if (c.removed) {
                EXPECT_GT(dele->first, c.refusedLogins);  // on a renewed connection
            }
        }
        if (c.removed) {
            EXPECT_TRUE(leftovers.empty());
            std::vector<FtpEntry> entries;
            EXPECT_TRUE(s.List("/", entries)) << s.LastError();
        } else {
            ASSERT_EQ(leftovers.size(), 1u);
            EXPECT_EQ(leftovers[0].path, stored);
            EXPECT_TRUE(leftovers[0].removable);
        }
    }
}

// Only regular files travel, and opening one never blocks: a FIFO without a
// writer (where open() would wait for one), a device (whose reads never end)
// and a folder fail at once, before anything is sent.
TEST(FileCopy, OnlyRegularFilesAreSent) {
    PyFtpServer server;
    ASSERT_TRUE(server.ok());
    TempDir local;
    const fs::path fifo = local.path() / "x.jpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    FtpSession s(Fast(false));
    ASSERT_TRUE(s.Open(server.address(), server.user(), server.password()));
    fs::create_directories(local.path() / "folder");
    for (const std::string& path :
         {fifo.string(), std::string("/dev/zero"), (local.path() / "folder").string()}) {
        SCOPED_TRACE(path);
        kestrel::AbortFlag stop;
        auto copy = std::async(std::launch::async,
                               [&] { return UploadFile(s, path, "/x.jpg", true, stop, {}); });
        if (copy.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << "the copy hangs";
            stop = true;
            // A writer releases an open() that waits for one.
            UniqueFd writer(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
            copy.wait();
            continue;
        }
        EXPECT_EQ(copy.get(), kCopyFailed);
        EXPECT_FALSE(stop.load());
    }
    EXPECT_EQ(server.Count("CMD STOR"), 0);
    EXPECT_EQ(Entries(server.root()), std::vector<std::string>{});
}

// A destination whose name is as long as the file system allows (255 bytes)
// must still be written: the temporary file beside it cannot carry the whole
// name plus its own tag.
TEST(FileCopy, LongestLocalNamesAreWritten) {
    PyFtpServer server;
    ASSERT_TRUE(server.ok());
    TempDir local;
    WriteFile(server.root() / "a.jpg", "picture");
    FtpSession s(Fast(false));
    ASSERT_TRUE(s.Open(server.address(), server.user(), server.password()));
    kestrel::AbortFlag stop;
    for (std::size_t length : {std::size_t{240}, std::size_t{250}, std::size_t{255}}) {
        SCOPED_TRACE(length);
        const std::string name = std::string(length - 4, 'n') + ".jpg";
        const fs::path dst = local.path() / name;
        EXPECT_EQ(DownloadFile(s, "/a.jpg", dst.string(), stop), kCopied);
        EXPECT_EQ(ReadFile(dst), "picture");
        fs::remove(dst);
        EXPECT_TRUE(s.GetFile("/a.jpg", dst.string(), true)) << s.LastError();
        EXPECT_EQ(ReadFile(dst), "picture");
        fs::remove(dst);
        EXPECT_TRUE(Entries(local.path()).empty());
    }
    EXPECT_FALSE(stop.load());
}
