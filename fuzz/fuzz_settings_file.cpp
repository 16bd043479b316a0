// The settings file is read at every start and may have been edited by hand
// or cut short by a full disk. The input is the file's content, served from
// an in-memory file so that the reader's own fopen path is what runs.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/settings/UserInfoFile.h"

namespace {

bool FieldOk(const std::string& s) {
    return s.size() <= kestrel::kMaxUserInfoLineBytes && s.find('\n') == std::string::npos &&
           s.find('\0') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const int fd = ::memfd_create("QORINUSRINF", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || ::ftruncate(fd, 0) != 0) std::abort();
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::pwrite(fd, data + done, size - done, off_t(done));
        if (n <= 0) std::abort();
        done += std::size_t(n);
    }
    kestrel::UserInfoList list;
    if (kestrel::LoadUserInfoFile(path, list) != 0) std::abort();
    // Seven lines per record: more records than that is reading past the end.
    std::size_t lines = 0;
    for (std::size_t i = 0; i < size; ++i) lines += data[i] == '\n';
    if (list.size() > (lines + 1) / 7) std::abort();
    for (const kestrel::CUserInfo& u : list) {
        if (!FieldOk(u.m_strProjectorName) || !FieldOk(u.m_strAddress) || !FieldOk(u.m_strUserId) ||
            !FieldOk(u.m_strFtpPassword) || !FieldOk(u.m_strAuthPassword))
            std::abort();
    }
    return 0;
}
