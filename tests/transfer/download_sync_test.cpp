// What a download pays for durability, and what it keeps while it saves:
// the sync and rename calls of this process are watched through functions
// of the same names defined here (they take the place of the C library's
// for the whole program and pass every call on), and a case can make the
// syncs fail as a failing disk would.
//
// Each case downloads a folder of 50 small files with DownloadWorker and
// checks: no file takes a name in the destination folder before a sync
// that began after its last write (so none can be part of a file after a
// crash, and a replaced file stays as it was until its replacement is on
// disk); the syncs are paid once per group, not once per file; what ends on
// disk and how every file was reported.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/io/AtomicFileWriter.h"
#include "core/transfer/JobLanes.h"
#include "core/transfer/JobLists.h"
#include "core/transfer/TransferState.h"
#include "core/transfer/TransferWorker.h"
#include "tests/support/FtpTestServer.h"
#include "tests/transfer/TransferTestSupport.h"

namespace fs = std::filesystem;

namespace {

// ---- the watch on sync and rename calls ----

enum class SyncFault {
    kNone,
    kEvery,        // every fsync, fdatasync and syncfs fails (EIO)
    kFsAndOneFile  // syncfs fails; so does the fdatasync of one file (by name)
};

struct RenameSeen {
    std::string to;
    bool covered = false;  // a sync began after the last write to the file
};

struct Watch {
    std::mutex mutex;
    bool armed = false;
    std::string folder;  // only renames into it are looked at
    SyncFault fault = SyncFault::kNone;
    std::string faultyName;  // kFsAndOneFile: a temporary name containing it
    long seq = 0;
    long lastFsSync = 0;                 // when the latest good syncfs began
    std::map<ino_t, long> lastWrite;     // by inode: the latest write
    std::map<ino_t, long> lastFileSync;  // by inode: when its latest good sync began
    int syncCalls = 0;
    std::vector<RenameSeen> renames;
};

Watch& W() {
    static Watch w;
    return w;
}

template <typename F>
F Next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

std::string PathOf(int fd) {
    char link[64], buf[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

ino_t InodeOf(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? st.st_ino : 0;
}

// A file sync: counted, failed when the case says so, remembered when good.
int FileSync(int fd, int (*real)(int)) {
    Watch& w = W();
    long began = 0;
    bool fail = false;
    {
        std::lock_guard<std::mutex> l(w.mutex);
        if (w.armed) {
            ++w.syncCalls;
            began = ++w.seq;
            fail = w.fault == SyncFault::kEvery ||
                   (w.fault == SyncFault::kFsAndOneFile &&
                    PathOf(fd).find(w.faultyName) != std::string::npos);
        }
    }
    if (fail) {
        errno = EIO;
        return -1;
    }
    const int r = real(fd);
    if (r == 0 && began != 0) {
        const ino_t ino = InodeOf(fd);
        std::lock_guard<std::mutex> l(w.mutex);
        w.lastFileSync[ino] = began;
    }
    return r;
}

}  // namespace

extern "C" {

int fsync(int fd) {
    static const auto real = Next<int (*)(int)>("fsync");
    return FileSync(fd, real);
}

int fdatasync(int fd) {
    static const auto real = Next<int (*)(int)>("fdatasync");
    return FileSync(fd, real);
}

int syncfs(int fd) {
    static const auto real = Next<int (*)(int)>("syncfs");
    Watch& w = W();
    long began = 0;
    {
        std::lock_guard<std::mutex> l(w.mutex);
        if (w.armed) {
            ++w.syncCalls;
            began = ++w.seq;
            if (w.fault != SyncFault::kNone) {
                errno = EIO;
                return -1;
            }
        }
    }
    const int r = real(fd);
    if (r == 0 && began != 0) {
        std::lock_guard<std::mutex> l(w.mutex);
        w.lastFsSync = std::max(w.lastFsSync, began);
    }
    return r;
}

ssize_t write(int fd, const void* buf, size_t n) {
    static const auto real = Next<ssize_t (*)(int, const void*, size_t)>("write");
    const ssize_t r = real(fd, buf, n);
    Watch& w = W();
    bool armed;
    {
        std::lock_guard<std::mutex> l(w.mutex);
        armed = w.armed;
    }
    if (armed && r > 0) {
        const int saved = errno;
        const ino_t ino = InodeOf(fd);
        if (ino != 0) {
            std::lock_guard<std::mutex> l(w.mutex);
            w.lastWrite[ino] = ++w.seq;
        }
        errno = saved;
    }
    return r;
}

int rename(const char* from, const char* to) {
    static const auto real = Next<int (*)(const char*, const char*)>("rename");
    Watch& w = W();
    {
        std::lock_guard<std::mutex> l(w.mutex);
        struct stat st {};
        if (w.armed && std::string(to).rfind(w.folder, 0) == 0 && ::stat(from, &st) == 0) {
            const long written = w.lastWrite[st.st_ino];
            const long synced = std::max(w.lastFsSync, w.lastFileSync[st.st_ino]);
            w.renames.push_back({to, synced > written});
        }
    }
    return real(from, to);
}

}  // extern "C"

namespace {

using namespace kestrel;
using namespace kestrel::test;

constexpr int kFiles = 50;

std::string Name(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%02d.jpg", i);
    return name;
}
std::string Content(int i) {
    return PatternBytes(2000 + 37 * static_cast<std::size_t>(i), static_cast<unsigned>(i + 1));
}
std::string OldContent(int i) {
    return "older " + std::to_string(i);
}

struct Case {
    const char* name;
    int copies;
    bool existing;  // every other file is there already (and is replaced)
    SyncFault fault;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class DownloadSyncTest : public ::testing::TestWithParam<Case> {};

TEST_P(DownloadSyncTest, NamesOnlyWhatIsOnDiskAndSyncsOncePerGroup) {
    const Case c = GetParam();
    PyFtpServer server;
    ASSERT_TRUE(server.ok());
    TempDir local;
    fs::create_directories(server.root() / "pics");
    for (int i = 0; i < kFiles; ++i) WriteFile(server.root() / "pics" / Name(i), Content(i));
    const fs::path dest = local.path() / "pics";
    fs::create_directories(dest);
    if (c.existing)
        for (int i = 0; i < kFiles; i += 2) WriteFile(dest / Name(i), OldContent(i));

    FtpSession session(Fast());
    ASSERT_TRUE(session.Open(server.address(), server.user(), server.password()));
    SessionLister lister(session);
    const FileInfoList jobs = EnumerateRemote(lister, "/pics", false).files;
    ASSERT_EQ(jobs.size(), static_cast<std::size_t>(kFiles + 1));
    TransferState state(jobs);

    std::mutex m;
    std::condition_variable cv;
    std::map<std::string, FileResult> lastResult;  // by destination: the file's last event
    int failedAsked = 0;
    state.SetNotify([&] { cv.notify_all(); });
    state.SetFileObserver([&](const FileEvent& e) {
        std::lock_guard<std::mutex> l(m);
        lastResult[fs::path(e.destination).filename().string()] = e.result;
    });

    {
        Watch& w = W();
        std::lock_guard<std::mutex> l(w.mutex);
        w.seq = w.lastFsSync = 0;
        w.lastWrite.clear();
        w.lastFileSync.clear();
        w.syncCalls = 0;
        w.renames.clear();
        w.armed = true;
        w.folder = dest.string() + "/";
        w.fault = c.fault;
        w.faultyName = "." + Name(7) + ".part-";
    }
    const auto began = std::chrono::steady_clock::now();
    std::thread worker([&] {
        DownloadWorker(
            session, jobs, dest.string(), state,
            SameProjector(c.copies, Fast(), server.address(), server.user(), server.password()));
    });
    {
        // Answers as the window would: replace, and go on after a failure.
        std::unique_lock<std::mutex> l(m);
        while (!state.Finished()) {
            TransferState::Request r;
            if (state.Pending(r)) {
                if (r.code == REQ_COPY_FAILED) ++failedAsked;
                l.unlock();
                state.Answer(ANS_COPY);
                l.lock();
                continue;
            }
            cv.wait_for(l, std::chrono::milliseconds(200));
        }
    }
    worker.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    int syncCalls = 0;
    std::vector<RenameSeen> renames;
    {
        Watch& w = W();
        std::lock_guard<std::mutex> l(w.mutex);
        w.armed = false;
        syncCalls = w.syncCalls;
        renames = w.renames;
    }
    EXPECT_FALSE(state.StopRequested());

    // No name is given before a sync has covered the file's data.
    for (const RenameSeen& r : renames) EXPECT_TRUE(r.covered) << r.to << " named unsynced";

    // Nothing but the files themselves is left in the folder.
    std::vector<std::string> expected;
    for (int i = 0; i < kFiles; ++i) {
        const bool lost =
            c.fault == SyncFault::kEvery || (c.fault == SyncFault::kFsAndOneFile && i == 7);
        const std::string name = Name(i);
        const bool wasThere = c.existing && i % 2 == 0;
        if (!lost || wasThere) expected.push_back(name);
        // A file ends whole and new, or as it was before the job.
        if (!lost) {
            EXPECT_TRUE(ReadFile(dest / name) == Content(i)) << name;
        } else if (wasThere) {
            EXPECT_EQ(ReadFile(dest / name), OldContent(i)) << name;
        }
        EXPECT_EQ(lastResult.count(name), 1u) << name;
        EXPECT_EQ(lastResult[name], lost ? FileResult::Failed : FileResult::Copied) << name;
    }
    EXPECT_EQ(Names(dest), expected);

    if (c.fault == SyncFault::kNone) {
        EXPECT_EQ(renames.size(), static_cast<std::size_t>(kFiles));
        // Once per group: groups close at kGroupFiles files or after kGroupWait,
        // and the last at the end.
        const int groups =
            1 + kFiles / static_cast<int>(SyncBatch::kGroupFiles) +
            static_cast<int>(seconds /
                             std::chrono::duration<double>(SyncBatch::kGroupWait).count());
        EXPECT_LE(syncCalls, groups) << "in " << seconds << " s";
        EXPECT_EQ(failedAsked, 0);
    } else {
        // A sync that fails is a copy that failed, asked about as one.
        EXPECT_GE(failedAsked, 1);
        if (c.fault == SyncFault::kEvery) {
            EXPECT_TRUE(renames.empty());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadSyncTest,
    ::testing::Values(Case{"NewFilesOneCopy", 1, false, SyncFault::kNone},
                      Case{"NewFilesFourCopies", 4, false, SyncFault::kNone},
                      Case{"ReplacesHalfTwoCopies", 2, true, SyncFault::kNone},
                      Case{"EverySyncFails", 2, true, SyncFault::kEvery},
                      Case{"OneFilesSyncFails", 2, true, SyncFault::kFsAndOneFile}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
