#pragma once
// A byte count as every face of the program shows it: the window's progress
// dialog and preview, and kestrel-cli's lines and tables.
#include <cstdint>
#include <string>

namespace kestrel {

// "0 B" to "1023 B", then one decimal in binary (IEC) units: "1.0 KiB",
// "385.0 KiB", "20.9 MiB", "16.0 MiB", "1.5 GiB", on to "EiB". The figure is
// rounded to a tenth first, and a figure that rounds to 1024 of a unit is
// shown as 1.0 of the next ("1.0 MiB" for 1,048,575 bytes). The text is the
// same whatever the machine's locale: a point before the decimal, no
// grouping.
std::string FormatByteSize(std::uint64_t bytes);

}  // namespace kestrel
