// The message catalog without any window: language order, library choice,
// placeholders, inserts, the file forms, and the shipped catalogs.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "TempDir.h"
#include "core/catalog/CatalogFile.h"
#include "core/catalog/CatalogNumbers.h"
#include "core/catalog/MessageCatalog.h"

using namespace kestrel;
namespace fs = std::filesystem;

namespace {

// The serialized form is written straight to disk as the contents of a catalog file.
std::string BuildCatalog(const std::vector<CatalogEntry>& entries) {
    return SerializeCatalog(entries);
}

// Searches only dir and uses the given system language, so results do not depend on the machine's
// locale.
MessageCatalog Catalog(const TempWorkDir& dir, int systemLang) {
    CatalogEnvironment env;
    env.systemLangId = systemLang;
    env.searchDirs = {dir.Path()};
    return MessageCatalog(env);
}

// Number 1: en, zh, ja. 2: en, zh. 3: en. 4: zh. 5: ja.
const std::vector<CatalogEntry> kLangTexts = {
    {1033, 10, 1, "en1"}, {2052, 10, 1, "zh1"}, {1041, 10, 1, "ja1"}, {1033, 10, 2, "en2"},
    {2052, 10, 2, "zh2"}, {1033, 10, 3, "en3"}, {2052, 10, 4, "zh4"}, {1041, 10, 5, "ja5"},
};

}  // namespace

// Traced from the table: with system 1041 and no markers, number 1 has a 1041 text, number 2 falls
// back to 1033 (en2), number 4 has neither and gives the fallback. GETSCH makes 2052 the first
// choice even under system 1033 with GETENG present, and GETENG alone gives 1033 even under system
// 2052.
TEST(CatalogLanguage, OrderFollowsSystemLanguageAndMarkers) {
    const std::string none = kNoCatalogText;
    struct Case {
        int systemLang;
        bool geteng, getsch;
        std::vector<std::string> expect;  // numbers 1..5
    } cases[] = {
        {1033, false, false, {"en1", "en2", "en3", none, none}},
        {1041, false, false, {"ja1", "en2", "en3", none, "ja5"}},
        {2052, false, false, {"zh1", "zh2", "en3", "zh4", none}},
        {1041, true, false, {"en1", "en2", "en3", none, none}},
        // The 2052 attempt replaces the first even when it finds nothing:
        // number 5 has a 1041 text but no 2052 or 1033 one.
        {1041, false, true, {"zh1", "zh2", "en3", "zh4", none}},
        {1033, true, true, {"zh1", "zh2", "en3", "zh4", none}},
        {2052, true, false, {"en1", "en2", "en3", none, none}},
    };
    // Each case gets a fresh folder, so markers from the previous case are gone.
    for (const Case& c : cases) {
        TempWorkDir dir;
        // Both library files hold the same texts, so only the language order can change the
        // results here.
        dir.Write("msgcat.cat", BuildCatalog(kLangTexts));
        dir.Write("msgcat_sc.cat", BuildCatalog(kLangTexts));
        // One marker is empty and the other has content; only whether the file exists matters.
        if (c.geteng) dir.Write("GETENG", "");
        if (c.getsch) dir.Write("GETSCH", "anything");
        MessageCatalog cat = Catalog(dir, c.systemLang);
        ASSERT_EQ(cat.Load(), 0);
        for (int n = 1; n <= 5; ++n)
            EXPECT_EQ(cat.Text(10, n), c.expect[size_t(n - 1)])
                << "system " << c.systemLang << " GETENG " << c.geteng << " GETSCH " << c.getsch
                << " number " << n;
    }
}

