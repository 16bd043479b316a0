#pragma once
// Which names the two trees show and the transfers take. The rules test bytes:
// every name with a byte above 0x7E (any non-ASCII UTF-8 name) or below 0x20
// (a control byte) is refused.
#include <string>

namespace kestrel {

// Whether two names or paths are equal without regard to ASCII case, as the
// projector's file system compares them.
bool EqualsNoCase(const std::string& a, const std::string& b);

// Case-insensitive shell-style match of `name` against `pattern` ("*.jpg").
bool MatchSpec(const std::string& name, const std::string& pattern);

// True when `name` matches one of the transferable image or text patterns
// "*.bmp", "*.png", "*.jpeg", "*.jpg", "*.txt".
bool HasTransferableExtension(const std::string& name);

// True when `name` matches one of the slot image patterns
// "*.bmp", "*.png", "*.jpeg", "*.jpg".
bool HasImageExtension(const std::string& name);

// Bytes that never appear in a shown name: above 0x7E, below 0x20, or one of
// \ / : , ; ? " < > |. The control bytes cannot travel: the FTP layer refuses
// a command holding CR, LF or NUL before it is sent (ftperr::kInvalidName),
// and a listing that shows a name with any control byte is not read.
bool HasRefusedByte(const std::string& name);

// Projector tree: kind 1 = folder, 2 = file. Folders pass the byte rule;
// files must also carry a transferable extension.
bool IsNameShown(const std::string& name, int kind);

// Local tree: the byte rule alone (an empty name passes).
bool IsShownLocalName(const std::string& name);

// Local files taken into a transfer: not empty, the byte rule, and a
// transferable extension.
bool IsTransferableName(const std::string& name);

}  // namespace kestrel
