#pragma once
// PJLink Class 2 search, without any widget: "%2SRCH\r" by UDP to the search
// address, "%2ACKN=<MAC>\r" answers collected for the wait time, then each
// answering projector asked for its name over TCP ("%1NAME ?\r"). IPv4 only.
#include <array>
#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "PjlinkWire.h"

namespace kestrel::pjlink {

inline constexpr std::size_t kMaxProjectors = 256;
inline constexpr std::size_t kNameBytes = 64;   // without the NUL
inline constexpr std::size_t kExtraBytes = 32;  // with the NUL

struct FoundProjector {
    std::array<unsigned char, 4> address{};  // first octet first
    std::string name;                        // empty: no name given
    std::string mac;                         // as the answer carried it
};

struct SearchOptions {
    // Dotted IPv4: one host, 255.255.255.255 or a subnet's broadcast
    // address (the search socket always allows broadcasts); tests and the
    // demo use 127.0.0.1.
    std::string searchAddress = "255.255.255.255";
    int waitMs = 3000;
    int searchPort = 4352;     // UDP port the search goes to
    int namePort = 4352;       // TCP port asked for the name
    int listenPort = 4352;     // UDP port answers may also arrive on; 0: none
    int nameTimeoutMs = 2000;  // per projector, connect to last reply
};

// Runs one search at a time; Cancel() from any thread ends a running Run()
// early with what was found by then.
class ProjectorSearch {
public:
    ProjectorSearch();
    ~ProjectorSearch();
    ProjectorSearch(const ProjectorSearch&) = delete;
    ProjectorSearch& operator=(const ProjectorSearch&) = delete;

    // Blocks for about `waitMs` plus the name queries. At most
    // kMaxProjectors results, one per answering address, in answer order.
    // An empty result with `error` set when the search could not be sent.
    std::vector<FoundProjector> Run(const SearchOptions& options, std::string* error = nullptr);
    void Cancel();

private:
    Fd m_cancel;  // eventfd, readable once cancelled
};

// The UDP socket the search is sent from: non-blocking, close-on-exec, with
// SO_BROADCAST set. Invalid (errno set) when it cannot be had.
Fd OpenSearchSocket();

// The MAC text of a "%2ACKN=<MAC>" datagram (printable characters only, at
// most 31 bytes); false when the datagram is no such answer.
bool ParseAcknowledge(const std::string& datagram, std::string& mac);

// The name from a "%1NAME=<name>" reply: PJLink's "ERR1" to "ERR4" and
// control characters removed, cut to kNameBytes bytes at a character
// boundary. Empty when the reply carries no name.
std::string NameFromReply(const std::string& line);

// Asks the PJLink projector at `address`:`port` for its name; empty when it
// wants a password, gives no name, or does not answer in time.
std::string QueryName(const std::array<unsigned char, 4>& address, int port, int timeoutMs,
                      int wakeFd = -1);

// Fills entries 0..n-1 of the three buffers (addresses: 4 bytes each, names:
// 65 bytes each, NUL-terminated; extra: 32 bytes each, the MAC text
// NUL-terminated) and returns n, at most kMaxProjectors. Unused bytes of an
// entry are zero.
int FillPjtBuffers(const std::vector<FoundProjector>& found, unsigned char* addresses, char* names,
                   char* extra);

}  // namespace kestrel::pjlink
