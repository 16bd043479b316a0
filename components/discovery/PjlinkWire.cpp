#include "PjlinkWire.h"

namespace kestrel::pjlink {

bool ReadCrLine(int fd, std::string& pending, std::string& line, Clock::time_point deadline,
                int wakeFd) {
    if (!net::ReadUntil(fd, pending, '\r', kMaxLine - 1, line, deadline, wakeFd)) return false;
    // Tolerate "\r\n" from sloppy peers: the "\n" starts no line, whether
    // it came in the same read as its "\r" or in the next one.
    if (!pending.empty() && pending[0] == '\n') pending.erase(0, 1);
    if (!line.empty() && line[0] == '\n') line.erase(0, 1);
    return true;
}

}  // namespace kestrel::pjlink
