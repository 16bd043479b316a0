#include "core/transfer/JobLanes.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace kestrel {

namespace {

// While it lives, the stop flag aborts every exchange of the session, not
// only the data transfers: listings, MKD, renames, deletes.
class StopFlagOfSession {
public:
    StopFlagOfSession(FtpSession& session, AbortFlag& stop) : m_session(session) {
        m_session.SetAbortFlag(&stop);
    }
    ~StopFlagOfSession() { m_session.SetAbortFlag(nullptr); }
    StopFlagOfSession(const StopFlagOfSession&) = delete;
    StopFlagOfSession& operator=(const StopFlagOfSession&) = delete;

private:
    FtpSession& m_session;
};

// The entries of the job, handed out in order. An entry after a folder entry
// is handed out only once that folder is done.
class JobCursor {
public:
    JobCursor(const FileInfoList& jobs, TransferState& state) : m_jobs(jobs), m_state(state) {}

    // False when the list is through or the job was stopped.
    bool Take(std::size_t& index) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return m_openFolders == 0; });
        if (m_state.StopRequested() || m_next >= m_jobs.size()) return false;
        index = m_next++;
        if (!m_jobs[index].m_bFile) ++m_openFolders;
        return true;
    }

    // Questions go to the user in the order of the entries: an entry's turn
    // comes when every entry before it has had its own (asked, or had
    // nothing to ask).
    void WaitTurn(std::size_t index) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [&] { return m_turn >= index; });
    }
    void TurnDone(std::size_t index) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_turnsDone.insert(index);
            while (m_turnsDone.erase(m_turn)) ++m_turn;
        }
        m_cv.notify_all();
    }

    void FolderDone() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            --m_openFolders;
        }
        m_cv.notify_all();
    }

    bool Through() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_next >= m_jobs.size();
    }

private:
    const FileInfoList& m_jobs;
    TransferState& m_state;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::size_t m_next = 0;             // guarded by m_mutex
    std::size_t m_openFolders = 0;      // folder entries handed out and not done
    std::size_t m_turn = 0;             // every entry before this has had its turn
    std::set<std::size_t> m_turnsDone;  // entries past their turn, from m_turn on
};

// One entry a lane took: on every way out, a folder is marked done and the
// entry's turn to ask is given up (if it was not already).
class TakenEntry {
public:
    TakenEntry(JobCursor& cursor, std::size_t index, bool isFolder)
        : m_cursor(cursor), m_index(index), m_folder(isFolder) {}
    ~TakenEntry() {
        EndTurn();
        if (m_folder) m_cursor.FolderDone();
    }
    TakenEntry(const TakenEntry&) = delete;
    TakenEntry& operator=(const TakenEntry&) = delete;

    void WaitTurn() { m_cursor.WaitTurn(m_index); }
    void EndTurn() {
        if (m_turnEnded) return;
        m_turnEnded = true;
        m_cursor.TurnDone(m_index);
    }

private:
    JobCursor& m_cursor;
    std::size_t m_index;
    bool m_folder;
    bool m_turnEnded = false;
};

// The destinations claimed by the job's file entries: one writer at a time
// per name.
class Claims {
public:
    // Claims `key` for the caller; waits while a copy of an earlier entry
    // holds it. True when an earlier entry of the job had claimed it.
    bool Take(const std::string& key) {
        std::unique_lock<std::mutex> lock(m_mutex);
        auto it = m_claims.find(key);
        const bool earlier = it != m_claims.end();
        m_cv.wait(lock, [&] { return !m_claims[key]; });
        m_claims[key] = true;
        return earlier;
    }
    void Release(const std::string& key) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_claims[key] = false;
        }
        m_cv.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::map<std::string, bool> m_claims;  // key -> a copy holds it now
};

// One entry's claim, released on every way out.
class Claim {
public:
    Claim(Claims& claims, std::string key, bool& earlier)
        : m_claims(claims), m_key(std::move(key)) {
        earlier = m_claims.Take(m_key);
    }
    ~Claim() { m_claims.Release(m_key); }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;

private:
    Claims& m_claims;
    std::string m_key;
};

