#include "core/io/AtomicFileWriter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <vector>

namespace kestrel {

namespace {
// NAME_MAX of the file systems this runs on (ext4, btrfs, xfs, vfat, exfat).
constexpr std::size_t kMaxNameBytes = 255;
}  // namespace

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

mode_t ModeOfExisting(const std::string& path, mode_t fallback) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : fallback;
}

namespace {

// The process's umask. Linux shows it in /proc/self/status; elsewhere it can
// only be read by setting it, which is safe only while no other thread can
// create a file in that instant.
mode_t ReadUmask() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        unsigned mask = 0;
        if (std::sscanf(line.c_str(), "Umask: %o", &mask) == 1)
            return static_cast<mode_t>(mask & 0777);
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

mode_t StartupUmask() {
    static const mode_t mask = ReadUmask();
    return mask;
}

// Read while the program starts, before main() and so before any copy
// thread: the program never changes its umask, and no copy ever sets it.
[[maybe_unused]] const mode_t kUmaskAtStartup = StartupUmask();

}  // namespace

mode_t DefaultCreateMode() {
    return 0666 & ~StartupUmask();
}

AtomicFileWriter::AtomicFileWriter(std::string destination, std::string tempTag)
    : m_dest(std::move(destination)), m_tag(std::move(tempTag)) {}

AtomicFileWriter::~AtomicFileWriter() {
    Discard();
}

bool AtomicFileWriter::Open(mode_t mode) {
    if (!Create()) return false;
    if (SetMode(mode)) return true;
    Discard();
    return false;
}

bool AtomicFileWriter::Create() {
    Discard();
    size_t slash = m_dest.rfind('/');
    std::string base = slash == std::string::npos ? m_dest : m_dest.substr(slash + 1);
    // The temporary name must fit where the destination's own name fits: a
    // destination of the longest name the file system allows would otherwise
    // fail with ENAMETOOLONG. The random part alone keeps it unique.
    const std::size_t extra = 1 + m_tag.size() + 6;
    if (base.size() + extra > kMaxNameBytes)
        base.resize(kMaxNameBytes > extra ? kMaxNameBytes - extra : 0);
    std::string tmpl = FolderOf(m_dest) + "/." + base + m_tag + "XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    // mkostemp creates the file with mode 0600, so nothing else can open it
    // before its own mode is set.
    m_fd.Reset(::mkostemp(name.data(), O_CLOEXEC));
    if (!m_fd.Valid()) return false;
    // Held while this writer (or the batch that takes its file over) lives:
    // another program's cleanup leaves the file alone. A file system without
    // locks still gets the file; only the cleanup then skips it too (it
    // takes a file for a leftover only when it can lock it).
    ::flock(m_fd.Get(), LOCK_EX | LOCK_NB);
    m_temp = name.data();
    m_pending = true;
    return true;
}

bool AtomicFileWriter::SetMode(mode_t mode) {
    return ::fchmod(m_fd.Get(), mode) == 0;
}

AtomicFileWriter::CommitResult AtomicFileWriter::Commit(Sync sync) {
    return Finish(sync, true);
}

AtomicFileWriter::CommitResult AtomicFileWriter::CommitAsNew(Sync sync) {
    return Finish(sync, false);
}

