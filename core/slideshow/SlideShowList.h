#pragma once
// The slide-show list file: a header line, then one projector path per line.
// Every line ends in CR LF and nothing follows the last one; the paths are
// the projector's own bytes, never converted.
#include <string>
#include <vector>

namespace kestrel {

inline constexpr char kSlideShowHeader[] = "[Qorin Slide Show List File]";

// The whole file for `rows`, in order. An empty list gives the header line
// alone.
std::string FormatSlideShowList(const std::vector<std::string>& rows);

// Reads a list file's content. False (and `rows` untouched) when the first
// line, trimmed of blanks, tabs, CR and LF at both ends, is not the header
// exactly (letter case counts), also for an empty file. Otherwise appends
// each further line, trimmed the same way, to `rows`. Lines end at LF (with
// or without CR before it); a last line without a line end counts. A line
// is read whole however long it is. A line that is blank after trimming
// names no file and is left out.
bool ParseSlideShowList(const std::string& content, std::vector<std::string>& rows);

}  // namespace kestrel
