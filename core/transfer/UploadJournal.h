#pragma once
// What an upload job may leave on the projector if it is cut short where no
// cleanup runs (a kill, a crash, a power loss here, an outage that outlasts
// the job), written down on this computer before it can happen, so that the
// next job with that projector account finds and settles it.
//
// A new file is stored straight onto its name (no rename: two round trips
// a file saved); its name and the size it will have are made durable
// first, a whole folder's worth at once (Plan). Temporary names and old
// files moved aside are noted as they are made (no sync: a power loss can
// lose such a note, and what it leaves is a hidden name, never a part under
// a real one). Each name is settled when it no longer holds a part of ours:
// the file is complete, removed, or was never made.
//
// One journal file per job in the account's folder, locked (flock) for as
// long as the job runs: RepairUploads settles only journals nobody holds,
// so a job running in another instance of the program never loses a file.
// A job that ends with everything settled removes its journal.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/io/AbortFlag.h"
#include "core/io/UniqueFd.h"

namespace kestrel {

class FtpSession;

class UploadJournal {
public:
    // The journals of `user` at `address`: a folder under the user's state
    // folder ($XDG_STATE_HOME, else ~/.local/state). "" when there is none.
    static std::string FolderFor(const std::string& address, const std::string& user);

    // Nothing is created before the first note. An empty folder: every note
    // fails (Plan returns false), and nothing is stored straight onto a name.
    explicit UploadJournal(std::string folder);
    ~UploadJournal();
    UploadJournal(const UploadJournal&) = delete;
    UploadJournal& operator=(const UploadJournal&) = delete;

    // Projector paths about to be stored straight onto, each with the size
    // it will have. True once the notes are on disk; false when they could
    // not be written (then nothing may be stored straight onto them).
    bool Plan(const std::vector<std::pair<std::string, std::int64_t>>& files);
    // A planned path about to be stored to. A job that ends with planned
    // paths it never began settles them without a word.
    void Begin(const std::string& path);
    // A temporary name about to be stored to.
    void Temporary(const std::string& path);
    // `original`'s old file about to be moved to `aside`.
    void Aside(const std::string& aside, const std::string& original);
    // `path` holds nothing of this job's that is incomplete or in the way.
    void Settled(const std::string& path);

    // The journal file, once made ("" before).
    std::string Path() const;

private:
    bool Append(const std::string& record, bool durable);  // m_mutex held
    bool Open();                                           // m_mutex held

    std::mutex m_mutex;
    std::string m_folder;
    std::string m_path;
    UniqueFd m_fd;
    bool m_broken = false;
    bool m_folderSynced = false;
    // Noted and not yet settled: path -> whether anything may have been
    // stored to it (a planned path not yet begun holds nothing of ours).
    std::map<std::string, bool> m_open;
};

// Settles what jobs that ended without settling it left on `session`'s
// projector: a planned file shorter than it was to be is deleted (it is a
// part; one as long or longer is whole, or not ours), a temporary name is
// deleted, an old file moved aside is given its name back (or deleted where
// the new file holds the name). Journals of running jobs are left alone; a
// journal whose every name could be settled is removed, one with a name
// that could not be (no answer) stays for the next job. Returns how many
// files it deleted or gave back their names.
int RepairUploads(FtpSession& session, const std::string& folder);

// RepairUploads for `session`'s own projector account, with `stop` as the
// session's abort flag meanwhile (none after). Every job on a projector
// runs it first: no job takes a part an earlier one left for a whole file.
int RepairUploadsOf(FtpSession& session, AbortFlag& stop);

}  // namespace kestrel
