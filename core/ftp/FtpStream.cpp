// The data of a download or an upload.
#include <algorithm>
#include <filesystem>

#include "core/ftp/FtpSessionImpl.h"
#include "core/io/AtomicFileWriter.h"

namespace kestrel {

using namespace ftpimpl;

// The first byte of the data starts the first rate window.
void FtpSession::Impl::DataStarts() {
    if (dataStarted) return;
    dataStarted = true;
    windowStart = Clock::now();
    windowBytes = bytesMoved;
}

std::size_t FtpSession::Impl::RetrieveWriteCb(char* ptr, std::size_t size, std::size_t n,
                                              void* user) {
    auto* self = static_cast<Impl*>(user);
    self->Touch();
    self->DataStarts();
    std::size_t len = size * n;
    for (std::size_t off = 0; off < len;) {
        std::size_t chunk = std::min(len - off, kBlockSize);
        if (!(*self->consumer)(ptr + off, chunk)) {
            self->stopped = true;
            return 0;
        }
        self->bytesMoved += chunk;
        off += chunk;
    }
    return len;
}

std::size_t FtpSession::Impl::StoreReadCb(char* buf, std::size_t size, std::size_t n, void* user) {
    auto* self = static_cast<Impl*>(user);
    std::size_t cap = std::min(size * n, kBlockSize);
    self->DataStarts();
    long got = (*self->source)(buf, cap);
    self->Touch();
    if (got < 0 || static_cast<std::size_t>(got) > cap) {
        self->stopped = got < 0;
        return CURL_READFUNC_ABORT;
    }
    self->bytesMoved += static_cast<std::size_t>(got);
    if (got == 0) self->bytesMoved += 1;  // the source has been consumed: no retry
    return static_cast<std::size_t>(got);
}

// One data transfer of `path` (STOR or RETR, as `setup` sets it up); a
// dead connection is retried only while no byte has moved. `callback`
// is the caller's source or sink pointer, valid for this call only.
template <typename Callback>
FtpSession::StreamResult FtpSession::Impl::Stream(const std::string& path, const Callback*& slot,
                                                  const Callback& callback,
                                                  const std::function<void()>& setup) {
    if (!CheckOpen() || !PathOk(path)) return StreamResult::Failed;
    std::string abs = Absolute(path);
    rateFloor = true;
    CURLcode rc = Run(
        [&] {
            BaseOptions(Url(abs, false));
            slot = &callback;
            setup();
        },
        [&] { return bytesMoved > 0; });
    slot = nullptr;
    rateFloor = false;
    if (aborted) Fail(ftperr::kConnectionAborted);  // and its connection is gone
    if (stopped || aborted) return StreamResult::Stopped;
    if (rc != CURLE_OK) {
        Fail(MapError(rc));
        return StreamResult::Failed;
    }
    lastError = 0;
    return StreamResult::Done;
}

bool FtpSession::GetFile(const std::string& remote, const std::string& localPath,
                         bool failIfExists) {
    namespace fs = std::filesystem;
    if (!d->CheckOpen() || !d->PathOk(remote)) return false;
    std::error_code ec;
    if (failIfExists && fs::exists(localPath, ec)) return d->Fail(ftperr::kExtendedError);
    // Into a temporary file beside the destination, renamed over it only when
    // complete, so a failed download leaves nothing half-written behind.
    AtomicFileWriter file(localPath, ".part-");
    if (!file.Create()) return d->Fail(ftperr::kExtendedError);
    // A replaced file keeps its permission bits; a new one is not owner-only.
    file.SetMode(ModeOfExisting(localPath, 0644));
    bool writeFailed = false;
    StreamResult r = Retrieve(remote, [&](const char* p, std::size_t n) {
        if (file.Write(p, n)) return true;
        writeFailed = true;
        return false;
    });
    if (r != StreamResult::Done) {
        file.Discard();
        return writeFailed ? d->Fail(ftperr::kExtendedError) : false;
    }
    auto sync = AtomicFileWriter::Sync::kFile;
    auto done = failIfExists ? file.CommitAsNew(sync) : file.Commit(sync);
    if (done != AtomicFileWriter::CommitResult::kOk) return d->Fail(ftperr::kExtendedError);
    return true;
}

FtpSession::StreamResult FtpSession::Store(const std::string& path,
                                           const std::function<long(char*, std::size_t)>& source) {
    // Told by the transcript as it goes, a first attempt that died on a
    // dead connection included (see OnHeaderOut, OnReplyLine).
    d->storeSent = d->storeAccepted = d->storing = false;
    const StreamResult r = d->Stream(path, d->source, source, [&] {
        curl_easy_setopt(d->easy, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(d->easy, CURLOPT_READFUNCTION, &Impl::StoreReadCb);
        curl_easy_setopt(d->easy, CURLOPT_READDATA, d.get());
    });
    d->storing = false;
    return r;
}

bool FtpSession::StoreAccepted() const {
    return d->storeAccepted;
}

bool FtpSession::StoreSent() const {
    return d->storeSent;
}

std::string FtpSession::Address() const {
    return d->address;
}

std::string FtpSession::User() const {
    return d->user;
}

FtpSession::StreamResult FtpSession::Retrieve(
    const std::string& path, const std::function<bool(const char*, std::size_t)>& sink,
    std::int64_t expectedSize) {
    StreamResult r = d->Stream(path, d->consumer, sink, [&] {
        curl_easy_setopt(d->easy, CURLOPT_WRITEFUNCTION, &Impl::RetrieveWriteCb);
        curl_easy_setopt(d->easy, CURLOPT_WRITEDATA, d.get());
        // The size is known: no SIZE round trip per file, and a file that
        // has grown since it was listed is not cut at a size it no longer has.
        if (expectedSize >= 0) curl_easy_setopt(d->easy, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    });
    if (r == StreamResult::Done && expectedSize >= 0 &&
        d->bytesMoved != static_cast<std::uint64_t>(expectedSize)) {
        d->Fail(ftperr::kConnectionAborted);
        return StreamResult::Failed;
    }
    return r;
}

}  // namespace kestrel