// Whether the file entry at a destination is asked about (REQ_OVERWRITE) or
// in the way (REQ_KIND_CLASH).
bool AskOverwrite(Found found, bool unknownIsClash) {
    return found == Found::File || (found == Found::Unknown && !unknownIsClash);
}
bool KindClash(const CFileInfo& e, Found found, bool unknownIsClash) {
    if (e.m_bFile) return found == Found::Folder || (found == Found::Unknown && unknownIsClash);
    return found == Found::File || (found == Found::Unknown && unknownIsClash);
}

thread_local const AbortFlag* t_laneNotNeeded = nullptr;

// While it lives, LaneNotNeeded() on this thread is `flag`.
class OpeningLane {
public:
    explicit OpeningLane(const AbortFlag& flag) { t_laneNotNeeded = &flag; }
    ~OpeningLane() { t_laneNotNeeded = nullptr; }
    OpeningLane(const OpeningLane&) = delete;
    OpeningLane& operator=(const OpeningLane&) = delete;
};

struct Job {
    const FileInfoList& jobs;
    TransferState& state;
    JobCursor cursor;
    Claims claims{};
    // Raised once lane 0 has no more entries (the list is through, or the
    // job stopped): a connection still being opened is not needed.
    AbortFlag noMoreLanes{false};

    // A failure that ends the job moves the index to the end, so the watcher
    // closes with the stop message instead of waiting for a Cancel.
    void End() {
        state.Stop();
        state.SetIndex(jobs.size());
    }
};

enum class Step { Next, Leave };

// One file entry on lane `lane`, its destination checked (`found`).
Step CopyEntry(Job& job, LaneSide& side, std::size_t lane, TakenEntry& entry, std::size_t i,
               const std::string& dest, Found found) {
    TransferState& state = job.state;
    const CFileInfo& e = job.jobs[i];
    if (AskOverwrite(found, side.UnknownIsClash())) {
        const int answer = state.Ask(REQ_OVERWRITE, dest, i);
        if (answer == ANS_STOP) {
            state.Stop();  // Cancel in the question stops every lane
            return Step::Leave;
        }
        if (answer != ANS_COPY) {  // No skips this file only
            state.FileSkipped(i, dest);
            return Step::Next;
        }
    }
    entry.EndTurn();  // the copy runs beside the next entries' questions
    state.BeginFile(lane, i, dest, e.m_nSize);
    const int r = side.Copy(e, dest, found,
                            [&state, lane](std::uint64_t done) { state.FileBytes(lane, done); });
    if (r == kCopied) {
        state.EndFile(lane, FileResult::Copied);
        return Step::Next;
    }
    if (r == kCopyStopped) {
        state.DropFile(lane);
        return Step::Leave;
    }
    state.EndFile(lane, FileResult::Failed, side.FailureText());
    if (state.StopRequested()) return Step::Leave;  // stopped while it failed
    if (state.Ask(REQ_COPY_FAILED, dest, i) != ANS_COPY) {
        job.End();
        return Step::Leave;
    }
    return Step::Next;
}

// Lane `lane` takes entries until the list is through or the job stops.
void RunLane(Job& job, LaneSide& side, std::size_t lane) {
    TransferState& state = job.state;
    std::size_t i = 0;
    while (job.cursor.Take(i)) {
        const CFileInfo& e = job.jobs[i];
        TakenEntry entry(job.cursor, i, !e.m_bFile);
        state.RaiseIndex(i);
        const std::string dest = side.Destination(e);
        side.BeforeEntry();
        Found found = side.Find(dest);
        entry.WaitTurn();
        if (state.StopRequested()) break;  // the check itself was cut short
        std::optional<Claim> claim;
        if (e.m_bFile) {
            bool earlier = false;
            claim.emplace(job.claims, side.ClaimKey(dest), earlier);
            // What an earlier entry did to this name is known only now.
            if (earlier) found = side.Find(dest);
            if (state.StopRequested()) break;
        }
        if (KindClash(e, found, side.UnknownIsClash())) {
            state.Ask(REQ_KIND_CLASH, dest, i);
            job.End();
            break;
        }
        if (!e.m_bFile) {
            if (found != Found::Folder && !side.MakeFolder(dest)) {
                if (state.StopRequested()) break;
                state.Ask(REQ_MKDIR_FAILED, dest, i, side.FolderFailureText());
                job.End();
                break;
            }
            continue;
        }
        if (CopyEntry(job, side, lane, entry, i, dest, found) == Step::Leave) break;
    }
    side.AfterLane();
}

