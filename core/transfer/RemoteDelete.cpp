/*
 * Plans and runs the delete of one projector item, files and folders alike. PlanRemoteDelete lists
 * the item's parent folder once and finds the item in it, preferring the exact name over one that
 * differs in case only. A file or a link becomes a single entry. A folder is walked by
 * EnumerateRemote through KnownParentLister, which reuses that first listing. RunRemoteDelete
 * deletes nothing if the plan is stopped, missing, unknown, empty or has unreadable folders.
 * DeleteRemoteItem runs the two in turn on one session and one stop flag.
 */
#include "core/transfer/RemoteDelete.h"

#include "core/ftp/RemotePath.h"
#include "core/transfer/JobLists.h"

namespace kestrel {

namespace {

bool Stopped(const AbortFlag* stop) {
    return stop && stop->load(std::memory_order_acquire);
}

// Answers the listing of the item's own folder, already read, from memory;
// every other folder goes to the session.
class KnownParentLister : public RemoteLister {
public:
    KnownParentLister(FtpSession& s, std::string folder, Outcome outcome,
                      std::vector<FtpEntry> entries)
        : m_session(s),
          m_folder(std::move(folder)),
          m_outcome(outcome),
          m_entries(std::move(entries)) {}
    // Only the first request for the parent folder gets the stored listing and outcome; any later
    // one, even for that folder, is listed fresh on the session.
    Outcome List(const std::string& folder, std::vector<FtpEntry>& out) override {
        if (!m_used && folder == m_folder) {
            m_used = true;
            out = m_entries;
            return m_outcome;
        }
        return m_session.List(folder, out);
    }

private:
    // A SessionLister, so links carry isLink and a listing that leaves entries out comes back
    // Partial.
    SessionLister m_session;
    std::string m_folder;
    Outcome m_outcome;
    std::vector<FtpEntry> m_entries;
    bool m_used = false;
};

}  // namespace

DeletePlan PlanRemoteDelete(FtpSession& s, const std::string& path, const AbortFlag* stop) {
    DeletePlan plan;
    std::string folder, name;
    // The root is never deleted.
    if (!SplitRemotePath(path, folder, name) || name.empty()) {
        plan.unknown = true;
        return plan;
    }
    if (Stopped(stop)) {
        plan.stopped = true;
        return plan;
    }
    SessionLister lister(s);
    std::vector<FtpEntry> entries;
    const RemoteLister::Outcome listed = lister.List(folder, entries);
    if (Stopped(stop)) {
        plan.stopped = true;
        return plan;
    }
    const FtpEntry* self = nullptr;
    if (listed == RemoteLister::Outcome::Listed || listed == RemoteLister::Outcome::Partial) {
        // The exact name before one that differs in case only.
        for (const FtpEntry& e : entries)
            if (!self && e.name == name) self = &e;
        if (!self) self = FindEntry(entries, name);
    }
    if (!self) {
        // Missing only when the parent's listing was complete (Listed or Empty) and lacks the
        // name; after Partial or Failed the item may be among what was unread, so it is unknown.
        plan.missing =
            listed == RemoteLister::Outcome::Listed || listed == RemoteLister::Outcome::Empty;
        plan.unknown = !plan.missing;
        return plan;
    }
    if (self->isLink || !self->isFolder) {
        // A link is removed as a file (DELE removes the link itself), and its listed size is the
        // link's, hence -1.
        plan.entries.push_back({path, path, true, self->isLink ? -1 : self->size});
        return plan;
    }
    // A folder: the walk takes its folder's listing from the one just read.
    KnownParentLister known(s, folder, listed, std::move(entries));
    Enumeration walk = EnumerateRemote(known, path, false, RemoteFilter::All, stop);
    plan.entries = std::move(walk.files);
    plan.unreadable = std::move(walk.unreadable);
    // A walk cut short leaves a partial list, and RunRemoteDelete then deletes nothing.
    plan.stopped = Stopped(stop);
    return plan;
}

DeleteOutcome RunRemoteDelete(FtpSession& s, const std::string& path, const DeletePlan& plan,
                              const AbortFlag* stop) {
    DeleteOutcome out;
    out.missing = plan.missing;
    if (plan.stopped) {
        out.stopped = true;
        return out;
    }
    if (plan.missing || plan.unknown || plan.entries.empty()) {
        out.failed = path;
        return out;
    }
    // A folder whose content is not fully known blocks the whole delete before anything is
    // removed.
    if (!plan.unreadable.empty()) {
        out.unreadable = plan.unreadable;
        return out;
    }
    // Deepest entries first, the folder itself last (the plan holds each
    // folder before what is in it).
    for (auto it = plan.entries.rbegin(); it != plan.entries.rend(); ++it) {
        if (Stopped(stop)) {
            out.stopped = true;
            return out;
        }
        const bool ok =
            it->m_bFile ? s.DeleteFile(it->m_strPath) : s.RemoveDirectory(it->m_strPath);
        if (!ok) {
            // The first failure ends the run; `removed` keeps the files already gone and `whole`
            // stays false.
            out.failed = it->m_strPath;
            out.stopped = Stopped(stop);
            return out;
        }
        if (it->m_bFile) out.removed.push_back(it->m_strPath);
    }
    out.whole = true;
    return out;
}

DeleteOutcome DeleteRemoteItem(FtpSession& s, const std::string& path, const AbortFlag* stop) {
    return RunRemoteDelete(s, path, PlanRemoteDelete(s, path, stop), stop);
}

}  // namespace kestrel
