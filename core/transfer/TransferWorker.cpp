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
enum class Found {
    Nothing,  // known not to be there
    Absent,   // not there as the server says when asked about that name alone
    File,
    Folder,
    Unknown,  // cannot be told
};

// Names that some servers leave out of LIST (as `ls` does): a listing that
// lacks one says nothing about it.
bool HiddenName(const std::string& name) {
    return !name.empty() && name[0] == '.';
}

// The listings of the projector folders an upload writes into: one listing
// per folder and job, kept current as the job creates folders and stores
// files, so the existence check of each entry costs no round trip of its
// own. A folder the job created is known to be empty without being listed.
// A name the listing cannot vouch for (the folder would not list, lines of
// it could not be read) is asked about alone.
class RemoteFolders {
public:
    explicit RemoteFolders(FtpSession& session) : m_session(session) {}

    Found Lookup(const std::string& path) {
        std::string folder, name;
        if (!SplitRemotePath(path, folder, name)) return Found::Unknown;
        if (const Listing* listing = Entries(folder)) {
            if (const FtpEntry* e = FindEntry(listing->entries, name))
                return e->isFolder ? Found::Folder : Found::File;
            if (listing->complete && !HiddenName(name)) return Found::Nothing;
        }
        switch (m_session.Probe(path)) {
            case PathKind::kMissing:
                return Found::Absent;
            case PathKind::kFile:
                return Found::File;
            case PathKind::kFolder:
                return Found::Folder;
            case PathKind::kUnknown:
            default:
                return Found::Unknown;
        }
    }

    void Added(const std::string& path, bool isFolder) {
        std::string folder, name;
        if (!SplitRemotePath(path, folder, name)) return;
        auto it = m_folders.find(folder);
        if (it != m_folders.end() && it->second && !FindEntry(it->second->entries, name))
            it->second->entries.push_back({name, isFolder, -1});
        if (isFolder) m_folders[path] = Listing{{}, true};
    }

private:
    struct Listing {
        std::vector<FtpEntry> entries;
        // The server completed it and every line was read: a name it lacks
        // is not there.
        bool complete = false;
    };

    const Listing* Entries(const std::string& folder) {
        auto it = m_folders.find(folder);
        if (it == m_folders.end()) {
            std::optional<Listing> known;
            Listing listed;
            ListDetail detail;
            if (m_session.List(folder, listed.entries, &detail)) {
                listed.complete = detail.unreadable == 0;
                known = std::move(listed);
            } else if (m_session.LastError() == ftperr::kNoMoreFiles) {
                known = Listing{{}, true};
            }
            it = m_folders.emplace(folder, std::move(known)).first;
        }
        return it->second ? &*it->second : nullptr;
    }

    FtpSession& m_session;
    // Folder path -> its listing; nullopt when it could not be listed.
    std::map<std::string, std::optional<Listing>> m_folders;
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

// Whether the file entry at a destination is asked about (REQ_OVERWRITE) or
// in the way (REQ_KIND_CLASH).
bool AskOverwrite(Found found, bool unknownIsClash) {
    return found == Found::File || (found == Found::Unknown && !unknownIsClash);
}
bool KindClash(const CFileInfo& e, Found found, bool unknownIsClash) {
    if (e.m_bFile) return found == Found::Folder || (found == Found::Unknown && unknownIsClash);
    return found == Found::File || (found == Found::Unknown && unknownIsClash);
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
        side.BeforeEntry();
        const Found found = side.Find(dest);
        if (state.StopRequested()) break;  // the check itself was cut short
        if (KindClash(e, found, side.UnknownIsClash())) {
            state.Ask(REQ_KIND_CLASH, dest);
            endJob();
            break;
        }
        if (!e.m_bFile) {
            if (found != Found::Folder && !side.MakeFolder(dest)) {
                if (state.StopRequested()) break;
                state.Ask(REQ_MKDIR_FAILED, dest);
                endJob();
                break;
            }
            continue;
        }
        if (AskOverwrite(found, side.UnknownIsClash())) {
            const int answer = state.Ask(REQ_OVERWRITE, dest);
            if (answer == ANS_STOP) break;
            if (answer != ANS_COPY) continue;  // No skips this file only
        }
        state.BeginFile(e.m_nSize);
        const int r =
            side.Copy(e, dest, found, [&state](std::uint64_t done) { state.FileBytes(done); });
        state.EndFile();
        if (r == kCopyStopped) break;
        if (r == kCopyFailed) {
            if (state.StopRequested()) break;  // a local read failed: nothing more to do
            if (state.Ask(REQ_COPY_FAILED, dest) != ANS_COPY) {
                endJob();
                break;
            }
        }
    }
    if (!state.StopRequested()) state.SetIndex(n);
}

