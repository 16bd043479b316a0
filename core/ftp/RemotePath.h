#pragma once
// Projector paths seen from their folder: an entry is looked for in the
// listing of the folder that holds it.
#include <string>
#include <vector>

#include "core/ftp/FtpSession.h"

namespace kestrel {

// Splits an absolute projector path at its last "/": "/a/b.jpg" gives "/a"
// and "b.jpg", "/b.jpg" gives "/" and "b.jpg". False when there is no "/".
bool SplitRemotePath(const std::string& path, std::string& folder, std::string& name);

// The first entry called `name`, case ignored (projector file systems are
// not case-sensitive), or nullptr.
const FtpEntry* FindEntry(const std::vector<FtpEntry>& entries, const std::string& name);

}  // namespace kestrel
