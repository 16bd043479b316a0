#pragma once
// What the copy thread of a transfer and the side that watches it (the
// progress dialog, or a test) share: the index of the entry being copied,
// one question at a time, the stop flag and the byte counters.
//
// A question is a request the copy thread raises and then waits on (a
// condition variable, no polling) until it is answered or the stop flag is
// set. The answer is stored before the request is cleared, so the copy
// thread never sees a cleared request without its answer.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/io/AbortFlag.h"
#include "core/transfer/FileInfo.h"

namespace kestrel {

// Request codes, copy thread to watcher.
enum TransferRequest : int {
    REQ_NONE = 0,
    REQ_OVERWRITE = 1,     // the destination file already exists
    REQ_KIND_CLASH = 2,    // the destination exists as the other kind
    REQ_COPY_FAILED = 3,   // copying one file failed; go on?
    REQ_MKDIR_FAILED = 4,  // a destination folder cannot be created
};

// Answer codes, watcher to copy thread.
enum TransferAnswer : int {
    ANS_NONE = -1,
    ANS_SKIP = 1,    // REQ_OVERWRITE: leave this file; REQ_COPY_FAILED: do not go on
    ANS_STOP = 5,    // the transfer was cancelled
    ANS_COPY = 100,  // REQ_OVERWRITE: replace; REQ_COPY_FAILED: go on with the next entry
};

class TransferState {
public:
    // `jobs` gives the number of entries and the job's byte total (the sum of
    // the known file sizes).
    explicit TransferState(const FileInfoList& jobs);
    TransferState(const TransferState&) = delete;
    TransferState& operator=(const TransferState&) = delete;

    // Called on the copy thread each time a request is raised and once when
    // the copy thread ends. It must not block: post to the watcher's thread.
    void SetNotify(std::function<void()> notify);

    // ---- copy thread ----
    // Raises `request` about `destination` and waits until it is answered or
    // the transfer is stopped; returns the answer (ANS_STOP after a stop).
    int Ask(int request, const std::string& destination);
    void SetIndex(std::size_t index);
    // Byte progress of the file being copied: BeginFile with its size (-1
    // unknown), FileBytes with the bytes moved so far, EndFile when it is
    // copied, skipped or failed (the job's count then moves past it).
    void BeginFile(std::int64_t size);
    void FileBytes(std::uint64_t done);
    void EndFile();
    // A file the job left on the projector because it could not be removed
    // (part of a file, or an old file moved aside); the end message names it.
    void LeftBehind(const std::string& path);
    // The copy thread has ended; the watcher is told.
    void Finish();

    // ---- watcher ----
    struct Request {
        int code = REQ_NONE;
        std::string destination;
        std::size_t index = 0;
    };
    // The pending request, if any.
    bool Pending(Request& out) const;
    // Stores `answer`, then clears the request and wakes the copy thread.
    void Answer(int answer);
    // Sets the stop flag and wakes the copy thread.
    void Stop();
    bool StopRequested() const { return m_stop.load(std::memory_order_acquire); }
    bool Finished() const { return m_finished.load(std::memory_order_acquire); }
    std::vector<std::string> LeftBehindFiles() const;

    std::size_t EntryCount() const { return m_count; }
    std::size_t Index() const { return m_index.load(std::memory_order_acquire); }

    struct Progress {
        std::size_t index = 0;
        std::uint64_t fileDone = 0;
        std::int64_t fileSize = -1;
        std::uint64_t jobDone = 0;
        std::uint64_t jobTotal = 0;
    };
    Progress Snapshot() const;

    // The stop flag itself, for the single-file copies, which read it before
    // every block (and may set it).
    AbortFlag& StopFlag() { return m_stop; }

private:
    void Notify();

    const std::size_t m_count;
    const std::uint64_t m_jobTotal;
    std::atomic<std::size_t> m_index{0};
    AbortFlag m_stop;
    std::atomic<bool> m_finished{false};

    std::atomic<std::int64_t> m_fileSize{-1};
    std::atomic<std::uint64_t> m_fileDone{0};
    std::atomic<std::uint64_t> m_jobBase{0};  // bytes of the entries already passed

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_request = REQ_NONE;  // guarded by m_mutex
    int m_answer = ANS_NONE;
    std::string m_destination;
    std::size_t m_requestIndex = 0;
    std::function<void()> m_notify;
    std::vector<std::string> m_leftBehind;
};

}  // namespace kestrel
