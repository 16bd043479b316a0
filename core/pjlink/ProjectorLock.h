#pragma once
// What keeps every asker of one user (threads, the window, a cron'ed
// command line, an exporter) from overloading a projector: per projector a
// lock file, held with flock(2) while anyone talks to it, and beside it the
// last round's result with its time.
//
//   <folder>/<key>.lock     never replaced, so every holder locks the same file
//   <folder>/<key>.status   replaced whole (temporary file, then rename)
//
// The folder is made 0700 and the files 0600. The stored result holds what
// the projector said, never a password.
#include <chrono>
#include <string>
#include <string_view>

#include "core/io/AbortFlag.h"
#include "core/io/UniqueFd.h"
#include "core/pjlink/PjlinkClient.h"

namespace kestrel::pjlink {

// $XDG_STATE_HOME/kestrel/pjlink, else ~/.local/state/kestrel/pjlink; ""
// when there is neither.
std::string DefaultStateFolder();

// The file name stem of a projector: host and port as one file name, what
// is not a letter, digit or one of "-._" written as %XX ("::1" and 4352
// give "%3A%3A1_4352").
std::string StateKey(const std::string& host, int port);

// The stored form of a status, and back (false for anything else).
std::string StoredText(const ProjectorStatus& status);
bool ReadStoredText(std::string_view text, ProjectorStatus& status);

class ProjectorLock {
public:
    enum class Result {
        kLocked,
        kNoFolder,  // no state folder to be had: the caller goes on unguarded
        kTimedOut,  // another asker held it until the deadline
        kCancelled,
    };

    ProjectorLock(std::string folder, std::string key);
    ProjectorLock(const ProjectorLock&) = delete;
    ProjectorLock& operator=(const ProjectorLock&) = delete;
    ~ProjectorLock() = default;  // closing the lock file releases the lock

    // Waits for the lock until `deadline`, waking at once on `abort`.
    Result Acquire(std::chrono::steady_clock::time_point deadline, const AbortFlag* abort);

    // While locked: the stored result when it was queried less than
    // `minGapMs` ago (and not in the future) by an asker with `password`.
    bool LoadRecent(int minGapMs, const std::string& password, ProjectorStatus& status) const;
    // While locked: keeps `status` of a round asked with `password` (only a
    // salted digest of it is kept) for the next asker; a failure to write
    // only costs the next asker a round of its own.
    void Store(const ProjectorStatus& status, const std::string& password) const;
    // While locked: drops the stored result, so the next round goes at once.
    void Forget() const;

private:
    std::string StatusPath() const { return m_folder + "/" + m_key + ".status"; }

    std::string m_folder, m_key;
    UniqueFd m_lock;
};

}  // namespace kestrel::pjlink
