#include "core/transfer/TransferWorker.h"

#include <sys/stat.h>

#include <map>
#include <optional>
#include <vector>

#include "core/ftp/RemotePath.h"
#include "core/transfer/FileCopy.h"
#include "core/transfer/JobLists.h"

namespace kestrel {

namespace {

// What is at a destination path.
enum class Found { Nothing, File, Folder, Unknown };

// The listings of the projector folders an upload writes into: one listing
// per folder, kept current as the job creates folders and stores files, so
// the existence check of each entry costs no round trip of its own. A folder
// the job created is known to be empty without being listed.
class RemoteFolders {
public:
    explicit RemoteFolders(FtpSession& session) : m_session(session) {}

    Found Lookup(const std::string& path) {
        std::string folder, name;
        if (!SplitRemotePath(path, folder, name)) return Found::Unknown;
        const std::vector<FtpEntry>* entries = Entries(folder);
        if (!entries) return Found::Unknown;
        const FtpEntry* e = FindEntry(*entries, name);
        if (!e) return Found::Nothing;
        return e->isFolder ? Found::Folder : Found::File;
    }

    void Added(const std::string& path, bool isFolder) {
        std::string folder, name;
        if (!SplitRemotePath(path, folder, name)) return;
        auto it = m_folders.find(folder);
        if (it != m_folders.end() && it->second) {
            if (!FindEntry(*it->second, name)) it->second->push_back({name, isFolder, -1});
        }
        if (isFolder) m_folders[path] = std::vector<FtpEntry>{};
    }

    // After a failure the folder may hold anything: it is listed again when
    // next needed.
    void Forget(const std::string& path) {
        std::string folder, name;
        if (SplitRemotePath(path, folder, name)) m_folders.erase(folder);
    }

private:
    const std::vector<FtpEntry>* Entries(const std::string& folder) {
        auto it = m_folders.find(folder);
        if (it == m_folders.end()) {
            std::vector<FtpEntry> listed;
            std::optional<std::vector<FtpEntry>> known;
            if (m_session.List(folder, listed))
                known = std::move(listed);
            else if (m_session.LastError() == ftperr::kNoMoreFiles)
                known = std::vector<FtpEntry>{};
            it = m_folders.emplace(folder, std::move(known)).first;
        }
        return it->second ? &*it->second : nullptr;
    }

    FtpSession& m_session;
    // Folder path -> its entries; nullopt when it could not be listed.
    std::map<std::string, std::optional<std::vector<FtpEntry>>> m_folders;
};

// What is at a local path, links not followed: a link is something in the
// way, never a way through.
Found LocalAt(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? Found::Nothing : Found::Unknown;
    if (S_ISREG(st.st_mode)) return Found::File;
    if (S_ISDIR(st.st_mode)) return Found::Folder;
    return Found::Unknown;  // a link, device, pipe or socket
}

// The walk over the job list that both directions share; `Side` supplies
// the checks and copies of one direction.
template <typename Side>
void RunJob(const FileInfoList& jobs, TransferState& state, Side& side) {
    const std::size_t n = jobs.size();
    // A failure that ends the job moves the index to the end, so the watcher
    // closes with the stop message instead of waiting for a Cancel.
    auto endJob = [&] {
        state.Stop();
        state.SetIndex(n);
    };
    for (std::size_t i = 0; i < n && !state.StopRequested(); ++i) {
        state.SetIndex(i);
        const CFileInfo& e = jobs[i];
        const std::string dest = side.Destination(e);
        const Found found = side.Find(dest);
        if (e.m_bFile) {
            bool replace = false;
            if (found == Found::File) {
                const int answer = state.Ask(REQ_OVERWRITE, dest);
                if (answer == ANS_STOP) break;
                if (answer != ANS_COPY) continue;  // No skips this file only
                replace = true;
            } else if (found == Found::Folder ||
                       (found == Found::Unknown && side.UnknownIsClash())) {
                state.Ask(REQ_KIND_CLASH, dest);
                endJob();
                break;
            }
            state.BeginFile(e.m_nSize);
            const int r = side.Copy(e, dest, replace, found == Found::Unknown,
                                    [&state](std::uint64_t done) { state.FileBytes(done); });
            state.EndFile();
            if (r == kCopyStopped) break;
            if (r == kCopyFailed) {
                if (state.StopRequested()) break;  // a local read failed: nothing more to do
                if (state.Ask(REQ_COPY_FAILED, dest) != ANS_COPY) {
                    endJob();
                    break;
                }
            }
        } else {
            if (found == Found::File || (found == Found::Unknown && side.UnknownIsClash())) {
                state.Ask(REQ_KIND_CLASH, dest);
                endJob();
                break;
            }
            if (found != Found::Folder && !side.MakeFolder(dest)) {
                state.Ask(REQ_MKDIR_FAILED, dest);
                endJob();
                break;
            }
        }
    }
    if (!state.StopRequested()) state.SetIndex(n);
}

class UploadSide {
public:
    UploadSide(FtpSession& session, const std::string& base, const std::function<void()>& renew)
        : m_session(session), m_base(base), m_renew(renew), m_folders(session) {}

