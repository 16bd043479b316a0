#pragma once
// The two file forms of a message catalog.
//
// Source (components/msgcat/<catalog>.<lang>.txt, edited by hand, UTF-8):
//   # comment                  lines starting with '#' and blank lines are ignored
//   language 1033              once, before the first text
//   10 113 Kestrel             group, number, then the text up to the line end
// The text runs from the first non-blank after the number to the end of the
// line, trailing white space removed; it may not be empty. Insert markers
// follow the message-formatting rules (%1.., %%, %n for a line break).
//
// Built catalog (<catalog>.cat, written by kestrel_msgcatc, read at run time):
//   KESTREL-MSGCAT 1 CR LF     header, exactly this
//   <lang> TAB <id> TAB <text> CR LF
// <lang> decimal, <id> eight hex digits ((group + 256) << 16 | number).
// The CR LF belongs to the stored text and is removed by the lookup. A
// record that does not have this form is skipped; the others still serve.
#include <istream>
#include <string>
#include <utility>
#include <vector>

namespace kestrel {

inline constexpr const char* kCatalogHeader = "KESTREL-MSGCAT 1";

struct CatalogEntry {
    int langId = 0;
    int group = 0;
    int number = 0;
    std::string text;
};

// Parses one source. Every problem is reported as "<name>:<line>: <what>";
// true when there was none.
bool ParseCatalogSource(std::istream& in, const std::string& sourceName,
                        std::vector<CatalogEntry>* out, std::vector<std::string>* errors);

// The built form of `entries`, header first, records in the given order.
std::string SerializeCatalog(const std::vector<CatalogEntry>& entries);

using CatalogTexts = std::vector<std::pair<unsigned long long, std::string>>;
inline unsigned long long CatalogKey(int langId, unsigned id) {
    return (static_cast<unsigned long long>(static_cast<unsigned>(langId)) << 32) | id;
}

// Reads a built catalog: (lang << 32 | id) -> stored text including its
// CR LF, sorted, the first record of a key kept. False when the file cannot
// be read or does not start with the header.
bool ReadCatalogFile(const std::string& path, CatalogTexts* texts);
bool ParseCatalogFile(std::istream& in, CatalogTexts* texts);

}  // namespace kestrel
