// The one byte-size text of the program (progress dialog, preview, kestrel-cli).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/text/ByteSize.h"

namespace {

TEST(ByteSize, BinaryUnitsWithOneDecimal) {
    constexpr std::uint64_t KiB = 1024, MiB = KiB * KiB, GiB = MiB * KiB, TiB = GiB * KiB;
    const struct {
        std::uint64_t bytes;
        const char* text;
    } table[] = {
        {0, "0 B"},
        {1, "1 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {1075, "1.0 KiB"},  // 1.0498: rounds down
        {1076, "1.1 KiB"},  // 1.0508: rounds up
        {20 * KiB + 512, "20.5 KiB"},
        {394240, "385.0 KiB"},
        {MiB - 52, "1023.9 KiB"},
        // Rounds to 1024.0 KiB: shown as the next unit.
        {MiB - 1, "1.0 MiB"},
        {MiB, "1.0 MiB"},
        {21884574, "20.9 MiB"},
        {16 * MiB, "16.0 MiB"},
        {GiB - 1, "1.0 GiB"},
        {3 * GiB / 2, "1.5 GiB"},
        {TiB, "1.0 TiB"},
        {TiB * KiB * 3, "3.0 PiB"},
        {UINT64_MAX, "16.0 EiB"},
    };
    for (const auto& row : table)
        EXPECT_EQ(kestrel::FormatByteSize(row.bytes), row.text) << row.bytes;
}

}  // namespace
