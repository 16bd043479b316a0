#pragma once
// Reading the four slot files from the projector over an open session.
#include "core/ftp/FtpSession.h"
#include "core/slots/SlotRules.h"

namespace kestrel {

// The paths the projector's slot files hold, slot N at N-1, empty for a
// slot whose file is missing or cannot be read. One listing of "/RAM" tells
// which files exist (names compared without regard to case, first match,
// files only); each existing one is then fetched once into memory. Nothing
// is written to the local disk.
SlotPaths ReadSlotPaths(FtpSession& session);

}  // namespace kestrel
