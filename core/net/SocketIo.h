#pragma once
// Blocking-with-deadline socket plumbing for the small line protocols on top
// of TCP (the command channel, PJLink discovery). Descriptors are owned by
// kestrel::UniqueFd.
#include <chrono>
#include <cstddef>
#include <string>

#include "core/io/UniqueFd.h"

namespace kestrel::net {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, at least 0.
int MsLeft(Clock::time_point deadline);

// Writes all of `text` before `deadline`; never raises SIGPIPE.
bool WriteAll(int fd, const std::string& text, Clock::time_point deadline);

// Receives into `pending` until it holds `terminator`, then moves the bytes
// before it into `line` and drops them and the terminator from `pending`
// (bytes past it stay for the next line). False on timeout, close, error,
// when `wakeFd` (if >= 0) becomes readable, and when more than `maxBefore`
// bytes come without the terminator.
bool ReadUntil(int fd, std::string& pending, char terminator, std::size_t maxBefore,
               std::string& line, Clock::time_point deadline, int wakeFd = -1);

}  // namespace kestrel::net
