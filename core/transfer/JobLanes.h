#pragma once
// One job on several connections to the same projector at once. Every
// connection is a lane with its own thread (lane 0 on the caller's, with the
// session the caller gave); the lanes take the entries of the job list in
// order from one shared cursor and run each entry as the serial job did:
// the check of its destination, a folder's creation, the question, the copy.
//
// What holds with any number of lanes:
// - An entry after a folder entry is taken only once that folder is done
//   (made or found), so a folder exists before anything goes into it.
// - Questions go to the watcher one at a time (TransferState::Ask) and in
//   the order of the entries: a lane asks about its entry once every entry
//   before it has been asked about or needed no question. A file's question
//   is asked before its copy starts; the copy then runs beside the next
//   entries' checks and questions.
// - One writer per destination name: a file entry claims its destination
//   (LaneSide::ClaimKey) at its turn. An entry whose name an earlier entry
//   of the job claimed waits, at its turn, until that copy has ended and
//   then checks its destination again: it is asked about (or not) exactly
//   as on one lane, and two copies never write one name at once.
// - A file that fails (a local read, the server's refusal) is asked about
//   (REQ_COPY_FAILED) and the job goes on if the answer says so.
// - A failure that ends the job (a kind clash, a folder that cannot be made,
//   No to a failed copy) stops every lane: the state's stop flag is every
//   session's abort flag, so each copy ends within one block, and the index
//   goes to the end (stopped by a failure, not by the user).
// - A connection the server will not give (refused, no greeting, no login)
//   is simply not used: the job runs on the lanes it has.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "core/ftp/FtpSession.h"
#include "core/transfer/FileCopy.h"
#include "core/transfer/FileInfo.h"
#include "core/transfer/TransferState.h"

namespace kestrel {

// How many files a job copies at once, and how it gets the connections for
// that. `copies` counts the session the job is given; `openSession` opens
// and logs in one more connection to the same projector, with the same
// settings and credentials, or returns null (or a session that is not open)
// when it cannot: the job then goes on with the connections it has, and
// nothing is reported. It runs on a lane's own thread, and the job ends only
// when every lane has ended, so it should bound its own login.
struct ParallelCopies {
    int copies = 1;
    std::function<std::unique_ptr<FtpSession>()> openSession;
};

// The opener of ParallelCopies for a projector the job's session is logged
// in to: a session with `settings` that logs in to `address` as `user`. Its
// login ends at once (no connection) when the job no longer needs it: all
// its entries taken, or stopped.
ParallelCopies SameProjector(int copies, const FtpSettings& settings, const std::string& address,
                             const std::string& user, const std::string& password);

// On a lane's thread while parallel.openSession runs: a flag raised when
// the job no longer needs that connection (an opener sets it as the new
// session's abort flag for its login). Null on any other thread.
const AbortFlag* LaneNotNeeded();

// What is at a destination path.
enum class Found {
    Nothing,  // known not to be there
    Absent,   // not there as the server says when asked about that name alone
    File,
    Folder,
    Unknown,  // cannot be told
};

// The checks and copies of one direction on one lane's session.
class LaneSide {
public:
    virtual ~LaneSide() = default;
    virtual std::string Destination(const CFileInfo& e) const = 0;
    // Destinations with the same key are one name where the copies land:
    // never two writers at once among them.
    virtual std::string ClaimKey(const std::string& dest) const { return dest; }
    // Runs before each entry of the lane (what earlier copies left to redo).
    virtual void BeforeEntry() {}
    virtual Found Find(const std::string& dest) = 0;
    // Whether what cannot be told is in the way (else it is asked about as
    // if a file were there).
    virtual bool UnknownIsClash() const = 0;
    virtual bool MakeFolder(const std::string& dest) = 0;
    // Why the last MakeFolder failed: the server's reply or the local error.
    virtual std::string FolderFailureText() const = 0;
    virtual int Copy(const CFileInfo& e, const std::string& dest, Found found,
                     const BlockObserver& observer) = 0;
    // Why the last copy failed: the server's reply or the local error.
    virtual std::string FailureText() const = 0;
    // Runs once when the lane has no more entries, on its session.
    virtual void AfterLane() {}
};

// Makes lane `lane`'s side on `session`; `renew` logs that session in again.
using LaneSideMaker = std::function<std::unique_ptr<LaneSide>(FtpSession& session, std::size_t lane,
                                                              const std::function<void()>& renew)>;

// Runs `jobs` on `first` (lane 0, renewed by `renewFirst`) and up to
// parallel.copies - 1 lanes more, never more lanes than the job has files.
// Returns when every lane has ended; the sessions it opened are closed. The
// index reaches jobs.size() unless the job was stopped. Does not Finish the
// state.
void RunLanes(const FileInfoList& jobs, TransferState& state, FtpSession& first,
              const std::function<void()>& renewFirst, const ParallelCopies& parallel,
              const LaneSideMaker& makeSide);

// The text of a failure of `session`'s last operation: the server's reply
// when it refused, else the error's text.
std::string SessionFailureText(const FtpSession& session);

}  // namespace kestrel
