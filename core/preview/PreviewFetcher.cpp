// Projector files fetched for showing, on a thread and a connection of their
// own. The worker takes one request at a time; the callers' side only
// queues, marks and raises the abort flag, and never waits for the network.
#include "core/preview/PreviewFetcher.h"

#include <algorithm>

namespace kestrel {

namespace {

using Clock = std::chrono::steady_clock;

// Size and time as a listing gives them: enough to look the cache up
// before anything is sent.
bool Complete(const PreviewKey& key) {
    return key.size >= 0 && !key.modified.empty();
}

PreviewResult Cancelled(std::uint64_t id, const PreviewKey& key) {
    PreviewResult r;
    r.id = id;
    r.key = key;
    r.status = PreviewStatus::Cancelled;
    return r;
}

}  // namespace

PreviewFetcher::PreviewFetcher(PreviewTarget target, PreviewLimits limits)
    : m_target(std::move(target)),
      m_limits(limits),
      m_cache(limits.cacheBytes),
      m_thread([this] { Run(); }) {}

PreviewFetcher::~PreviewFetcher() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        // Wakes every wait of the session: a login to a silent server, a
        // transfer that trickles.
        m_abortRunning = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

std::uint64_t PreviewFetcher::Fetch(const PreviewKey& key, Kind kind, Deliver deliver) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::uint64_t id = m_nextId++;
    Request request{id, key, kind, std::move(deliver)};
    if (kind == Kind::Selection) {
        CancelWaitingSelection();
        if (m_busy) Stop(m_runningKind == Kind::Selection ? Fate::Superseded : Fate::Interrupted);
        m_waiting.push_front(std::move(request));
    } else {
        m_waiting.push_back(std::move(request));
    }
    m_wake.notify_all();
    return id;
}

void PreviewFetcher::CancelSelection() {
    std::lock_guard<std::mutex> lock(m_mutex);
    CancelWaitingSelection();
    if (m_busy && m_runningKind == Kind::Selection) Stop(Fate::Superseded);
    m_wake.notify_all();
}

void PreviewFetcher::Disconnect() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& r : m_waiting) m_cancelled.push_back(std::move(r));
        m_waiting.clear();
        if (m_busy) Stop(Fate::Dropped);
        m_closeRequested = true;
    }
    // After the fate is set: the fetch under way keeps nothing, so nothing
    // of this session outlives the clearing.
    m_cache.Clear();
    m_wake.notify_all();
}

int PreviewFetcher::FetchesUnderWay() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_underWay;
}

int PreviewFetcher::MostAtOnce() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mostAtOnce;
}

int PreviewFetcher::ConnectionsOpened() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_opened;
}

// The request under way ends as `fate` says, at once: its session's waits
// wake on the flag. Dropped outranks what was set before (a Disconnect
// after a newer selection keeps the bytes out of the cache all the same).
void PreviewFetcher::Stop(Fate fate) {
    if (m_fate == Fate::Live || fate == Fate::Dropped) m_fate = fate;
    m_abortRunning = true;
}

void PreviewFetcher::CancelWaitingSelection() {
    while (!m_waiting.empty() && m_waiting.front().kind == Kind::Selection) {
        m_cancelled.push_back(std::move(m_waiting.front()));
        m_waiting.pop_front();
    }
}

// ------------------------------------------------------------- the worker

void PreviewFetcher::Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
        if (!m_cancelled.empty()) {
            DeliverCancelled(lock);
        } else if (m_closeRequested) {
            m_closeRequested = false;
            lock.unlock();
            m_session.reset();
            lock.lock();
        } else if (!m_waiting.empty()) {
            RunOne(lock);
        } else {
            WaitForWork(lock);
        }
    }
    lock.unlock();
    m_session.reset();
}

// Sleeps until there is something to do; an open connection unused for
// idleCloseMs is closed meanwhile.
void PreviewFetcher::WaitForWork(std::unique_lock<std::mutex>& lock) {
    const auto ready = [this] {
        return m_stop || !m_cancelled.empty() || m_closeRequested || !m_waiting.empty();
    };
    if (!m_session) {
        m_wake.wait(lock, ready);
        return;
    }
    const auto due = m_lastUse + std::chrono::milliseconds(m_limits.idleCloseMs);
    if (m_wake.wait_until(lock, due, ready)) return;
    lock.unlock();
    m_session.reset();
    lock.lock();
}

void PreviewFetcher::DeliverCancelled(std::unique_lock<std::mutex>& lock) {
    std::deque<Request> cancelled;
    cancelled.swap(m_cancelled);
    for (auto& r : cancelled) {
        if (m_stop) return;
        lock.unlock();
        if (r.deliver) r.deliver(Cancelled(r.id, r.key));
        lock.lock();
    }
}

