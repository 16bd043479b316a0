// FTP listings come from whatever server the user typed in. The first byte
// picks LIST (even) or MLSD (odd); the rest is the listing as received.
// Beyond not crashing, a listing must never hand out a name that could
// leave the folder it was listed in, and sizes are -1 or a real size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/ftp/ListParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool mlsd = data[0] & 1;
    std::string_view listing(reinterpret_cast<const char*>(data + 1), size - 1);
    const kestrel::ParsedListing parsed = kestrel::ParseListing(listing, mlsd);
    for (const kestrel::FtpEntry& e : parsed.entries) {
        if (!kestrel::IsSafeListedName(e.name)) std::abort();
        if (e.size < -1 || (e.isFolder && e.size != -1)) std::abort();
        if (e.isLink && e.isFolder) std::abort();
    }
    if (parsed.unreadable < 0) std::abort();
    // Line by line, as a caller holding single lines would.
    std::size_t start = 0;
    while (start <= listing.size()) {
        std::size_t end = listing.find('\n', start);
        if (end == std::string_view::npos) end = listing.size();
        kestrel::FtpEntry e;
        std::string_view line = listing.substr(start, end - start);
        if (mlsd)
            kestrel::ParseMlsdLine(line, e);
        else
            kestrel::ParseListLine(line, e);
        start = end + 1;
    }
    return 0;
}
