#pragma once
// The progress of a copy job on a terminal: one line for each file under way
// and one for the job (bytes, speed, time left), redrawn in place at most
// ten times a second however often the figures change. Lines that stay
// (a file copied, skipped or failed; an error) are written above the block.
//
// It only formats and writes: the caller hands it the figures and a writer,
// and a clock, so that tests can drive the rate limit without waiting.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kestrel::cli {

// Whole seconds as "0:07", "12:34", "1:02:03".
std::string FormatDuration(std::uint64_t seconds);
// Columns a UTF-8 text takes on a terminal: East Asian wide characters
// (the Chinese catalog's texts) take two, combining marks none.
std::size_t DisplayWidth(const std::string& text);
// `text` padded with blanks to `width` columns (a table's cell), on the
// right or, for numbers, on the left.
std::string PadRight(const std::string& text, std::size_t width);
std::string PadLeft(const std::string& text, std::size_t width);
// `text` cut to at most `columns` columns; a cut text keeps its end, after
// "...", since the end of a path tells the file.
std::string FitToWidth(const std::string& text, std::size_t columns);

// The speed of a job from samples of its byte count, over the last few
// seconds (so that a stall shows as a falling speed, not as the average of
// the whole job).
class RateMeter {
public:
    explicit RateMeter(std::int64_t windowMs = 3000) : m_windowMs(windowMs) {}
    void Add(std::int64_t nowMs, std::uint64_t bytes);
    // Bytes per second; negative while less than half a second is sampled.
    double PerSecond() const;

private:
    std::int64_t m_windowMs;
    std::deque<std::pair<std::int64_t, std::uint64_t>> m_samples;
};

struct ProgressFile {
    std::string name;  // as shown: the destination path
    std::uint64_t done = 0;
    std::int64_t size = -1;  // -1 unknown
};

struct ProgressFigures {
    std::vector<ProgressFile> files;  // the files under way
    std::uint64_t jobDone = 0;
    std::uint64_t jobTotal = 0;
    std::size_t entriesDone = 0;
    std::size_t entriesTotal = 0;
};

// A catalog text (group 10) with its inserts; progress uses 133, 134, 135.
using TextSource = std::function<std::string(int number, const std::vector<std::string>& inserts)>;

class ProgressLine {
public:
    static constexpr std::int64_t kRedrawIntervalMs = 100;

    using Writer = std::function<void(const std::string& bytes)>;
    using Clock = std::function<std::int64_t()>;  // milliseconds, never going back

    // `columns`: the terminal's width; every line is kept shorter than it,
    // so none wraps and the block can be found again by counting lines.
    ProgressLine(Writer write, std::size_t columns, TextSource text, Clock clock);

    // Redraws the block with `figures` unless the last redraw was less than
    // kRedrawIntervalMs ago; true when it drew. The speed is sampled on
    // every call, drawn or not.
    bool Update(const ProgressFigures& figures);
    // Writes `line` where the block is and leaves it there; the block comes
    // back at the next Update that may draw.
    void Line(const std::string& line);
    // Removes the block (before a question, at the end).
    void Clear();

    // The lines of the block for `figures` at `perSecond` (negative:
    // unknown), without the escape sequences.
    std::vector<std::string> Render(const ProgressFigures& figures, double perSecond) const;

private:
    std::string EraseBlock() const;

    Writer m_write;
    std::size_t m_columns;
    TextSource m_text;
    Clock m_clock;
    RateMeter m_rate;
    std::size_t m_shownLines = 0;  // lines of the block now on the screen
    bool m_drawn = false;
    std::int64_t m_lastDrawMs = 0;
};

// The clock ProgressLine uses outside tests: the monotonic clock in ms.
std::int64_t SteadyMs();

}  // namespace kestrel::cli
