#pragma once
// Streamed single-file copies between the local disk and the projector, run
// by the copy thread for every file of a transfer (and by the slot upload
// and the slide-show editor). Both move the file in blocks of at most
// FtpSession::kBlockSize bytes and read `stop` before every block.
// Results: kCopied, kCopyFailed, kCopyStopped.
//
// `stop` is the session's abort flag from the start of a copy: raising it
// ends whatever exchange the copy waits in (not only the data transfer).
// When the copy returns, `stop` is still the session's abort flag.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/ftp/FtpSession.h"

namespace kestrel {

inline constexpr int kCopied = 0;
inline constexpr int kCopyFailed = 1;
inline constexpr int kCopyStopped = 2;

// How long the cleanup after a stop may take as a whole (a fresh login and
// one DELE): the user who pressed Cancel is not held up longer.
inline constexpr int kStopCleanupMs = 700;

// Called after each block with the bytes moved so far (progress, tests).
using BlockObserver = std::function<void(std::uint64_t bytesDone)>;

// What is known of an upload's destination before it starts.
enum class RemoteTarget {
    kUnknown,  // nothing certain: the file goes through a temporary name
    kMissing,  // a listing the server completed, read whole, lacks the name
    kExists,   // a file of that name
};

// A file an upload left on the projector because it could not be removed
// (the connection did not come back, or the server refused): the user is
// told its path. `removable` is false for the user's old file that was
// renamed aside and could not be given its name back: nobody deletes that.
struct Leftover {
    std::string path;
    bool removable = true;
    // The old file of this name moved aside to `path` (not removable).
    std::string original{};
};
using Leftovers = std::vector<Leftover>;

class UploadJournal;

// What an upload tells beyond its result, and where it notes the names it
// creates.
struct UploadReport {
    // In: where temporary and aside names are noted before they are made,
    // and settled when they are gone (none: not noted). A destination
    // stored straight onto (RemoteTarget::kMissing) must have been planned
    // in it by the caller; it is settled here when it is complete or was
    // never made.
    UploadJournal* journal = nullptr;
    // Out: what could not be removed.
    Leftovers leftovers;
    // Out: the local file could not be read (its errno; 0 otherwise).
    int readErrno = 0;
};

// Local file to projector path. Only a regular file is sent; it is opened so
// that the open itself cannot block (a FIFO or device fails at once).
//
// Unless the destination is known to be missing, the data goes to a
// temporary name in the same folder (one the projector tree does not show)
// and takes the destination's name only when complete (RNFR/RNTO). Where the
// server will not rename onto an existing file, the old file is first
// renamed aside, the new one takes the name, and only then is the old one
// deleted; if the new one cannot take the name, the old one gets it back.
// Where the rename itself is refused, the temporary file goes and the old
// file stays: the copy failed. Only a server that cannot rename at all gets
// the direct store onto the name.
//
// Whatever the outcome, the old file is never deleted before the new one
// holds its name, and no DELE is ever sent for a name this copy did not
// create: the destination's own name only after the server accepted its
// STOR (125/150). A file this copy created and could not complete is
// deleted (after `renewSession` when the connection broke, and once more on
// a renewed connection if that first try found none); after a stop the
// cleanup runs without the abort flag, bounded by kStopCleanupMs. What is
// still there and could not be removed is added to the report's leftovers.
// Where the old file was moved aside and cannot be given its name back, the
// projector is asked where it is: it is named if it is not under its name.
//
// A stop gives kCopyStopped; a failed local read kCopyFailed with the
// report's readErrno (the job's stop flag is left alone); a failed transfer
// or rename kCopyFailed with the failure's error and reply as the session's
// last (never the cleanup's). `preCheck` is still taken from the callers
// that ask for it; the store itself is the check.
int UploadFile(FtpSession& session, const std::string& localPath, const std::string& remotePath,
               bool preCheck, AbortFlag& stop, const std::function<void()>& renewSession,
               const BlockObserver& afterBlock = {}, RemoteTarget target = RemoteTarget::kUnknown,
               UploadReport* report = nullptr);

class SyncBatch;

// What a download's temporary file is called by: ".<name>.part-XXXXXX".
inline constexpr const char* kDownloadTempTag = ".part-";

// Projector path to local file. The file is received into a temporary file
// in the destination folder and renamed over `localPath` only when complete
// and synced: whatever the outcome, an existing file is either replaced
// whole or left exactly as it was, and no partial file remains under either
// name. A new file gets what the user's umask (as the program started with
// it) gives; a replaced one keeps its permission bits.
// With `expectedSize` >= 0, a file that arrives shorter or longer failed.
// A stop gives kCopyStopped; a refused source, a broken connection, a wrong
// size or a failed local write give kCopyFailed.
// Without `batch` the file is synced alone and named before the return.
// With it, kCopied means complete: the file is handed to the batch, which
// names it once a sync covers its group, and tells a failure of that sync
// (SyncBatch::Finish).
int DownloadFile(FtpSession& session, const std::string& remotePath, const std::string& localPath,
                 AbortFlag& stop, const BlockObserver& afterBlock = {},
                 std::int64_t expectedSize = -1, SyncBatch* batch = nullptr);

}  // namespace kestrel
