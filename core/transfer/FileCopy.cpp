#include "core/transfer/FileCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "core/ftp/RemotePath.h"
#include "core/io/AtomicFileWriter.h"
#include "core/io/UniqueFd.h"

namespace kestrel {

namespace {

// How much of a download is written before its writeback is started.
constexpr std::uint64_t kWritebackStep = 8u << 20;
// Longest name a temporary upload name is built from; the tag and the random
// part follow it, and the whole stays below the usual 255-byte name limit.
constexpr std::size_t kTempNameStem = 200;

// While it lives, `flag` aborts the session's running operation at once.
class AbortGuard {
public:
    AbortGuard(FtpSession& session, const AbortFlag& flag) : m_session(session) {
        m_session.SetAbortFlag(&flag);
    }
    ~AbortGuard() { m_session.SetAbortFlag(nullptr); }
    AbortGuard(const AbortGuard&) = delete;
    AbortGuard& operator=(const AbortGuard&) = delete;

private:
    FtpSession& m_session;
};

// A name beside `name` that the listing does not hold. It carries no
// extension the projector tree shows, so a leftover is never mistaken for
// an image.
std::string TempSibling(const std::string& folder, const std::string& name,
                        const std::vector<FtpEntry>& listing) {
    static std::mt19937 rng{std::random_device{}()};
    static const char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    const std::string stem = name.substr(0, kTempNameStem);
    for (;;) {
        std::string candidate = stem + ".kestrel-";
        for (int i = 0; i < 6; ++i) candidate += kDigits[rng() % (sizeof(kDigits) - 1)];
        if (!FindEntry(listing, candidate))
            return folder == "/" ? "/" + candidate : folder + "/" + candidate;
    }
}

bool ConnectionLost(int code) {
    return code == ftperr::kConnectionAborted || code == ftperr::kConnectionReset;
}

}  // namespace

int UploadFile(FtpSession& session, const std::string& localPath, const std::string& remotePath,
               bool /*preCheck*/, AbortFlag& stop,
               const std::function<void()>& renewSession, const BlockObserver& afterBlock,
               RemoteTarget target) {
    UniqueFd file(::open(localPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.Valid()) return kCopyFailed;
    ::posix_fadvise(file.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    std::string folder, name;
    if (!SplitRemotePath(remotePath, folder, name) || name.empty()) return kCopyFailed;

    std::vector<FtpEntry> listing;
    if (target == RemoteTarget::kUnknown) {
        if (session.List(folder, listing) || session.LastError() == ftperr::kNoMoreFiles) {
            const FtpEntry* e = FindEntry(listing, name);
            if (e && e->isFolder) return kCopyFailed;  // a file never replaces a folder
            target = e ? RemoteTarget::kExists : RemoteTarget::kMissing;
        }
        // Still unknown (the folder would not list): the safe way, as if a
        // file were there.
    }
    // A file that is there is replaced only by a complete new one: the data
    // goes to a temporary name first.
    const bool viaTemp = target != RemoteTarget::kMissing;
    const std::string storePath = viaTemp ? TempSibling(folder, name, listing) : remotePath;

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
    FtpSession::StreamResult r;
    {
        AbortGuard abort(session, stop);
        r = session.Store(storePath, source);
    }
    switch (r) {
        case FtpSession::StreamResult::Stopped:
            session.DeleteFile(storePath);  // result ignored: nothing more to do
            return readFailed ? kCopyFailed : kCopyStopped;
        case FtpSession::StreamResult::Failed:
            // A store the server refused before any data moved created
            // nothing: the server's answer stays the last word.
            if (done == 0 && session.LastError() == ftperr::kExtendedError) return kCopyFailed;
            if (ConnectionLost(session.LastError()) && renewSession) renewSession();
            // What did arrive is not the file: it goes, on a fresh
            // connection if need be (the name was free or temporary, so this
            // deletes nothing else).
            session.DeleteFile(storePath);
            return kCopyFailed;
        case FtpSession::StreamResult::Done:
        default:
            break;
    }
    if (!viaTemp) return kCopied;

    switch (session.Rename(storePath, remotePath)) {
        case FtpSession::RenameResult::Done:
            return kCopied;
        case FtpSession::RenameResult::Refused:
            // Some servers will not rename onto an existing name: the old
            // file goes only now that the new one is complete.
            if (!session.DeleteFile(remotePath)) {
                session.DeleteFile(storePath);
                return kCopyFailed;
            }
            if (session.Rename(storePath, remotePath) == FtpSession::RenameResult::Done)
                return kCopied;
            // The old file is gone: the complete new data stays under the
            // temporary name rather than being lost as well.
            return kCopyFailed;
        case FtpSession::RenameResult::Unsupported:
            break;
        case FtpSession::RenameResult::Failed:
        default:
            if (ConnectionLost(session.LastError()) && renewSession) renewSession();
            session.DeleteFile(storePath);
            return kCopyFailed;
    }
    // A server that cannot rename at all: the one way left is storing over
    // the file itself.
    session.DeleteFile(storePath);
    if (::lseek(file.Get(), 0, SEEK_SET) != 0) return kCopyFailed;
    done = 0;
    {
        AbortGuard abort(session, stop);
        r = session.Store(remotePath, source);
    }
    if (r == FtpSession::StreamResult::Done) return kCopied;
    if (r == FtpSession::StreamResult::Failed && ConnectionLost(session.LastError()) &&
        renewSession)
        renewSession();
    session.DeleteFile(remotePath);
    return r == FtpSession::StreamResult::Stopped && !readFailed ? kCopyStopped : kCopyFailed;
}

int DownloadFile(FtpSession& session, const std::string& remotePath, const std::string& localPath,
                 AbortFlag& stop, const BlockObserver& afterBlock,
                 std::int64_t expectedSize) {
    AtomicFileWriter file(localPath, ".part-");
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
    FtpSession::StreamResult r;
    {
        AbortGuard abort(session, stop);
        // A server that closes the data connection early and still says 226
        // has not sent the file: the listing's size tells.
        r = session.Retrieve(remotePath, sink, expectedSize);
    }
    if (r == FtpSession::StreamResult::Done) {
        // Complete: make it durable, then let it take the destination's name.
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
