#include "core/transfer/TransferState.h"

#include <algorithm>

namespace kestrel {

namespace {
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

void TransferState::Notify() {
    std::function<void()> notify;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        notify = m_notify;
    }
    if (notify) notify();
}

int TransferState::Ask(int request, const std::string& destination) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (StopRequested()) return ANS_STOP;
        m_request = request;
        m_answer = ANS_NONE;
        m_destination = destination;
        m_requestIndex = Index();
    }
    Notify();
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [this] { return m_request == REQ_NONE || StopRequested(); });
    const int answer = m_request == REQ_NONE ? m_answer : ANS_STOP;
    m_request = REQ_NONE;
    m_answer = ANS_NONE;
    return StopRequested() ? ANS_STOP : answer;
}

void TransferState::SetIndex(std::size_t index) {
    m_index.store(index, std::memory_order_release);
}

void TransferState::BeginFile(std::int64_t size) {
    m_fileDone.store(0, std::memory_order_relaxed);
    m_fileSize.store(size, std::memory_order_release);
}

void TransferState::FileBytes(std::uint64_t done) {
    m_fileDone.store(done, std::memory_order_release);
}

void TransferState::EndFile() {
    const std::int64_t size = m_fileSize.load(std::memory_order_acquire);
    const std::uint64_t done = m_fileDone.load(std::memory_order_acquire);
    const std::uint64_t passed = std::max<std::uint64_t>(done, size > 0 ? size : 0);
    m_jobBase.fetch_add(passed, std::memory_order_acq_rel);
    m_fileDone.store(0, std::memory_order_relaxed);
    m_fileSize.store(-1, std::memory_order_release);
}

void TransferState::LeftBehind(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_leftBehind.push_back(path);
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
    return true;
}

void TransferState::Answer(int answer) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_request == REQ_NONE) return;
        m_answer = answer;  // before the request is cleared
        m_request = REQ_NONE;
    }
    m_cv.notify_all();
}

void TransferState::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop.store(true, std::memory_order_release);
    }
    m_cv.notify_all();
}

TransferState::Progress TransferState::Snapshot() const {
    Progress p;
    p.index = Index();
    p.fileSize = m_fileSize.load(std::memory_order_acquire);
    p.fileDone = m_fileDone.load(std::memory_order_acquire);
    p.jobTotal = m_jobTotal;
    p.jobDone = m_jobBase.load(std::memory_order_acquire) + p.fileDone;
    return p;
}

}  // namespace kestrel
