/*
 * Lays out and redraws a block of progress lines on a terminal. NextCodePoint and Columns measure
 * UTF-8 text in terminal columns; the padding and fitting helpers, Render and Fleet's table all
 * build on that measure. RateMeter keeps a sliding window of byte-count samples that Update feeds
 * on every call. Update draws the block without a final line feed. m_shownLines records how many
 * lines are on screen, so EraseBlock can move back over exactly those; Line and Clear reset it to
 * zero.
 */
#include "cli/ProgressLine.h"

#include <chrono>
#include <cstdio>

#include "core/text/ByteSize.h"

namespace kestrel::cli {

namespace {

// Catalog texts of the progress dialog, which the line reuses.
constexpr int kThisFile = 133;   // "This file: %1 of %2"
constexpr int kAllFiles = 134;   // "All files: %1 of %2"
constexpr int kSpeedLeft = 135;  // "(%1/s, %2 left)"

// Decodes the UTF-8 sequence at `i`; returns its length (1 for a byte that
// starts no valid sequence, which then counts as one column).
std::size_t NextCodePoint(const std::string& s, std::size_t i, char32_t& cp) {
    // The lead byte gives the length: 0xC3 has 0xC3>>5 == 6, so 2 bytes, and C3 A9 decodes as
    // 0x03<<6 | 0x29 = 0xE9. A bad lead byte, a truncated sequence or a bad continuation byte
    // yields U+FFFD and length 1, so the next byte is read as a fresh start.
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80         ? 1
                      : (b >> 5) == 6  ? 2
                      : (b >> 4) == 14 ? 3
                      : (b >> 3) == 30 ? 4
                                       : 0;
    if (len == 0 || i + len > s.size()) {
        cp = 0xFFFD;
        return 1;
    }
    cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) {
            cp = 0xFFFD;
            return 1;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    return len;
}

// Control characters, combining diacritics and the zero-width range take no column. The listed
// East Asian ranges take two: U+6C49 falls in 3041–A4CF. Everything else, U+FFFD included, takes
// one.
std::size_t Columns(char32_t cp) {
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return 0;
    if ((cp >= 0x300 && cp <= 0x36F) || (cp >= 0x200B && cp <= 0x200F)) return 0;
    const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0x303E) ||
                      (cp >= 0x3041 && cp <= 0xA4CF) || (cp >= 0xAC00 && cp <= 0xD7A3) ||
                      (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) ||
                      (cp >= 0xFF00 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6) ||
                      (cp >= 0x20000 && cp <= 0x3FFFD);
    return wide ? 2 : 1;
}

}  // namespace

std::string FormatDuration(std::uint64_t seconds) {
    char buf[48];
    // 3723 s gives h=1, m=2, s=3, shown as "1:02:03"; 75 s gives "1:15", with minutes unpadded
    // when there are no hours.
    const std::uint64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    if (h > 0)
        std::snprintf(buf, sizeof buf, "%llu:%02llu:%02llu", static_cast<unsigned long long>(h),
                      static_cast<unsigned long long>(m), static_cast<unsigned long long>(s));
    else
        std::snprintf(buf, sizeof buf, "%llu:%02llu", static_cast<unsigned long long>(m),
                      static_cast<unsigned long long>(s));
    return buf;
}

std::size_t DisplayWidth(const std::string& text) {
    std::size_t width = 0;
    char32_t cp = 0;
    for (std::size_t i = 0; i < text.size();) {
        i += NextCodePoint(text, i, cp);
        width += Columns(cp);
    }
    return width;
}

std::string PadRight(const std::string& text, std::size_t width) {
    const std::size_t w = DisplayWidth(text);
    return w >= width ? text : text + std::string(width - w, ' ');
}

std::string PadLeft(const std::string& text, std::size_t width) {
    const std::size_t w = DisplayWidth(text);
    return w >= width ? text : std::string(width - w, ' ') + text;
}

// The tail is kept: "abcdefgh" at 6 columns leaves room 3 and gives "...fgh". A wide character
// that does not fit ends the scan, so the result can be a column short. At 3 columns or fewer only
// dots are returned.
std::string FitToWidth(const std::string& text, std::size_t columns) {
    if (DisplayWidth(text) <= columns) return text;
    const std::string dots = "...";
    if (columns <= dots.size()) return dots.substr(0, columns);
    // Code points from the end until the room (less the dots) is filled.
    std::vector<std::size_t> starts;
    char32_t cp = 0;
    for (std::size_t i = 0; i < text.size();) {
        starts.push_back(i);
        i += NextCodePoint(text, i, cp);
    }
    std::size_t room = columns - dots.size(), from = text.size();
    for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
        NextCodePoint(text, *it, cp);
        const std::size_t w = Columns(cp);
        if (w > room) break;
        room -= w;
        from = *it;
    }
    return dots + text.substr(from);
}

