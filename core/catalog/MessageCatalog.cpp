/*
 * Loads a catalog of message texts keyed by language and message id, and returns a message's text
 * with its numbered inserts filled in. DefaultCatalogEnvironment takes the language from locale
 * variables and lists the directories to search: the executable's directory, then a build-time
 * data directory. Load tries those directories in order and keeps the first file that reads. Text
 * looks a message up in a language chosen by marker files, falls back to US English, and expands %
 * sequences. ProgramCatalog holds the one shared instance that LoadMessageCatalog,
 * FreeMessageCatalog and GetCatalogText act on.
 */
#include "core/catalog/MessageCatalog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "core/catalog/CatalogFile.h"

#ifndef KESTREL_CATALOG_DATADIR
#define KESTREL_CATALOG_DATADIR ""
#endif

namespace kestrel {
namespace {

constexpr int kLangEnglishUS = 1033;
constexpr int kLangChineseSimplified = 2052;

bool IsSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::string ExecutableDir() {
    std::string buf(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    // readlink does not add a terminating NUL, and a result that fills the whole buffer may be cut
    // short, so both cases give an empty directory.
    if (n <= 0 || size_t(n) >= buf.size()) return {};
    buf.resize(size_t(n));
    size_t slash = buf.rfind('/');
    // An executable at "/kestrel" has its slash at index 0 and yields "/" rather than an empty
    // string.
    return slash == std::string::npos ? std::string() : buf.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

int LangIdFromLocaleName(const std::string& locale) {
    // "language[_territory][.codeset][@modifier]"
    std::string name = locale.substr(0, locale.find_first_of(".@"));
    std::string lang = name.substr(0, name.find('_'));
    // For "zh_TW.UTF-8", name is "zh_TW", lang is "zh" and territory is "TW", so the result is
    // 1028.
    std::string territory = name.size() > lang.size() ? name.substr(lang.size() + 1) : "";
    if (lang == "zh") {
        if (territory == "TW" || territory == "HK") return 1028;
        return kLangChineseSimplified;  // zh_CN, zh_SG and a bare "zh"
    }
    if (lang == "en") return territory == "GB" ? 2057 : kLangEnglishUS;
    if (lang == "ja") return 1041;
    if (lang == "ko") return 1042;
    if (lang == "de") return 1031;
    if (lang == "fr") return 1036;
    if (lang == "es") return 3082;
    return kLangEnglishUS;  // C, POSIX and everything else
}

int SystemDefaultLangId() {
    // LC_ALL takes precedence over LC_MESSAGES, which takes precedence over LANG, and a variable
    // that is set but empty is skipped.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(var);
        if (value && *value) return LangIdFromLocaleName(value);
    }
    return kLangEnglishUS;
}

CatalogEnvironment DefaultCatalogEnvironment() {
    CatalogEnvironment env;
    env.systemLangId = SystemDefaultLangId();
    std::string exeDir = ExecutableDir();
    if (!exeDir.empty()) env.searchDirs.push_back(exeDir);
    // With the default empty definition, no data directory is added.
    if (*KESTREL_CATALOG_DATADIR) env.searchDirs.push_back(KESTREL_CATALOG_DATADIR);
    return env;
}

unsigned CatalogMessageId(int group, int number) {
    // The group is offset by 256 into the high 16 bits, and the number is masked to the low 16.
    // Group 1, number 5 gives (257 << 16) | 5 = 16842757.
    return (static_cast<unsigned>(group + 256) << 16) | (static_cast<unsigned>(number) & 0xFFFFu);
}

int PlaceholderNumber(const std::string& text) {
    // sscanf("%d;%s"): white space, an optional sign, digits, ';' at once,
    // then at least one non-white character anywhere after it.
    size_t p = 0;
    while (p < text.size() && IsSpace(text[p])) ++p;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
    size_t digits = p;
    long value = 0;
    while (p < text.size() && std::isdigit(static_cast<unsigned char>(text[p]))) {
        // Once the value passes 65535 it stops growing, so long digit runs cannot overflow and are
        // rejected below. " 12;abc" gives 12, while "12 ;x" gives -1.
        if (value <= 65535) value = value * 10 + (text[p] - '0');
        ++p;
    }
    if (p == digits || p >= text.size() || text[p] != ';') return -1;
    bool hasText =
        std::any_of(text.begin() + long(p) + 1, text.end(), [](char c) { return !IsSpace(c); });
    if (!hasText || value > 65535) return -1;
    // "-0;x" is accepted as 0.
    if (negative && value != 0) return -1;
    return int(value);
}

std::string FormatInserts(const std::string& text, const std::vector<std::string>& inserts) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A '%' in the last position is copied as it stands.
        if (c != '%' || i + 1 >= text.size()) {
            out += c;
            continue;
        }
        char e = text[i + 1];
        if (std::isdigit(static_cast<unsigned char>(e))) {
            if (e == '0') return out;  // %0: the text ends here, no line end
            size_t j = i + 1;
            int n = e - '0';
            // At most two digits are read, so "%123" becomes insert 12 followed by a literal "3".
            if (j + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[j + 1]))) {
                n = n * 10 + (text[j + 1] - '0');
                ++j;
            }
            size_t end = j + 1;
            // "%1!s!" and the like: the printf part is skipped.
            if (end < text.size() && text[end] == '!') {
                size_t close = text.find('!', end + 1);
                if (close != std::string::npos) end = close + 1;
            }
            // An insert number beyond the list copies the whole sequence, including any !...!
            // part, unchanged; "%2" with one insert stays "%2".
            if (size_t(n) <= inserts.size()) {
                out += inserts[size_t(n) - 1];
            } else {
                out.append(text, i, end - i);
            }
            // This lands on end - 1 so the loop's ++i resumes right after the sequence.
            i = end - 1;
            continue;
        }
        switch (e) {
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case '%':
            case '.':
            case '!':
            case ' ':
                out += e;
                break;
            default:
                out += c;
                out += e;
                break;
        }
        ++i;
    }
    return out;
}

