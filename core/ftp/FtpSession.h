#pragma once
// The FTP layer: one logged-in control connection per session, reused by
// every operation (libcurl underneath). Paths are absolute projector paths.
// Failures keep a WinINet-compatible error code (LastError) because callers
// branch on those numbers, and FtpErrorText gives our own text for each.
//
// One session is used by one thread at a time (the UI thread, or the copy
// thread while the UI waits in the progress dialog).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/io/AbortFlag.h"
#include "core/net/HostResolver.h"

namespace kestrel {

namespace ftperr {
inline constexpr int kNone = 0;
inline constexpr int kNoMoreFiles = 18;  // empty listing
inline constexpr int kTimeout = 12002;
inline constexpr int kExtendedError = 12003;  // the server's reply is available
inline constexpr int kNameNotResolved = 12007;
inline constexpr int kLoginFailure = 12014;
inline constexpr int kCannotConnect = 12029;
inline constexpr int kConnectionAborted = 12030;
inline constexpr int kConnectionReset = 12031;
// Not from the server: the session is not open, or a path, name or command
// held CR, LF or NUL and was refused before anything was sent.
inline constexpr int kInvalidHandle = 6;
inline constexpr int kInvalidName = 123;
}  // namespace ftperr

// Our short English text for an error code (12000 and above), "" for others.
std::string FtpErrorText(int code);

struct FtpSettings {
    bool passive = false;  // active mode (PORT/EPRT) unless set
    // Name lookup, TCP connect and the server's connect-back; libcurl also
    // holds the login up to PWD to it.
    int connectTimeoutMs = 5000;
    // One whole reply on the control connection, however it trickles in (a
    // reply that ends a transfer: rounded up to whole seconds, as libcurl
    // reads that one itself). A login as a whole is bounded by the connect
    // timeout and two of these.
    int replyTimeoutMs = 15000;
    int dataIdleTimeoutMs = 15000;  // a data connection that moves nothing this long fails
    // A whole listing, however steadily its bytes trickle in.
    int listTimeoutMs = 60000;
    // Rate floor of Store and Retrieve: counted in consecutive windows of
    // minRateWindowMs, the first starting at the first byte of the data; a
    // window that ends with fewer than minRateBytesPerSec x window bytes
    // moved fails the transfer with kTimeout. A transfer that turns slow is
    // so caught within two windows. Upload bytes are counted when handed to
    // the socket, so the kernel's send buffer (a few hundred KB) may hide the
    // first part of a stall. 0 in either turns the floor off.
    int minRateBytesPerSec = 1024;
    int minRateWindowMs = 30000;
    HostResolver resolver;  // empty: the system resolver
};

struct FtpEntry {
    std::string name;
    bool isFolder = false;
    std::int64_t size = -1;  // bytes of a file where the listing gives them, else -1
    // A symbolic link (LIST "l...", MLSD "type=OS.unix=slink"): the link is
    // the entry, and no walk ever enters it, whatever it points to.
    bool isLink = false;
    // The time as the listing gives it, kept as written (it is compared,
    // never read as a date): MLSD's modify fact ("20261213094100"), LIST's
    // date and time columns ("Dec 13 09:41", "Dec 13  2025",
    // "12-13-26  09:41AM"); "" when not given.
    std::string modified{};
};

// What a listing could and could not give.
struct ListDetail {
    // In: where the server lists with MLSD, LIST of the same folder is
    // asked too: an entry either shows as a link is a link (some servers
    // follow links in MLSD), and an entry LIST shows that MLSD left out (a
    // link whose target is gone) is an entry too. Walks set this. When that
    // LIST fails, so does the listing; its lines that could not be read
    // count in `unreadable` (any of them may be a link's).
    bool checkLinks = false;
    // Out: entries the server listed that were left out: lines in no format
    // the parser reads, names holding CR, LF, "/" or "\", or over 255 bytes.
    // 0 means the folder's content is fully known.
    int unreadable = 0;
    // Out: the names of those of them that the server did give a name for
    // (one holding a line feed, "/" or "\", or too long); the others are
    // lines no name could be read from.
    std::vector<std::string> unreadableNames{};
};

// What is at one path, as the server says when asked about that name alone.
enum class PathKind { kMissing, kFile, kFolder, kUnknown };

class FtpSession {
public:
    static constexpr std::size_t kBlockSize = 65536;
    enum class StreamResult { Done, Stopped, Failed };

    explicit FtpSession(FtpSettings settings = {});
    ~FtpSession();
    FtpSession(const FtpSession&) = delete;
    FtpSession& operator=(const FtpSession&) = delete;

    // Connect and log in. `address` is "host", "host:port" or "[v6]:port"
    // (port 21 without one).
    bool Open(const std::string& address, const std::string& user, const std::string& password);
    // What Open was last given ("" before): who this session is logged in
    // as, where. Together they name the projector account.
    std::string Address() const;
    std::string User() const;
    void Close();
    bool IsOpen() const;

    int LastError() const;
    // The last error with the reply that came with it, to be given back
    // after a cleanup whose own success must not hide a failure.
    struct ErrorState {
        int error = 0;
        int replyCode = 0;
        std::string response;
    };
    ErrorState SaveError() const;
    void RestoreError(const ErrorState& state);
    // The code of the server's last reply (0 when none was read), and its
    // text (all lines). After a Rename whose RNFR was refused, the RNFR's
    // reply: the one that decided, not the RNTO's "503" that follows it.
    int LastReplyCode() const;
    std::string LastResponse() const;

