#pragma once
// Writes a file so that its destination is either replaced whole or left
// exactly as it was: the data goes into a temporary file in the destination's
// folder (same file system, so the final rename is atomic) and takes the
// destination's name only on Commit. A writer destroyed, or failing, before
// its commit removes the temporary file, so no partial file remains under
// either name.
#include <sys/types.h>

#include <cstddef>
#include <string>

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
    CommitResult Finish(Sync sync, bool replace);

    std::string m_dest;
    std::string m_tag;
    std::string m_temp;
    UniqueFd m_fd;
    bool m_pending = false;  // a temporary file exists that is ours to remove
};

// The folder part of `path` as the writer uses it ("." for a bare name).
std::string FolderOf(const std::string& path);
// Permission bits of the file at `path`, or `fallback` when there is none.
mode_t ModeOfExisting(const std::string& path, mode_t fallback);
// The permission bits a plain create would give: 0666 less the umask the
// program started with (read once, before any thread; never set again).
mode_t DefaultCreateMode();

}  // namespace kestrel
