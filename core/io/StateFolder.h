#pragma once
// Where the program keeps what it must remember between runs for this user
// alone (upload journals, projector locks): $XDG_STATE_HOME/kestrel/<area>,
// else ~/.local/state/kestrel/<area>; folders made owner-only.
#include <string>

namespace kestrel {

// The folder of `area` ("uploads", "pjlink"); "" when neither variable
// holds an absolute path.
std::string StateFolder(const std::string& area);

// mkdir -p where every folder made is mode 0700; true when `path` is a
// folder afterwards.
bool MakePrivateFolders(const std::string& path);

}  // namespace kestrel
