/*
 * Name filters built from a byte check and case-insensitive shell patterns; the tree and transfer
 * predicates combine HasRefusedByte with the extension lists.
 */
#include "core/names/NameRules.h"

#include <fnmatch.h>

#include <algorithm>
#include <cctype>

namespace kestrel {

bool EqualsNoCase(const std::string& a, const std::string& b) {
    // Sizes are compared first, so std::equal never reads past the end of b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool MatchSpec(const std::string& name, const std::string& pattern) {
    // Any nonzero result, whether no match or a pattern error, counts as no match.
    return fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0;
}

static bool MatchesAny(const std::string& name, std::initializer_list<const char*> patterns) {
    for (const char* pattern : patterns) {
        if (MatchSpec(name, pattern)) return true;
    }
    return false;
}

bool HasTransferableExtension(const std::string& name) {
    // These are the extensions of kLocalExtensions in another order; order does not matter for a
    // yes-or-no test.
    return MatchesAny(name, {"*.bmp", "*.png", "*.jpeg", "*.jpg", "*.txt"});
}

bool HasImageExtension(const std::string& name) {
    return MatchesAny(name, {"*.bmp", "*.png", "*.jpeg", "*.jpg"});
}

bool HasRefusedByte(const std::string& name) {
    for (unsigned char c : name) {
        // Allowed bytes are 0x20 through 0x7E, minus the ten listed below; a space passes.
        if (c > 0x7E || c < 0x20) return true;
        switch (c) {
            case '\\':
            case '/':
            case ':':
            case ',':
            case ';':
            case '?':
            case '"':
            case '<':
            case '>':
            case '|':
                return true;
            default:
                break;
        }
    }
    return false;
}

bool IsNameShown(const std::string& name, int kind) {
    if (HasRefusedByte(name)) return false;
    // Any kind other than 1, not just 2, needs a transferable extension.
    return kind == 1 || HasTransferableExtension(name);
}

bool IsShownLocalName(const std::string& name) {
    return !HasRefusedByte(name);
}

bool IsTransferableName(const std::string& name) {
    return !name.empty() && !HasRefusedByte(name) && HasTransferableExtension(name);
}

}  // namespace kestrel
