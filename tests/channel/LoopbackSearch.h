#pragma once
// A discovery search aimed at a loopback PJLink responder: its own ports on
// 127.0.0.1, never a broadcast, and no listening on the PJLink port.
#include "PjlinkResponder.h"
#include "ProjectorSearch.h"

namespace kestrel::pjlink {

inline SearchOptions LoopbackSearch(const PjlinkResponder& r, int waitMs = 300) {
    SearchOptions o;
    o.searchAddress = "127.0.0.1";
    o.searchPort = r.UdpPort();
    o.namePort = r.TcpPort();
    o.listenPort = 0;
    o.waitMs = waitMs;
    o.nameTimeoutMs = 1000;
    return o;
}

}  // namespace kestrel::pjlink
