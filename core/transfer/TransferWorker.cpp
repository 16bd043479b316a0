#include "core/transfer/TransferWorker.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/ftp/RemotePath.h"
#include "core/transfer/FileCopy.h"
#include "core/transfer/JobLanes.h"
#include "core/transfer/JobLists.h"

namespace kestrel {

namespace {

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
// it could not be read) is asked about alone. The lanes of a job share it:
// a folder is listed once, by the lane that first needs it, on its session.
class RemoteFolders {
public:
    Found Lookup(FtpSession& session, const std::string& path) {
        std::string folder, name;
        if (!SplitRemotePath(path, folder, name)) return Found::Unknown;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (const Listing* listing = Entries(session, folder)) {
                if (const FtpEntry* e = FindEntry(listing->entries, name))
                    return e->isFolder ? Found::Folder : Found::File;
                if (listing->complete && !HiddenName(name)) return Found::Nothing;
            }
        }
        switch (session.Probe(path)) {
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
        std::lock_guard<std::mutex> lock(m_mutex);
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

    // m_mutex held.
    const Listing* Entries(FtpSession& session, const std::string& folder) {
        auto it = m_folders.find(folder);
        if (it == m_folders.end()) {
            std::optional<Listing> known;
            Listing listed;
            ListDetail detail;
            if (session.List(folder, listed.entries, &detail)) {
                listed.complete = detail.unreadable == 0;
                known = std::move(listed);
            } else if (session.LastError() == ftperr::kNoMoreFiles) {
                known = Listing{{}, true};
            }
            it = m_folders.emplace(folder, std::move(known)).first;
        }
        return it->second ? &*it->second : nullptr;
    }

    std::mutex m_mutex;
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

class UploadSide : public LaneSide {
public:
    UploadSide(FtpSession& session, const std::string& base, std::function<void()> renew,
               TransferState& state, RemoteFolders& folders)
        : m_session(session),
          m_base(base),
          m_renew(std::move(renew)),
          m_state(state),
          m_folders(folders) {}

    std::string Destination(const CFileInfo& e) const override {
        return UploadDestination(m_base, e);
    }
    Found Find(const std::string& dest) override { return m_folders.Lookup(m_session, dest); }
    // What cannot be told is asked about as if a file were there; a folder
    // is then simply created.
    bool UnknownIsClash() const override { return false; }

    int Copy(const CFileInfo& e, const std::string& dest, Found found,
             const BlockObserver& observer) override {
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

    std::string FailureText() const override { return SessionFailureText(m_session); }

    bool MakeFolder(const std::string& dest) override {
        if (!m_session.CreateDirectory(dest)) return false;
        m_folders.Added(dest, true);
        return true;
    }

    // What an earlier copy could not remove (the connection was gone) is
    // tried again on the connection the lane has now.
    void BeforeEntry() override {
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

    // At the end of the lane: one more try, then what is left is named.
    void AfterLane() override {
        BeforeEntry();
        for (const std::string& path : m_pending) m_state.LeftBehind(path);
        m_pending.clear();
    }

private:
    FtpSession& m_session;
    std::string m_base;
    std::function<void()> m_renew;
    TransferState& m_state;
    RemoteFolders& m_folders;
    std::vector<std::string> m_pending;  // leftovers that may still be removed
};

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

void UploadWorker(FtpSession& session, const FileInfoList& jobs, const std::string& destBase,
                  TransferState& state, const std::function<void()>& renewSession,
                  const ParallelCopies& parallel) {
    RemoteFolders folders;
    RunLanes(jobs, state, session, renewSession, parallel,
             [&](FtpSession& s, std::size_t, const std::function<void()>& renew) {
                 return std::make_unique<UploadSide>(s, destBase, renew, state, folders);
             });
    state.Finish();
}

void DownloadWorker(FtpSession& session, const FileInfoList& jobs, const std::string& destBase,
                    TransferState& state, const ParallelCopies& parallel) {
    RunLanes(jobs, state, session, {}, parallel,
             [&](FtpSession& s, std::size_t, const std::function<void()>&) {
                 return std::make_unique<DownloadSide>(s, destBase, state);
             });
    state.Finish();
}

}  // namespace kestrel
