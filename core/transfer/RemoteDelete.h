#pragma once
// Deleting one projector item over an open session: a file or a link with
// DELE, a folder with everything in it, deepest entries first and the folder
// itself last. A link is always deleted itself, never what it points to.
// Nothing is removed from a folder whose content is not fully known (a part
// that cannot be read, or a tree deeper than a walk goes): it might hold what
// the user never saw. The window's Delete and the command line's rm share it.
#include <string>
#include <vector>

#include "core/ftp/FtpSession.h"
#include "core/transfer/FileInfo.h"

namespace kestrel {

// What a delete of the item at `path` is to remove, found with one listing
// of the folder that holds it (what the item is: a file, a link, a folder,
// or not there) and, for a folder, a walk of everything below it, hidden
// entries too.
struct DeletePlan {
    // Each folder before what is in it; a file or a link is one file entry.
    FileInfoList entries;
    // Folders whose content is not fully known: not empty means nothing may
    // be removed.
    std::vector<std::string> unreadable;
    // The item is not in its folder's listing, which the server completed
    // and which left nothing out.
    bool missing = false;
    // What the item is could not be told: its folder could not be listed, or
    // the listing left out names (the item may be one of them).
    bool unknown = false;
    bool stopped = false;  // `stop` ended the planning
};

struct DeleteOutcome {
    bool whole = false;    // nothing is left at the path
    bool stopped = false;  // `stop` ended it (what was removed stays removed)
    // The path that could not be deleted (the item itself when it is missing
    // or could not be told); empty when all went or nothing was tried.
    std::string failed;
    std::vector<std::string> removed;     // the files and links that went
    std::vector<std::string> unreadable;  // not empty: nothing was removed
    bool missing = false;                 // the item was not there
};

// The planning alone (the window shows its walk and its deletes with
// different texts). `stop` (may be null) is read between listings.
DeletePlan PlanRemoteDelete(FtpSession& s, const std::string& path, const AbortFlag* stop);
// The deletes of a plan for `path`, deepest first, ending at the first that
// fails. `stop` (may be null) is read before each.
DeleteOutcome RunRemoteDelete(FtpSession& s, const std::string& path, const DeletePlan& plan,
                              const AbortFlag* stop);
// Both. The caller makes `stop` the session's abort flag too when raising
// it is to end a running exchange, not only the next one.
DeleteOutcome DeleteRemoteItem(FtpSession& s, const std::string& path, const AbortFlag* stop);

}  // namespace kestrel
