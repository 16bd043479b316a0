#include "cli/TransferPlan.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "core/names/NameRules.h"

namespace kestrel::cli {

namespace {

std::string Lower(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Why a local item a walk did not take was left out; `lstat` of it, links
// not followed.
LeftOut::Why WhyLocal(const std::string& path, const std::string& name) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return LeftOut::Why::Kind;
    if (S_ISDIR(st.st_mode))
        return IsShownLocalName(name) ? LeftOut::Why::Kind : LeftOut::Why::Name;
    if (S_ISREG(st.st_mode))
        return IsTransferableName(name) ? LeftOut::Why::Kind : LeftOut::Why::Name;
    return LeftOut::Why::Kind;
}

// The path relative to the walked folder, without a leading "/".
std::string Relative(const CFileInfo& e) {
    std::string rel = RelativePath(e);
    while (!rel.empty() && rel.front() == '/') rel.erase(rel.begin());
    return rel;
}

// Whether `rel` lies inside one of `folders` (relative paths, lower case).
bool Under(const std::string& rel, const std::set<std::string>& folders) {
    for (std::size_t slash = rel.find('/'); slash != std::string::npos;
         slash = rel.find('/', slash + 1))
        if (folders.count(rel.substr(0, slash))) return true;
    return false;
}

}  // namespace

std::vector<MarkedItem> MarkLocal(const std::vector<std::string>& paths) {
    std::vector<MarkedItem> marked;
    for (std::string p : paths) {
        while (p.size() > 1 && p.back() == '/') p.pop_back();
        std::error_code ec;
        const bool folder = std::filesystem::is_directory(p, ec);
        marked.push_back({p, BaseName(p), !folder});
    }
    return marked;
}

std::vector<LeftOut> LocalLeftOut(const std::vector<MarkedItem>& marked,
                                  const Enumeration& listed) {
    std::set<std::string> taken, unreadable(listed.unreadable.begin(), listed.unreadable.end());
    for (const CFileInfo& e : listed.files) taken.insert(e.m_strPath);
    std::vector<LeftOut> out;
    for (const MarkedItem& m : marked)
        if (!taken.count(m.path)) out.push_back({m.path, WhyLocal(m.path, m.label)});
    for (const CFileInfo& e : listed.files) {
        if (e.m_bFile || unreadable.count(e.m_strPath)) continue;
        std::error_code ec;
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(e.m_strPath, ec))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            const std::string path = JoinPath(e.m_strPath, name);
            if (!taken.count(path)) out.push_back({path, WhyLocal(path, name)});
        }
    }
    return out;
}

RemoteLister::Outcome RecordingLister::List(const std::string& folder, std::vector<FtpEntry>& out) {
    const Outcome outcome = m_inner.List(folder, out);
    if (outcome == Outcome::Listed || outcome == Outcome::Partial)
        m_listings.emplace_back(folder, out);
    return outcome;
}

std::vector<LeftOut> RecordingLister::LeftOutOf(const Enumeration& listed) const {
    std::set<std::string> taken, walked;
    for (const CFileInfo& e : listed.files) {
        taken.insert(e.m_strPath);
        if (!e.m_bFile) walked.insert(e.m_strPath);
    }
    std::vector<LeftOut> out;
    for (const auto& [folder, entries] : m_listings) {
        if (!walked.count(folder)) continue;
        for (const FtpEntry& entry : entries) {
            const std::string path = (folder == "/" ? std::string() : folder) + "/" + entry.name;
            if (taken.count(path)) continue;
            out.push_back({path, entry.isLink ? LeftOut::Why::Kind : LeftOut::Why::Name});
        }
    }
    return out;
}

SyncPlan PlanSync(const Enumeration& local, const Enumeration& remote,
                  const std::string& projectorDir, const std::vector<std::string>& alsoHere) {
    // The projector's entries by relative path, the walked folder itself left out.
    std::map<std::string, const CFileInfo*> there;
    for (std::size_t i = 1; i < remote.files.size(); ++i)
        there.emplace(Lower(Relative(remote.files[i])), &remote.files[i]);

    SyncPlan plan;
    std::set<std::string> here;     // local relative paths, lower case
    std::set<std::string> blocked;  // local folders that clash: nothing below them goes
    // Projector folders nothing below which is extra: where L holds a file
    // or an item that does not travel.
    std::set<std::string> clashingFolders;
    for (const std::string& rel : alsoHere) {
        here.insert(Lower(rel));
        clashingFolders.insert(Lower(rel));
    }
    for (const CFileInfo& e : local.files) {
        const std::string rel = Lower(Relative(e));
        here.insert(rel);
        if (Under(rel, blocked)) continue;
        const auto it = there.find(rel);
        const CFileInfo* remoteEntry = it == there.end() ? nullptr : it->second;
        const std::string dest = UploadDestination(projectorDir, e);
        if (remoteEntry && remoteEntry->m_bFile != e.m_bFile) {
            plan.clashes.push_back(dest);
            // Nothing below either side of the clash is looked at.
            (e.m_bFile ? clashingFolders : blocked).insert(rel);
            continue;
        }
        if (!e.m_bFile) {
            if (!remoteEntry) plan.jobs.push_back(e);
            continue;
        }
        if (!remoteEntry) {
            plan.jobs.push_back(e);
            plan.added.push_back(dest);
        } else if (remoteEntry->m_nSize < 0 || remoteEntry->m_nSize != e.m_nSize) {
            plan.jobs.push_back(e);
            plan.replaced.push_back(dest);
        }
    }
    // A folder that goes only for what lies below it needs no entry of its
    // own when it is already there; one that is missing keeps its entry
    // even when nothing goes into it (an empty folder is mirrored too).
    std::set<std::string> extraFolders;
    for (std::size_t i = 1; i < remote.files.size(); ++i) {
        const CFileInfo& e = remote.files[i];
        const std::string rel = Lower(Relative(e));
        if (here.count(rel) || Under(rel, extraFolders)) continue;
        if (Under(rel, clashingFolders)) continue;
        plan.extra.push_back(e.m_strPath);
        if (!e.m_bFile) extraFolders.insert(rel);
    }
    return plan;
}

}  // namespace kestrel::cli
