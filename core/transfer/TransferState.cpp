/*
 * Shares one transfer between copy threads and a watcher under two locks: m_mutex guards the
 * single question, the callbacks and the left-behind lists, and m_lanesMutex guards the lanes and
 * the passed-byte count. A copy thread asks through Ask, which publishes the request, notifies and
 * sleeps on m_cv until Answer or Stop wakes it. Each lane reports a file as BeginFile, then
 * FileBytes, then EndFile or DropFile, and PassLane folds the finished file into m_jobBase.
 * Callbacks are copied under the lock and called outside it.
 */
#include "core/transfer/TransferState.h"

#include <algorithm>

namespace kestrel {

namespace {
// Only file entries with a positive size count: entries of sizes 100 and -1 plus a folder give
// 100, so jobDone may pass jobTotal when sizes are unknown.
std::uint64_t KnownBytes(const FileInfoList& jobs) {
    std::uint64_t total = 0;
    for (const CFileInfo& e : jobs)
        if (e.m_bFile && e.m_nSize > 0) total += static_cast<std::uint64_t>(e.m_nSize);
    return total;
}
}  // namespace

TransferState::TransferState(const FileInfoList& jobs)
    : m_count(jobs.size()), m_jobTotal(KnownBytes(jobs)) {}

void TransferState::SetNotify(std::function<void()> notify) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_notify = std::move(notify);
}

// The call runs with no lock held, so the callback may call Pending without deadlocking on
// m_mutex.
void TransferState::Notify() {
    std::function<void()> notify;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        notify = m_notify;
    }
    if (notify) notify();
}

void TransferState::SetFileObserver(std::function<void(const FileEvent&)> observer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fileObserver = std::move(observer);
}

int TransferState::Ask(int request, const std::string& destination) {
    return Ask(request, destination, Index());
}

int TransferState::Ask(int request, const std::string& destination, std::size_t index) {
    return Ask(request, destination, index, std::string());
}

int TransferState::Ask(int request, const std::string& destination, std::size_t index,
                       const std::string& why) {
    // Held across the whole wait, so a second lane cannot overwrite the fields of a request that
    // is still unanswered.
    std::lock_guard<std::mutex> turn(m_askMutex);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // After a stop nothing is raised and the watcher is not notified.
        if (StopRequested()) return ANS_STOP;
        m_request = request;
        m_answer = ANS_NONE;
        m_destination = destination;
        m_requestIndex = index;
        m_why = why;
    }
    Notify();
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate guards against spurious wakeups: only Answer clearing m_request, or a stop,
    // ends the wait.
    m_cv.wait(lock, [this] { return m_request == REQ_NONE || StopRequested(); });
    // Woken by a stop with the request still raised, the answer is ANS_STOP; both fields are then
    // cleared so Pending reports nothing.
    const int answer = m_request == REQ_NONE ? m_answer : ANS_STOP;
    m_request = REQ_NONE;
    m_answer = ANS_NONE;
    // A stop that came after the answer still wins.
    return StopRequested() ? ANS_STOP : answer;
}

void TransferState::SetIndex(std::size_t index) {
    m_index.store(index, std::memory_order_release);
}

// On failure compare_exchange_weak reloads `current`, and the loop ends once it is at least
// `index`: at 7, raising to 5 changes nothing, and raising to 9 gives 9 unless another lane went
// higher meanwhile.
void TransferState::RaiseIndex(std::size_t index) {
    std::size_t current = m_index.load(std::memory_order_acquire);
    while (current < index &&
           !m_index.compare_exchange_weak(current, index, std::memory_order_acq_rel)) {
    }
}

TransferState::Lane& TransferState::LaneAt(std::size_t lane) {
    // Lanes grow on first use: lane 3 on an empty vector makes four idle lanes.
    if (m_lanes.size() <= lane) m_lanes.resize(lane + 1);
    return m_lanes[lane];
}

void TransferState::BeginFile(std::size_t lane, std::size_t index, const std::string& destination,
                              std::int64_t size) {
    std::lock_guard<std::mutex> lock(m_lanesMutex);
    Lane& l = LaneAt(lane);
    l.busy = true;
    l.index = index;
    l.destination = destination;
    l.size = size;
    l.done = 0;
}

void TransferState::FileBytes(std::size_t lane, std::uint64_t done) {
    std::lock_guard<std::mutex> lock(m_lanesMutex);
    LaneAt(lane).done = done;
}