    // The server's current directory; "" when it cannot be had.
    std::string CurrentDirectory();
    // Lists folder `path` into `out` (cleared first; "." and ".." are left
    // out, and so are names that could escape a path and lines that cannot
    // be read, which are counted in detail->unreadable).
    // - true: the server completed the listing; `out` holds what could be
    //   read (empty when nothing could).
    // - false with LastError() == ftperr::kNoMoreFiles: the server completed
    //   the listing and it held nothing: the folder is empty.
    // - false with another code: the folder was not read (a refusal such as
    //   450 is kExtendedError, never an empty folder).
    bool List(const std::string& path, std::vector<FtpEntry>& out, ListDetail* detail = nullptr);
    // Asks the server about `path` alone (MLST where it has it, else SIZE,
    // else a listing of the name); kUnknown when the answer does not tell
    // (LastError is then 0, or the failure's code). kMissing only when the
    // server said so: MLST 550, or SIZE 550 and a listing of the name that
    // was refused with 550 or completed empty (then the parent's listing
    // tells an empty folder apart). A link counts as a file.
    PathKind Probe(const std::string& path);
    // The size and time of `path` as the server gives them when asked about
    // that name alone: MLST where it has it (its size and modify facts),
    // else SIZE and MDTM (in binary mode; MDTM's "YYYYMMDDHHMMSS", which is
    // not how LIST writes a time). `out` gets the name (the last element of
    // the path), the kind, and what the server told (-1 and "" for the
    // rest). kFile or kFolder when the server knows the name; kMissing only
    // when it said so (as Probe, which is asked when SIZE and MDTM are both
    // refused); kUnknown when the answer does not tell, with LastError.
    PathKind Describe(const std::string& path, FtpEntry& out);
    bool CreateDirectory(const std::string& path);
    bool DeleteFile(const std::string& path);
    bool RemoveDirectory(const std::string& path);
    enum class RenameResult {
        Done,         // RNFR 350, RNTO 2xx
        Refused,      // the server would not rename (e.g. RNTO onto an existing name)
        Unsupported,  // the server does not know RNFR/RNTO (500, 502, 504)
        Failed,       // no answer: the connection failed or the server closed it
                      // (421), or nothing was sent (not open, CR/LF/NUL in a path);
                      // LastError tells
    };
    // RNFR `from`, RNTO `to` on the control connection. A connection found
    // dead before RNFR is accepted is renewed once; after that a lost
    // connection is Failed, as the server may or may not have renamed.
    RenameResult Rename(const std::string& from, const std::string& to);
    // Closes the control connection and logs in again with what Open was last
    // given (also after Close). False, with LastError, when the login fails or
    // Open was never called; a session that was open then stays open, and
    // its next operation tries a fresh login.
    bool Reconnect();
    // From now until BoundOperations(0), every operation (a login included)
    // must end within `ms` of this call, or fails with kTimeout: the cleanup
    // after a stop must not hold the user up.
    void BoundOperations(int ms);
    // While `flag` (may be null) reads true, the running operation is aborted
    // at once and its connection closed: a transfer gives Stopped, anything
    // else fails; LastError is kConnectionAborted either way. Nothing polls
    // the flag: the waits of an operation (the name lookup, every reply, the
    // data, and libcurl's own wait for the reply that ends a transfer, which
    // a watcher ends by shutting the session's sockets down) sleep on the
    // flag's descriptor too, and wake the moment it is raised. An operation
    // started while the flag is true sends nothing. The next operation
    // connects afresh.
    void SetAbortFlag(const AbortFlag* flag);
    // A raw command; `reply` gets the reply text.
    bool Command(const std::string& command, std::string* reply = nullptr);
    // Downloads `remote` into `localPath`; with `failIfExists`, an existing
    // local file fails the call and is not touched.
    bool GetFile(const std::string& remote, const std::string& localPath, bool failIfExists);

    // Streamed upload: `source(buf, cap)` is called before every block and
    // returns the bytes it put in buf (at most cap <= kBlockSize), 0 at the
    // end of the file, or -1 to stop the transfer.
    StreamResult Store(const std::string& path,
                       const std::function<long(char*, std::size_t)>& source);
    // Whether the server accepted the last Store (a 125 or 150 reply to its
    // STOR): only then can it have created or changed the file, whatever
    // happened after. False when it refused, or when no reply came at all
    // (the server may then have created the file or not).
    bool StoreAccepted() const;
    // Whether the last Store's STOR was sent: without it, nothing was
    // created for certain.
    bool StoreSent() const;
    // Streamed download: `sink(data, n)` gets each block (n <= kBlockSize) and
    // returns false to stop the transfer.
    // The size the server announces (its SIZE reply, else "(n bytes)" in the
    // 150 reply) is held to: data ending short of it fails with
    // kConnectionAborted even when the server then says 226, and data beyond
    // it is not read (Done with the announced size). With no size announced,
    // a 226 is taken at its word: a caller that knows the size from the
    // listing compares. A refusal after the data (426, 451 ...) is
    // kExtendedError. A SIZE refused with 550 means a missing file: Failed
    // before RETR is sent.
    // With `expectedSize` >= 0 (the size the listing gave), the server is
    // not asked for the size: every byte it sends is read, and anything but
    // exactly that many bytes fails with kConnectionAborted.
    StreamResult Retrieve(const std::string& path,
                          const std::function<bool(const char*, std::size_t)>& sink,
                          std::int64_t expectedSize = -1);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace kestrel
