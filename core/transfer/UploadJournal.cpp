/*
 * Keeps an append-only journal, on this computer, of the projector names an upload job may leave
 * incomplete, and settles what journals of dead jobs left. UploadJournal creates its
 * pid-and-random-named file on the first note and holds an flock on it while the job runs. Plan
 * records are synced to disk, including the folder entry on the first sync; other notes are only
 * appended. m_open tracks the unsettled names so the destructor can remove a journal with nothing
 * begun. RepairUploads locks each unheld journal, parses it, lets Settle delete or rename
 * leftovers through one shared Listings cache, then removes the journal or appends settled records
 * to it.
 */
#include "core/transfer/UploadJournal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>

#include "core/ftp/FtpSession.h"
#include "core/ftp/RemotePath.h"
#include "core/io/StateFolder.h"

namespace kestrel {

namespace {

// Records, one a line, fields apart by NUL (no projector path holds NUL or
// a line end: the FTP layer refuses them):
//   P <path> <size>    planned: about to be stored straight onto
//   T <path>           a temporary name about to be stored to
//   A <aside> <orig>   orig's old file about to be moved to aside
//   D <path>           settled
// A line cut short by a crash has no end and is not read.
constexpr char kPlanned = 'P', kTemporary = 'T', kAside = 'A', kSettled = 'D';
// RepairUploads takes a directory entry as a journal only when its name is longer than this suffix
// and ends with it.
constexpr const char* kSuffix = ".journal";

// Empty names are refused too: a record for one would be two bytes, and Parse skips lines shorter
// than three.
bool Recordable(const std::string& path) {
    return !path.empty() && path.find('\n') == std::string::npos &&
           path.find('\0') == std::string::npos;
}

// The second field is left out when empty, e.g. Record('D', "/a") gives "D\0/a\n" while
// Record('P', "/a", "120") gives "P\0/a\0120\n".
std::string Record(char tag, const std::string& a, const std::string& b = {}) {
    std::string r(1, tag);
    r += '\0';
    r += a;
    if (!b.empty()) {
        r += '\0';
        r += b;
    }
    r += '\n';
    return r;
}

// The account's name as one folder name: what is not a letter, digit or
// one of "-._@" is written as %XX.
std::string FolderName(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '@';
        // A leading dot is escaped, so the folder name can never be "." or ".." or a hidden name.
        if (plain && !(out.empty() && c == '.')) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High nibble first, then low: a space becomes "%20".
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

bool SyncFolder(const std::string& folder) {
    // Syncing the directory makes a newly created journal's directory entry survive a power loss,
    // not just its contents.
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir.Valid() && ::fsync(dir.Get()) == 0;
}

// Twelve hex digits from the low 48 bits of one draw, lowest nibble first; the mutex guards the
// one shared generator across lanes.
std::string RandomTag() {
    static std::mutex lock;
    static std::mt19937_64 rng{std::random_device{}()};
    std::lock_guard<std::mutex> hold(lock);
    static const char kHex[] = "0123456789abcdef";
    std::uint64_t v = rng();
    std::string tag;
    for (int i = 0; i < 12; ++i, v >>= 4) tag += kHex[v & 15];
    return tag;
}

// What a journal left unsettled.
struct Unsettled {
    // Size the file will have once whole; a shorter file under this name is a part.
    std::map<std::string, std::int64_t> planned;
    std::set<std::string> temporary;
    std::map<std::string, std::string> aside;  // aside -> original
    bool Empty() const { return planned.empty() && temporary.empty() && aside.empty(); }
};

// Only lines ending in '\n' are read, so a half-written last line is dropped. A later record for a
// name replaces an earlier one, and a D record erases the name from all three sets, so
// "P\0/x\010\nD\0/x\n" parses to empty.
Unsettled Parse(const std::string& text) {
    Unsettled u;
    std::size_t pos = 0;
    for (std::size_t nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1) {
        const std::string line = text.substr(pos, nl - pos);
        if (line.size() < 3 || line[1] != '\0') continue;
        const std::size_t sep = line.find('\0', 2);
        const std::string a =
            line.substr(2, sep == std::string::npos ? std::string::npos : sep - 2);
        const std::string b = sep == std::string::npos ? std::string() : line.substr(sep + 1);
        switch (line[0]) {
            case kPlanned:
                // A missing or unparsable size reads as 0, which Settle never treats as cut short.
                u.planned[a] = std::strtoll(b.c_str(), nullptr, 10);
                break;
            case kTemporary:
                u.temporary.insert(a);
                break;
            case kAside:
                u.aside[a] = b;
                break;
            case kSettled:
                u.planned.erase(a);
                u.temporary.erase(a);
                u.aside.erase(a);
                break;
            default:
                break;
        }
    }
    return u;
}

// The projector folders a repair looks into, each listed once.
class Listings {
public:
    // One listing per folder for a whole repair pass, shared by all journals settled in it.
    explicit Listings(FtpSession& session) : m_session(session) {}

    // The entry at `path`: nullopt when the folder could not be listed, an
    // entry with an empty name when the folder has none of that name.
    std::optional<FtpEntry> At(const std::string& path) {
        std::string folder, name;
        // A path with no name part counts as unlistable.
        if (!SplitRemotePath(path, folder, name) || name.empty()) return std::nullopt;
        auto it = m_folders.find(folder);
        if (it == m_folders.end()) {
            std::optional<std::vector<FtpEntry>> listed;
            std::vector<FtpEntry> entries;
            ListDetail detail;
            // A listing with unreadable lines counts as not listed, and kNoMoreFiles as an empty
            // folder; failures are cached as nullopt too, so each folder is asked at most once.
            if (m_session.List(folder, entries, &detail) && detail.unreadable == 0)
                listed = std::move(entries);
            else if (m_session.LastError() == ftperr::kNoMoreFiles)
                listed = std::vector<FtpEntry>{};
            it = m_folders.emplace(folder, std::move(listed)).first;
        }
        if (!it->second) return std::nullopt;
        for (const FtpEntry& e : *it->second)
            if (e.name == name) return e;
        return FtpEntry{};
    }

    void Gone(const std::string& path) { Changed(path, nullptr); }
    void Now(const std::string& path, const FtpEntry& e) { Changed(path, &e); }

private:
    // Keeps the cache true after a delete or rename, so a later journal in the same pass sees the
    // change; folders never listed or unlistable are left alone. The stored entry takes the path's
    // name, since the entry passed in may carry the aside name.
    void Changed(const std::string& path, const FtpEntry* now) {
        std::string folder, name;
        if (!SplitRemotePath(path, folder, name)) return;
        auto it = m_folders.find(folder);
        if (it == m_folders.end() || !it->second) return;
        std::vector<FtpEntry>& entries = *it->second;
        for (auto e = entries.begin(); e != entries.end(); ++e) {
            if (e->name != name) continue;
            entries.erase(e);
            break;
        }
        if (now) {
            entries.push_back(*now);
            entries.back().name = name;
        }
    }

    FtpSession& m_session;
    std::map<std::string, std::optional<std::vector<FtpEntry>>> m_folders;
};

// Settles what one dead journal left; returns the names it could not.
// `changed` counts the files deleted or given their names back.
Unsettled Settle(FtpSession& session, Listings& listings, const Unsettled& left, int& changed) {
    // Names left here keep their records; every name not copied in is settled.
    Unsettled still;
    for (const auto& [path, size] : left.planned) {
        std::optional<FtpEntry> e = listings.At(path);
        if (!e) {
            still.planned[path] = size;
            continue;
        }
        // Absent, a folder or a link: nothing of ours to remove, so the name is settled as it
        // stands.
        if (e->name.empty() || e->isFolder || e->isLink) continue;  // nothing of ours
        std::int64_t has = e->size;
        // A listing without a size is asked about once more; still no size keeps the name
        // unsettled.
        if (has < 0) {
            FtpEntry described;
            if (session.Describe(path, described) == PathKind::kFile) has = described.size;
        }
        if (has < 0) {
            still.planned[path] = size;
        } else if (has < size) {  // cut short: a part
            if (session.DeleteFile(path)) {
                ++changed;
                listings.Gone(path);
            } else {
                still.planned[path] = size;
            }
        }
    }
    for (const std::string& path : left.temporary) {
        std::optional<FtpEntry> e = listings.At(path);
        // An unlistable folder (nullopt) keeps the name for a later repair; absent or a folder
        // settles it.
        if (e && (e->name.empty() || e->isFolder)) continue;
        if (e && session.DeleteFile(path)) {
            ++changed;
            listings.Gone(path);
        } else {
            still.temporary.insert(path);
        }
    }
    for (const auto& [aside, original] : left.aside) {
        std::optional<FtpEntry> e = listings.At(aside);
        if (e && (e->name.empty() || e->isFolder)) continue;
        // The original's folder is only looked at once the aside's folder could be listed.
        std::optional<FtpEntry> holder = e ? listings.At(original) : std::nullopt;
        bool done = false;
        // No answer about the original, or a folder holding its name, keeps the record; an absent
        // name gets the old file back, a file under it means the old one is deleted.
        if (holder && holder->name.empty()) {
            // The new file never took the name: the old one gets it back.
            done = session.Rename(aside, original) == FtpSession::RenameResult::Done;
            if (done) listings.Now(original, *e);
        } else if (holder && !holder->isFolder) {
            // The new file holds the name: the old one was to go.
            done = session.DeleteFile(aside);
        }
        if (done) {
            ++changed;
            listings.Gone(aside);
        } else {
            still.aside[aside] = original;
        }
    }
    return still;
}

}  // namespace

// Empty address or no state folder gives "", and then the journal fails every note. User "op" at
// "proj" gives "<state>/uploads/op@proj".
std::string UploadJournal::FolderFor(const std::string& address, const std::string& user) {
    const std::string base = StateFolder("uploads");
    if (address.empty() || base.empty()) return {};
    return base + "/" + FolderName(user + "@" + address);
}

UploadJournal::UploadJournal(std::string folder) : m_folder(std::move(folder)) {}

// m_fd closes after this body, so the unlink happens before the lock is released.
UploadJournal::~UploadJournal() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_fd.Valid()) return;
    bool anyBegun = false;
    for (const auto& [path, begun] : m_open) anyBegun = anyBegun || begun;
    // Removed while still locked: nobody settles a journal being removed.
    if (!anyBegun) ::unlink(m_path.c_str());
}

