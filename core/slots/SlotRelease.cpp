/*
 * Decides which slots a projector delete freed. SlotsToRelease walks the four slot paths and
 * counts one as gone when the whole target went and the path lies at or below it (LiesIn), or when
 * it equals a removed file without regard to case.
 */
#include "core/slots/SlotRelease.h"

#include <algorithm>

#include "core/names/NameRules.h"

namespace kestrel {

namespace {

// `path` is `folder` or lies somewhere below it; case is ignored, as the
// projector ignores it.
bool LiesIn(const std::string& path, const std::string& folder) {
    if (path.size() < folder.size()) return false;
    if (!EqualsNoCase(path.substr(0, folder.size()), folder)) return false;
    // A '/' must follow the prefix, so only whole path elements match; a path of equal length is
    // the folder itself.
    return path.size() == folder.size() || path[folder.size()] == '/';
}

}  // namespace

std::vector<int> SlotsToRelease(const SlotPaths& slots, const std::string& path,
                                const DeleteOutcome& outcome) {
    std::vector<int> out;
    for (int slot = 1; slot <= kSlotCount; ++slot) {
        const std::string& held = slots[static_cast<std::size_t>(slot - 1)];
        // An empty slot holds no image and is never released.
        if (held.empty()) continue;
        const bool gone = (outcome.whole && LiesIn(held, path)) ||
                          std::any_of(outcome.removed.begin(), outcome.removed.end(),
                                      [&](const std::string& f) { return EqualsNoCase(f, held); });
        if (gone) out.push_back(slot);
    }
    return out;
}

}  // namespace kestrel