std::string CatalogFileName(const std::string& catalogName) {
    return catalogName + ".cat";
}

MessageCatalog::MessageCatalog(CatalogEnvironment env) : m_env(std::move(env)) {}

int MessageCatalog::Load() {
    Free();
    // The simplified-Chinese catalog is chosen either by the system language or by a GETSCH marker
    // file in the working directory.
    bool chinese = m_env.systemLangId == kLangChineseSimplified || MarkerExists("GETSCH");
    std::string name = chinese ? "msgcat_sc" : "msgcat";
    for (const std::string& dir : m_env.searchDirs) {
        std::string path = (dir.empty() ? std::string(".") : dir) + "/" + CatalogFileName(name);
        // LoadFile frees first, so each failed attempt leaves the catalog unloaded. The name is
        // set only after LoadFile returns, because its Free would otherwise clear it.
        if (LoadFile(path) == 0) {
            m_loadedName = name;
            return 0;
        }
    }
    return -1;
}

int MessageCatalog::LoadFile(const std::string& path) {
    Free();
    CatalogTexts texts;
    // A failed read leaves nothing loaded, since the previous texts were already freed.
    if (!ReadCatalogFile(path, &texts)) return -1;
    m_texts = std::move(texts);
    m_loadedPath = path;
    m_loaded = true;
    return 0;
}

void MessageCatalog::Free() {
    m_texts.clear();
    m_texts.shrink_to_fit();
    m_loadedName.clear();
    m_loadedPath.clear();
    m_loaded = false;
}

bool MessageCatalog::IsLoaded() const {
    return m_loaded;
}

const std::string& MessageCatalog::LoadedName() const {
    return m_loadedName;
}

bool MessageCatalog::MarkerExists(const char* name) const {
    std::string path =
        (m_env.workingDir.empty() ? std::string(".") : m_env.workingDir) + "/" + name;
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

const std::string* MessageCatalog::Find(int langId, unsigned id) const {
    unsigned long long key = CatalogKey(langId, id);
    auto it =
        std::lower_bound(m_texts.begin(), m_texts.end(), key,
                         [](const auto& entry, unsigned long long k) { return entry.first < k; });
    return it != m_texts.end() && it->first == key ? &it->second : nullptr;
}

std::optional<std::string> MessageCatalog::TextIn(int langId, int group, int number) const {
    const std::string* stored = Find(langId, CatalogMessageId(group, number));
    if (!stored) return std::nullopt;
    // The stored text is returned without insert expansion, and a text shorter than two characters
    // becomes empty.
    return stored->substr(0, stored->size() >= 2 ? stored->size() - 2 : 0);
}

std::string MessageCatalog::Text(int group, int number,
                                 const std::vector<std::string>& inserts) const {
    if (!m_loaded) return kNoCatalogText;
    unsigned id = CatalogMessageId(group, number);
    const std::string* found =
        Find(MarkerExists("GETENG") ? kLangEnglishUS : m_env.systemLangId, id);
    // The Chinese marker's attempt replaces the first one, even when it
    // finds nothing: English then comes from the 1033 attempt below.
    if (MarkerExists("GETSCH")) found = Find(kLangChineseSimplified, id);
    if (!found) found = Find(kLangEnglishUS, id);
    if (!found) return kNoCatalogText;
    // Every stored text ends in CR LF, which is no part of the message.
    std::string text = found->substr(0, found->size() >= 2 ? found->size() - 2 : 0);
    return FormatInserts(text, inserts);
}

MessageCatalog& ProgramCatalog() {
    // The instance is created on first call and lives until program exit.
    static MessageCatalog catalog;
    return catalog;
}

int LoadMessageCatalog() {
    MessageCatalog& catalog = ProgramCatalog();
    // A catalog whose environment already lists search directories keeps it. Only an empty
    // environment is replaced with the default.
    if (catalog.Environment().searchDirs.empty())
        catalog = MessageCatalog(DefaultCatalogEnvironment());
    return catalog.Load();
}

void FreeMessageCatalog() {
    ProgramCatalog().Free();
}

std::string GetCatalogText(int group, int number, const std::vector<std::string>& inserts) {
    return ProgramCatalog().Text(group, number, inserts);
}

}  // namespace kestrel
