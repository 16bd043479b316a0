#pragma once
// MD5, for the one place the program needs it: PJLink's password digest,
// which the protocol fixes. Not for anything that must resist an attacker.
#include <string>
#include <string_view>

namespace kestrel {

// The 32 lower-case hex digits of MD5(`data`).
std::string Md5Hex(std::string_view data);

}  // namespace kestrel
