#pragma once
// The message catalog: numbered UI texts per language, looked up by
// (group, number). Group 10 serves captions, prompts and message boxes
// ("catalog message N"), group 54 the main menu, group 2201 the login failure.
//
// Two catalogs exist, "msgcat" (default) and "msgcat_sc" (Simplified Chinese),
// each a file built from text sources and installed beside the program.
// Language choice: marker files "GETENG" / "GETSCH" in the working directory,
// tested on every lookup, and the system language read from the locale.
#include <string>
#include <vector>

namespace kestrel {

inline constexpr const char* kNoCatalogText = "No Message Catalog";

struct CatalogEnvironment {
    std::string workingDir = ".";          // where the marker files are looked for
    int systemLangId = 1033;               // see SystemDefaultLangId()
    std::vector<std::string> searchDirs;   // catalog files are looked for here, in order
};

// The language id of the process locale (LC_ALL, LC_MESSAGES, LANG).
int SystemDefaultLangId();

// Message identifier as the catalog stores it: ((group + 256) << 16) | number.
unsigned CatalogMessageId(int group, int number);

// A resource text "N;text" is a placeholder (sscanf "%d;%s" yields both
// fields). Returns the number, or -1 when `text` is not a placeholder.
int PlaceholderNumber(const std::string& text);

// Message formatting: %1..%99 take inserts[n-1], %% gives %, %n a line
// feed, %0 ends the text. An insert's own text is never expanded.
std::string FormatInserts(const std::string& text, const std::vector<std::string>& inserts);

class MessageCatalog {
public:
    MessageCatalog() = default;
    explicit MessageCatalog(CatalogEnvironment env);

    // Loads msgcat or msgcat_sc. 0 when a catalog was loaded, -1 when not.
    int Load();
    void Free();
    bool IsLoaded() const;
    // The catalog file that Load chose ("msgcat" or "msgcat_sc"), empty before.
    const std::string& LoadedName() const;

    // The text of (group, number) in the language order, or kNoCatalogText.
    std::string Text(int group, int number, const std::vector<std::string>& inserts = {}) const;

    const CatalogEnvironment& Environment() const { return m_env; }

private:
    CatalogEnvironment m_env;
    std::string m_loadedName;
    struct Table;
    std::vector<std::pair<unsigned long long, std::string>> m_texts;  // (lang << 32 | id) -> text
    bool m_loaded = false;
};

// The program's one catalog, loaded at start-up and freed at exit. Readable
// from every thread between those two moments.
MessageCatalog& ProgramCatalog();
int LoadMessageCatalog();
void FreeMessageCatalog();
std::string GetCatalogText(int group, int number, const std::vector<std::string>& inserts = {});
// Catalog message N: group 10.
inline std::string CatalogMessage(int number, const std::vector<std::string>& inserts = {}) {
    return GetCatalogText(10, number, inserts);
}

}  // namespace kestrel
