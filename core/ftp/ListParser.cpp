#include "core/ftp/ListParser.h"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace kestrel {

namespace {

struct Token {
    std::string_view text;
    std::size_t end;  // offset just past the token in the line
};

std::vector<Token> Tokenize(std::string_view line, std::size_t maxTokens) {
    std::vector<Token> out;
    std::size_t i = 0;
    while (i < line.size() && out.size() < maxTokens) {
        while (i < line.size() && line[i] == ' ') ++i;
        if (i >= line.size()) break;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        out.push_back({line.substr(start, i - start), i});
    }
    return out;
}

bool AllDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// A size column; -1 when it does not fit (a hostile or broken listing must
// not wrap into a plausible small number).
std::int64_t SizeOf(std::string_view digits) {
    std::int64_t value = -1;
    if (!AllDigits(digits)) return -1;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return ec == std::errc() && end == digits.data() + digits.size() ? value : -1;
}

bool IsMonth(std::string_view s) {
    static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    if (s.size() != 3) return false;
    for (const char* m : kMonths) {
        bool same = true;
        for (int i = 0; i < 3; ++i) {
            if (std::tolower(static_cast<unsigned char>(s[i])) != m[i]) same = false;
        }
        if (same) return true;
    }
    return false;
}

// "12:34" or "1:05" (optionally ":56").
bool IsClock(std::string_view s) {
    auto colon = s.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > 2) return false;
    std::string_view rest = s.substr(colon + 1);
    if (rest.size() == 5 && rest[2] == ':')
        return AllDigits(s.substr(0, colon)) && AllDigits(rest.substr(0, 2)) &&
               AllDigits(rest.substr(3));
    return rest.size() == 2 && AllDigits(s.substr(0, colon)) && AllDigits(rest);
}

bool IsYear(std::string_view s) {
    return s.size() == 4 && AllDigits(s);
}

// 2020-01-31
bool IsIsoDate(std::string_view s) {
    return s.size() == 10 && s[4] == '-' && s[7] == '-' && AllDigits(s.substr(0, 4)) &&
           AllDigits(s.substr(5, 2)) && AllDigits(s.substr(8, 2));
}

bool IsPermissions(std::string_view s) {
    if (s.size() < 10) return false;
    if (std::strchr("dl-cbps", s[0]) == nullptr) return false;
    for (std::size_t i = 1; i < 10; ++i) {
        if (std::strchr("rwxsStTlL-", s[i]) == nullptr) return false;
    }
    return true;
}

// The name starts one space after the date/time column (ls aligns that
// column, so further spaces belong to the name).
std::string_view NameAfter(std::string_view line, std::size_t tokenEnd) {
    if (tokenEnd >= line.size()) return {};
    return line.substr(tokenEnd + 1);
}

// The columns from token `first` to token `last` as the line writes them,
// the spaces between included ("Jan  5 11:00").
std::string Columns(std::string_view line, const Token& first, const Token& last) {
    const std::size_t start = first.end - first.text.size();
    return std::string(line.substr(start, last.end - start));
}

