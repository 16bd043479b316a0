#pragma once
// Turning a drop into a job list: every file and folder to copy, each folder
// before its contents, and the rule that gives each entry its destination.
//
// Projector side (EnumerateRemote): breadth-first from the dragged item; the
// base of every entry is the dragged item's own path, so relative paths leave
// its name out (a download's destination base already ends with it).
// Local side (EnumerateLocalMarked): the marked items in tree order, a folder
// followed by everything below it depth-first; the base is the folder that
// holds the marked item, so relative paths start with the item's name.
// Either way, dragging folder "trip" onto folder X gives X/trip/...
//
// Neither walk ever enters a symbolic link met below the dragged or marked
// item (it may lead back up, a loop, or out of the tree the user chose), and
// neither goes deeper than kMaxWalkDepth levels below it: no person makes a
// tree that deep by hand, and a server that shows one is not to be trusted.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/ftp/FtpSession.h"
#include "core/transfer/FileInfo.h"

namespace kestrel {

// How many levels below the dragged or marked item a walk goes. A folder on
// the last level is taken as an entry but not listed, and is named in
// `unreadable`: the walk stopped there.
inline constexpr int kMaxWalkDepth = 64;

// Lists one projector folder for an enumeration. The enumerations see the
// projector only through this, so they can be specified without a server.
class RemoteLister {
public:
    enum class Outcome {
        Listed,   // `out` holds the folder's entries
        Partial,  // listed, but entries the server showed could not be read:
                  // `out` holds the others, and the folder is not fully known
        Empty,    // the folder is there and holds nothing
        Failed,   // the folder could not be listed
    };
    virtual ~RemoteLister() = default;
    // Entries that are symbolic links carry isLink; the walk never lists them.
    virtual Outcome List(const std::string& folder, std::vector<FtpEntry>& out) = 0;
};

// What a Partial listing of one folder left out.
struct UnreadEntries {
    std::string folder;
    // The projector paths of the entries whose names the server gave but
    // that cannot be used (a name holding a line feed), in listing order.
    std::vector<std::string> paths;
    // Entries listed in lines no name could be read from.
    int nameless = 0;
};

// The lister of an open FTP session. It asks the session to tell links
// (ListDetail::checkLinks). A folder is Empty only when the server completed
// a listing that held nothing (code 18); a refusal (450 ...) is Failed, and a
// completed listing that left entries out is Partial.
class SessionLister : public RemoteLister {
public:
    explicit SessionLister(FtpSession& session) : m_session(session) {}
    Outcome List(const std::string& folder, std::vector<FtpEntry>& out) override;

    // What each Partial listing left out, in the order listed (a folder
    // listed again has the latest last).
    const std::vector<UnreadEntries>& Unread() const { return m_unread; }

private:
    FtpSession& m_session;
    std::vector<UnreadEntries> m_unread;
};

// Which projector entries an enumeration takes.
enum class RemoteFilter {
    Shown,  // what the projector tree shows (IsNameShown): the copies
    All,    // every entry: a folder delete removes what the tree hides too
};

struct Enumeration {
    FileInfoList files;
    // Folders whose content is not fully known, in the order met: those that
    // could not be listed, those whose listing left entries out, and those
    // where the walk stopped at kMaxWalkDepth. Their own entries (and what
    // could be read of them) stay in `files`; a copy runs with that, a delete
    // must not start.
    std::vector<std::string> unreadable;
};

// The dragged projector item at `path` ("/DCIM", "/DCIM/a.jpg") and, for a
// folder, everything below it, breadth-first: first the item's own entries
// in listing order, then the contents of each of its folders, level by level.
// A file's size is taken from its folder's listing. An entry that is a link
// is never listed: with RemoteFilter::All it is a file entry (a delete
// removes the link itself, not what it points to), with RemoteFilter::Shown
// it is left out like a name the tree does not show. The dragged item's own
// folder is listed first, for a file's size and to see whether a folder is a
// link; a dragged link to a folder is not walked either (with All the list
// holds it as a file, with Shown it is empty), while a dragged link to a file
// is copied as the file it shows (its size unknown). `stop`, when given, ends
// the walk early (the list keeps what it has).
Enumeration EnumerateRemote(RemoteLister& lister, const std::string& path, bool isFile,
                            RemoteFilter filter = RemoteFilter::Shown,
                            const AbortFlag* stop = nullptr);

// One marked local item: its full path, its label (the last path element as
// the tree shows it) and whether it is a file (anything but a folder).
struct MarkedItem {
    std::string path;
    std::string label;
    bool isFile = false;
};

// The marked items in tree order and everything below the marked folders.
// Files must pass IsTransferableName, folders IsShownLocalName; symbolic
// links met inside a folder are never followed (nor taken). Only regular
// files travel: a marked item that is a pipe, socket, device or folder where
// a file was meant is left out like a name that cannot travel (it is only
// looked at, never opened: opening a pipe waits for a writer). A marked
// file that cannot even be looked at is kept, so that its copy reports the
// failure. A marked folder that cannot be listed keeps its own entry, is
// named in `unreadable`, and the other marked items are still listed.
// `stop`, when given, ends the walk early (the list keeps what it has).
Enumeration EnumerateLocalMarked(const std::vector<MarkedItem>& marked,
                                 const AbortFlag* stop = nullptr);
// Appends everything below `folder` (depth-first pre-order) with base `base`;
// -1 when `folder` itself cannot be listed. Subfolders that cannot be listed,
// and those kMaxWalkDepth levels below `folder`, are added to `unreadable`
// and not entered.
int EnumerateLocalFolder(const std::string& folder, const std::string& base, Enumeration& out,
                         const AbortFlag* stop = nullptr);

// The entry's path relative to its base.
std::string RelativePath(const CFileInfo& entry);
// Where the copy thread puts an entry: an upload goes to base + "/" + R
// ("\" read as "/"), a download to base + R (the top entry of a download has
// an empty R: its destination is the base itself).
std::string UploadDestination(const std::string& base, const CFileInfo& entry);
std::string DownloadDestination(const std::string& base, const CFileInfo& entry);
// The destination as the progress dialog shows it: the same path with doubled
// separators collapsed and one trailing separator dropped.
std::string DisplayDestination(bool upload, const std::string& base, const CFileInfo& entry);
// The name shown in the overwrite question, which has room for 30
// characters: a longer path is shown as "..." and its last element with the
// separator before it, of which at most the first 27 characters.
std::string OverwriteDisplayName(const std::string& destination);

}  // namespace kestrel
