// DownloadWorker: projector entries to local files, on the lanes of a job.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "core/io/AtomicFileWriter.h"
#include "core/transfer/FileCopy.h"
#include "core/transfer/JobLanes.h"
#include "core/transfer/JobLists.h"
#include "core/transfer/TransferWorker.h"
#include "core/transfer/UploadJournal.h"

namespace kestrel {

namespace {

// What is at a local path, links not followed: a link is something in the
// way, never a way through.
Found LocalAt(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? Found::Nothing : Found::Unknown;
    if (S_ISREG(st.st_mode)) return Found::File;
    if (S_ISDIR(st.st_mode)) return Found::Folder;
    return Found::Unknown;  // a link, device, pipe or socket
}

class DownloadSide : public LaneSide {
public:
    DownloadSide(FtpSession& session, const std::string& base, TransferState& state,
                 SyncBatch& batch)
        : m_session(session), m_base(base), m_state(state), m_batch(batch) {}

    std::string Destination(const CFileInfo& e) const override {
        return DownloadDestination(m_base, e);
    }
    Found Find(const std::string& dest) override { return LocalAt(dest); }
    // A link, device or pipe at a destination is in the way.
    bool UnknownIsClash() const override { return true; }

    int Copy(const CFileInfo& e, const std::string& dest, Found,
             const BlockObserver& observer) override {
        errno = 0;
        const int r = DownloadFile(m_session, e.m_strPath, dest, m_state.StopFlag(), observer,
                                   e.m_nSize, &m_batch);
        m_localError = r == kCopyFailed && m_session.LastError() == 0 && errno != 0
                           ? std::string(std::strerror(errno))
                           : std::string();
        return r;
    }

    std::string FailureText() const override {
        return m_localError.empty() ? SessionFailureText(m_session) : m_localError;
    }

    bool MakeFolder(const std::string& dest) override {
        // The user's umask applies, as to any folder they make.
        if (::mkdir(dest.c_str(), 0777) == 0) return true;
        m_folderError = std::strerror(errno);
        return false;
    }

    std::string FolderFailureText() const override { return m_folderError; }

private:
    FtpSession& m_session;
    std::string m_base;
    TransferState& m_state;
    SyncBatch& m_batch;
    std::string m_localError;   // why the last copy failed here, if it did
    std::string m_folderError;  // why the last folder could not be made
};

// The files that were reported copied and then did not reach the disk (their
// sync, or their rename after it, failed): each ends again, as failed, and
// the first is asked about as any failed copy is. They are not under their
// names.
void ReportUnsynced(const FileInfoList& jobs, const std::string& destBase, TransferState& state,
                    const std::vector<SyncBatch::Failure>& failures) {
    bool asked = false;
    for (const SyncBatch::Failure& f : failures) {
        std::size_t index = 0;
        while (
            index < jobs.size() &&
            !(jobs[index].m_bFile && DownloadDestination(destBase, jobs[index]) == f.destination))
            ++index;
        state.BeginFile(0, index, f.destination, -1);
        state.EndFile(0, FileResult::Failed, std::strerror(f.error));
        if (asked) continue;
        asked = true;
        // Whatever the answer, nothing is left to copy; No ends the job as
        // a failure, as it does between files.
        if (state.Ask(REQ_COPY_FAILED, f.destination, index) != ANS_COPY) state.Stop();
    }
}

}  // namespace

// The files of a job take their names in groups, each after one sync that
// covers the whole group (SyncBatch), and the last group before the job
// ends: the job pays durability once per group instead of once per file,
// and still no file takes its name, nor replaces one, before it is on disk.
// A file whose sync fails ends as failed after all.
void DownloadWorker(FtpSession& session, const FileInfoList& jobs, const std::string& destBase,
                    TransferState& state, const ParallelCopies& parallel) {
    // A part an upload left on the projector is settled before it could be
    // fetched as a whole file; what downloads cut off left in the folders
    // this job writes into goes.
    RepairUploadsOf(session, state.StopFlag());
    std::set<std::string> folders;
    for (const CFileInfo& e : jobs) {
        if (!e.m_bFile) continue;
        const std::string dest = DownloadDestination(destBase, e);
        const std::size_t slash = dest.rfind('/');
        folders.insert(slash == std::string::npos ? "." : slash == 0 ? "/" : dest.substr(0, slash));
    }
    for (const std::string& folder : folders) RemoveStaleTemporaries(folder, kDownloadTempTag);
    SyncBatch batch;
    RunLanes(jobs, state, session, {}, parallel,
             [&](FtpSession& s, std::size_t, const std::function<void()>&) {
                 return std::make_unique<DownloadSide>(s, destBase, state, batch);
             });
    ReportUnsynced(jobs, destBase, state, batch.Finish());
    state.Finish();
}

}  // namespace kestrel
