/*
 * Lists one folder level, probes paths and orders tree items for the local tree. ListLocalEntries
 * filters names with IsShownLocalName and MatchSpec from the name rules, and follows links through
 * std::filesystem to classify entries. ProbeLocalPath uses lstat and stat directly. The join and
 * compare helpers are pure string functions.
 */
#include "core/local/LocalFs.h"

#include <sys/stat.h>

#include <filesystem>

#include "core/names/NameRules.h"

namespace kestrel {

namespace fs = std::filesystem;

LocalListing ListLocalEntries(const std::string& folder) {
    LocalListing out;
    std::error_code ec;
    fs::directory_iterator it(fs::path(folder), ec);
    if (ec) return out;
    out.opened = true;
    std::vector<LocalEntry> candidates;
    // An error while advancing ends the listing but keeps what was gathered and leaves opened
    // true.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::directory_entry& entry = *it;
        std::string name = entry.path().filename().string();
        if (name == "." || name == ".." || !IsShownLocalName(name)) continue;
        std::error_code linkEc;
        bool isLink = entry.is_symlink(linkEc);
        fs::file_status target = entry.status(linkEc);  // follows a link
        if (linkEc) continue;                           // dangling link, or gone meanwhile
        if (fs::is_directory(target))
            out.folders.push_back({name, isLink});
        else if (fs::is_regular_file(target))
            candidates.push_back({name, isLink});
    }
    // Extensions form the outer loop, so a.txt found before b.png still comes out after it;
    // matching ignores case, so B.JPG counts.
    for (const char* ext : kLocalExtensions) {
        std::string pattern = std::string("*.") + ext;
        for (const LocalEntry& e : candidates) {
            if (MatchSpec(e.name, pattern)) out.files.push_back(e);
        }
    }
    return out;
}

int ProbeLocalPath(const std::string& path, bool wantFile) {
    if (path.empty()) return 0;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    bool isFolder = false;
    // lstat succeeded, so a dangling link is present; its stat fails, isFolder stays false and it
    // reads as a file.
    if (S_ISLNK(st.st_mode)) {
        struct stat target {};
        isFolder = ::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
    } else {
        isFolder = S_ISDIR(st.st_mode);
    }
    // With wantFile true, a file gives false == false and so 1, while a folder gives 2.
    return isFolder == !wantFile ? 1 : 2;
}

std::string JoinLocalPath(const std::vector<std::string>& labels) {
    std::string joined;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i > 0) joined += '/';
        joined += labels[i];
    }
    std::string out;
    out.reserve(joined.size());
    for (char c : joined) {
        // {"/", "a"} joins to "//a", which collapses to "/a".
        if (c == '/' && !out.empty() && out.back() == '/') continue;
        out.push_back(c);
    }
    return out;
}

int CompareByImageThenName(int imageA, const std::string& nameA, int imageB,
                           const std::string& nameB) {
    if (imageA != imageB) return imageA > imageB ? 1 : -1;
    auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; };
    std::size_t n = std::min(nameA.size(), nameB.size());
    for (std::size_t i = 0; i < n; ++i) {
        int a = lower(static_cast<unsigned char>(nameA[i]));
        int b = lower(static_cast<unsigned char>(nameB[i]));
        if (a != b) return a < b ? -1 : 1;
    }
    // Equal prefixes order by length: "abc" comes before "abcd".
    if (nameA.size() == nameB.size()) return 0;
    return nameA.size() < nameB.size() ? -1 : 1;
}

}  // namespace kestrel
