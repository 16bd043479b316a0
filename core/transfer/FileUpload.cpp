// UploadFile: a local file onto the projector as a sequence of steps (open
// the local file, send it, give it its name) with one way out that cleans up
// whatever the steps left (see FileCopy.h for the promises).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <random>

#include "core/ftp/RemotePath.h"
#include "core/io/UniqueFd.h"
#include "core/transfer/FileCopy.h"
#include "core/transfer/UploadJournal.h"

namespace kestrel {

namespace {

// Longest name a temporary upload name is built from; the tag and the random
// part follow it, and the whole stays below the usual 255-byte name limit.
constexpr std::size_t kTempNameStem = 200;

// A name beside `name` in `folder` for data that does not hold the name (yet,
// or any more). It carries no extension the projector tree shows, so a
// leftover is never mistaken for an image. Six random characters make a
// clash with anything already there negligible.
std::string TempSibling(const std::string& folder, const std::string& name) {
    static std::mutex lock;
    static std::mt19937 rng{std::random_device{}()};
    static const char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string candidate = name.substr(0, kTempNameStem) + ".kestrel-";
    {
        std::lock_guard<std::mutex> hold(lock);
        for (int i = 0; i < 6; ++i) candidate += kDigits[rng() % (sizeof(kDigits) - 1)];
    }
    return folder == "/" ? "/" + candidate : folder + "/" + candidate;
}

bool ConnectionLost(int code) {
    return code == ftperr::kConnectionAborted || code == ftperr::kConnectionReset;
}

// A failure that says nothing about the file: no connection, no login, no
// answer in time. A server's own refusal is an answer.
bool NoAnswer(int code) {
    return code != ftperr::kNone && code != ftperr::kExtendedError &&
           code != ftperr::kInvalidName && code != ftperr::kNoMoreFiles;
}

// A failed store with no data moved that cannot have created a file: the
// server refused it, or was never reached.
bool NothingStored(int code) {
    return code == ftperr::kExtendedError || code == ftperr::kCannotConnect ||
           code == ftperr::kLoginFailure || code == ftperr::kNameNotResolved ||
           code == ftperr::kInvalidHandle || code == ftperr::kInvalidName;
}

// Opens `path` for reading only if it is a regular file. O_NONBLOCK keeps the
// open itself from waiting (a FIFO without a writer, some devices), where no
// stop flag would be heard; it is cleared again for the reads.
// `error` gets the system's reason when the file cannot be opened or read
// (0 for one that is not a regular file).
UniqueFd OpenRegularFile(const std::string& path, int& error) {
    error = 0;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.Valid()) {
        error = errno;
        return {};
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) {
        error = errno;
        return {};
    }
    if (!S_ISREG(st.st_mode)) return {};
    const int flags = ::fcntl(fd.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        error = errno;
        return {};
    }
    ::posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return fd;
}

class Upload {
public:
    Upload(FtpSession& session, AbortFlag& stop, const std::function<void()>& renew,
           const BlockObserver& afterBlock, UploadReport* report)
        : m_session(session),
          m_stop(stop),
          m_renew(renew),
          m_afterBlock(afterBlock),
          m_report(report),
          m_journal(report ? report->journal : nullptr) {}

    int Run(const std::string& localPath, const std::string& remotePath, RemoteTarget target) {
        m_session.SetAbortFlag(&m_stop);
        int result = Steps(localPath, remotePath, target);
        // A step that failed because the flag aborted it was stopped.
        if (result == kCopyFailed && m_stop.load(std::memory_order_acquire) && !m_readFailed)
            result = kCopyStopped;
        if (!m_outcome) m_outcome = m_session.SaveError();
        CleanUp(result == kCopied);
        // The user sees what decided the copy, never what its cleanup said.
        m_session.RestoreError(*m_outcome);
        if (m_report && m_readFailed) m_report->readErrno = m_readErrno;
        return result;
    }

private:
    // What a store writes to: a temporary name of this copy's own, the
    // destination known to be free, or the destination's old file itself.
    enum class Into { Temporary, NewName, OldFile };

    int Steps(const std::string& localPath, const std::string& remotePath, RemoteTarget target) {
        m_file = OpenRegularFile(localPath, m_readErrno);
        if (!m_file.Valid()) {
            m_readFailed = m_readErrno != 0;
            return kCopyFailed;
        }
        if (!SplitRemotePath(remotePath, m_folder, m_name) || m_name.empty()) return kCopyFailed;
        m_remote = remotePath;
        m_target = target;
        // Only a name known to be free (and planned in the journal by the
        // caller) is written directly.
        if (target == RemoteTarget::kMissing) {
            if (m_journal) m_journal->Begin(m_remote);
            const int sent = Send(m_remote, Into::NewName);
            if (sent == kCopied) Settle(m_remote);
            return sent;
        }
        const std::string temp = TempSibling(m_folder, m_name);
        if (m_journal) m_journal->Temporary(temp);
        const int sent = Send(temp, Into::Temporary);
        if (sent != kCopied) return sent;
        return TakeName(temp);
    }

