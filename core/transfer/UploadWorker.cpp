// UploadWorker: local files onto the projector, on the lanes of a job.
#include <algorithm>
#include <cctype>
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
#include "core/transfer/TransferWorker.h"
#include "core/transfer/UploadJournal.h"

namespace kestrel {

namespace {

// Names that some servers leave out of LIST (as `ls` does): a listing that
// lacks one says nothing about it.
bool HiddenName(const std::string& name) {
    return !name.empty() && name[0] == '.';
}

// A name as a file system that folds case sees it (memory cards usually do):
// ASCII letters folded, the rest as it stands.
std::string Folded(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name;
}

const FtpEntry* FindExact(const std::vector<FtpEntry>& entries, const std::string& name) {
    for (const FtpEntry& e : entries)
        if (e.name == name) return &e;
    return nullptr;
}

const FtpEntry* FindFolded(const std::vector<FtpEntry>& entries, const std::string& name) {
    const std::string folded = Folded(name);
    for (const FtpEntry& e : entries)
        if (Folded(e.name) == folded) return &e;
    return nullptr;
}

// The listings of the projector folders an upload writes into: one listing
// per folder and job, kept current as the job creates folders and stores
// files, so the existence check of each entry costs no round trip of its
// own. A folder the job created is known to be empty without being listed.
// A name the listing cannot vouch for (the folder would not list, lines of
// it could not be read) is asked about alone; so is one the listing holds
// only in another case, until the projector has shown whether it folds
// case. The lanes of a job share it: a folder is listed once, by the lane
// that first needs it, on its session.
//
// A name found free is stored straight onto (no temporary name) only once
// the journal holds it: the first time a folder's free name is found, every
// file of the job bound for a free name there is planned at once.
class RemoteFolders {
public:
    RemoteFolders(const FileInfoList& jobs, const std::string& base, UploadJournal& journal)
        : m_journal(journal) {
        for (const CFileInfo& e : jobs) {
            if (!e.m_bFile) continue;
            std::string folder, name;
            if (SplitRemotePath(UploadDestination(base, e), folder, name))
                m_jobFiles[folder].push_back({name, e.m_nSize});
        }
    }

    Found Lookup(FtpSession& session, const std::string& path) {
        std::string folder, name;
        if (!SplitRemotePath(path, folder, name)) return Found::Unknown;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (const Listing* listing = Entries(session, folder)) {
                if (const FtpEntry* e = FindExact(listing->entries, name))
                    return e->isFolder ? Found::Folder : Found::File;
                const FtpEntry* other =
                    m_folds == Folds::No ? nullptr : FindFolded(listing->entries, name);
                if (other && m_folds == Folds::Yes)
                    return other->isFolder ? Found::Folder : Found::File;
                if (!other && listing->complete && !HiddenName(name))
                    return Planned(folder, *listing) ? Found::Nothing : Found::Absent;
            }
        }
        const PathKind kind = session.Probe(path);
        if (kind == PathKind::kMissing || kind == PathKind::kFile) LearnFolding(path, kind);
        switch (kind) {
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
        if (it != m_folders.end() && it->second && !FindExact(it->second->entries, name))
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
    enum class Folds { Unknown, Yes, No };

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

    // Whether the job's files bound for free names in `folder` are in the
    // journal (planned the first time it is asked). m_mutex held.
    bool Planned(const std::string& folder, const Listing& listing) {
        auto known = m_planned.find(folder);
        if (known != m_planned.end()) return known->second;
        // One note a name, with the largest size any entry gives it: a
        // shorter file under it is a part.
        std::map<std::string, std::int64_t> free;
        for (const auto& [name, size] : m_jobFiles[folder]) {
            if (FindFolded(listing.entries, name) || HiddenName(name)) continue;
            const std::string path = folder == "/" ? "/" + name : folder + "/" + name;
            std::int64_t& planned = free.emplace(path, size).first->second;
            planned = std::max(planned, size);
        }
        const bool ok = m_journal.Plan({free.begin(), free.end()});
        m_planned[folder] = ok;
        return ok;
    }

    // A name the listing held only in another case was asked about alone:
    // the answer tells whether the projector folds case.
    void LearnFolding(const std::string& path, PathKind kind) {
        std::string folder, name;
        if (!SplitRemotePath(path, folder, name)) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_folds != Folds::Unknown) return;
        auto it = m_folders.find(folder);
        if (it == m_folders.end() || !it->second || !it->second->complete) return;
        if (FindExact(it->second->entries, name) || !FindFolded(it->second->entries, name)) return;
        m_folds = kind == PathKind::kFile ? Folds::Yes : Folds::No;
    }

