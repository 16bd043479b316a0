/*
 * Splits a projector path at its last slash and finds a name in a folder's listing, case ignored.
 */
#include "core/ftp/RemotePath.h"

#include "core/names/NameRules.h"

namespace kestrel {

bool SplitRemotePath(const std::string& path, std::string& folder, std::string& name) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return false;
    name = path.substr(slash + 1);
    // A slash at 0 ("/b.jpg") would leave an empty folder part, so the root becomes "/".
    folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    return true;
}

const FtpEntry* FindEntry(const std::vector<FtpEntry>& entries, const std::string& name) {
    for (const FtpEntry& e : entries)
        if (EqualsNoCase(e.name, name)) return &e;
    return nullptr;
}

}  // namespace kestrel
