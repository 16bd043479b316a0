#include "core/transfer/JobLists.h"

#include <sys/stat.h>

#include <algorithm>

#include "core/ftp/RemotePath.h"
#include "core/local/LocalFs.h"
#include "core/names/NameRules.h"

namespace kestrel {

namespace {

bool Stopped(const AbortFlag* stop) {
    return stop && stop->load(std::memory_order_acquire);
}

bool Takes(RemoteFilter filter, const FtpEntry& e) {
    if (filter == RemoteFilter::All) return true;
    return IsNameShown(e.name, e.isFolder ? 1 : 2);
}

std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
    for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
        s.replace(pos, from.size(), to);
    return s;
}

// Appends the entries of `folder` (already listed) to `out`. A link is never
// a folder of the walk: a delete takes it as a file (DELE removes the link,
// not what it points to), a copy leaves it out.
void AppendListed(const std::string& folder, const std::string& base,
                  const std::vector<FtpEntry>& entries, RemoteFilter filter, FileInfoList& out) {
    const std::string prefix = folder == "/" ? std::string() : folder;
    for (const FtpEntry& e : entries) {
        if (e.isLink ? filter != RemoteFilter::All : !Takes(filter, e)) continue;
        CFileInfo info;
        info.m_strPath = prefix + "/" + e.name;
        info.m_strBase = base;
        info.m_bFile = e.isLink || !e.isFolder;
        info.m_nSize = e.isLink || e.isFolder ? -1 : e.size;
        out.push_back(std::move(info));
    }
}

// What a local file to copy is, looked at without opening it (a link
// answers for what it points to).
enum class LocalKind { Regular, Other, Unknown };

LocalKind KindOfLocalFile(const std::string& path, std::int64_t& size) {
    size = -1;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return LocalKind::Unknown;
    if (!S_ISREG(st.st_mode)) return LocalKind::Other;
    size = static_cast<std::int64_t>(st.st_size);
    return LocalKind::Regular;
}

// Appends the file at `path` unless it is known to be something other than
// a regular file (a pipe, socket or device would block or never end; a
// folder is no file). One that cannot be looked at is kept: its copy tells.
void AppendLocalFile(const std::string& path, const std::string& base, FileInfoList& out) {
    std::int64_t size = -1;
    if (KindOfLocalFile(path, size) == LocalKind::Other) return;
    out.push_back({path, base, true, size});
}

std::string JoinLocal(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

}  // namespace

RemoteLister::Outcome SessionLister::List(const std::string& folder, std::vector<FtpEntry>& out) {
    ListDetail detail;
    detail.checkLinks = true;
    const bool listed = m_session.List(folder, out, &detail);
    if (!listed) out.clear();
    // Empty only when the server said so of a listing it completed, and no
    // entry of it was left out.
    if (!listed && m_session.LastError() != ftperr::kNoMoreFiles) return Outcome::Failed;
    if (detail.unreadable == 0) return listed ? Outcome::Listed : Outcome::Empty;
    UnreadEntries unread;
    unread.folder = folder;
    const std::string prefix = folder == "/" ? std::string() : folder;
    for (const std::string& name : detail.unreadableNames)
        unread.paths.push_back(prefix + "/" + name);
    unread.nameless =
        std::max(0, detail.unreadable - static_cast<int>(detail.unreadableNames.size()));
    m_unread.push_back(std::move(unread));
    return Outcome::Partial;
}

Enumeration EnumerateRemote(RemoteLister& lister, const std::string& path, bool isFile,
                            RemoteFilter filter, const AbortFlag* stop) {
    Enumeration out;
    std::vector<FtpEntry> entries;
    const std::string clean = ReplaceAll(path, "//", "/");
    // The dragged item as its folder's listing shows it: a file's size, for
    // the byte count and to tell a short download, and whether a folder is
    // a link.
    const FtpEntry* self = nullptr;
    std::string folder, name;
    if (!Stopped(stop) && SplitRemotePath(clean, folder, name) && !name.empty()) {
        const RemoteLister::Outcome listed = lister.List(folder, entries);
        if (listed == RemoteLister::Outcome::Listed || listed == RemoteLister::Outcome::Partial) {
            // The exact name before one that differs in case only.
            const auto exact = std::find_if(entries.begin(), entries.end(),
                                            [&](const FtpEntry& e) { return e.name == name; });
            self = exact != entries.end() ? &*exact : FindEntry(entries, name);
        }
    }
    if (isFile) {
        CFileInfo info;
        info.m_strPath = clean;
        info.m_strBase = path;
        info.m_bFile = true;
        // A link's listed size is that of the link, not of what it points to.
        if (self && !self->isFolder && !self->isLink) info.m_nSize = self->size;
        out.files.push_back(std::move(info));
        return out;
    }
    if (self && self->isLink) {
        // A link shown as a folder is not walked into: a delete removes the
        // link itself, a copy leaves it out.
        if (filter == RemoteFilter::All) out.files.push_back({path, path, true, -1});
        return out;
    }
    out.files.push_back({path, path, false, -1});
    // Breadth-first: the folders of one level are listed in list order before
    // any folder of the next level. Entries [first, end) are on level `depth`
    // below the dragged item.
    std::size_t first = 0, end = 1;
    for (int depth = 0; first < end && !Stopped(stop); ++depth) {
        for (std::size_t i = first; i < end && !Stopped(stop); ++i) {
            if (out.files[i].m_bFile) continue;
            const std::string folder = out.files[i].m_strPath;
            if (depth >= kMaxWalkDepth) {
                out.unreadable.push_back(folder);  // the walk stops here
                continue;
            }
            switch (lister.List(folder, entries)) {
                case RemoteLister::Outcome::Listed:
                    AppendListed(folder, path, entries, filter, out.files);
                    break;
                case RemoteLister::Outcome::Partial:
                    // What could be read still travels; the folder is not
                    // fully known.
                    AppendListed(folder, path, entries, filter, out.files);
                    out.unreadable.push_back(folder);
                    break;
                case RemoteLister::Outcome::Empty:
                    break;
                case RemoteLister::Outcome::Failed:
                    out.unreadable.push_back(folder);
                    break;
            }
        }
        first = end;
        end = out.files.size();
    }
    return out;
}

namespace {

// Everything below `folder`, which is `depth` levels below the marked item.
int EnumerateBelow(const std::string& folder, const std::string& base, int depth, Enumeration& out,
                   const AbortFlag* stop) {
    if (Stopped(stop)) return 0;
    LocalListing listing = ListLocalEntries(folder);
    if (!listing.opened) return -1;
    // In the order the tree shows them (the file system's own order is
    // arbitrary), so a job runs the same way every time.
    const auto byName = [](const LocalEntry& a, const LocalEntry& b) {
        return CompareByImageThenName(0, a.name, 0, b.name) < 0;
    };
    std::sort(listing.folders.begin(), listing.folders.end(), byName);
    std::sort(listing.files.begin(), listing.files.end(), byName);
    // Links are never followed: one may lead back up (a loop) or out of the
    // tree the user marked.
    for (const LocalEntry& f : listing.folders) {
        if (f.isLink) continue;
        const std::string sub = JoinLocal(folder, f.name);
        out.files.push_back({sub, base, false, -1});
        if (depth + 1 >= kMaxWalkDepth) {
            out.unreadable.push_back(sub);  // the walk stops here
            continue;
        }
        if (EnumerateBelow(sub, base, depth + 1, out, stop) < 0) out.unreadable.push_back(sub);
    }
    for (const LocalEntry& f : listing.files) {
        if (f.isLink || !IsTransferableName(f.name)) continue;
        AppendLocalFile(JoinLocal(folder, f.name), base, out.files);
    }
    return 0;
}

}  // namespace

int EnumerateLocalFolder(const std::string& folder, const std::string& base, Enumeration& out,
                         const AbortFlag* stop) {
    return EnumerateBelow(folder, base, 0, out, stop);
}

Enumeration EnumerateLocalMarked(const std::vector<MarkedItem>& marked, const AbortFlag* stop) {
    Enumeration out;
    for (const MarkedItem& m : marked) {
        if (Stopped(stop)) break;
        if (m.label.size() > m.path.size()) continue;
        // The folder that holds the item, ending in its separator.
        const std::string base = m.path.substr(0, m.path.size() - m.label.size());
        if (m.isFile) {
            if (IsTransferableName(m.label)) AppendLocalFile(m.path, base, out.files);
            continue;
        }
        if (!IsShownLocalName(m.label)) continue;
        out.files.push_back({m.path, base, false, -1});
        if (EnumerateLocalFolder(m.path, base, out, stop) < 0) out.unreadable.push_back(m.path);
    }
    return out;
}

std::string RelativePath(const CFileInfo& entry) {
    if (entry.m_strBase.size() >= entry.m_strPath.size()) return std::string();
    return entry.m_strPath.substr(entry.m_strBase.size());
}

std::string UploadDestination(const std::string& base, const CFileInfo& entry) {
    const std::string rel = ReplaceAll(RelativePath(entry), "\\", "/");
    if (base == "/") return "/" + rel;
    return base + "/" + rel;
}

std::string DownloadDestination(const std::string& base, const CFileInfo& entry) {
    return base + RelativePath(entry);
}

std::string DisplayDestination(bool upload, const std::string& base, const CFileInfo& entry) {
    // Joining one label collapses its runs of separators.
    std::string d =
        JoinLocalPath({upload ? UploadDestination(base, entry) : DownloadDestination(base, entry)});
    if (d.size() > 1 && d.back() == '/') d.pop_back();
    return d;
}

std::string OverwriteDisplayName(const std::string& destination) {
    constexpr std::size_t kRoom = 30;
    constexpr std::size_t kTail = 27;
    if (destination.size() <= kRoom) return destination;
    const std::size_t slash = destination.rfind('/');
    std::string tail = slash == std::string::npos ? destination : destination.substr(slash);
    if (tail.size() > kTail) tail.resize(kTail);
    return "..." + tail;
}

}  // namespace kestrel
