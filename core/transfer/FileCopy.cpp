#include "core/transfer/FileCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "core/ftp/RemotePath.h"
#include "core/io/AtomicFileWriter.h"
#include "core/io/UniqueFd.h"

namespace kestrel {

namespace {

// How much of a download is written before its writeback is started.
constexpr std::uint64_t kWritebackStep = 8u << 20;

// Whether `remotePath` is listed as a file in its folder.
bool RemoteFileListed(FtpSession& session, const std::string& remotePath) {
    std::string folder, name;
    if (!SplitRemotePath(remotePath, folder, name)) return false;
    std::vector<FtpEntry> entries;
    if (!session.List(folder, entries)) return false;
    const FtpEntry* e = FindEntry(entries, name);
    return e && !e->isFolder;
}

}  // namespace

int UploadFile(FtpSession& session, const std::string& localPath, const std::string& remotePath,
               bool preCheck, std::atomic<bool>& stop, const std::function<void()>& renewSession,
               const BlockObserver& afterBlock, RemoteTarget target) {
    UniqueFd file(::open(localPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.Valid()) return kCopyFailed;
    ::posix_fadvise(file.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    if (preCheck) {
        auto empty = [](char*, std::size_t) -> long { return 0; };
        if (session.Store(remotePath, empty) != FtpSession::StreamResult::Done ||
            !RemoteFileListed(session, remotePath)) {
            return kCopyFailed;
        }
    }

    bool readFailed = false;
    std::uint64_t done = 0;
    auto source = [&](char* buf, std::size_t cap) -> long {
        if (stop.load(std::memory_order_acquire)) return -1;
        ssize_t n = ReadSome(file.Get(), buf, cap);
        if (n < 0) {
            readFailed = true;
            stop.store(true, std::memory_order_release);
            return -1;
        }
        if (n > 0) {
            done += static_cast<std::uint64_t>(n);
            if (afterBlock) afterBlock(done);
        }
        return static_cast<long>(n);
    };
    FtpSession::StreamResult r = session.Store(remotePath, source);
    file.Close();
    switch (r) {
        case FtpSession::StreamResult::Done:
            return kCopied;
        case FtpSession::StreamResult::Stopped:
            session.DeleteFile(remotePath);  // result ignored: nothing more to do
            return readFailed ? kCopyFailed : kCopyStopped;
        case FtpSession::StreamResult::Failed:
        default:
            if (session.LastError() == ftperr::kConnectionAborted && renewSession) renewSession();
            return kCopyFailed;
    }
}

int DownloadFile(FtpSession& session, const std::string& remotePath, const std::string& localPath,
                 std::atomic<bool>& stop, const BlockObserver& afterBlock,
                 std::int64_t expectedSize) {
    AtomicFileWriter file(localPath, ".part-");
    if (!file.Create()) return kCopyFailed;
    // A replaced file keeps its permission bits. Where they cannot be set
    // (some removable media) the file is still worth having.
    file.SetMode(ModeOfExisting(localPath, 0644));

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
    FtpSession::StreamResult r = session.Retrieve(remotePath, sink);
    if (r == FtpSession::StreamResult::Done) {
        // Complete: make it durable, then let it take the destination's name.
        if (file.Commit(AtomicFileWriter::Sync::kData) == AtomicFileWriter::CommitResult::kOk)
            return kCopied;
        return kCopyFailed;
    }
    file.Discard();
    if (stoppedByFlag) return kCopyStopped;
    if (writeFailed) return kCopyFailed;
    // The server refused the file before sending anything: this file failed.
    if (done == 0 && session.LastError() == ftperr::kExtendedError) return kCopyFailed;
    // The connection broke while reading: the whole transfer stops.
    stop.store(true, std::memory_order_release);
    return kCopyStopped;
}

}  // namespace kestrel