bool ParseUnix(std::string_view line, FtpEntry& entry) {
    auto tokens = Tokenize(line, 12);
    if (tokens.size() < 5 || !IsPermissions(tokens[0].text)) return false;
    char type = tokens[0].text[0];
    std::string_view name, size;
    std::string modified;
    // Find the date: "<size> Mon DD YYYY|HH:MM" or "<size> YYYY-MM-DD [HH:MM]".
    for (std::size_t i = 2; i + 1 < tokens.size() && name.empty(); ++i) {
        if (!AllDigits(tokens[i - 1].text)) continue;
        std::size_t last = 0;  // the date's last token, 0: no date here
        if (IsMonth(tokens[i].text) && i + 2 < tokens.size() && AllDigits(tokens[i + 1].text) &&
            tokens[i + 1].text.size() <= 2 &&
            (IsYear(tokens[i + 2].text) || IsClock(tokens[i + 2].text))) {
            last = i + 2;
        } else if (IsIsoDate(tokens[i].text)) {
            bool clock = i + 2 < tokens.size() && IsClock(tokens[i + 1].text);
            last = clock ? i + 1 : i;
        }
        if (last == 0) continue;
        name = NameAfter(line, tokens[last].end);
        if (name.empty()) continue;
        size = tokens[i - 1].text;
        modified = Columns(line, tokens[i], tokens[last]);
    }
    if (name.empty()) return false;
    if (type == 'l') {
        auto arrow = name.find(" -> ");
        if (arrow != std::string_view::npos) name = name.substr(0, arrow);
    } else if (type != 'd' && type != '-') {
        return false;  // devices, pipes, sockets: nothing to transfer
    }
    entry.name = std::string(name);
    entry.isFolder = type == 'd';
    entry.isLink = type == 'l';
    // A symlink's size is the length of its target's path, not the file's.
    entry.size = type == '-' ? SizeOf(size) : -1;
    entry.modified = std::move(modified);
    return true;
}

// 01-31-20 or 01-31-2020 (also with '/').
bool IsDosDate(std::string_view s) {
    if (s.size() != 8 && s.size() != 10) return false;
    char sep = s[2];
    if ((sep != '-' && sep != '/') || s[5] != sep) return false;
    return AllDigits(s.substr(0, 2)) && AllDigits(s.substr(3, 2)) && AllDigits(s.substr(6));
}

// 12:34, 12:34PM, 01:05AM
bool IsDosTime(std::string_view s) {
    if (s.size() == 7) {
        std::string_view ampm = s.substr(5);
        if (!(ampm == "AM" || ampm == "PM" || ampm == "am" || ampm == "pm")) return false;
        s = s.substr(0, 5);
    }
    return s.size() == 5 && IsClock(s);
}

bool ParseDos(std::string_view line, FtpEntry& entry) {
    auto tokens = Tokenize(line, 4);
    if (tokens.size() < 4 || !IsDosDate(tokens[0].text) || !IsDosTime(tokens[1].text)) {
        return false;
    }
    bool folder = tokens[2].text == "<DIR>" || tokens[2].text == "<dir>";
    if (!folder && !AllDigits(tokens[2].text)) return false;
    std::string_view rest = line.substr(tokens[2].end);
    std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) return false;
    entry.name = std::string(rest.substr(start));
    entry.isFolder = folder;
    entry.isLink = false;
    entry.size = folder ? -1 : SizeOf(tokens[2].text);
    entry.modified = Columns(line, tokens[0], tokens[1]);
    return true;
}

std::string Lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// One MLSD line; `type` (may be null) gets the type fact in lower case
// also when the line is not an entry of ours.
bool ParseMlsd(std::string_view line, FtpEntry& entry, std::string* typeOut) {
    if (line.size() > kMaxListLineLength) return false;
    // Facts end at the first "; " ... the name follows a single space.
    auto space = line.find(' ');
    if (space == std::string_view::npos || space == 0 || line[space - 1] != ';') return false;
    std::string_view facts = line.substr(0, space);
    std::string_view name = line.substr(space + 1);
    std::string type;
    std::string_view size, modified;
    while (!facts.empty()) {
        auto semi = facts.find(';');
        std::string_view fact = facts.substr(0, semi);
        auto eq = fact.find('=');
        if (eq != std::string_view::npos) {
            std::string key = Lower(fact.substr(0, eq));
            if (key == "type") type = Lower(fact.substr(eq + 1));
            if (key == "size") size = fact.substr(eq + 1);
            if (key == "modify") modified = fact.substr(eq + 1);
        }
        if (semi == std::string_view::npos) break;
        facts.remove_prefix(semi + 1);
    }
    if (typeOut) *typeOut = type;
    const bool link = type.rfind("os.unix=slink", 0) == 0 || type.rfind("os.unix=symlink", 0) == 0;
    if (type != "dir" && type != "file" && !link) return false;  // cdir, pdir, unknown, none
    entry.name = std::string(name);
    entry.isFolder = type == "dir";
    entry.isLink = link;
    // As in LIST, a link's own size says nothing about the file it names.
    entry.size = type == "file" ? SizeOf(size) : -1;
    entry.modified = std::string(modified);
    return true;
}