    // Streams the local file (from its start) to `path`.
    int Send(const std::string& path, Into into) {
        if (::lseek(m_file.Get(), 0, SEEK_SET) != 0) {
            m_readErrno = errno;
            m_readFailed = true;
            return kCopyFailed;
        }
        std::uint64_t done = 0;
        auto source = [&](char* buf, std::size_t cap) -> long {
            if (m_stop.load(std::memory_order_acquire)) return -1;
            const ssize_t n = ReadSome(m_file.Get(), buf, cap);
            if (n < 0) {
                // This file fails; the job's stop flag is not this copy's.
                m_readErrno = errno;
                m_readFailed = true;
                return -1;
            }
            if (n > 0) {
                done += static_cast<std::uint64_t>(n);
                if (m_afterBlock) m_afterBlock(done);
            }
            return static_cast<long>(n);
        };
        const FtpSession::StreamResult r = m_session.Store(path, source);
        if (r == FtpSession::StreamResult::Done) {
            if (into == Into::Temporary) m_created = path;  // until it takes the name
            return kCopied;
        }
        m_outcome = m_session.SaveError();
        // The upload was cut off: the connection is gone with it.
        m_connectionLost = m_readFailed || ConnectionLost(m_session.LastError());
        const bool accepted = m_session.StoreAccepted();
        const bool nothing = !m_session.StoreSent() ||
                             (!accepted && done == 0 && NothingStored(m_session.LastError()));
        switch (into) {
            case Into::Temporary:
                // The name is this copy's alone: whatever may be under it
                // goes (a DELE the server refuses as "not there" is no
                // leftover).
                if (nothing)
                    Settle(path);
                else
                    m_created = path;
                break;
            case Into::NewName:
                // Deleted only where the server took the STOR; where no answer
                // came, the journal keeps the name for the next job to judge.
                if (accepted)
                    m_created = path;
                else if (nothing)
                    Settle(path);
                break;
            case Into::OldFile:
                // What holds the name now is neither the old file nor the
                // new one, and this copy may not delete a name it did not
                // create.
                if (!nothing) Left(path, false);
                break;
        }
        return r == FtpSession::StreamResult::Stopped && !m_readFailed ? kCopyStopped : kCopyFailed;
    }

    // The complete data under `temp` takes the destination's name.
    int TakeName(const std::string& temp) {
        switch (m_session.Rename(temp, m_remote)) {
            case FtpSession::RenameResult::Done:
                m_created.clear();
                Settle(temp);
                return kCopied;
            case FtpSession::RenameResult::Refused:
                return ReplaceAside(temp);
            case FtpSession::RenameResult::Unsupported:
                return StoreOverTheName();
            case FtpSession::RenameResult::Failed:
            default:
                m_outcome = m_session.SaveError();
                m_connectionLost = ConnectionLost(m_session.LastError());
                return kCopyFailed;
        }
    }

    // The rename was refused: either the server will not rename onto an
    // existing name, or it will not rename at all (the user may not, the
    // file is locked); the replies do not always tell which. The old file
    // is moved aside, so the new one can take a free name; where the server
    // will not move the old one either, nothing has changed and the refusal
    // stands.
    int ReplaceAside(const std::string& temp) {
        m_outcome = m_session.SaveError();  // the refusal, unless more is learnt
        // Only a file is ever moved aside (never a folder of that name).
        if (m_target != RemoteTarget::kExists && m_session.Probe(m_remote) != PathKind::kFile)
            return kCopyFailed;
        const std::string aside = TempSibling(m_folder, m_name);
        if (m_journal) m_journal->Aside(aside, m_remote);
        const FtpSession::RenameResult moved = m_session.Rename(m_remote, aside);
        if (moved == FtpSession::RenameResult::Failed) {
            // No answer: the old file may or may not have moved. It is put
            // back (or found not to have moved) in the cleanup.
            m_outcome = m_session.SaveError();
            m_connectionLost = ConnectionLost(m_session.LastError());
            m_aside = aside;
            return kCopyFailed;
        }
        if (moved != FtpSession::RenameResult::Done) {
            Settle(aside);
            return kCopyFailed;
        }
        m_aside = aside;
        if (m_session.Rename(temp, m_remote) != FtpSession::RenameResult::Done) {
            m_outcome = m_session.SaveError();
            m_connectionLost = ConnectionLost(m_session.LastError());
            return kCopyFailed;
        }
        m_created.clear();
        Settle(temp);
        return kCopied;
    }

