#pragma once
// The message catalog: numbered UI texts per language, looked up by
// (group, number). Group 10 serves captions, prompts and message boxes
// ("catalog message N"), group 54 the main menu, group 2201 the login failure.
//
// Two catalogs exist, "msgcat" (default) and "msgcat_sc" (Simplified Chinese),
// each a file built from text sources and installed beside the program.
// Language choice: marker files "GETENG" / "GETSCH" in the working directory,
// tested on every lookup, and the system language read from the locale.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrel {

inline constexpr const char* kNoCatalogText = "No Message Catalog";

struct CatalogEnvironment {
    std::string workingDir = ".";         // where the marker files are looked for
    int systemLangId = 1033;              // see SystemDefaultLangId()
    std::vector<std::string> searchDirs;  // catalog files are looked for here, in order
};

// The language id of the process locale (LC_ALL, LC_MESSAGES, LANG).
int SystemDefaultLangId();
// The same mapping for one locale name such as "zh_CN.UTF-8" or "C".
int LangIdFromLocaleName(const std::string& locale);

// The environment of the running program: working directory ".", the
// system language, and the catalog files beside the executable first, then
// in the install data directory. The UI may build its own (Qt knows the
// program directory on every platform); this one serves core-only callers.
CatalogEnvironment DefaultCatalogEnvironment();

// Message identifier as the catalog stores it: ((group + 256) << 16) | number.
unsigned CatalogMessageId(int group, int number);

// A resource text "N;text" is a placeholder (sscanf "%d;%s" yields both
// fields). Returns the number, or -1 when `text` is not a placeholder.
// Negative numbers and numbers above 65535 (which no identifier can hold)
// count as no placeholder.
int PlaceholderNumber(const std::string& text);

// Message formatting: %1..%99 take inserts[n-1], %% gives %, %n a line
// feed, %0 ends the text. An insert's own text is never expanded.
// Also %r (CR), %t (tab), "%." "%!" "% " (the character itself) and the
// printf-style suffix of "%1!s!" (skipped; inserts are always strings).
// A marker without a matching insert stays as written.
std::string FormatInserts(const std::string& text, const std::vector<std::string>& inserts);

// File name of a built catalog: "<name>.cat".
std::string CatalogFileName(const std::string& catalogName);

class MessageCatalog {
public:
    MessageCatalog() = default;
    explicit MessageCatalog(CatalogEnvironment env);

    // Loads msgcat or msgcat_sc. 0 when a catalog was loaded, -1 when not.
    int Load();
    // Loads one catalog file directly (tests, tools). 0 or -1 as Load.
    int LoadFile(const std::string& path);
    void Free();
    bool IsLoaded() const;
    // The catalog file that Load chose ("msgcat" or "msgcat_sc"), empty before.
    const std::string& LoadedName() const;
    // Full path of the file that was read, empty when none.
    const std::string& LoadedPath() const { return m_loadedPath; }

    // The text of (group, number) in the language order, or kNoCatalogText.
    std::string Text(int group, int number, const std::vector<std::string>& inserts = {}) const;

    // The stored text of one language exactly, line end removed and no
    // inserts applied; nothing when that language has no such text.
    std::optional<std::string> TextIn(int langId, int group, int number) const;

    const CatalogEnvironment& Environment() const { return m_env; }

private:
    const std::string* Find(int langId, unsigned id) const;
    bool MarkerExists(const char* name) const;

    CatalogEnvironment m_env;
    std::string m_loadedName;
    std::string m_loadedPath;
    // (lang << 32 | id) -> stored text with its CR LF, sorted by key.
    std::vector<std::pair<unsigned long long, std::string>> m_texts;
    bool m_loaded = false;
};

// The program's one catalog, loaded at start-up and freed at exit. Readable
// from every thread between those two moments; assign a configured
// MessageCatalog to it before the first window when the default
// environment does not fit.
MessageCatalog& ProgramCatalog();
// Loads ProgramCatalog(); an unconfigured one gets DefaultCatalogEnvironment().
int LoadMessageCatalog();
void FreeMessageCatalog();
std::string GetCatalogText(int group, int number, const std::vector<std::string>& inserts = {});
// Catalog message N: group 10.
inline std::string CatalogMessage(int number, const std::vector<std::string>& inserts = {}) {
    return GetCatalogText(10, number, inserts);
}

}  // namespace kestrel
