#include "core/text/ByteSize.h"

namespace kestrel {

std::string FormatByteSize(std::uint64_t bytes) {
    static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < 1024) return std::to_string(bytes) + " B";
    // Integers only: printf's "%.1f" would follow LC_NUMERIC.
    std::size_t unit = 0;
    std::uint64_t divisor = 1024;
    for (;;) {
        // Tenths of the unit, rounded half up; r * 10 stays below 2^64
        // because the divisor is at most 2^60.
        const std::uint64_t q = bytes / divisor, r = bytes % divisor;
        const std::uint64_t tenths = q * 10 + (r * 10 + divisor / 2) / divisor;
        if (tenths < 10240 || unit + 1 == sizeof kUnits / sizeof kUnits[0])
            return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " +
                   kUnits[unit];
        ++unit;
        divisor *= 1024;
    }
}

}  // namespace kestrel