// A lane of its own connection: opens it on its thread, runs, closes it.
void RunExtraLane(Job& job, const ParallelCopies& parallel, const LaneSideMaker& makeSide,
                  std::size_t lane) {
    if (job.cursor.Through() || job.state.StopRequested()) return;
    std::unique_ptr<FtpSession> session;
    {
        OpeningLane opening(job.noMoreLanes);
        session = parallel.openSession();
    }
    if (!session || !session->IsOpen()) return;  // the server keeps to fewer connections
    {
        FtpSession& s = *session;
        StopFlagOfSession stopFlag(s, job.state.StopFlag());
        const std::function<void()> renew = [&s] { s.Reconnect(); };
        std::unique_ptr<LaneSide> side = makeSide(s, lane, renew);
        RunLane(job, *side, lane);
    }
    session->Close();
}

std::size_t FileCount(const FileInfoList& jobs) {
    return static_cast<std::size_t>(
        std::count_if(jobs.begin(), jobs.end(), [](const CFileInfo& e) { return e.m_bFile; }));
}

}  // namespace

void RunLanes(const FileInfoList& jobs, TransferState& state, FtpSession& first,
              const std::function<void()>& renewFirst, const ParallelCopies& parallel,
              const LaneSideMaker& makeSide) {
    Job job{jobs, state, JobCursor(jobs, state)};
    std::size_t lanes = parallel.copies > 1 && parallel.openSession
                            ? std::min<std::size_t>(parallel.copies, FileCount(jobs))
                            : 1;
    std::vector<std::thread> extra;
    for (std::size_t lane = 1; lane < lanes; ++lane)
        extra.emplace_back(
            [&job, &parallel, &makeSide, lane] { RunExtraLane(job, parallel, makeSide, lane); });
    {
        StopFlagOfSession stopFlag(first, state.StopFlag());
        std::unique_ptr<LaneSide> side = makeSide(first, 0, renewFirst);
        RunLane(job, *side, 0);
    }
    job.noMoreLanes.store(true);
    for (std::thread& t : extra) t.join();
    if (!state.StopRequested()) state.SetIndex(jobs.size());
}

const AbortFlag* LaneNotNeeded() {
    return t_laneNotNeeded;
}

ParallelCopies SameProjector(int copies, const FtpSettings& settings, const std::string& address,
                             const std::string& user, const std::string& password) {
    ParallelCopies parallel;
    parallel.copies = copies;
    parallel.openSession = [settings, address, user, password]() -> std::unique_ptr<FtpSession> {
        auto session = std::make_unique<FtpSession>(settings);
        session->SetAbortFlag(LaneNotNeeded());
        const bool open = session->Open(address, user, password);
        session->SetAbortFlag(nullptr);
        if (!open) return nullptr;
        return session;
    };
    return parallel;
}

std::string SessionFailureText(const FtpSession& session) {
    std::string reply = session.LastResponse();
    while (!reply.empty() && (reply.back() == '\r' || reply.back() == '\n')) reply.pop_back();
    if (session.LastReplyCode() >= 400 && !reply.empty()) return reply;
    const int error = session.LastError();
    if (error != 0) {
        const std::string text = FtpErrorText(error);
        return text.empty() ? "error " + std::to_string(error) : text;
    }
    return "the copy failed";
}

}  // namespace kestrel