// m_broken is sticky: after one failed open, write or sync, every later note fails without trying
// again.
bool UploadJournal::Open() {
    if (m_fd.Valid()) return true;
    if (m_broken || m_folder.empty() || !MakePrivateFolders(m_folder)) {
        m_broken = true;
        return false;
    }
    const std::string path =
        m_folder + "/" + std::to_string(::getpid()) + "-" + RandomTag() + kSuffix;
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600));
    // The lock is what marks the journal as live to RepairUploads; a file that cannot be locked is
    // removed at once.
    if (!fd.Valid() || ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (fd.Valid()) ::unlink(path.c_str());
        m_broken = true;
        return false;
    }
    m_fd = std::move(fd);
    m_path = path;
    return true;
}

bool UploadJournal::Append(const std::string& record, bool durable) {
    if (!Open()) return false;
    if (!WriteAll(m_fd.Get(), record)) {
        m_broken = true;
        return false;
    }
    if (!durable) return true;
    // The file's entry in its folder is made durable with the first sync.
    const bool firstSync = !m_folderSynced;
    // Non-durable appends never sync the folder, so the first Plan does it even if other notes
    // came first.
    if (::fdatasync(m_fd.Get()) != 0 || (firstSync && !SyncFolder(m_folder))) {
        m_broken = true;
        return false;
    }
    m_folderSynced = true;
    return true;
}

