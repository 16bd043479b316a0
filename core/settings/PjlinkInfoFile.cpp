/*
 * Reads and writes the PJLink records kept beside the projectors' settings file, three lines per
 * projector, and finds the record that belongs to a registered projector. Loading fills the list
 * from that file, and a missing file counts as an empty list. Saving writes the whole list
 * atomically with mode 0600, or removes the file when the list is empty. PjlinkInfoFor matches
 * records by RegisteredNameOf and fills an empty address with the host of the FTP address.
 */
#include "core/settings/PjlinkInfoFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/io/AtomicFileWriter.h"
#include "core/net/HostResolver.h"
#include "core/settings/UserInfoFile.h"

namespace kestrel {
namespace {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// One line without its end (LF or CR LF), bounded as the projectors' file's
// lines are; false at the end of the file with nothing read.
bool ReadLine(FILE* f, std::string& line) {
    line.clear();
    bool any = false;
    int c;
    while ((c = std::getc(f)) != EOF) {
        any = true;
        if (c == '\n') break;
        // Bytes past the bound are read but not kept, so an overlong line still ends at its own LF
        // and the next record starts where it should.
        if (line.size() < kMaxUserInfoLineBytes) line.push_back(static_cast<char>(c));
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return any;
}

std::string OneLine(std::string s) {
    for (char& c : s)
        if (c == '\n' || c == '\r') c = ' ';
    return s;
}

}  // namespace

std::string PjlinkInfoPath(const std::string& settingsPath) {
    return settingsPath + ".pjlink";
}

bool LoadPjlinkInfoFile(const std::string& path, PjlinkInfoList& out, std::string* error) {
    out.clear();
    FilePtr f(std::fopen(path.c_str(), "rbe"));
    if (!f) {
        // No file is no records rather than a failure; `out` is already cleared.
        if (errno == ENOENT) return true;
        if (error) *error = "\"" + path + "\" could not be read (" + std::strerror(errno) + ").";
        return false;
    }
    std::string a, b, c;
    // Each record takes three whole lines; the loop stops at the first line that cannot be read,
    // so a short last record is dropped.
    while (ReadLine(f.get(), a) && ReadLine(f.get(), b) && ReadLine(f.get(), c))
        out.push_back({a, b, c});
    if (std::ferror(f.get())) {
        // After a read error nothing is returned, so a half-read list is never taken as the whole.
        out.clear();
        if (error) *error = "\"" + path + "\" could not be read whole.";
        return false;
    }
    return true;
}

bool SavePjlinkInfoFile(const std::string& path, const PjlinkInfoList& list, std::string* error) {
    const auto fail = [&](const char* what, int err) {
        if (error)
            *error =
                "\"" + path + "\" could not be saved: " + what + " (" + std::strerror(err) + ").";
        return false;
    };
    if (list.empty()) {
        // A file that is already gone counts as removed.
        if (std::remove(path.c_str()) != 0 && errno != ENOENT)
            return fail("cannot remove it", errno);
        return true;
    }
    std::string text;
    for (const PjlinkInfo& p : list)
        text +=
            OneLine(p.projector) + "\n" + OneLine(p.address) + "\n" + OneLine(p.password) + "\n";
    AtomicFileWriter file(path);
    if (!file.Create()) return fail("cannot create a file in its folder", errno);
    // The mode is set before any password is written.
    if (!file.SetMode(S_IRUSR | S_IWUSR)) return fail("cannot set its mode", errno);
    if (!file.Write(text)) return fail("cannot write", errno);
    if (file.Commit(AtomicFileWriter::Sync::kFull) != AtomicFileWriter::CommitResult::kOk)
        return fail("cannot replace the old file", errno);
    return true;
}

std::string RegisteredNameOf(const CUserInfo& info) {
    return info.m_strProjectorName.empty() ? info.m_strAddress : info.m_strProjectorName;
}

std::string HostOfAddress(const std::string& address) {
    const HostPort hp = SplitHostPort(address);
    const std::string host = hp.valid ? hp.host : address;
    // A host holding a colon is an IPv6 literal and is bracketed again: "fe80::1" becomes
    // "[fe80::1]".
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

PjlinkInfo PjlinkInfoFor(const CUserInfo& info, const PjlinkInfoList& list) {
    const std::string name = RegisteredNameOf(info);
    for (const PjlinkInfo& p : list) {
        if (p.projector != name) continue;
        PjlinkInfo found = p;
        if (found.address.empty()) found.address = HostOfAddress(info.m_strAddress);
        return found;
    }
    // Without a record: the FTP host and no password.
    return {name, HostOfAddress(info.m_strAddress), ""};
}

}  // namespace kestrel