class UploadSide {
public:
    UploadSide(FtpSession& session, const std::string& base, const std::function<void()>& renew,
               TransferState& state)
        : m_session(session), m_base(base), m_renew(renew), m_state(state), m_folders(session) {}

    std::string Destination(const CFileInfo& e) const { return UploadDestination(m_base, e); }
    Found Find(const std::string& dest) { return m_folders.Lookup(dest); }
    // What cannot be told is asked about as if a file were there; a folder
    // is then simply created.
    bool UnknownIsClash() const { return false; }

    int Copy(const CFileInfo& e, const std::string& dest, Found found,
             const BlockObserver& observer) {
        const RemoteTarget target = found == Found::Nothing ? RemoteTarget::kMissing
                                    : found == Found::File  ? RemoteTarget::kExists
                                                            : RemoteTarget::kUnknown;
        Leftovers leftovers;
        const int r = UploadFile(m_session, e.m_strPath, dest, true, m_state.StopFlag(), m_renew,
                                 observer, target, &leftovers);
        if (r == kCopied) m_folders.Added(dest, false);
        for (Leftover& left : leftovers) {
            if (left.removable)
                m_pending.push_back(std::move(left.path));
            else
                m_state.LeftBehind(left.path);
        }
        return r;
    }

    bool MakeFolder(const std::string& dest) {
        if (!m_session.CreateDirectory(dest)) return false;
        m_folders.Added(dest, true);
        return true;
    }

    // What an earlier copy could not remove (the connection was gone) is
    // tried again on the connection the job has now.
    void BeforeEntry() {
        if (m_pending.empty() || m_state.StopRequested()) return;
        std::vector<std::string> still;
        for (const std::string& path : m_pending) {
            bool removed = m_session.DeleteFile(path);
            if (!removed && m_session.LastError() != ftperr::kExtendedError &&
                !m_state.StopRequested() && m_renew) {
                m_renew();
                removed = m_session.DeleteFile(path);
            }
            if (!removed) still.push_back(path);
        }
        m_pending = std::move(still);
    }

    // At the end of the job: one more try, then what is left is named.
    void AfterJob() {
        BeforeEntry();
        for (const std::string& path : m_pending) m_state.LeftBehind(path);
        m_pending.clear();
    }

private:
    FtpSession& m_session;
    std::string m_base;
    const std::function<void()>& m_renew;
    TransferState& m_state;
    RemoteFolders m_folders;
    std::vector<std::string> m_pending;  // leftovers that may still be removed
};

class DownloadSide {
public:
    DownloadSide(FtpSession& session, const std::string& base, TransferState& state)
        : m_session(session), m_base(base), m_state(state) {}

    std::string Destination(const CFileInfo& e) const { return DownloadDestination(m_base, e); }
    Found Find(const std::string& dest) const { return LocalAt(dest); }
    // A link, device or pipe at a destination is in the way.
    bool UnknownIsClash() const { return true; }
    void BeforeEntry() {}

    int Copy(const CFileInfo& e, const std::string& dest, Found, const BlockObserver& observer) {
        return DownloadFile(m_session, e.m_strPath, dest, m_state.StopFlag(), observer, e.m_nSize);
    }

    bool MakeFolder(const std::string& dest) {
        // The user's umask applies, as to any folder they make.
        return ::mkdir(dest.c_str(), 0777) == 0;
    }

private:
    FtpSession& m_session;
    std::string m_base;
    TransferState& m_state;
};

}  // namespace

void UploadWorker(FtpSession& session, const FileInfoList& jobs, const std::string& destBase,
                  TransferState& state, const std::function<void()>& renewSession) {
    {
        StopFlagOfSession stopFlag(session, state.StopFlag());
        UploadSide side(session, destBase, renewSession, state);
        RunJob(jobs, state, side);
        side.AfterJob();
    }
    state.Finish();
}

void DownloadWorker(FtpSession& session, const FileInfoList& jobs, const std::string& destBase,
                    TransferState& state) {
    {
        StopFlagOfSession stopFlag(session, state.StopFlag());
        DownloadSide side(session, destBase, state);
        RunJob(jobs, state, side);
    }
    state.Finish();
}

}  // namespace kestrel