// One unrecordable path rejects the whole batch before anything is written; an empty batch
// succeeds without creating the journal.
bool UploadJournal::Plan(const std::vector<std::pair<std::string, std::int64_t>>& files) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string records;
    for (const auto& [path, size] : files) {
        if (!Recordable(path)) return false;
        // A negative size is written as 0, which a repair never deletes.
        records += Record(kPlanned, path, std::to_string(size < 0 ? 0 : size));
    }
    if (records.empty()) return true;
    if (!Append(records, true)) return false;
    // emplace leaves an already noted path, and its begun flag, as it was.
    for (const auto& entry : files) m_open.emplace(entry.first, false);
    return true;
}

// Paths that were never planned are ignored, so they never keep the journal.
void UploadJournal::Begin(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_open.find(path);
    if (it != m_open.end()) it->second = true;
}

void UploadJournal::Temporary(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Marked begun at once; a failed append leaves m_open unchanged.
    if (Recordable(path) && Append(Record(kTemporary, path), false)) m_open[path] = true;
}

void UploadJournal::Aside(const std::string& aside, const std::string& original) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (Recordable(aside) && Recordable(original) && Append(Record(kAside, aside, original), false))
        m_open[aside] = true;
}

// Only noted names get a D record. The name leaves m_open even if the append fails, so the
// destructor may still remove the journal.
void UploadJournal::Settled(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_open.find(path);
    if (it == m_open.end()) return;
    m_open.erase(it);
    Append(Record(kSettled, path), false);
}

