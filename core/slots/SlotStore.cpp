#include "core/slots/SlotStore.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "core/names/NameRules.h"

namespace kestrel {

namespace {

// A slot file holds one path; only its first line counts. Anything much
// larger is not a slot file the tool wrote, and is not read to the end.
constexpr std::size_t kSlotFileLimit = 64 * 1024;

}  // namespace

SlotPaths ReadSlotPaths(FtpSession& session) {
    SlotPaths paths;
    std::vector<FtpEntry> entries;
    if (!session.List(kSlotInfoFolder, entries)) return paths;
    for (int slot = 1; slot <= kSlotCount; ++slot) {
        const std::string name = SlotInfoFileName(slot);
        auto it = std::find_if(entries.begin(), entries.end(),
                               [&name](const FtpEntry& e) { return EqualsNoCase(e.name, name); });
        if (it == entries.end() || it->isFolder) continue;
        std::string content;
        const auto result =
            session.Retrieve(SlotInfoRemotePath(slot), [&content](const char* data, std::size_t n) {
                content.append(data, n);
                return content.size() <= kSlotFileLimit;
            });
        const bool cutShort =
            result == FtpSession::StreamResult::Stopped && content.size() > kSlotFileLimit;
        if (result == FtpSession::StreamResult::Done || cutShort)
            paths[static_cast<std::size_t>(slot - 1)] = SlotPathFromFileContent(content);
    }
    return paths;
}

}  // namespace kestrel
