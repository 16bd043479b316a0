#pragma once
// What the copy threads of a transfer and the side that watches it (the
// progress dialog, the command line, a test) share: the index of the entry
// reached, one question at a time, the stop flag, the byte counters, the
// files under way and the end of every file entry.
//
// A job may copy several files at once, one per copy thread (a "lane",
// numbered from 0). Each lane reports its own file; the job's bytes are
// those of the files passed plus those under way.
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
#include <utility>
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

// How a file entry ended.
enum class FileResult { Copied, Skipped, Failed };

// The end of one file entry, as the file observer sees it.
struct FileEvent {
    std::size_t index = 0;    // the entry in the job list
    std::string destination;  // where it was to go
    FileResult result = FileResult::Copied;
    std::uint64_t bytes = 0;  // bytes moved (those of a copy that failed part way too)
    std::string error;        // a failure: the server's reply or the local error; else empty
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
    // Called on a copy thread each time a file entry ends: copied, skipped
    // (the user said No) or failed (whether the job then went on or not).
    // Entries a stop left unfinished give no event. It must not block.
    void SetFileObserver(std::function<void(const FileEvent&)> observer);

    // ---- copy thread ----
    // Raises `request` about `destination` and waits until it is answered or
    // the transfer is stopped; returns the answer (ANS_STOP after a stop).
    // The request carries the current Index(), or `index` when given (a
    // job with several lanes asks about the entry of the lane that asks).
    // One request at a time: lanes that ask at once are served in turn.
    int Ask(int request, const std::string& destination);
    int Ask(int request, const std::string& destination, std::size_t index);
    // The same with why it is asked (REQ_MKDIR_FAILED: the server's reply
    // or the local error), which the request carries.
    int Ask(int request, const std::string& destination, std::size_t index, const std::string& why);
    void SetIndex(std::size_t index);
    // Moves the index up to `index`; never down (lanes reach entries out of
    // step).
    void RaiseIndex(std::size_t index);
    // Byte progress of the file lane `lane` copies: BeginFile with its entry,
    // destination and size (-1 unknown), FileBytes with the bytes moved so
    // far, EndFile when it is copied, skipped or failed (the job's count then
    // moves past it, and the file observer is told).
    void BeginFile(std::size_t lane, std::size_t index, const std::string& destination,
                   std::int64_t size);
    void FileBytes(std::size_t lane, std::uint64_t done);
    void EndFile(std::size_t lane, FileResult result, const std::string& error = {});
    // Ends the file lane `lane` copies without an event (a stop cut it short).
    void DropFile(std::size_t lane);
    // A file entry that ends without being started (the user said No): the
    // file observer is told.
    void FileSkipped(std::size_t index, const std::string& destination);
    // The same for a job of one lane (lane 0, the current index, no event).
    void BeginFile(std::int64_t size);
    void FileBytes(std::uint64_t done);
    void EndFile();
    // A file the job left on the projector because it could not be removed
    // (part of a file, or an old file moved aside); the end message names it.
    void LeftBehind(const std::string& path);
    // The older file of `original` that could not be given its name back:
    // it is under `aside` now (nobody deletes it); the end message says so.
    void LeftAside(const std::string& aside, const std::string& original);
    // The copy thread has ended; the watcher is told.
    void Finish();

    // ---- watcher ----
    struct Request {
        int code = REQ_NONE;
        std::string destination;
        std::size_t index = 0;
        // Why, where the copy thread said (a folder that cannot be created:
        // the server's reply or the local error); else empty.
        std::string why;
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
    // (aside, original) of every LeftAside.
    std::vector<std::pair<std::string, std::string>> OldFilesAside() const;

    // The files being copied at this moment, one per lane at work, in the
    // order of their entries (empty between files).
    struct FileUnderWay {
        std::size_t lane = 0;
        std::size_t index = 0;
        std::string destination;
        std::int64_t size = -1;  // -1 unknown
        std::uint64_t done = 0;
    };
    std::vector<FileUnderWay> FilesUnderWay() const;

    std::size_t EntryCount() const { return m_count; }
    std::size_t Index() const { return m_index.load(std::memory_order_acquire); }

    // fileDone and fileSize are those of the first file under way (by
    // entry); jobDone counts every file passed and under way.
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
    struct Lane {
        bool busy = false;
        std::size_t index = 0;
        std::string destination;
        std::int64_t size = -1;
        std::uint64_t done = 0;
    };
    Lane& LaneAt(std::size_t lane);  // m_lanesMutex held
    // Passes the lane's file into the job's bytes; returns its bytes.
    std::uint64_t PassLane(std::size_t lane, Lane* ended);

    const std::size_t m_count;
    const std::uint64_t m_jobTotal;
    std::atomic<std::size_t> m_index{0};
    AbortFlag m_stop;
    std::atomic<bool> m_finished{false};

    mutable std::mutex m_lanesMutex;
    std::vector<Lane> m_lanes;    // guarded by m_lanesMutex
    std::uint64_t m_jobBase = 0;  // bytes of the entries already passed; m_lanesMutex

    std::mutex m_askMutex;  // one request at a time
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_request = REQ_NONE;  // guarded by m_mutex
    int m_answer = ANS_NONE;
    std::string m_destination;
    std::size_t m_requestIndex = 0;
    std::string m_why;
    std::function<void()> m_notify;
    std::function<void(const FileEvent&)> m_fileObserver;
    std::vector<std::string> m_leftBehind;
    std::vector<std::pair<std::string, std::string>> m_leftAside;
};

}  // namespace kestrel