AtomicFileWriter::CommitResult AtomicFileWriter::Finish(Sync sync, bool replace) {
    if (!m_pending) {
        errno = EBADF;
        return CommitResult::kWriteFailed;
    }
    int rc = sync == Sync::kData ? ::fdatasync(m_fd.Get()) : ::fsync(m_fd.Get());
    if (rc != 0 || !m_fd.Close()) {
        Discard();
        return CommitResult::kWriteFailed;
    }
    if (replace) {
        if (::rename(m_temp.c_str(), m_dest.c_str()) != 0) {
            Discard();
            return CommitResult::kReplaceFailed;
        }
    } else {
        bool linked = ::link(m_temp.c_str(), m_dest.c_str()) == 0;
        Discard();
        if (!linked) return CommitResult::kReplaceFailed;
    }
    m_pending = false;
    if (sync == Sync::kFull) {
        UniqueFd dir(::open(FolderOf(m_dest).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.Valid()) ::fsync(dir.Get());
    }
    return CommitResult::kOk;
}

void AtomicFileWriter::Discard() {
    int saved = errno;
    m_fd.Reset();
    if (m_pending) ::unlink(m_temp.c_str());
    m_pending = false;
    errno = saved;
}

namespace {

// Whether syncfs(2) on the file system of `fd` writes every dirty file and
// then flushes the disk's cache, as an fdatasync of each would. Only file
// systems known to do so: elsewhere (FAT, FUSE, network file systems) the
// files are synced one by one.
bool SyncfsCoversFiles(int fd) {
    struct statfs s {};
    if (::fstatfs(fd, &s) != 0) return false;
    switch (static_cast<unsigned long>(s.f_type)) {
        case 0xEF53UL:      // ext2, ext3, ext4
        case 0x58465342UL:  // xfs
        case 0x9123683EUL:  // btrfs
        case 0xF2F52010UL:  // f2fs
        case 0x01021994UL:  // tmpfs: nothing to write
            return true;
        default:
            return false;
    }
}

}  // namespace

SyncBatch::SyncBatch() : m_thread([this] { Run(); }) {}

SyncBatch::~SyncBatch() {
    Finish();
}

bool SyncBatch::Hold(AtomicFileWriter& writer) {
    if (!writer.m_pending || !writer.m_fd.Valid()) {
        writer.Discard();
        errno = EBADF;
        return false;
    }
    struct stat st {};
    if (::fstat(writer.m_fd.Get(), &st) != 0) {
        writer.Discard();
        return false;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_finishing) {  // nobody names it any more: it is synced alone
        lock.unlock();
        return writer.Commit(AtomicFileWriter::Sync::kData) == AtomicFileWriter::CommitResult::kOk;
    }
    m_cv.wait(lock, [this] { return m_held.size() < kMaxHeld; });
    if (m_held.empty()) m_oldest = std::chrono::steady_clock::now();
    Held held;
    held.temp = writer.m_temp;
    held.dest = writer.m_dest;
    held.fd = std::move(writer.m_fd);
    held.device = st.st_dev;
    held.bytes = static_cast<std::uint64_t>(st.st_size);
    writer.m_pending = false;
    m_heldBytes += held.bytes;
    m_held.push_back(std::move(held));
    lock.unlock();
    m_cv.notify_all();
    return true;
}

std::vector<SyncBatch::Failure> SyncBatch::Finish() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_finishing) return {};
        m_finishing = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable()) m_thread.join();
    return std::move(m_failures);
}

bool SyncBatch::GroupReady() const {
    return !m_held.empty() &&
           (m_finishing || m_held.size() >= kGroupFiles || m_heldBytes >= kGroupBytes ||
            std::chrono::steady_clock::now() - m_oldest >= kGroupWait);
}

void SyncBatch::Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (m_held.empty()) {
            if (m_finishing) return;
            m_cv.wait(lock, [this] { return !m_held.empty() || m_finishing; });
            continue;
        }
        if (!GroupReady()) {
            m_cv.wait_until(lock, m_oldest + kGroupWait, [this] { return GroupReady(); });
            continue;
        }
        std::vector<Held> group;
        group.swap(m_held);
        m_heldBytes = 0;
        lock.unlock();
        m_cv.notify_all();  // a Hold that waits for room
        Name(group);
        lock.lock();
    }
}

void SyncBatch::Name(std::vector<Held>& group) {
    // Every file of the group was complete before this sync began.
    std::vector<dev_t> tried, synced;
    for (const Held& h : group) {
        if (std::find(tried.begin(), tried.end(), h.device) != tried.end()) continue;
        tried.push_back(h.device);
        if (SyncfsCoversFiles(h.fd.Get()) && ::syncfs(h.fd.Get()) == 0) synced.push_back(h.device);
    }
    for (Held& h : group) {
        const bool covered = std::find(synced.begin(), synced.end(), h.device) != synced.end();
        if ((covered || ::fdatasync(h.fd.Get()) == 0) && h.fd.Close() &&
            ::rename(h.temp.c_str(), h.dest.c_str()) == 0)
            continue;
        m_failures.push_back({h.dest, errno});
        h.fd.Reset();
        ::unlink(h.temp.c_str());
    }
}

int RemoveStaleTemporaries(const std::string& folder, const std::string& tempTag,
                           int quietSeconds) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
    if (!dir || tempTag.empty()) return 0;
    int removed = 0;
    const std::time_t now = std::time(nullptr);
    while (const dirent* d = ::readdir(dir.get())) {
        // ".<name><tag>XXXXXX", as Create makes them.
        const std::string name = d->d_name;
        const std::size_t at = name.rfind(tempTag);
        if (name.size() < 2 || name[0] != '.' || at == std::string::npos ||
            name.size() != at + tempTag.size() + 6)
            continue;
        const std::string path = folder + "/" + name;
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        struct stat st {};
        if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (now - st.st_mtime < quietSeconds) continue;
        if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) continue;  // a writer at work
        if (::unlink(path.c_str()) == 0) ++removed;
    }
    return removed;
}

}  // namespace kestrel
