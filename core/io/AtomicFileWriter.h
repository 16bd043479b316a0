#pragma once
// Writes a file so that its destination is either replaced whole or left
// exactly as it was: the data goes into a temporary file in the destination's
// folder (same file system, so the final rename is atomic) and takes the
// destination's name only on Commit. A writer destroyed, or failing, before
// its commit removes the temporary file, so no partial file remains under
// either name.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/io/UniqueFd.h"

namespace kestrel {

class AtomicFileWriter {
public:
    enum class Sync {
        kFull,  // fsync the file, and the folder after the rename
        kFile,  // fsync the file only
        kData,  // fdatasync the file only: bulk downloads, where the name may lag
    };
    enum class CommitResult {
        kOk,
        kWriteFailed,    // flushing or closing the data failed
        kReplaceFailed,  // the data is safe but could not take the destination's name
    };

    // `tempTag` goes between the hidden destination name and the random part:
    // ".<name><tempTag>XXXXXX", <name> cut short where the whole would not
    // fit in one file name.
    explicit AtomicFileWriter(std::string destination, std::string tempTag = ".");
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Creates the temporary file (close-on-exec) with the permission bits
    // `mode`, umask not applied. False with errno set, and nothing left behind.
    bool Open(mode_t mode);
    // The two halves of Open, for callers that tell the failures apart or can
    // live with a mode not set: Create gives the file mode 0600.
    bool Create();
    bool SetMode(mode_t mode);
    bool IsOpen() const { return m_fd.Valid(); }
    int Fd() const { return m_fd.Get(); }
    const std::string& TempPath() const { return m_temp; }
    const std::string& Destination() const { return m_dest; }

    // False with errno set; the writer stays open so the caller decides.
    bool Write(const void* data, std::size_t n) { return WriteAll(m_fd.Get(), data, n); }
    bool Write(const std::string& data) { return Write(data.data(), data.size()); }

    // Flush (per `sync`), close and rename over the destination; with
    // kFull the folder is then synced so that the rename itself is durable
    // (a failure there loses nothing visible and is not reported). On
    // failure the temporary file is removed and errno tells why.
    CommitResult Commit(Sync sync = Sync::kFull);
    // Like Commit, but the destination must not exist yet: it is created as
    // a hard link, so an existing file is never replaced (EEXIST).
    CommitResult CommitAsNew(Sync sync = Sync::kFull);

    // Closes and removes the temporary file; errno is kept.
    void Discard();

private:
    friend class SyncBatch;  // takes the complete temporary file over
    CommitResult Finish(Sync sync, bool replace);

    std::string m_dest;
    std::string m_tag;
    std::string m_temp;
    UniqueFd m_fd;
    bool m_pending = false;  // a temporary file exists that is ours to remove
};

// Complete files whose durability is paid once for many: each waits under
// its temporary name (descriptor still open) until one sync covers it and
// the others held with it, and only then takes its destination's name. So,
// as with Commit, no file takes a name before its data is on disk, and a
// file it replaces stays as it was until then; but a job of many small
// files pays one sync per group instead of one per file.
//
// A thread of the batch's own names the held files as a group once
// kGroupFiles are held, or kGroupBytes, or the oldest has waited
// kGroupWait (a long job shows its files as it goes); Finish names the
// rest. A group is synced with one syncfs(2) per file system where that
// file system's own sync writes everything and flushes the disk's cache
// (ext2/3/4, xfs, btrfs, f2fs; tmpfs has nothing to write), else with an
// fdatasync per file (FAT, for one, flushes the cache only on fsync). When
// syncfs fails (Linux reports write errors to it since 5.8), each file of
// the group is synced alone, so that only those whose own sync fails are
// lost. A file that fails is removed and never takes its destination's
// name; the failure is kept for Finish. Names are not synced: after a crash
// a file may still be under its temporary name, whole.
class SyncBatch {
public:
    static constexpr std::size_t kGroupFiles = 64;
    static constexpr std::uint64_t kGroupBytes = 32u << 20;
    static constexpr std::chrono::milliseconds kGroupWait{500};
    // Hold waits while this many are held (the thread is still syncing).
    static constexpr std::size_t kMaxHeld = 4 * kGroupFiles;

    struct Failure {
        std::string destination;
        int error = 0;  // errno of the sync, close or rename that failed
    };

    SyncBatch();
    ~SyncBatch();  // Finish, if not called yet
    SyncBatch(const SyncBatch&) = delete;
    SyncBatch& operator=(const SyncBatch&) = delete;

    // Takes `writer`'s complete temporary file over (the writer is then
    // empty). False with errno set when it cannot (the writer had no file,
    // or it cannot be looked at): the temporary file is then removed.
    bool Hold(AtomicFileWriter& writer);
    // Syncs and names everything held, ends the thread and returns every
    // failure since the batch was made. Later calls return nothing.
    std::vector<Failure> Finish();

private:
    struct Held {
        std::string temp, dest;
        UniqueFd fd;
        dev_t device = 0;
        std::uint64_t bytes = 0;
    };
    void Run();
    bool GroupReady() const;  // m_mutex held
    void Name(std::vector<Held>& group);

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Held> m_held;  // guarded by m_mutex, and the three below
    std::uint64_t m_heldBytes = 0;
    std::chrono::steady_clock::time_point m_oldest;
    bool m_finishing = false;
    std::vector<Failure> m_failures;  // written by the thread; read after it ended
    std::thread m_thread;
};

// The folder part of `path` as the writer uses it ("." for a bare name).
std::string FolderOf(const std::string& path);
// Permission bits of the file at `path`, or `fallback` when there is none.
mode_t ModeOfExisting(const std::string& path, mode_t fallback);
// The permission bits a plain create would give: 0666 less the umask the
// program started with (read once, before any thread; never set again).
mode_t DefaultCreateMode();

// Removes from `folder` the temporary files of writers with `tempTag` that
// are gone (a kill, a crash, a power loss): a writer holds a lock on its
// temporary file for as long as it lives (and a SyncBatch for as long as it
// holds it), so a file nobody holds and that has not changed for
// `quietSeconds` is a leftover; the temporary files of a writer at work,
// in this process or another, are never touched. Returns how many it
// removed.
int RemoveStaleTemporaries(const std::string& folder, const std::string& tempTag,
                           int quietSeconds = 10);

}  // namespace kestrel
