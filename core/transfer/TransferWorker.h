#pragma once
// The copy thread of a transfer: walks the job list, checks every
// destination, creates folders, asks through the TransferState when a
// destination exists or a copy fails, and copies files with the single-file
// copies. Runs on its own thread; touches nothing but the session, the local
// file system and the state. Ends with state.Finish().
//
// Every way out is reported: the state's index reaches the number of entries
// when the job is done or ended by a failure (the stop flag then tells the
// watcher that it was stopped), and stays below it only after a stop.
//
// The state's stop flag is the session's abort flag for the whole run: a
// Cancel ends the listing, MKD, rename or delete the worker waits in as it
// ends a data transfer. When the worker ends, the session has no abort flag.
//
// With `parallel` (see JobLanes.h) the worker copies that many files at
// once, on the given session and on connections it opens itself through
// parallel.openSession, and closes those at the end. Each file entry's end
// is reported to the state's file observer; the files under way are in
// TransferState::FilesUnderWay.
#include <functional>
#include <string>

#include "core/ftp/FtpSession.h"
#include "core/transfer/FileInfo.h"
#include "core/transfer/JobLanes.h"
#include "core/transfer/TransferState.h"

namespace kestrel {

// Local files to projector folder `destBase`. Existence checks read one
// listing per destination folder and job, kept current as the job writes; a
// name that listing cannot vouch for (not listed, lines not read) is asked
// about alone, and where even that tells nothing the user is asked as if a
// file were there. An existing file is replaced through a temporary name
// (see UploadFile). `renewSession` is called after the server aborted the
// connection. Files a copy left on the projector and could not remove are
// tried again before the next file and at the end; those still there are
// named in the state (LeftBehindFiles).
void UploadWorker(FtpSession& session, const FileInfoList& jobs, const std::string& destBase,
                  TransferState& state, const std::function<void()>& renewSession = {},
                  const ParallelCopies& parallel = {});

// Projector entries to local destinations under `destBase` (which already
// ends with the dragged item's name). A symbolic link at a destination path
// is in the way (a kind clash): nothing is written through it.
void DownloadWorker(FtpSession& session, const FileInfoList& jobs, const std::string& destBase,
                    TransferState& state, const ParallelCopies& parallel = {});

}  // namespace kestrel