// Lines that list nothing: blank ones, "total N", and the folder itself and
// its parent ("." and "..", MLSD's cdir and pdir).
bool ListsNothing(std::string_view line, bool mlsd) {
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) return true;
    FtpEntry e;
    if (mlsd) {
        std::string type;
        if (ParseMlsd(line, e, &type)) return e.name == "." || e.name == "..";
        return type == "cdir" || type == "pdir";
    }
    auto tokens = Tokenize(line, 3);
    if (tokens.size() == 2 && tokens[0].text == "total" && AllDigits(tokens[1].text)) return true;
    return ParseListLine(line, e) && (e.name == "." || e.name == "..");
}

// Whether `line` begins the way an entry line of its format begins: MLSD
// facts ("type=file;...; "), LIST permissions or a DOS date.
bool BeginsAnEntry(std::string_view line, bool mlsd) {
    if (mlsd) {
        const auto space = line.find(' ');
        return space != std::string_view::npos && space > 0 && line[space - 1] == ';' &&
               line.substr(0, space).find('=') != std::string_view::npos;
    }
    const auto tokens = Tokenize(line, 1);
    return !tokens.empty() && (IsPermissions(tokens[0].text) || IsDosDate(tokens[0].text));
}

// A line that carries on the name of the entry line before it: a server
// writes a name that holds a line feed as it is, so the rest of the name
// arrives as a line of its own. Such a line begins no entry, lists nothing,
// and could be the rest of a name (printable, no longer than a name).
bool ContinuesAName(std::string_view line, bool mlsd) {
    if (line.empty() || line.size() > kMaxListedNameLength) return false;
    for (char c : line) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return false;
    }
    return !BeginsAnEntry(line, mlsd) && !ListsNothing(line, mlsd);
}

std::string_view NextLine(std::string_view& data) {
    const auto nl = data.find('\n');
    std::string_view line = data.substr(0, nl);
    data = nl == std::string_view::npos ? std::string_view{} : data.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

}  // namespace

bool IsSafeListedName(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.size() > kMaxListedNameLength)
        return false;
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) return false;
    }
    return true;
}

bool ParseListLine(std::string_view line, FtpEntry& entry) {
    if (line.size() > kMaxListLineLength) return false;
    return ParseUnix(line, entry) || ParseDos(line, entry);
}

bool ParseMlsdLine(std::string_view line, FtpEntry& entry) {
    return ParseMlsd(line, entry, nullptr);
}

ParsedListing ParseListing(std::string_view data, bool mlsd) {
    ParsedListing out;
    while (!data.empty()) {
        std::string_view line = NextLine(data);
        FtpEntry e;
        bool ok = mlsd ? ParseMlsdLine(line, e) : ParseListLine(line, e);
        if (ok) {
            // The lines that carry on this entry's name make one entry with
            // it, whose name holds line feeds: never an entry of its own.
            std::string joined;
            for (std::string_view rest = data; !rest.empty();) {
                const std::string_view next = NextLine(rest);
                if (!ContinuesAName(next, mlsd)) break;
                if (joined.empty()) joined = std::string(line);
                joined.append("\n").append(next);
                data = rest;
            }
            if (!joined.empty()) {
                e = FtpEntry{};
                ok = mlsd ? ParseMlsdLine(joined, e) : ParseListLine(joined, e);
                ++out.unreadable;
                if (ok) out.unreadableNames.push_back(std::move(e.name));
                continue;
            }
        }
        if (ok && IsSafeListedName(e.name)) {
            out.entries.push_back(std::move(e));
        } else if (!ListsNothing(line, mlsd)) {
            ++out.unreadable;
            if (ok) out.unreadableNames.push_back(std::move(e.name));
        }
    }
    return out;
}

}  // namespace kestrel
