/*
 * Writes and clears slot files over an FTP session. WriteSlot stages the path text in a
 * PrivateSlotFile, a file inside a fresh mkdtemp folder, then uploads it to the slot's remote
 * path. The staged file and its folder are removed when WriteSlot returns. ClearSlot deletes the
 * remote file. SlotFolderMissing probes the slot folder while keeping the session's error.
 */
#include "core/slots/SlotWrite.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "core/slots/SlotRules.h"
#include "core/transfer/FileCopy.h"

namespace kestrel {

namespace {

// A folder only this process's user can enter, with the slot file in it;
// both go when this goes.
class PrivateSlotFile {
public:
    explicit PrivateSlotFile(const std::string& content) {
        // An unset or empty TMPDIR falls back to /tmp.
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            (tmp && *tmp ? std::string(tmp) : std::string("/tmp")) + "/kestrel-slot-XXXXXX";
        // mkdtemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated copy of the
        // pattern.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!::mkdtemp(buf.data())) return;
        m_dir = buf.data();
        const std::string file = m_dir + "/TempPVInfo";
        // O_EXCL makes open fail rather than reuse a file already there.
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return;
        m_file = file;
        std::size_t done = 0;
        while (done < content.size()) {
            const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
            // A write interrupted by a signal is retried; a zero or failed write ends the loop,
            // and m_ok then stays false.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        m_ok = ::close(fd) == 0 && done == content.size();
    }
    ~PrivateSlotFile() {
        // The file is unlinked before rmdir, which removes only an empty folder.
        if (!m_file.empty()) ::unlink(m_file.c_str());
        if (!m_dir.empty()) ::rmdir(m_dir.c_str());
    }
    PrivateSlotFile(const PrivateSlotFile&) = delete;
    PrivateSlotFile& operator=(const PrivateSlotFile&) = delete;

    bool ok() const { return m_ok; }
    const std::string& path() const { return m_file; }

private:
    std::string m_dir, m_file;
    bool m_ok = false;
};

}  // namespace

int WriteSlot(FtpSession& s, int slot, const std::string& path, AbortFlag& stop,
              const std::function<void()>& renew) {
    if (slot < 1 || slot > kSlotCount) return kCopyFailed;
    PrivateSlotFile local(path);
    if (!local.ok()) return kCopyFailed;
    return UploadFile(s, local.path(), SlotInfoRemotePath(slot), false, stop, renew);
}

bool ClearSlot(FtpSession& s, int slot) {
    if (slot < 1 || slot > kSlotCount) return false;
    return s.DeleteFile(SlotInfoRemotePath(slot));
}

bool SlotFolderMissing(FtpSession& s) {
    // Probe may replace the session's error, so the failure's error is saved first and restored
    // after.
    const FtpSession::ErrorState why = s.SaveError();
    const bool missing = s.Probe(kSlotInfoFolder) == PathKind::kMissing;
    s.RestoreError(why);
    return missing;
}

}  // namespace kestrel