// Load picks msgcat_sc under system 2052 or with GETSCH present, and msgcat otherwise.
TEST(CatalogLanguage, LibraryChosenAtLoadMarkersAtEveryLookup) {
    TempWorkDir dir;
    dir.Write("msgcat.cat", BuildCatalog({{1033, 10, 9, "default"}, {2052, 10, 9, "default-zh"}}));
    dir.Write("msgcat_sc.cat", BuildCatalog({{1033, 10, 9, "sc"}, {2052, 10, 9, "sc-zh"}}));
    struct Case {
        int systemLang;
        bool getsch;
        const char* name;
    } cases[] = {{1033, false, "msgcat"},
                 {1041, false, "msgcat"},
                 {2052, false, "msgcat_sc"},
                 {1033, true, "msgcat_sc"}};
    for (const Case& c : cases) {
        if (c.getsch) dir.Write("GETSCH", "");
        MessageCatalog cat = Catalog(dir, c.systemLang);
        ASSERT_EQ(cat.Load(), 0);
        EXPECT_EQ(cat.LoadedName(), c.name) << c.systemLang << " " << c.getsch;
        // Removed so that the next case starts without the marker.
        dir.Remove("GETSCH");
    }

    // After Load, adding or removing GETSCH changes the language of the very next lookup but never
    // the library already chosen.
    MessageCatalog cat = Catalog(dir, 1041);
    ASSERT_EQ(cat.Load(), 0);
    EXPECT_EQ(cat.Text(10, 9), "default");
    dir.Write("GETSCH", "");
    EXPECT_EQ(cat.Text(10, 9), "default-zh");  // marker seen at once, library kept
    EXPECT_EQ(cat.LoadedName(), "msgcat");
    dir.Remove("GETSCH");
    EXPECT_EQ(cat.Text(10, 9), "default");
}

// The folders are searched in order and the first one holding a valid catalog wins: the empty
// folder is skipped and b is found before a.
TEST(CatalogLoad, SearchDirsInOrderAndFallbackWithoutCatalog) {
    TempWorkDir a, b;
    fs::create_directory(a.Path() + "/empty");
    b.Write("msgcat.cat", BuildCatalog({{1033, 10, 113, "from b"}}));
    a.Write("msgcat.cat", BuildCatalog({{1033, 10, 113, "from a"}}));

    CatalogEnvironment env;
    env.searchDirs = {a.Path() + "/empty", b.Path(), a.Path()};
    MessageCatalog cat(env);
    ASSERT_EQ(cat.Load(), 0);
    EXPECT_EQ(cat.Text(10, 113), "from b");
    EXPECT_EQ(cat.LoadedPath(), b.Path() + "/msgcat.cat");

    // A file without the header is no catalog: the next folder serves.
    b.Write("msgcat.cat", "garbage\r\n1033\t010A0071\tfrom b\r\n");
    // Load scans the folders again, so b's broken file is passed over for a's.
    ASSERT_EQ(cat.Load(), 0);
    EXPECT_EQ(cat.Text(10, 113), "from a");

    // With no catalog anywhere, Load returns -1 and every lookup, with or without inserts, gives
    // the fixed fallback text; a default-built catalog behaves the same.
    env.searchDirs = {a.Path() + "/empty", a.Path() + "/missing"};
    MessageCatalog none(env);
    EXPECT_EQ(none.Load(), -1);
    EXPECT_FALSE(none.IsLoaded());
    EXPECT_EQ(none.Text(10, 113), "No Message Catalog");
    EXPECT_EQ(none.Text(10, 5, {"x"}), "No Message Catalog");
    EXPECT_EQ(MessageCatalog().Text(54, 1), "No Message Catalog");

    // Free returns a loaded catalog to that same unloaded state.
    cat.Free();
    EXPECT_FALSE(cat.IsLoaded());
    EXPECT_EQ(cat.Text(10, 113), "No Message Catalog");
}

