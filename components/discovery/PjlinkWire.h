#pragma once
// Socket plumbing shared by the discovery search and the loopback responder.
// PJLink lines end with a single "\r".
#include <chrono>
#include <string>

#include "core/net/SocketIo.h"

namespace kestrel::pjlink {

using Clock = net::Clock;

// PJLink's longest line is 136 bytes including the terminator.
inline constexpr std::size_t kMaxLine = 136;
inline constexpr const char* kSearch = "%2SRCH\r";
inline constexpr const char* kAckPrefix = "%2ACKN=";

using Fd = kestrel::UniqueFd;
using net::MsLeft;
using net::WriteAll;

// One "\r"-terminated line (without it) of at most kMaxLine bytes; false on
// timeout, close, error, an over-long line, or when `wakeFd` (if >= 0)
// becomes readable. `pending` keeps bytes read past the line.
bool ReadCrLine(int fd, std::string& pending, std::string& line, Clock::time_point deadline,
                int wakeFd);

}  // namespace kestrel::pjlink
