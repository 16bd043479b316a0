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

// Local file to projector path. With `preCheck`, a zero-length file is stored
// first and must then be listed in its folder, so that a destination the
// server will not create fails before any data moves. A stop deletes the
// destination and gives kCopyStopped; a failed local read sets `stop`,
// deletes the destination and gives kCopyFailed; a failed transfer leaves
// the partial destination and gives kCopyFailed, after `renewSession` when
// the connection was aborted (12030).
int UploadFile(FtpSession& session, const std::string& localPath, const std::string& remotePath,
               bool preCheck, std::atomic<bool>& stop, const std::function<void()>& renewSession,
               const BlockObserver& afterBlock = {});

// Projector path to local file. The file is received into a temporary file
// in the destination folder and renamed over `localPath` only when complete:
// whatever the outcome, an existing file is either replaced whole or left
// exactly as it was, and no partial file remains under either name.
// A stop gives kCopyStopped; a connection that breaks mid-file sets `stop`
// and gives kCopyStopped; a refused source or a failed local write gives
// kCopyFailed.
int DownloadFile(FtpSession& session, const std::string& remotePath, const std::string& localPath,
                 std::atomic<bool>& stop, const BlockObserver& afterBlock = {});

}  // namespace kestrel