TEST(CatalogFile, LineEndRemovedBadRecordsSkippedLongTextsWhole) {
    TempWorkDir dir;
    std::string longText(5000, 'x');
    longText += "%1";
    // The id field is CatalogMessageId in hex, such as 010A0001 for group 10 number 1; lowercase
    // hex is read too. The nonsense, short, bad-language, tab-only and binary lines are skipped,
    // as is 000A0003, whose upper half is below 0x100. For a repeated id the first copy wins.
    std::string file =
        std::string(kCatalogHeader) + "\r\n" +
        "1033\t010A0001\tConnect\r\n" +  // CR LF removed by the lookup
        "1033\t010A0002\tNo CR here\n" + "nonsense line\r\n" + "1033\t0000\tshort id\r\n" +
        "1033\t000A0003\tgroup below 256\r\n" + "x1033\t010A0003\tbad language\r\n" + "\t\t\r\n" +
        std::string("\0\xff\xfe\t\x01", 5) + "\r\n" +
        "1033\t010A0004\t\r\n" +  // an empty text is a text
        "1033\t010a0005\t" + longText + "\r\n" + "1033\t010A0001\tsecond copy ignored\r\n" +
        "1033\t010A0006\tlast line without line end";
    dir.Write("msgcat.cat", file);
    MessageCatalog cat = Catalog(dir, 1033);
    ASSERT_EQ(cat.Load(), 0);
    EXPECT_EQ(cat.Text(10, 1), "Connect");
    EXPECT_EQ(cat.Text(10, 2), "No CR here");
    EXPECT_EQ(cat.Text(10, 3), "No Message Catalog");
    EXPECT_EQ(cat.Text(10, 4), "");
    // The 5000-character text comes back whole, with its %1 replaced.
    EXPECT_EQ(cat.Text(10, 5, {"!"}), std::string(5000, 'x') + "!");
    EXPECT_EQ(cat.Text(10, 6), "last line without line end");
    // TextIn gives nullopt for a missing language instead of the fallback that Text gives.
    EXPECT_EQ(cat.TextIn(2052, 10, 1), std::nullopt);
    EXPECT_EQ(cat.TextIn(1033, 10, 1), "Connect");

    // An empty file and one of zero bytes both lack the header; Load fails, and the text loaded
    // before is gone.
    dir.Write("msgcat.cat", "");
    EXPECT_EQ(cat.Load(), -1);
    dir.Write("msgcat.cat", std::string(100000, '\0'));
    EXPECT_EQ(cat.Load(), -1);
    EXPECT_EQ(cat.Text(10, 1), "No Message Catalog");
}

// A "language N" line sets the language for the "group number text" lines that follow; comments
// and blank lines are skipped, and a trailing CR and the spaces around the text are trimmed.
TEST(CatalogFile, SourceParserReportsEveryMistake) {
    std::istringstream good(
        "# comment\n\nlanguage 2052\n10 1 本地电脑\r\n  54 16 User &Settings...   \n"
        "2201 1000 Login failed.\n");
    std::vector<CatalogEntry> entries;
    std::vector<std::string> errors;
    ASSERT_TRUE(ParseCatalogSource(good, "good", &entries, &errors)) << errors.front();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].text, "本地电脑");
    EXPECT_EQ(entries[1].group, 54);
    EXPECT_EQ(entries[1].text, "User &Settings...");
    EXPECT_EQ(entries[2].langId, 2052);

    std::istringstream bad(
        "10 1 before language\nlanguage 1033\n10 2\n10 3    \nten 4 x\n10 5 a\n10 5 b\n"
        "10 70000 too big\nlanguage 2052\n10 6 tab\there\n");
    errors.clear();
    entries.clear();
    EXPECT_FALSE(ParseCatalogSource(bad, "bad", &entries, &errors));
    std::vector<std::string> lines;
    // The search starts after the colon of "bad:", so each message is cut to "bad:N" at its second
    // colon.
    for (const std::string& e : errors) lines.push_back(e.substr(0, e.find(':', 4)));
    EXPECT_EQ(lines, (std::vector<std::string>{"bad:1", "bad:3", "bad:4", "bad:5", "bad:7", "bad:8",
                                               "bad:9", "bad:10"}));
    // A source that defines no entries fails as well.
    std::istringstream noLanguage("# nothing\n");
    errors.clear();
    EXPECT_FALSE(ParseCatalogSource(noLanguage, "empty", &entries, &errors));
}

