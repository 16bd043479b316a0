#pragma once
// Projector files fetched for showing, over a connection of their own: the
// projector pane's session is never used or waited for. The connection is
// opened when the first fetch needs it and closed after a while without
// one. One fetch is under way at a time; a newer selection cancels the one
// under way by its abort flag (nobody waits for it to end). Fetched bytes
// go to a PreviewCache; a file over the size limit is never fetched.
//
// Results are delivered on the fetcher's own thread: a receiver that owns
// widgets hands them on to its own thread (a queued call).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/ftp/FtpSession.h"
#include "core/io/AbortFlag.h"
#include "core/preview/PreviewCache.h"

namespace kestrel {

// Where the fetcher connects: the projector of the pane's session.
struct PreviewTarget {
    FtpSettings settings;
    std::string address;  // "host", "host:port" or "[v6]:port"
    std::string user;
    std::string password;
};

struct PreviewLimits {
    std::int64_t maxFetchBytes = 16 << 20;  // larger files are not fetched
    std::size_t cacheBytes = 64 << 20;      // the memory cache's bound
    int idleCloseMs = 30000;                // the connection closes after this idle
};

enum class PreviewStatus {
    Fetched,    // bytes from the projector (now in the cache too)
    FromCache,  // bytes from the cache; nothing was sent
    // Size over maxFetchBytes: not fetched (key.size says how big; -1 when
    // the server gave no size and the bytes passed the limit as they came).
    TooLarge,
    Missing,    // the projector says there is no such file (asked about that name)
    Failed,     // could not connect, log in or read; `error` and `message` tell
    Cancelled,  // a newer request, CancelSelection() or Disconnect() came first
};

struct PreviewResult {
    std::uint64_t id = 0;  // the Fetch call's number
    PreviewKey key;        // size and time filled in where the fetch learned them
    PreviewStatus status = PreviewStatus::Failed;
    std::shared_ptr<const std::string> bytes;  // Fetched and FromCache only
    int error = 0;                             // ftperr code of a failure
    std::string message;                       // the server's reply or our text
};

class PreviewFetcher {
public:
    using Deliver = std::function<void(const PreviewResult&)>;

    // What a request is for. A Selection request (the item the user chose)
    // cancels any fetch under way and any Selection request still waiting;
    // Background requests (the slot thumbnails) wait their turn behind it,
    // in order, and one a Selection request cancelled runs again after it.
    enum class Kind { Selection, Background };

    PreviewFetcher(PreviewTarget target, PreviewLimits limits);
    // Cancels everything (no delivery after this returns) and ends the
    // thread: a transfer or a login under way ends at once (the abort flag
    // wakes every wait). Not to be called from within a delivery.
    ~PreviewFetcher();
    PreviewFetcher(const PreviewFetcher&) = delete;
    PreviewFetcher& operator=(const PreviewFetcher&) = delete;

    // Asks for `key.path`; returns at once with the request's number, which
    // the delivery carries. A key with size < 0 or an empty time (what a
    // listing did not give) is completed from the projector
    // (FtpSession::Describe: MLST, else SIZE and MDTM) before the cache is
    // looked at; a key still without a size is never looked up nor kept.
    // A size known from the key or the server over the limit is TooLarge
    // with nothing retrieved. `deliver` is called exactly once, unless the
    // fetcher is destroyed first; a request cancelled while waiting is
    // told so by the worker thread, after the fetch under way (if that is a
    // Background one, which a cancellation does not stop).
    std::uint64_t Fetch(const PreviewKey& key, Kind kind, Deliver deliver);
    // The Selection request waiting or under way is cancelled (the user
    // chose something that needs no fetch).
    void CancelSelection();
    // The projector session ended: every request is cancelled, the cache is
    // emptied and the connection closed.
    void Disconnect();

    // For tests and benchmarks: fetches running now (0 or 1), the most that
    // ever ran at once, and how many times the connection was opened (the
    // logins libcurl makes again after a cancelled fetch not counted).
    int FetchesUnderWay() const;
    int MostAtOnce() const;
    int ConnectionsOpened() const;
    PreviewCache& Cache() { return m_cache; }

private:
    struct Request {
        std::uint64_t id;
        PreviewKey key;
        Kind kind;
        Deliver deliver;
    };
    // What became of the request under way while it ran.
    enum class Fate {
        Live,
        Superseded,   // a newer Selection request or CancelSelection: Cancelled
        Interrupted,  // a Background one stopped for a Selection one: runs again
        Dropped,      // Disconnect: Cancelled, and its bytes are not kept
    };
    void Run();
    void DeliverCancelled(std::unique_lock<std::mutex>& lock);
    void WaitForWork(std::unique_lock<std::mutex>& lock);
    void RunOne(std::unique_lock<std::mutex>& lock);
    void Stop(Fate fate);           // with m_mutex held
    void CancelWaitingSelection();  // with m_mutex held

    // The steps of one request, on the worker thread without m_mutex.
    PreviewResult Serve(const Request& request);
    bool FromCache(PreviewResult& out);
    bool Connected(PreviewResult& out);
    bool Learn(PreviewResult& out);
    void Download(PreviewResult& out);
    void Failure(PreviewResult& out);

    PreviewTarget m_target;
    PreviewLimits m_limits;
    PreviewCache m_cache;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    // A Selection request first (at most one), then Background ones in order.
    std::deque<Request> m_waiting;
    std::deque<Request> m_cancelled;  // waiting ones cancelled, told by the worker
    bool m_busy = false;              // a request is under way
    Kind m_runningKind = Kind::Background;
    Fate m_fate = Fate::Live;
    bool m_closeRequested = false;  // by Disconnect
    AbortFlag m_abortRunning;       // the session's abort flag: cancels the fetch under way
    bool m_stop = false;
    std::uint64_t m_nextId = 1;
    int m_underWay = 0, m_mostAtOnce = 0, m_opened = 0;
    // The worker's alone: the connection, and when it was last used.
    std::unique_ptr<FtpSession> m_session;
    std::chrono::steady_clock::time_point m_lastUse;
    std::thread m_thread;  // last: starts after every other member
};

}  // namespace kestrel
