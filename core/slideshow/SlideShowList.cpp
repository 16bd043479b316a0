/*
 * Builds and reads the slide-show list text. FormatSlideShowList joins the header and the rows,
 * each followed by CR LF. ParseSlideShowList splits on LF, trims every line with Trimmed, checks
 * the first against the header and keeps the non-blank rest.
 */
#include "core/slideshow/SlideShowList.h"

namespace kestrel {

namespace {

constexpr char kBlanks[] = " \t\r\n";

std::string Trimmed(const std::string& line) {
    const auto first = line.find_first_not_of(kBlanks);
    if (first == std::string::npos) return std::string();
    const auto last = line.find_last_not_of(kBlanks);
    return line.substr(first, last - first + 1);
}

}  // namespace

std::string FormatSlideShowList(const std::vector<std::string>& rows) {
    std::string out = kSlideShowHeader;
    out += "\r\n";
    for (const std::string& row : rows) {
        out += row;
        out += "\r\n";
    }
    return out;
}

bool ParseSlideShowList(const std::string& content, std::vector<std::string>& rows) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        // Trimming also strips the CR left before each LF, so CR LF files and LF files parse
        // alike.
        lines.push_back(Trimmed(content.substr(start, end - start)));
        start = end + 1;
    }
    // The header check happens only after every line is split, so a failed check leaves `rows`
    // untouched.
    if (lines.empty() || lines.front() != kSlideShowHeader) return false;
    for (std::size_t i = 1; i < lines.size(); ++i)
        if (!lines[i].empty()) rows.push_back(std::move(lines[i]));
    return true;
}

}  // namespace kestrel