// Leading white space and an optional plus sign are allowed; the digits must be followed at once
// by ';' and then something other than white space, and the value must lie in 0..65535; anything
// else gives -1.
TEST(CatalogPlaceholder, ReadsLikeScanfNumberSemicolonString) {
    struct Case {
        const char* text;
        int number;
    } cases[] = {
        {"12;img1", 12},
        {"105;Cancel", 105},
        {"1;&File", 1},
        {"  41;Ready", 41},
        {"\t7;x", 7},
        {"5;  x", 5},
        {"0;zero", 0},
        {"+8;plus", 8},
        {"39;Display program information\nAbout", 39},
        {"Dummy", -1},
        {"", -1},
        {"5;", -1},
        {"5; \t\r\n", -1},
        {"RClick Menu", -1},
        {"Up", -1},
        {"12 ;x", -1},
        {";x", -1},
        {"-3;x", -1},
        {"12:x", -1},
        {"99999999999999;x", -1},
        {"65536;x", -1},
        {"65535;x", 65535},
        {"This menu is under construction.", -1},
        {"%1;x", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(PlaceholderNumber(c.text), c.number) << c.text;
}

// %1 to %99 take an insert; two digits are read only when that insert exists, and a third digit is
// plain text. A missing insert stays as written, and %0 ends the text. %%, %n, %r, %t, %., %!, and
// "% " give one character each, !s! after a number is dropped, and unknown escapes or inserted
// text are never expanded.
TEST(CatalogInserts, FollowMessageFormattingRules) {
    std::vector<std::string> ten = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
    std::vector<std::string> many;
    for (int i = 1; i <= 99; ++i) many.push_back("#" + std::to_string(i));
    struct Case {
        const char* text;
        std::vector<std::string> inserts;
        std::string expect;
    } cases[] = {
        {"Delete %1?", {"/DCIM/a.jpg"}, "Delete /DCIM/a.jpg?"},
        {"%2 then %1", {"x", "y"}, "y then x"},
        {"%1 and %2", {"%2", "second"}, "%2 and second"},  // an insert is never expanded
        {"[%1]", {"%1%n%%"}, "[%1%n%%]"},
        {"100%% done", {}, "100% done"},
        {"line%nnext", {}, "line\nnext"},
        {"abc%0def", {}, "abc"},
        {"%r%t%.%!% ", {}, "\r\t.! "},
        {"%10|%1", ten, "j|a"},
        {"%10", {"only"}, "%10"},
        {"%100", ten, "j0"},
        {"%99", many, "#99"},
        {"%1!s! ok", {"v"}, "v ok"},
        {"missing %2", {"one"}, "missing %2"},
        {"50%", {}, "50%"},
        {"%q stays", {}, "%q stays"},
        {"", {"x"}, ""},
        {"非ASCII %1。", {"名前"}, "非ASCII 名前。"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatInserts(c.text, c.inserts), c.expect) << c.text;
}

TEST(CatalogIds, IdentifierAndLocaleMapping) {
    // The upper 16 bits hold the group plus 0x100 (10 gives 0x010A, 2201 gives 0x0999) and the
    // lower 16 bits hold the number.
    EXPECT_EQ(CatalogMessageId(10, 113), 0x010A0071u);
    EXPECT_EQ(CatalogMessageId(54, 1), 0x01360001u);
    EXPECT_EQ(CatalogMessageId(2201, 1000), 0x09990000u | 1000u);

    // zh_TW and zh_HK map apart from zh_CN and zh_SG; C, POSIX, unknown and empty names give 1033.
    std::map<std::string, int> locales = {
        {"zh_CN.UTF-8", 2052}, {"zh_SG", 2052},       {"zh_TW.UTF-8", 1028}, {"zh_HK", 1028},
        {"en_US.UTF-8", 1033}, {"en_GB.UTF-8", 2057}, {"ja_JP.UTF-8", 1041}, {"ko_KR.UTF-8", 1042},
        {"de_DE@euro", 1031},  {"fr_FR", 1036},       {"es_ES.UTF-8", 3082}, {"C", 1033},
        {"POSIX", 1033},       {"C.UTF-8", 1033},     {"xx_YY", 1033},       {"", 1033},
    };
    for (const auto& [name, id] : locales) EXPECT_EQ(LangIdFromLocaleName(name), id) << name;

    // LC_ALL comes before LC_MESSAGES, which comes before LANG; an empty value is passed over, and
    // with none set the result is 1033.
    struct Env {
        const char *all, *messages, *lang;
        int expect;
    } envs[] = {{"", "", "ja_JP.UTF-8", 1041},
                {"", "de_DE.UTF-8", "ja_JP.UTF-8", 1031},
                {"zh_CN.UTF-8", "de_DE.UTF-8", "ja_JP.UTF-8", 2052},
                {nullptr, nullptr, nullptr, 1033}};
    for (const Env& e : envs) {
        auto set = [](const char* var, const char* value) {
            value ? ::setenv(var, value, 1) : ::unsetenv(var);
        };
        set("LC_ALL", e.all);
        set("LC_MESSAGES", e.messages);
        set("LANG", e.lang);
        EXPECT_EQ(SystemDefaultLangId(), e.expect);
    }
}

// Four threads format through the global catalog at once; each thread uses its own insert, so any
// mixed-up result is counted.
TEST(CatalogProgram, GlobalCatalogServesWorkerThreads) {
    TempWorkDir dir;
    dir.Write("msgcat.cat", BuildCatalog({{1033, 10, 124, "cancelled %1"}}));
    ProgramCatalog() = Catalog(dir, 1033);
    ASSERT_EQ(LoadMessageCatalog(), 0);
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&wrong, t] {
            for (int i = 0; i < 200; ++i)
                if (CatalogMessage(124, {std::to_string(t)}) != "cancelled " + std::to_string(t))
                    ++wrong;
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    FreeMessageCatalog();
    // After FreeMessageCatalog the global lookup gives the fallback text again.
    EXPECT_EQ(GetCatalogText(10, 124), "No Message Catalog");
}

// ---- the shipped catalogs ---------------------------------------------------

namespace {

using Key = std::pair<int, int>;

// Reads the whole file as bytes, with no line-end translation.
std::string ReadText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The keys that the code uses, and for each one the file where it was last seen; placeholders are
// stored under group 0 in where.
struct Uses {
    std::set<Key> exact;         // (group, number) named in code
    std::set<int> placeholders;  // "N;text" in resources and code: group 10 or 54
    std::map<Key, std::string> where;
};

// Every number the sources ask for, found the way a reader would: the
// lookups with literal numbers and the placeholder texts of menus, dialogs
// and string tables.
Uses ScanSources(const fs::path& root) {
    // CatalogMsg and CatalogMessage take only a number, which is stored as group 10; CatalogText
    // and GetCatalogText give group and number. The literal pattern matches quoted "N;..." strings
    // in code, and uiString matches text between > and < in .ui files.
    static const std::regex msg(R"((?:\bCatalogMsg|\bCatalogMessage)\(\s*(\d+))");
    static const std::regex text(R"((?:\bCatalogText|\bGetCatalogText)\(\s*(\d+)\s*,\s*(\d+))");
    static const std::regex literal(R"re("\s*\+?(\d+);([^"\\]|\\.)*")re");
    static const std::regex uiString(R"(>\s*\+?(\d+);[^<]*<)");
    Uses uses;
    // Only these folders under the source root are scanned; any that do not exist are skipped.
    for (const char* sub : {"app", "catalog", "frame", "registry", "projector", "transfer", "local",
                            "slideshow", "preview", "res", "components"}) {
        fs::path dir = root / sub;
        if (!fs::exists(dir)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".ui"))
                continue;
            std::string src = ReadText(entry.path());
            std::string name = fs::relative(entry.path(), root).string();
            auto each = [&](const std::regex& re, auto&& add) {
                for (std::sregex_iterator it(src.begin(), src.end(), re), end; it != end; ++it)
                    add(*it);
            };
            each(msg, [&](const std::smatch& m) {
                Key k{10, std::stoi(m[1])};
                uses.exact.insert(k);
                uses.where[k] = name;
            });
            each(text, [&](const std::smatch& m) {
                Key k{std::stoi(m[1]), std::stoi(m[2])};
                uses.exact.insert(k);
                uses.where[k] = name;
            });
            auto placeholder = [&](const std::smatch& m) {
                std::string whole = m.str(0);
                // The surrounding quotes or angle brackets are cut off and the program's own
                // parser must accept the rest, so matches such as "5;" that it would reject are
                // dropped.
                if (PlaceholderNumber(whole.substr(1, whole.size() - 2)) < 0) return;
                int n = std::stoi(m[1]);
                uses.placeholders.insert(n);
                uses.where[{0, n}] = name;
            };
            if (ext == ".ui") {
                each(uiString, placeholder);
            } else {
                each(literal, placeholder);
            }
        }
    }
    return uses;
}

// Collects the one- or two-digit numbers after each %, so two translations can be checked for the
// same inserts.
std::set<std::string> InsertMarkers(const std::string& text) {
    static const std::regex marker(R"(%(\d\d?))");
    std::set<std::string> out;
    for (std::sregex_iterator it(text.begin(), text.end(), marker), end; it != end; ++it)
        out.insert(it->str(1));
    return out;
}

}  // namespace

TEST(ShippedCatalogs, EveryUsedNumberHasBothLanguagesInBothCatalogs) {
    Uses uses = ScanSources(KESTREL_SOURCE_DIR);
    // The scan must see the code it guards, or this test proves nothing.
    ASSERT_FALSE(uses.exact.empty()) << "no catalog lookups found under " << KESTREL_SOURCE_DIR;

    // Required are all numbers used in code plus all numbers listed in CatalogNumbers.h, even ones
    // no code names.
    std::set<Key> required(uses.exact);
    for (const auto& n : catalog::kCatalogNumbers) required.insert({n.group, n.number});
    std::set<Key> listed;
    for (const auto& n : catalog::kCatalogNumbers) listed.insert({n.group, n.number});
    // A set smaller than the array means a number is listed twice.
    EXPECT_EQ(listed.size(), std::size(catalog::kCatalogNumbers)) << "a number listed twice";
    for (const Key& k : uses.exact)
        EXPECT_TRUE(listed.count(k)) << "(" << k.first << ", " << k.second << ") used in "
                                     << uses.where[k] << " is missing from CatalogNumbers.h";

    for (const char* name : {"msgcat", "msgcat_sc"}) {
        MessageCatalog cat;
        // The built catalog files are read from the build folder, not from the sources.
        std::string path = std::string(KESTREL_BIN_DIR) + "/" + CatalogFileName(name);
        ASSERT_EQ(cat.LoadFile(path), 0) << path;
        for (const Key& k : required) {
            auto en = cat.TextIn(1033, k.first, k.second);
            auto zh = cat.TextIn(2052, k.first, k.second);
            // Both 1033 and 2052 must have a non-empty text for each required key.
            EXPECT_TRUE(en && !en->empty())
                << name << " 1033 lacks (" << k.first << ", " << k.second << ")";
            EXPECT_TRUE(zh && !zh->empty())
                << name << " 2052 lacks (" << k.first << ", " << k.second << ")";
            if (en && zh) {
                EXPECT_EQ(InsertMarkers(*en), InsertMarkers(*zh))
                    << name << " (" << k.first << ", " << k.second << ") inserts differ";
            }
        }
        for (int n : uses.placeholders) {
            // A placeholder may live in group 10 or group 54, but both languages must have it in
            // the same group.
            bool found = (cat.TextIn(1033, 10, n) && cat.TextIn(2052, 10, n)) ||
                         (cat.TextIn(1033, 54, n) && cat.TextIn(2052, 54, n));
            EXPECT_TRUE(found) << name << ": placeholder " << n << " in " << uses.where[{0, n}]
                               << " has no text in group 10 or 54";
        }
    }
}