void PreviewFetcher::RunOne(std::unique_lock<std::mutex>& lock) {
    Request request = std::move(m_waiting.front());
    m_waiting.pop_front();
    m_busy = true;
    m_runningKind = request.kind;
    m_fate = Fate::Live;
    m_abortRunning = false;  // under the lock: a Stop from now on is this request's
    m_mostAtOnce = std::max(m_mostAtOnce, ++m_underWay);
    lock.unlock();
    PreviewResult result = Serve(request);
    lock.lock();
    --m_underWay;
    m_busy = false;
    m_lastUse = Clock::now();
    if (m_stop) return;
    const bool stopped = result.status == PreviewStatus::Cancelled;
    if (m_fate == Fate::Interrupted && stopped) {
        // Again after the Selection request that interrupted it, before the
        // Background ones that came after it.
        auto at = std::find_if(m_waiting.begin(), m_waiting.end(),
                               [](const Request& r) { return r.kind == Kind::Background; });
        m_waiting.insert(at, std::move(request));
        return;
    }
    // Bytes fetched whole are good whoever still wants them; those of a
    // session that ended are not kept.
    if (result.status == PreviewStatus::Fetched && result.key.size >= 0 &&
        m_fate != Fate::Dropped) {
        m_cache.Insert(result.key, result.bytes);
    }
    if (m_fate == Fate::Superseded || m_fate == Fate::Dropped) {
        result = Cancelled(result.id, result.key);
    }
    lock.unlock();
    if (request.deliver) request.deliver(result);
    lock.lock();
}

// --------------------------------------------------- the steps of a request

PreviewResult PreviewFetcher::Serve(const Request& request) {
    PreviewResult out;
    out.id = request.id;
    out.key = request.key;
    const auto tooLarge = [&] {
        if (out.key.size <= m_limits.maxFetchBytes) return false;
        out.status = PreviewStatus::TooLarge;
        return true;
    };
    // What a listing gave is looked up and judged before anything is sent.
    if (Complete(out.key) && FromCache(out)) return out;
    if (tooLarge() || !Connected(out)) return out;
    if (!Complete(out.key)) {
        if (!Learn(out)) return out;
        // A key the server could not give a size to is never looked up:
        // nothing would tell a changed file from the one kept.
        if (out.key.size >= 0 && FromCache(out)) return out;
        if (tooLarge()) return out;
    }
    Download(out);
    return out;
}

bool PreviewFetcher::FromCache(PreviewResult& out) {
    auto bytes = m_cache.Find(out.key);
    if (!bytes) return false;
    out.status = PreviewStatus::FromCache;
    out.bytes = std::move(bytes);
    return true;
}

// The connection, opened when first needed (again after an idle close or a
// failed login).
bool PreviewFetcher::Connected(PreviewResult& out) {
    if (m_session && m_session->IsOpen()) return true;
    m_session = std::make_unique<FtpSession>(m_target.settings);
    m_session->SetAbortFlag(&m_abortRunning);
    if (m_session->Open(m_target.address, m_target.user, m_target.password)) {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_opened;
        return true;
    }
    Failure(out);
    m_session.reset();
    return false;
}

// Completes the key from the server (the size and time of that name
// alone); false when the request ends here.
bool PreviewFetcher::Learn(PreviewResult& out) {
    FtpEntry entry;
    const PathKind kind = m_session->Describe(out.key.path, entry);
    if (Raised(&m_abortRunning)) {
        out.status = PreviewStatus::Cancelled;
        return false;
    }
    switch (kind) {
        case PathKind::kMissing:
            out.status = PreviewStatus::Missing;
            return false;
        case PathKind::kFolder:
            out.status = PreviewStatus::Failed;
            out.error = ftperr::kExtendedError;
            out.message = "Not a file.";
            return false;
        case PathKind::kFile:
            if (out.key.size < 0) out.key.size = entry.size;
            if (out.key.modified.empty()) out.key.modified = entry.modified;
            return true;
        case PathKind::kUnknown:
            break;
    }
    return true;  // the download itself tells
}

void PreviewFetcher::Download(PreviewResult& out) {
    auto bytes = std::make_shared<std::string>();
    const std::int64_t known = out.key.size;
    if (known > 0) bytes->reserve(static_cast<std::size_t>(known));
    // A size not known (or a file grown since it was listed) is held to the
    // limit as the bytes come: reading stops once it is passed.
    bool tooLarge = false;
    const auto sink = [&](const char* p, std::size_t n) {
        if (static_cast<std::int64_t>(bytes->size() + n) > m_limits.maxFetchBytes) {
            tooLarge = true;
            return false;
        }
        bytes->append(p, n);
        return true;
    };
    const auto result = m_session->Retrieve(out.key.path, sink, known);
    if (tooLarge) {
        out.status = PreviewStatus::TooLarge;
    } else if (result == FtpSession::StreamResult::Done) {
        if (out.key.size < 0) out.key.size = static_cast<std::int64_t>(bytes->size());
        out.status = PreviewStatus::Fetched;
        out.bytes = std::move(bytes);
    } else if (!Raised(&m_abortRunning) && m_session->LastReplyCode() == 550 &&
               m_session->Probe(out.key.path) == PathKind::kMissing) {
        // 550 is also what a refused read gets: missing only when the
        // server says so of the name.
        out.status = PreviewStatus::Missing;
    } else {
        Failure(out);
    }
}

// The session's failure as the result; Cancelled when the flag ended it.
void PreviewFetcher::Failure(PreviewResult& out) {
    if (Raised(&m_abortRunning)) {
        out.status = PreviewStatus::Cancelled;
        return;
    }
    out.status = PreviewStatus::Failed;
    out.error = m_session->LastError();
    // The server's own words where it refused; our text where it said
    // nothing (the last reply read may then be an earlier one).
    out.message =
        out.error == ftperr::kExtendedError ? m_session->LastResponse() : FtpErrorText(out.error);
}

}  // namespace kestrel