    // A server that cannot rename at all: the one way left is storing over
    // the file itself. What was stored under the temporary name goes first.
    int StoreOverTheName() {
        m_outcome = m_session.SaveError();
        DeleteCreated();
        m_outcome.reset();
        if (m_bounded || m_stop.load(std::memory_order_acquire)) return kCopyStopped;
        return Send(m_remote, Into::OldFile);
    }

    // ---- the one way out ----

    // Puts the old file back where the new one did not take its name, or
    // deletes it where it did; then deletes what this copy created and did
    // not hand over. Everything that is still there and cannot be done is
    // a leftover.
    void CleanUp(bool copied) {
        if (!m_aside.empty()) {
            if (copied) {
                if (Exchange([&] { return m_session.DeleteFile(m_aside); }))
                    Settle(m_aside);
                else
                    Left(m_aside, true);
            } else {
                PutBack();
            }
        }
        DeleteCreated();
        if (m_bounded) {
            m_session.BoundOperations(0);
            m_session.SetAbortFlag(&m_stop);
        }
    }

    // Deletes what this copy stored and did not hand over. A name the
    // server says is not there (any more) is not left behind.
    void DeleteCreated() {
        if (m_created.empty()) return;
        const std::string path = m_created;
        m_created.clear();
        bool gone = false;
        const bool deleted = Exchange([&] {
            if (m_session.DeleteFile(path)) return true;
            gone = m_session.LastReplyCode() == 550 && m_session.Probe(path) == PathKind::kMissing;
            return gone;
        });
        if (deleted || gone)
            Settle(path);
        else
            Left(path, true);
    }

    // The old file back under its name. Where the rename back fails, the
    // projector is asked where the old file is: it may never have moved
    // (the rename aside got no answer), or be under the aside name; there
    // it is named, as nobody deletes it.
    void PutBack() {
        PathKind atAside = PathKind::kUnknown;
        const bool back = Exchange([&] {
            if (m_session.Rename(m_aside, m_remote) == FtpSession::RenameResult::Done) return true;
            atAside = m_session.Probe(m_aside);
            return atAside == PathKind::kMissing && m_session.Probe(m_remote) == PathKind::kFile;
        });
        if (back)
            Settle(m_aside);
        else if (atAside != PathKind::kMissing)
            Left(m_aside, false, m_remote);
    }

    // One cleanup exchange. After a broken connection the session is renewed
    // first; an exchange that finds no connection even so (a renew that
    // failed in a short outage) is tried once more on a renewed one. After
    // a stop, the exchanges run without the abort flag and within
    // kStopCleanupMs as a whole.
    bool Exchange(const std::function<bool()>& op) {
        if (m_stop.load(std::memory_order_acquire)) EnterBounded();
        if (!m_bounded && m_connectionLost && m_renew) m_renew();
        m_connectionLost = false;
        bool ok = op();
        if (!ok && !m_bounded && NoAnswer(m_session.LastError()) &&
            !m_stop.load(std::memory_order_acquire) && m_renew) {
            m_renew();
            ok = op();
        }
        if (!ok && !m_bounded && m_stop.load(std::memory_order_acquire)) {
            // The user stopped while this ran: once more, briefly.
            EnterBounded();
            ok = op();
        }
        return ok;
    }

    void EnterBounded() {
        if (m_bounded) return;
        m_bounded = true;
        m_session.SetAbortFlag(nullptr);
        m_session.BoundOperations(kStopCleanupMs);
    }

    void Left(const std::string& path, bool removable, const std::string& original = {}) {
        if (m_report) m_report->leftovers.push_back({path, removable, original});
    }

    void Settle(const std::string& path) {
        if (m_journal) m_journal->Settled(path);
    }

    FtpSession& m_session;
    AbortFlag& m_stop;
    const std::function<void()>& m_renew;
    const BlockObserver& m_afterBlock;
    UploadReport* m_report;
    UploadJournal* m_journal;

    UniqueFd m_file;
    std::string m_remote, m_folder, m_name;
    RemoteTarget m_target = RemoteTarget::kUnknown;
    std::string m_created;  // created by this copy, not (yet) the finished file
    std::string m_aside;    // where the old file was (or may have been) moved to
    bool m_readFailed = false;
    int m_readErrno = 0;
    bool m_connectionLost = false;
    bool m_bounded = false;
    std::optional<FtpSession::ErrorState> m_outcome;  // what decided the copy
};

}  // namespace

int UploadFile(FtpSession& session, const std::string& localPath, const std::string& remotePath,
               bool /*preCheck*/, AbortFlag& stop, const std::function<void()>& renewSession,
               const BlockObserver& afterBlock, RemoteTarget target, UploadReport* report) {
    Upload upload(session, stop, renewSession, afterBlock, report);
    return upload.Run(localPath, remotePath, target);
}

}  // namespace kestrel
