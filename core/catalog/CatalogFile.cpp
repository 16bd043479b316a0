/*
 * Turns hand-edited catalog sources into entries, writes entries in the built form, and reads the
 * built form back into a sorted lookup table. ParseCatalogSource checks line by line and reports
 * every problem instead of stopping at the first. SerializeCatalog packs (group, number) into an
 * eight-digit hex id, and ParseCatalogFile unpacks it, skipping malformed records and keeping the
 * first record of each key. The helpers in the unnamed namespace scan by position, and each either
 * moves *pos past what it read or leaves it alone.
 */
#include "core/catalog/CatalogFile.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <set>

namespace kestrel {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

void TrimRight(std::string* s) {
    while (!s->empty() && std::isspace(static_cast<unsigned char>(s->back()))) s->pop_back();
}

// Reads an unsigned decimal at *pos, at most `max`; moves *pos past it.
bool ReadNumber(const std::string& s, size_t* pos, long max, long* value) {
    // Checks the limit after each digit, so with max 65535 the value never grows far enough to
    // overflow; "70000" fails at its fifth digit. On failure *pos is left unchanged.
    size_t p = *pos;
    long v = 0;
    while (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p]))) {
        v = v * 10 + (s[p] - '0');
        if (v > max) return false;
        ++p;
    }
    if (p == *pos) return false;
    *pos = p;
    *value = v;
    return true;
}

void SkipBlanks(const std::string& s, size_t* pos) {
    while (*pos < s.size() && IsBlank(s[*pos])) ++*pos;
}

bool HasControlChar(const std::string& s) {
    return std::any_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

}  // namespace

bool ParseCatalogSource(std::istream& in, const std::string& sourceName,
                        std::vector<CatalogEntry>* out, std::vector<std::string>* errors) {
    int langId = 0;
    int lineNo = 0;
    // The vector may already hold errors from earlier sources, so success is judged by growth, not
    // by emptiness.
    size_t errorsBefore = errors->size();
    std::set<std::pair<int, int>> seen;
    std::string line;
    auto fail = [&](const std::string& what) {
        errors->push_back(sourceName + ":" + std::to_string(lineNo) + ": " + what);
    };
    while (std::getline(in, line)) {
        ++lineNo;
        // Also drops the CR of a source saved with CR LF.
        TrimRight(&line);
        size_t pos = 0;
        SkipBlanks(line, &pos);
        if (pos == line.size() || line[pos] == '#') continue;
        if (line.compare(pos, 8, "language") == 0) {
            pos += 8;
            SkipBlanks(line, &pos);
            long v = 0;
            if (langId != 0) {
                fail("second language line");
            } else if (!ReadNumber(line, &pos, 65535, &v) || v == 0 || pos != line.size()) {
                fail("language needs one number from 1 to 65535");
            } else {
                langId = static_cast<int>(v);
            }
            continue;
        }
        long group = 0, number = 0;
        // The group limit 65279 keeps group + 256 within 16 bits, the upper half of the built id.
        if (!ReadNumber(line, &pos, 65535 - 256, &group)) {
            fail("expected a group number");
            continue;
        }
        SkipBlanks(line, &pos);
        // The number must be followed by a blank, so "10 113" and "10 113x" both fail here.
        if (!ReadNumber(line, &pos, 65535, &number) || pos == line.size() || !IsBlank(line[pos])) {
            fail("expected a message number and a text");
            continue;
        }
        SkipBlanks(line, &pos);
        std::string text = line.substr(pos);
        if (text.empty()) {
            fail("empty text");
            continue;
        }
        // The built form ends each record at CR LF, so control characters are kept out of texts.
        if (HasControlChar(text)) {
            fail("control character in text (use %n for a line break)");
            continue;
        }
        // Checked after the form checks, so a malformed line before the language line still
        // reports its own problem.
        if (langId == 0) {
            fail("text before the language line");
            continue;
        }
        if (!seen.insert({int(group), int(number)}).second) {
            fail("text " + std::to_string(group) + " " + std::to_string(number) + " given twice");
            continue;
        }
        out->push_back({langId, int(group), int(number), text});
    }
    if (langId == 0 && errors->size() == errorsBefore) {
        lineNo = 0;
        fail("no language line");
    }
    return errors->size() == errorsBefore;
}

std::string SerializeCatalog(const std::vector<CatalogEntry>& entries) {
    std::string out = std::string(kCatalogHeader) + "\r\n";
    char id[16];
    for (const CatalogEntry& e : entries) {
        // Example: group 10, number 113 gives (266 << 16) | 113 = 0x010A0071, written "010A0071".
        unsigned msgId = (static_cast<unsigned>(e.group + 256) << 16) | unsigned(e.number);
        std::snprintf(id, sizeof id, "%08X", msgId);
        out += std::to_string(e.langId) + "\t" + id + "\t" + e.text + "\r\n";
    }
    return out;
}

bool ParseCatalogFile(std::istream& in, CatalogTexts* texts) {
    std::string line;
    if (!std::getline(in, line)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line != kCatalogHeader) return false;
    CatalogTexts read;
    while (std::getline(in, line)) {
        // The CR of the record's CR LF; a record whose CR was lost on the
        // way (an editor, a transfer in text mode) still reads the same.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t tab1 = line.find('\t');
        size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
        // A gap of 9 leaves exactly eight characters for the id.
        if (tab2 == std::string::npos || tab2 - tab1 != 9) continue;
        size_t pos = 0;
        long lang = 0;
        if (!ReadNumber(line, &pos, 65535, &lang) || pos != tab1 || lang == 0) continue;
        unsigned id = 0;
        bool hexOk = true;
        for (size_t i = tab1 + 1; i < tab2; ++i) {
            char c = line[i];
            int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                    : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                    : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                                                                : -1;
            if (d < 0) {
                hexOk = false;
                break;
            }
            id = id << 4 | unsigned(d);
        }
        // An upper half below 256 cannot come from SerializeCatalog's group + 256.
        if (!hexOk || (id >> 16) < 256) continue;
        // CR LF is added back, so the stored text is the same whether or not the record's CR
        // survived.
        read.emplace_back(CatalogKey(int(lang), id), line.substr(tab2 + 1) + "\r\n");
    }
    // A stable sort keeps records of the same key in file order, so unique keeps the first one.
    std::stable_sort(read.begin(), read.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    read.erase(std::unique(read.begin(), read.end(),
                           [](const auto& a, const auto& b) { return a.first == b.first; }),
               read.end());
    *texts = std::move(read);
    return true;
}

bool ReadCatalogFile(const std::string& path, CatalogTexts* texts) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    return ParseCatalogFile(in, texts);
}

}  // namespace kestrel
