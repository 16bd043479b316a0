#include "core/settings/UserInfoFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/io/AtomicFileWriter.h"
#include "core/io/UniqueFd.h"

namespace kestrel {
namespace {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// One line as fgets would give it to a caller that grows its buffer: false
// at end of file with nothing read. The line end is not kept.
bool ReadLine(FILE* f, std::string* line) {
    line->clear();
    bool any = false;
    bool cut = false;
    int c;
    while ((c = std::getc(f)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (c == '\0') cut = true;  // the field ends at a NUL, as C strings do
        if (!cut && line->size() < kMaxUserInfoLineBytes) line->push_back(char(c));
    }
    return any;
}

std::string Trimmed(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    return s;
}

// A password is every byte up to the line end ("\n" or "\r\n"): a blank
// at its end is part of it, and trimming it would refuse the login.
std::string WithoutLineEnd(std::string s) {
    if (!s.empty() && s.back() == '\r') s.pop_back();
    return s;
}

int AtoiLike(const std::string& s) {
    errno = 0;
    long v = std::strtol(s.c_str(), nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return int(v);
}

std::string OneLine(const std::string& field) {
    std::string s = field.substr(0, field.find('\0'));
    for (char& c : s)
        if (c == '\n' || c == '\r') c = ' ';
    return s;
}

std::string Serialize(const UserInfoList& list) {
    std::string out;
    for (const CUserInfo& u : list) {
        out += OneLine(u.m_strProjectorName) + "\n";
        out += OneLine(u.m_strAddress) + "\n";
        out += OneLine(u.m_strUserId) + "\n";
        out += OneLine(u.m_strFtpPassword) + "\n";
        out += std::to_string(u.m_nCommandPort) + "\n";
        out += std::string(u.m_bAuthentication ? "1" : "0") + "\n";
        out += OneLine(u.m_strAuthPassword) + "\n";
    }
    return out;
}

// Reads the whole file into `out`. 0, or the errno of why it cannot be read
// (EISDIR, ENODEV... for what is no regular file).
int ReadUserInfoFile(const std::string& path, UserInfoList& out) {
    // Only a regular file is a settings file: a folder, a named pipe (whose
    // open or read would wait for a writer) or a device (endless) is not.
    // The open does not wait; the reads that follow may.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid()) return errno;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
    ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
    FilePtr f(::fdopen(fd.Get(), "rb"));
    if (!f) return errno;
    fd.Release();
    UserInfoList list;
    std::string lines[7];
    for (;;) {
        bool complete = true;
        for (std::string& line : lines) {
            if (!ReadLine(f.get(), &line)) {
                complete = false;
                break;
            }
        }
        if (!complete) break;
        CUserInfo u;
        u.m_strProjectorName = Trimmed(lines[0]);
        u.m_strAddress = Trimmed(lines[1]);
        u.m_strUserId = Trimmed(lines[2]);
        u.m_strFtpPassword = WithoutLineEnd(lines[3]);
        u.m_nCommandPort = AtoiLike(lines[4]);
        u.m_bAuthentication = AtoiLike(lines[5]) != 0;
        u.m_strAuthPassword = WithoutLineEnd(lines[6]);
        list.push_back(std::move(u));
    }
    // A read error is an unreadable file, not an empty one: keep the list.
    if (std::ferror(f.get())) return errno ? errno : EIO;
    out = std::move(list);
    return 0;
}

}  // namespace

int LoadUserInfoFile(const std::string& path, UserInfoList& out) {
    ReadUserInfoFile(path, out);
    return 0;
}

bool LoadUserInfoFileForUpdate(const std::string& path, UserInfoList& out, std::string* error) {
    const int err = ReadUserInfoFile(path, out);
    if (err == 0) return true;
    if (err == ENOENT) {
        out.clear();
        return true;
    }
    if (error)
        *error = "The list of projectors in \"" + path + "\" cannot be read (" +
                 std::strerror(err) + "), so it is left as it is.";
    return false;
}

bool UserInfoFileOpenToOthers(const std::string& path, unsigned* mode) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    if (mode) *mode = static_cast<unsigned>(st.st_mode & 07777);
    return (st.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) != 0;
}

bool SaveUserInfoFile(const std::string& path, const UserInfoList& list, std::string* error) {
    auto fail = [&](const char* what, int err) {
        if (error)
            *error = "The list of projectors could not be saved to \"" + path + "\": " + what +
                     " (" + std::strerror(err) + ").";
        return false;
    };
    AtomicFileWriter file(path);
    if (!file.Create()) return fail("cannot create a file in its folder", errno);
    if (!file.SetMode(S_IRUSR | S_IWUSR)) return fail("cannot set its mode", errno);
    if (!file.Write(Serialize(list))) return fail("cannot write", errno);
    switch (file.Commit(AtomicFileWriter::Sync::kFull)) {
        case AtomicFileWriter::CommitResult::kOk:
            break;
        case AtomicFileWriter::CommitResult::kWriteFailed:
            return fail("cannot write", errno);
        case AtomicFileWriter::CommitResult::kReplaceFailed:
            return fail("cannot replace the old file", errno);
    }
    return true;
}

}  // namespace kestrel
