// JSON output of kestrel-cli: string escaping and one-line objects; and the
// escaping of names for plain lines.
#include <cstdio>

#include "cli/CliCommon.h"
#include "cli/Commands.h"

namespace kestrel::cli {

namespace {

// Length of the valid UTF-8 sequence starting at s[i], 0 when the byte there
// does not start one (RFC 3629: no overlong forms, no surrogates, nothing
// past U+10FFFF).
std::size_t Utf8SequenceLength(const std::string& s, std::size_t i) {
    // Casting to unsigned char makes the range checks below work where char is signed; bytes past
    // i are only read after the length check below has passed.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    std::size_t len = 0;
    // The rules against overlong forms, surrogates and values past U+10FFFF all fall on the second
    // byte, so only its bounds move: E0 80 80 fails because 0x80 is below 0xA0, and ED A0 80 fails
    // because 0xA0 is above 0x9F.
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    // C0 and C1 could only start overlong two-byte forms and F5 upward would go past U+10FFFF, so
    // these lead bytes fall to the else and count as invalid.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;  // overlong below U+0800
        if (c == 0xED) hi = 0x9F;  // surrogates U+D800-U+DFFF
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;  // overlong below U+10000
        if (c == 0xF4) hi = 0x8F;  // past U+10FFFF
    } else {
        return 0;
    }
    // A sequence cut short by the end of the string counts as invalid instead of being read past
    // the end.
    if (i + len > s.size()) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < len; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    }
    return len;
}

}  // namespace

std::string JsonString(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    if (c < 0x20 || c == 0x7F) {
                        char esc[8];
                        std::snprintf(esc, sizeof esc, "\\u%04x", c);
                        out += esc;
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            ++i;
            continue;
        }
        const std::size_t len = Utf8SequenceLength(bytes, i);
        if (len == 0) {
            out += "\\ufffd";
            ++i;
        } else {
            out.append(bytes, i, len);
            i += len;
        }
    }
    out += '"';
    return out;
}

// json goes in unchecked, so callers must pass valid JSON; a comma goes only between members, and
// a repeated key is not detected.
JsonObject& JsonObject::Raw(const std::string& key, const std::string& json) {
    if (!m_body.empty()) m_body += ',';
    m_body += JsonString(key);
    m_body += ':';
    m_body += json;
    return *this;
}

// An empty other adds nothing, which keeps a stray comma out of the body.
JsonObject& JsonObject::Merge(const JsonObject& other) {
    if (other.m_body.empty()) return *this;
    if (!m_body.empty()) m_body += ',';
    m_body += other.m_body;
    return *this;
}

JsonObject& JsonObject::Str(const std::string& key, const std::string& value) {
    return Raw(key, JsonString(value));
}

JsonObject& JsonObject::Int(const std::string& key, std::int64_t value) {
    return Raw(key, std::to_string(value));
}

JsonObject& JsonObject::Bool(const std::string& key, bool value) {
    return Raw(key, value ? "true" : "false");
}

JsonObject& JsonObject::Null(const std::string& key) {
    return Raw(key, "null");
}

std::string JsonObject::Text() const {
    return "{" + m_body + "}";
}

std::string JsonStringArray(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        out += JsonString(items[i]);
    }
    return out + "]";
}

// Unlike JsonString, keeps bytes from 0x80 upward as they are and escapes only control bytes and
// DEL: newline, carriage return and tab get their backslash letter, the rest \xNN, e.g. ESC as
// \x1b.
std::string PlainText(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c != 0x7F) {
            out += ch;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        }
    }
    return out;
}

void JsonSummary(CliContext& ctx, const std::string& command, int, JsonObject fields) {
    ctx.out().Summary(command, fields);
}

}  // namespace kestrel::cli
