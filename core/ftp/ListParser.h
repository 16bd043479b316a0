#pragma once
// Parsing of FTP directory listings. Servers disagree on LIST output, so the
// parser recognises the line formats seen on real servers (Unix "ls -l" with
// and without a group column, year or time, ISO dates; DOS/IIS with <DIR>;
// MLSD facts) and skips anything else line by line instead of failing the
// whole listing. A file's size comes from the size column (LIST) or the size
// fact (MLSD); folders and symlinks get -1, since a link's own size is the
// length of its target's path, and so does a size that does not fit 63 bits.
// Symlinks (LIST "l", MLSD "type=OS.unix=slink" or "symlink") are entries
// of their own: isLink, never a folder, whatever they point to. The time is
// kept as the line writes it (LIST's date columns, MLSD's modify fact).
#include <string>
#include <string_view>
#include <vector>

#include "core/ftp/FtpSession.h"

namespace kestrel {

// Lines longer than this are skipped unread (a misbehaving server must not
// make us parse megabytes as one name).
inline constexpr std::size_t kMaxListLineLength = 4096;

// One LIST line (Unix or DOS style, without line end). False for lines that
// are not entries ("total 12", banners, garbage).
bool ParseListLine(std::string_view line, FtpEntry& entry);
// One MLSD line ("type=dir;modify=...; name"). False for cdir/pdir and garbage.
bool ParseMlsdLine(std::string_view line, FtpEntry& entry);

// Longest name a listing may give: what local file systems hold (255
// bytes); a longer one could not be copied under its own name.
inline constexpr std::size_t kMaxListedNameLength = 255;

// Whether a listed name may become a path segment: not "", ".", "..", no "/"
// or "\\", no control characters, at most kMaxListedNameLength bytes. Other names
// are dropped from listings.
bool IsSafeListedName(std::string_view name);

// What a whole listing gave.
struct ParsedListing {
    std::vector<FtpEntry> entries;
    // Lines that list something the parser left out: lines in no format it
    // reads (a month in another language, garbage, devices), and entries
    // whose names are not safe (IsSafeListedName). Blank lines, "total N",
    // "." and ".." (MLSD cdir and pdir) list nothing and are not counted.
    int unreadable = 0;
    // The names of the entries counted in `unreadable` that parsed with a
    // name that is not safe, in listing order ("a\nb.jpg", "a\\b.jpg");
    // the others left no name that could be read.
    std::vector<std::string> unreadableNames;
};

// A whole listing (CR LF or LF line ends); unsafe names are dropped and
// counted. A server writes a name holding a line feed as it is: the lines
// after an entry line that carry on its name (they begin no entry, list
// nothing, and are printable and no longer than a name) make one entry with
// it, whose name holds the line feeds, so it is counted, never listed.
ParsedListing ParseListing(std::string_view data, bool mlsd);

}  // namespace kestrel
