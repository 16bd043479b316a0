#pragma once
// Turning a registered host into the dotted IPv4 text the command channel
// needs.
#include <array>
#include <string>

#include "core/net/HostResolver.h"

namespace kestrel {

// True when `text` is exactly four dot-separated decimal numbers 0-255 of
// one to three digits each (at most 15 characters), e.g. "127.0.0.1".
bool IsDottedIPv4(const std::string& text);
// The four bytes of such a text, first octet first; false when it is not one.
bool ParseDottedIPv4(const std::string& text, std::array<unsigned char, 4>& bytes);

// The dotted IPv4 address to send a command to for the host part of a
// registered address: the text itself when it reads as four numbers (and is
// a valid address), otherwise the first IPv4 address `resolve` gives.
// Empty when there is none: a text of four numbers that is too long or holds
// a number outside 0-255, a name that does not resolve, or a name with IPv6
// addresses only. An empty result means: send nothing.
std::string DottedIPv4For(const std::string& addressHostPart, const HostResolver& resolve);

}  // namespace kestrel
