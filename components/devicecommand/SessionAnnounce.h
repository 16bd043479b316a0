#pragma once
// Telling a projector on its command channel that a session starts or ends.
#include "components/devicecommand/SocketCtrl.h"
#include "core/io/AbortFlag.h"
#include "core/net/HostResolver.h"
#include "core/settings/UserInfo.h"

namespace kestrel {

// Sends session state `state` (1 start, 0 end) to the projector `target`
// through `ctrl` (whose Cancel ends the exchange early), each wait bounded by
// `timeoutMs`. The channel takes the host part of the registered address
// alone (never the FTP port), and only as a dotted IPv4 address: a name is
// looked up with `resolver` (the system's when empty) within the same bound,
// ended early when `cancel` (may be null) is raised; a name that does not
// resolve, or resolves to IPv6 only, gets nothing. True when the projector
// answered.
bool AnnounceSession(const CUserInfo& target, int state, int timeoutMs,
                     const HostResolver& resolver, CSocketCtrl& ctrl, const AbortFlag* cancel);

}  // namespace kestrel