std::string UploadJournal::Path() const {
    return m_path;
}

// The abort flag is on the session only for the repair and is cleared after it.
int RepairUploadsOf(FtpSession& session, AbortFlag& stop) {
    const std::string folder = UploadJournal::FolderFor(session.Address(), session.User());
    if (folder.empty()) return 0;
    session.SetAbortFlag(&stop);
    const int changed = RepairUploads(session, folder);
    session.SetAbortFlag(nullptr);
    return changed;
}

int RepairUploads(FtpSession& session, const std::string& folder) {
    if (folder.empty()) return 0;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
    if (!dir) return 0;
    std::vector<std::string> journals;
    while (const dirent* d = ::readdir(dir.get())) {
        const std::string name = d->d_name;
        const std::size_t n = std::char_traits<char>::length(kSuffix);
        if (name.size() > n && name.compare(name.size() - n, n, kSuffix) == 0)
            journals.push_back(folder + "/" + name);
    }
    int changed = 0;
    Listings listings(session);
    for (const std::string& path : journals) {
        // O_NOFOLLOW keeps a symlink from being opened as a journal; a lock held by a running job
        // or another repair makes this pass skip the file.
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
        // Held by a job that runs now (here or in another instance).
        if (!fd.Valid() || ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) continue;
        std::string text;
        char buf[65536];
        // Reads until end of file or the first error.
        for (ssize_t n; (n = ReadSome(fd.Get(), buf, sizeof buf)) > 0;) text.append(buf, n);
        const Unsettled left = Parse(text);
        // A journal that parses to nothing is removed without a single projector request.
        const Unsettled still = left.Empty() ? left : Settle(session, listings, left, changed);
        if (still.Empty()) {
            ::unlink(path.c_str());
            continue;
        }
        // What was settled need not be looked at again.
        std::string records;
        for (const auto& entry : left.planned)
            if (!still.planned.count(entry.first)) records += Record(kSettled, entry.first);
        for (const std::string& p : left.temporary)
            if (!still.temporary.count(p)) records += Record(kSettled, p);
        for (const auto& entry : left.aside)
            if (!still.aside.count(entry.first)) records += Record(kSettled, entry.first);
        // The D records go to the end of the same journal, which stays, locked, until fd closes at
        // the end of this iteration.
        WriteAll(fd.Get(), records);
    }
    return changed;
}

}  // namespace kestrel
