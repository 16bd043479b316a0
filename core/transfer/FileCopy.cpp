// DownloadFile (UploadFile has a file of its own: FileUpload.cpp).
#include "core/transfer/FileCopy.h"

#include <fcntl.h>

#include "core/io/AtomicFileWriter.h"

namespace kestrel {

namespace {
// How much of a download is written before its writeback is started.
constexpr std::uint64_t kWritebackStep = 8u << 20;
}  // namespace

int DownloadFile(FtpSession& session, const std::string& remotePath, const std::string& localPath,
                 AbortFlag& stop, const BlockObserver& afterBlock, std::int64_t expectedSize,
                 SyncBatch* batch) {
    session.SetAbortFlag(&stop);
    AtomicFileWriter file(localPath, kDownloadTempTag);
    if (!file.Create()) return kCopyFailed;
    // A replaced file keeps its permission bits, a new one gets what the
    // user's umask gives. Where they cannot be set (some removable media)
    // the file is still worth having.
    file.SetMode(ModeOfExisting(localPath, DefaultCreateMode()));

    bool writeFailed = false;
    bool stoppedByFlag = false;
    std::uint64_t done = 0, flushed = 0;
    auto sink = [&](const char* p, std::size_t n) {
        if (stop.load(std::memory_order_acquire)) {
            stoppedByFlag = true;
            return false;
        }
        if (!file.Write(p, n)) {
            writeFailed = true;
            return false;
        }
        done += n;
        // The copy is synced before it takes the destination's name; starting
        // the writeback as the data arrives lets the disk work while the
        // network does, so that final sync finds little left to write.
        if (done - flushed >= kWritebackStep) {
            ::sync_file_range(file.Fd(), static_cast<off_t>(flushed),
                              static_cast<off_t>(done - flushed), SYNC_FILE_RANGE_WRITE);
            flushed = done;
        }
        if (afterBlock) afterBlock(done);
        return true;
    };
    // A server that closes the data connection early and still says 226 has
    // not sent the file: the listing's size tells.
    const FtpSession::StreamResult r = session.Retrieve(remotePath, sink, expectedSize);
    if (r == FtpSession::StreamResult::Done) {
        // Complete: the batch names it once a sync covers it and its group.
        if (batch) return batch->Hold(file) ? kCopied : kCopyFailed;
        // Alone: make it durable, then let it take the destination's name.
        if (file.Commit(AtomicFileWriter::Sync::kData) == AtomicFileWriter::CommitResult::kOk)
            return kCopied;
        return kCopyFailed;
    }
    file.Discard();
    if (stoppedByFlag || (r == FtpSession::StreamResult::Stopped && !writeFailed))
        return kCopyStopped;
    return kCopyFailed;
}

}  // namespace kestrel
