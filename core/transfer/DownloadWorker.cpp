// DownloadWorker: projector entries to local files, on the lanes of a job.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "core/transfer/FileCopy.h"
#include "core/transfer/JobLanes.h"
#include "core/transfer/JobLists.h"
#include "core/transfer/TransferWorker.h"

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
    DownloadSide(FtpSession& session, const std::string& base, TransferState& state)
        : m_session(session), m_base(base), m_state(state) {}

    std::string Destination(const CFileInfo& e) const override {
        return DownloadDestination(m_base, e);
    }
    Found Find(const std::string& dest) override { return LocalAt(dest); }
    // A link, device or pipe at a destination is in the way.
    bool UnknownIsClash() const override { return true; }

    int Copy(const CFileInfo& e, const std::string& dest, Found,
             const BlockObserver& observer) override {
        errno = 0;
        const int r =
            DownloadFile(m_session, e.m_strPath, dest, m_state.StopFlag(), observer, e.m_nSize);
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
        return ::mkdir(dest.c_str(), 0777) == 0;
    }

private:
    FtpSession& m_session;
    std::string m_base;
    TransferState& m_state;
    std::string m_localError;  // why the last copy failed here, if it did
};

}  // namespace

void DownloadWorker(FtpSession& session, const FileInfoList& jobs, const std::string& destBase,
                    TransferState& state, const ParallelCopies& parallel) {
    RunLanes(jobs, state, session, {}, parallel,
             [&](FtpSession& s, std::size_t, const std::function<void()>&) {
                 return std::make_unique<DownloadSide>(s, destBase, state);
             });
    state.Finish();
}

}  // namespace kestrel