// The oldest sample is dropped while the second one is at least a window older than now, and two
// samples always stay. With a 3000 ms window and samples at 0, 1000 and 4000, the one at 0 goes.
void RateMeter::Add(std::int64_t nowMs, std::uint64_t bytes) {
    m_samples.emplace_back(nowMs, bytes);
    while (m_samples.size() > 2 && nowMs - m_samples[1].first >= m_windowMs) m_samples.pop_front();
}

// Needs two samples at least 500 ms apart: 1,000,000 bytes over 2000 ms gives 500,000 per second.
// A count that went backwards gives 0.
double RateMeter::PerSecond() const {
    if (m_samples.size() < 2) return -1;
    const auto& [t0, b0] = m_samples.front();
    const auto& [t1, b1] = m_samples.back();
    if (t1 - t0 < 500) return -1;
    return b1 >= b0 ? (b1 - b0) * 1000.0 / static_cast<double>(t1 - t0) : 0.0;
}

// Widths below 20 are raised to 20, so Render always has at least 19 columns.
ProgressLine::ProgressLine(Writer write, std::size_t columns, TextSource text, Clock clock)
    : m_write(std::move(write)),
      m_columns(columns < 20 ? 20 : columns),
      m_text(std::move(text)),
      m_clock(std::move(clock)) {}

std::vector<std::string> ProgressLine::Render(const ProgressFigures& f, double perSecond) const {
    // One column short of the width, so the cursor never wraps past the end of a line.
    const std::size_t room = m_columns - 1;
    std::vector<std::string> lines;
    for (const ProgressFile& file : f.files) {
        const std::string size =
            file.size >= 0 ? FormatByteSize(static_cast<std::uint64_t>(file.size)) : "?";
        const std::string bytes = m_text(kThisFile, {FormatByteSize(file.done), size}) + "  ";
        const std::size_t used = DisplayWidth(bytes);
        // The name gets whatever the byte text leaves; the whole line is then fitted again in case
        // the byte text alone is too wide.
        lines.push_back(
            FitToWidth(bytes + FitToWidth(file.name, room > used ? room - used : 0), room));
    }
    std::string job = "[" + std::to_string(f.entriesDone) + "/" + std::to_string(f.entriesTotal) +
                      "] " +
                      m_text(kAllFiles, {FormatByteSize(f.jobDone), FormatByteSize(f.jobTotal)});
    if (perSecond >= 0) {
        std::string left = "?";
        // With 3,000,000 total, 1,000,000 done and 400,000 per second, 5 s remain ("0:05"). A zero
        // speed, or done exceeding total, leaves "?".
        if (perSecond > 0 && f.jobTotal >= f.jobDone)
            left = FormatDuration(
                static_cast<std::uint64_t>((f.jobTotal - f.jobDone) / perSecond + 0.5));
        job += "  " +
               m_text(kSpeedLeft, {FormatByteSize(static_cast<std::uint64_t>(perSecond)), left});
    }
    lines.push_back(FitToWidth(job, room));
    return lines;
}

// The cursor sits at the end of the block's last line. With 3 lines shown this gives
// "\r\x1b[2A\x1b[J".
std::string ProgressLine::EraseBlock() const {
    if (m_shownLines == 0) return std::string();
    // To the start of the block's first line, then clear to the end of the
    // screen.
    std::string erase = "\r";
    if (m_shownLines > 1) erase += "\x1b[" + std::to_string(m_shownLines - 1) + "A";
    return erase + "\x1b[J";
}

bool ProgressLine::Update(const ProgressFigures& figures) {
    const std::int64_t now = m_clock();
    // Sampled before the rate check, so calls that do not draw still feed the speed. The first
    // call always draws, because m_drawn is false.
    m_rate.Add(now, figures.jobDone);
    if (m_drawn && now - m_lastDrawMs < kRedrawIntervalMs) return false;
    m_drawn = true;
    m_lastDrawMs = now;
    const std::vector<std::string> lines = Render(figures, m_rate.PerSecond());
    std::string out = EraseBlock();
    // No final line feed: the cursor stays on the last line, where EraseBlock expects it.
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    m_shownLines = lines.size();
    m_write(out);
    return true;
}

void ProgressLine::Line(const std::string& line) {
    // The line replaces the block and ends in a line feed. With m_shownLines at 0, the next draw
    // starts below it and erases nothing.
    m_write(EraseBlock() + line + "\n");
    m_shownLines = 0;
}

void ProgressLine::Clear() {
    if (m_shownLines == 0) return;
    m_write(EraseBlock());
    m_shownLines = 0;
}

std::int64_t SteadyMs() {
    using namespace std::chrono;
    // The steady clock's epoch is unspecified, so only differences between these values mean
    // anything.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace kestrel::cli
