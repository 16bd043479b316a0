/*
 * Slot rules that need no connection: the slot file names and paths, reading a slot path from a
 * file's bytes, matching slot paths against a file to choose its tree picture, and checking
 * whether a tree item may take a slot. SlotImageIndex builds on SlotMask.
 */
#include "core/slots/SlotRules.h"

#include <algorithm>
#include <cctype>

#include "core/names/NameRules.h"

namespace kestrel {

std::string SlotInfoFileName(int slot) {
    return "pVIEWinfo" + std::to_string(slot) + ".txt";
}

std::string SlotInfoRemotePath(int slot) {
    return std::string(kSlotInfoFolder) + "/" + SlotInfoFileName(slot);
}

std::string SlotPathFromFileContent(const std::string& content) {
    std::string line;
    // Reading stops once 259 bytes are kept, so longer content is cut there.
    for (std::size_t i = 0; i < content.size() && line.size() < 259; ++i) {
        const char c = content[i];
        if (c == '\0') break;
        // A CR directly before an LF is skipped so that the LF ends the line; any other CR is kept
        // until the trim below.
        if (c == '\r' && i + 1 < content.size() && content[i + 1] == '\n') continue;
        if (c == '\n') break;
        line.push_back(c);
    }
    // A path written by another tool may end with a line end: the path is
    // what comes before it (a CR alone at the end included).
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return line;
}

unsigned SlotMask(const SlotPaths& slots, const std::string& path) {
    unsigned mask = 0;
    for (int i = 0; i < kSlotCount; ++i)
        if (!slots[i].empty() && EqualsNoCase(slots[i], path)) mask |= 1u << i;
    return mask;
}

int SlotImageIndex(const SlotPaths& slots, const std::string& folder, const std::string* name) {
    std::string path = folder;
    // A root folder is joined without a second slash: folder "/" and name "a.jpg" give "/a.jpg".
    if (name) path = folder == "/" ? "/" + *name : folder + "/" + *name;
    const unsigned mask = SlotMask(slots, path);
    int count = 0, slot = 0;
    for (int i = 0; i < kSlotCount; ++i)
        if (mask & (1u << i)) {
            ++count;
            slot = i + 1;
        }
    if (count == 0) return 2;
    // For example, mask 0b0100 is slot 3 alone, which gives picture 9.
    if (count == 1) return 6 + slot;
    return 11;
}

bool IsSlotCandidatePath(const std::string& path, int image) {
    // Items whose picture is 0, 1, 3 or negative are refused before the path is looked at.
    if (image == 1 || image == 0 || image == 3 || image < 0) return false;
    // The extension is taken from the part after the last '/', or from the whole path when there
    // is none.
    if (!HasImageExtension(
            path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1)))
        return false;
    if (path.size() >= 256) return false;
    // For example, "/DCIM/a.jpg" has 2 slashes and passes.
    return std::count(path.begin(), path.end(), '/') < 11;
}

}  // namespace kestrel