    std::string Destination(const CFileInfo& e) const { return UploadDestination(m_base, e); }
    Found Find(const std::string& dest) { return m_folders.Lookup(dest); }
    // A folder that cannot be listed tells nothing; the copy then goes the
    // safe way (through a temporary name) and a folder is simply created.
    bool UnknownIsClash() const { return false; }

    int Copy(const CFileInfo& e, const std::string& dest, bool replace, bool unknown,
             const BlockObserver& observer) {
        const RemoteTarget target = unknown   ? RemoteTarget::kUnknown
                                    : replace ? RemoteTarget::kExists
                                              : RemoteTarget::kMissing;
        AbortFlag& stop = *m_stop;
        const int r =
            UploadFile(m_session, e.m_strPath, dest, true, stop, m_renew, observer, target);
        if (r == kCopied)
            m_folders.Added(dest, false);
        else
            m_folders.Forget(dest);
        return r;
    }

    bool MakeFolder(const std::string& dest) {
        if (!m_session.CreateDirectory(dest)) {
            m_folders.Forget(dest);
            return false;
        }
        m_folders.Added(dest, true);
        return true;
    }

    AbortFlag* m_stop = nullptr;

private:
    FtpSession& m_session;
    std::string m_base;
    const std::function<void()>& m_renew;
    RemoteFolders m_folders;
};

class DownloadSide {
public:
    DownloadSide(FtpSession& session, const std::string& base) : m_session(session), m_base(base) {}

    std::string Destination(const CFileInfo& e) const { return DownloadDestination(m_base, e); }
    Found Find(const std::string& dest) const { return LocalAt(dest); }
    // A link, device or pipe at a destination is in the way.
    bool UnknownIsClash() const { return true; }

    int Copy(const CFileInfo& e, const std::string& dest, bool, bool,
             const BlockObserver& observer) {
        return DownloadFile(m_session, e.m_strPath, dest, *m_stop, observer, e.m_nSize);
    }

    bool MakeFolder(const std::string& dest) {
        // The user's umask applies, as to any folder they make.
        return ::mkdir(dest.c_str(), 0777) == 0;
    }

    AbortFlag* m_stop = nullptr;

private:
    FtpSession& m_session;
    std::string m_base;
};

}  // namespace

void UploadWorker(FtpSession& session, const FileInfoList& jobs, const std::string& destBase,
                  TransferState& state, const std::function<void()>& renewSession) {
    UploadSide side(session, destBase, renewSession);
    side.m_stop = &state.StopFlag();
    RunJob(jobs, state, side);
    state.Finish();
}

void DownloadWorker(FtpSession& session, const FileInfoList& jobs, const std::string& destBase,
                    TransferState& state) {
    DownloadSide side(session, destBase);
    side.m_stop = &state.StopFlag();
    RunJob(jobs, state, side);
    state.Finish();
}

}  // namespace kestrel
