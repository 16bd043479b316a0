/*
 * Sends one session-state command to a registered projector. It takes the host part of the
 * projector's address and resolves it to dotted IPv4, bounded by timeoutMs and the cancel flag. It
 * then runs the exchange through ctrl with both timeouts set to timeoutMs.
 */
#include "components/devicecommand/SessionAnnounce.h"

#include <cstdint>
#include <string>

#include "components/devicecommand/DottedAddress.h"

namespace kestrel {

bool AnnounceSession(const CUserInfo& target, int state, int timeoutMs,
                     const HostResolver& resolver, CSocketCtrl& ctrl, const AbortFlag* cancel) {
    const HostPort hp = SplitHostPort(target.m_strAddress);
    // An address that SplitHostPort does not accept is used whole as the host.
    const std::string host = hp.valid ? hp.host : target.m_strAddress;
    if (host.empty()) return false;
    // A lookup that hangs (a dead name server) ends with the bound or the
    // flag.
    const HostResolver bounded = [&](const std::string& name) {
        return ResolveBounded(resolver, name, timeoutMs, cancel);
    };
    const std::string dotted = DottedIPv4For(host, bounded);
    if (dotted.empty()) return false;
    ctrl.SetTimeouts(timeoutMs, timeoutMs);
    // ExecCommand writes at most 127 characters and a terminator into this buffer; the reply is
    // not read back here.
    char reply[129] = {};
    return ctrl.ExecCommand(1, 0x3520, static_cast<std::uint16_t>(state), reply,
                            target.m_nCommandPort, dotted.c_str(), target.m_bAuthentication ? 1 : 0,
                            target.m_strAuthPassword.c_str()) == 0;
}

}  // namespace kestrel
