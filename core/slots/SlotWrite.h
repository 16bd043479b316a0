#pragma once
// Assigning and releasing a still-image slot over an open session: slot N
// holds the image whose projector path its file "/RAM/pVIEWinfoN.txt"
// holds, and is free when that file is gone.
#include <functional>
#include <string>

#include "core/ftp/FtpSession.h"

namespace kestrel {

// Writes `path` exactly (no line end) into slot `slot`'s file. The content
// goes through a file in a private temporary folder of this process (never
// the working directory: a user's own file of that name is safe), removed
// afterwards, and reaches the projector as every upload does (UploadFile:
// the old slot file stays until the new one is complete). `stop` is the
// session's abort flag for the copy; `renew` renews a connection the server
// broke. kCopied, kCopyFailed (also for a slot outside 1..4 or a local file
// that could not be written) or kCopyStopped.
int WriteSlot(FtpSession& s, int slot, const std::string& path, AbortFlag& stop,
              const std::function<void()>& renew);

// Deletes slot `slot`'s file (DELE); true when the projector did.
bool ClearSlot(FtpSession& s, int slot);

// Asked after a WriteSlot or ClearSlot that failed: true when the projector
// has no slot folder (kSlotInfoFolder) at all, which is then why. Nothing
// is created. The session's error stays that of the failure.
bool SlotFolderMissing(FtpSession& s);

}  // namespace kestrel
