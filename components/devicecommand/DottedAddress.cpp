#include "DottedAddress.h"

#include <cstdio>

namespace kestrel {

bool ParseDottedIPv4(const std::string& text, std::array<unsigned char, 4>& bytes) {
    if (text.empty() || text.size() > 15) return false;
    std::size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.') return false;
            ++pos;
        }
        int value = 0;
        std::size_t digits = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 4) {
            value = value * 10 + (text[pos] - '0');
            ++pos;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255) return false;
        bytes[part] = static_cast<unsigned char>(value);
    }
    return pos == text.size();
}

bool IsDottedIPv4(const std::string& text) {
    std::array<unsigned char, 4> bytes{};
    return ParseDottedIPv4(text, bytes);
}

std::string DottedIPv4For(const std::string& addressHostPart, const HostResolver& resolve) {
    int a = 0, b = 0, c = 0, d = 0;
    // A text that reads as four numbers is an address as typed, never a name
    // to look up; if it is not a valid one, nothing is sent.
    if (std::sscanf(addressHostPart.c_str(), "%d.%d.%d.%d", &a, &b, &c, &d) == 4)
        return IsDottedIPv4(addressHostPart) ? addressHostPart : std::string();
    if (addressHostPart.empty() || !resolve) return {};
    for (const std::string& candidate : resolve(addressHostPart)) {
        if (IsDottedIPv4(candidate)) return candidate;
    }
    return {};
}

}  // namespace kestrel