std::uint64_t TransferState::PassLane(std::size_t lane, Lane* ended) {
    std::lock_guard<std::mutex> lock(m_lanesMutex);
    Lane& l = LaneAt(lane);
    // The job's count moves past the whole file: size 1000 with 400 done adds 1000 and returns
    // 400; size -1 with 250 done adds 250.
    const std::uint64_t passed = std::max<std::uint64_t>(l.done, l.size > 0 ? l.size : 0);
    const std::uint64_t moved = l.done;
    m_jobBase += passed;
    if (ended) *ended = l;
    // The reset lane is no longer busy, so Snapshot does not count its bytes on top of m_jobBase.
    l = Lane{};
    return moved;
}

void TransferState::EndFile(std::size_t lane, FileResult result, const std::string& error) {
    Lane ended;
    const std::uint64_t moved = PassLane(lane, &ended);
    std::function<void(const FileEvent&)> observer;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        observer = m_fileObserver;
    }
    if (!observer) return;
    FileEvent event;
    event.index = ended.index;
    event.destination = ended.destination;
    event.result = result;
    event.bytes = moved;
    // The error text reaches the observer only for a failure.
    if (result == FileResult::Failed) event.error = error;
    observer(event);
}

void TransferState::DropFile(std::size_t lane) {
    PassLane(lane, nullptr);
}

void TransferState::FileSkipped(std::size_t index, const std::string& destination) {
    std::function<void(const FileEvent&)> observer;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        observer = m_fileObserver;
    }
    if (!observer) return;
    FileEvent event;
    event.index = index;
    event.destination = destination;
    event.result = FileResult::Skipped;
    observer(event);
}

// Single-lane forms always use lane 0, the current index and an empty destination; EndFile drops
// the lane, so no event follows.
void TransferState::BeginFile(std::int64_t size) {
    BeginFile(0, Index(), {}, size);
}

void TransferState::FileBytes(std::uint64_t done) {
    FileBytes(0, done);
}

void TransferState::EndFile() {
    DropFile(0);
}

void TransferState::LeftBehind(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_leftBehind.push_back(path);
}

void TransferState::LeftAside(const std::string& aside, const std::string& original) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_leftAside.emplace_back(aside, original);
}

std::vector<std::pair<std::string, std::string>> TransferState::OldFilesAside() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_leftAside;
}

std::vector<std::string> TransferState::LeftBehindFiles() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_leftBehind;
}

void TransferState::Finish() {
    m_finished.store(true, std::memory_order_release);
    Notify();
}

bool TransferState::Pending(Request& out) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_request == REQ_NONE) return false;
    out.code = m_request;
    out.destination = m_destination;
    out.index = m_requestIndex;
    out.why = m_why;
    return true;
}

void TransferState::Answer(int answer) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // An answer with no request pending is ignored.
        if (m_request == REQ_NONE) return;
        m_answer = answer;  // before the request is cleared
        m_request = REQ_NONE;
    }
    m_cv.notify_all();
}

void TransferState::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under m_mutex so Ask cannot test its predicate, miss the flag and then sleep through
        // the notify.
        m_stop.store(true, std::memory_order_release);
    }
    m_cv.notify_all();
}

std::vector<TransferState::FileUnderWay> TransferState::FilesUnderWay() const {
    std::vector<FileUnderWay> out;
    {
        std::lock_guard<std::mutex> lock(m_lanesMutex);
        for (std::size_t i = 0; i < m_lanes.size(); ++i) {
            const Lane& l = m_lanes[i];
            if (l.busy) out.push_back({i, l.index, l.destination, l.size, l.done});
        }
    }
    // Ordered by entry index, not by lane number.
    std::sort(out.begin(), out.end(),
              [](const FileUnderWay& a, const FileUnderWay& b) { return a.index < b.index; });
    return out;
}

TransferState::Progress TransferState::Snapshot() const {
    Progress p;
    p.index = Index();
    p.jobTotal = m_jobTotal;
    std::lock_guard<std::mutex> lock(m_lanesMutex);
    p.jobDone = m_jobBase;
    const Lane* first = nullptr;
    for (const Lane& l : m_lanes) {
        if (!l.busy) continue;
        p.jobDone += l.done;
        // The busy lane with the lowest entry index supplies fileDone and fileSize.
        if (!first || l.index < first->index) first = &l;
    }
    if (first) {
        p.fileDone = first->done;
        p.fileSize = first->size;
    }
    return p;
}

}  // namespace kestrel
