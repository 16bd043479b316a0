#pragma once
// What a get, put or sync is to do, worked out before anything is copied:
// the engine's job lists (JobLists), the items those lists left out because
// they cannot travel (so they can be reported as skipped), and the plan of
// a sync (what is missing on the projector or differs in size, and what the
// projector holds that the local folder does not).
#include <string>
#include <vector>

#include "core/transfer/FileInfo.h"
#include "core/transfer/JobLists.h"

namespace kestrel::cli {

// An item a job list left out, and why.
struct LeftOut {
    enum class Why {
        Name,  // its name is not one the projector takes (or shows)
        Kind,  // a link, pipe, socket or device: only files and folders travel
    };
    std::string path;
    Why why = Why::Name;
};

// The local items `put` names, as marked items (a trailing "/" dropped).
std::vector<MarkedItem> MarkLocal(const std::vector<std::string>& paths);

// The items at or below `marked` that `listed` (their enumeration) does not
// hold: a marked item it dropped, and every entry of the folders it walked
// that it did not take. Folders named unreadable in `listed` are not looked
// into.
std::vector<LeftOut> LocalLeftOut(const std::vector<MarkedItem>& marked, const Enumeration& listed);

// A lister that remembers what every folder listing gave, so that the
// entries a projector walk leaves out can be named afterwards.
class RecordingLister : public RemoteLister {
public:
    explicit RecordingLister(RemoteLister& inner) : m_inner(inner) {}
    Outcome List(const std::string& folder, std::vector<FtpEntry>& out) override;

    // The entries of folders in `listed` (walked folders only, not the
    // folder that holds the walked item) that `listed` does not hold.
    std::vector<LeftOut> LeftOutOf(const Enumeration& listed) const;

private:
    RemoteLister& m_inner;
    std::vector<std::pair<std::string, std::vector<FtpEntry>>> m_listings;
};

// A sync of local folder L into projector folder P.
struct SyncPlan {
    // The upload job (base L + "/"): every file missing on the projector or
    // of another size there, and each folder missing there before what goes
    // into it.
    FileInfoList jobs;
    // Projector paths of the files in `jobs` that replace a file there.
    std::vector<std::string> replaced;
    // Projector paths of the files in `jobs` that are new there.
    std::vector<std::string> added;
    // Projector items not in L, only the topmost of a missing tree (a
    // folder stands for what is in it).
    std::vector<std::string> extra;
    // Projector paths where L holds a file and P a folder, or the other way
    // round: neither is touched.
    std::vector<std::string> clashes;
};

// `local`: EnumerateLocalFolder(L, L + "/"); `remote`: EnumerateRemote(P)
// (its first entry is P itself). Names are compared without regard to
// case, as the projector compares them. A projector file whose size the
// listing does not give counts as differing. `alsoHere`: paths relative to
// L of local items that do not travel (a link, a pipe): what the projector
// holds under their names is not extra.
SyncPlan PlanSync(const Enumeration& local, const Enumeration& remote,
                  const std::string& projectorDir, const std::vector<std::string>& alsoHere = {});

}  // namespace kestrel::cli
