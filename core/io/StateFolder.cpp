/*
 * Works out the per-user state folder from XDG_STATE_HOME or HOME, and creates a folder chain
 * owner-only, parents first, by recursion.
 */
#include "core/io/StateFolder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace kestrel {

std::string StateFolder(const std::string& area) {
    const char* state = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    // A relative value is ignored: XDG_STATE_HOME=state falls through to HOME.
    if (state && state[0] == '/') return std::string(state) + "/kestrel/" + area;
    if (home && home[0] == '/') return std::string(home) + "/.local/state/kestrel/" + area;
    return {};
}

bool MakePrivateFolders(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !MakePrivateFolders(path.substr(0, slash)))
        return false;
    // EEXIST accepts a folder made by another process between the stat and the mkdir.
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace kestrel