    UploadJournal& m_journal;
    std::mutex m_mutex;
    // Folder path -> its listing; nullopt when it could not be listed.
    std::map<std::string, std::optional<Listing>> m_folders;
    // Folder path -> the job's files bound for it (name, size).
    std::map<std::string, std::vector<std::pair<std::string, std::int64_t>>> m_jobFiles;
    std::map<std::string, bool> m_planned;  // folder -> its free names are in the journal
    Folds m_folds = Folds::Unknown;
};

class UploadSide : public LaneSide {
public:
    UploadSide(FtpSession& session, const std::string& base, std::function<void()> renew,
               TransferState& state, RemoteFolders& folders, UploadJournal& journal)
        : m_session(session),
          m_base(base),
          m_renew(std::move(renew)),
          m_state(state),
          m_folders(folders),
          m_journal(journal) {}

    std::string Destination(const CFileInfo& e) const override {
        return UploadDestination(m_base, e);
    }
    // Names that differ only in case may be one name on the projector: one
    // writer at a time among them too.
    std::string ClaimKey(const std::string& dest) const override { return Folded(dest); }
    Found Find(const std::string& dest) override { return m_folders.Lookup(m_session, dest); }
    // What cannot be told is asked about as if a file were there; a folder
    // is then simply created.
    bool UnknownIsClash() const override { return false; }

    int Copy(const CFileInfo& e, const std::string& dest, Found found,
             const BlockObserver& observer) override {
        const RemoteTarget target = found == Found::Nothing ? RemoteTarget::kMissing
                                    : found == Found::File  ? RemoteTarget::kExists
                                                            : RemoteTarget::kUnknown;
        UploadReport report;
        report.journal = &m_journal;
        const int r = UploadFile(m_session, e.m_strPath, dest, true, m_state.StopFlag(), m_renew,
                                 observer, target, &report);
        if (r == kCopied) m_folders.Added(dest, false);
        m_localError = report.readErrno != 0 ? std::strerror(report.readErrno) : std::string();
        for (Leftover& left : report.leftovers) {
            if (left.removable)
                m_pending.push_back(std::move(left.path));
            else if (!left.original.empty())
                m_state.LeftAside(left.path, left.original);
            else
                m_state.LeftBehind(left.path);
        }
        return r;
    }

    std::string FailureText() const override {
        return m_localError.empty() ? SessionFailureText(m_session) : m_localError;
    }

    bool MakeFolder(const std::string& dest) override {
        if (!m_session.CreateDirectory(dest)) return false;
        m_folders.Added(dest, true);
        return true;
    }

    std::string FolderFailureText() const override { return SessionFailureText(m_session); }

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
            if (removed)
                m_journal.Settled(path);
            else
                still.push_back(path);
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
    UploadJournal& m_journal;
    std::vector<std::string> m_pending;  // leftovers that may still be removed
    std::string m_localError;            // why the last copy failed here, if it did
};

}  // namespace

void UploadWorker(FtpSession& session, const FileInfoList& jobs, const std::string& destBase,
                  TransferState& state, const std::function<void()>& renewSession,
                  const ParallelCopies& parallel) {
    // What earlier jobs on this projector were cut off from settling is
    // settled before anything is looked at.
    RepairUploadsOf(session, state.StopFlag());
    {
        UploadJournal journal(UploadJournal::FolderFor(
            session.Address(), session.User()));  // settled and gone before the end is told
        RemoteFolders folders(jobs, destBase, journal);
        RunLanes(jobs, state, session, renewSession, parallel,
                 [&](FtpSession& s, std::size_t, const std::function<void()>& renew) {
                     return std::make_unique<UploadSide>(s, destBase, renew, state, folders,
                                                         journal);
                 });
    }
    state.Finish();
}

}  // namespace kestrel
