#pragma once
// Streamed single-file copies between the local disk and the projector, run
// by the copy thread for every file of a transfer (and by the slot upload).
// Both move the file in blocks of at most FtpSession::kBlockSize bytes and
// read `stop` before every block. Results: kCopied, kCopyFailed, kCopyStopped.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "core/ftp/FtpSession.h"

namespace kestrel {

inline constexpr int kCopied = 0;
inline constexpr int kCopyFailed = 1;
inline constexpr int kCopyStopped = 2;

// Called after each block with the bytes moved so far (progress, tests).
using BlockObserver = std::function<void(std::uint64_t bytesDone)>;

// What is known of an upload's destination before it starts.
enum class RemoteTarget {
    kUnknown,  // find out from the listing of its folder
    kMissing,  // nothing of that name
    kExists,   // a file of that name
};

// Local file to projector path. A file that exists at the destination is
// never destroyed before its replacement is complete: the data goes to a
// temporary name in the same folder (one the projector tree does not show)
// and takes the destination's name only when complete (RNFR/RNTO; a server
// that refuses to rename onto an existing name gets DELE then RNTO; only a
// server that cannot rename at all gets the direct store). A new file is
// stored under its own name. A server that will not create the file fails the
// copy before any data moves.
// A stop gives kCopyStopped, a failed local read kCopyFailed with `stop` set,
// a failed transfer kCopyFailed (after `renewSession` when the connection
// was aborted or reset); in each case the old file is left as it was and no
// partial or temporary file stays behind. `preCheck` is still taken from
// the callers that ask for it; the store itself is the check now.
int UploadFile(FtpSession& session, const std::string& localPath, const std::string& remotePath,
               bool preCheck, AbortFlag& stop, const std::function<void()>& renewSession,
               const BlockObserver& afterBlock = {}, RemoteTarget target = RemoteTarget::kUnknown);

// Projector path to local file. The file is received into a temporary file
// in the destination folder and renamed over `localPath` only when complete:
// whatever the outcome, an existing file is either replaced whole or left
// exactly as it was, and no partial file remains under either name. A new
// file gets the user's umask; a replaced one keeps its permission bits.
// With `expectedSize` >= 0, a file that arrives shorter or longer failed.
// A stop gives kCopyStopped; a refused source, a broken connection, a wrong
// size or a failed local write give kCopyFailed.
int DownloadFile(FtpSession& session, const std::string& remotePath, const std::string& localPath,
                 AbortFlag& stop, const BlockObserver& afterBlock = {},
                 std::int64_t expectedSize = -1);

}  // namespace kestrel
