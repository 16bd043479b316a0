#pragma once
// The inside of an FTP session, shared by the files that implement it:
//   FtpSession.cpp       the public face: open, close, reconnect, errors
//   FtpControl.cpp       the control connection's transcript and the bounds
//                        on its replies (the watchdog)
//   FtpDrive.cpp         one request on the multi handle: options, the wait,
//                        the sockets, errors, the retry of a dead connection
//                        and of a data connection the server lost
//   FtpStream.cpp        the data of a download or an upload
//   FtpListing.cpp       listings
//   FtpPathCommands.cpp  commands on paths (MKD, DELE, RMD, RNFR/RNTO, MLST,
//                        SIZE) and the probe of one name
//   FtpDescribe.cpp      the size and time of one name (MLST, else SIZE and
//                        MDTM)
//   AbortWatch.h         the watcher that ends any wait when the flag rises
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/ftp/AbortWatch.h"
#include "core/ftp/FtpSession.h"
#include "core/ftp/ListParser.h"

namespace kestrel {

namespace ftpimpl {

using Clock = std::chrono::steady_clock;

// A listing larger than this is not a projector folder; stop reading it.
inline constexpr std::size_t kMaxListingBytes = 64u * 1024 * 1024;
// Of a reply, at most this much of each line and in all is kept (libcurl
// itself gives up on a reply of more than 300 KB).
inline constexpr std::size_t kMaxReplyLine = 1024;
inline constexpr std::size_t kMaxReplyText = 8192;

inline bool HasControlChars(const std::string& s) {
    return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// Whole seconds, rounded up, at least 1 (libcurl's reply bound).
inline long Seconds(int ms) {
    return std::max(1L, (static_cast<long>(ms) + 999) / 1000);
}

// curl_slist owned; freed with its strings.
struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

// Active mode: once the server has connected to the data port, the reply
// to PORT or EPRT comes at once from any server that still knows of that
// connection; after this long without it the operation is begun again on
// a fresh control connection.
inline constexpr int kPortReplyGraceMs = 1000;
// An upload of at most kResendBytes is kept while it is sent. When the
// server has not answered it kStoreReplyGraceMs after its last byte, it is
// sent again on a fresh control connection: a server that lost track of
// its data connection never reads it (see StoreReplyLost).
inline constexpr std::size_t kResendBytes = 256 * 1024;
inline constexpr int kStoreReplyGraceMs = 2000;
// How often one operation is begun again for either.
inline constexpr int kLostDataRetries = 3;
// Active mode: after each data connection an ABOR (with nothing under way)
// has the server let go of what it used to connect to us: pyftpdlib 1.5.7
// keeps that connector until the session's next data command or ABOR, and
// closing it then unregisters its old descriptor number, which another
// connection (another session's control or data connection) may have
// taken meanwhile. Its reply is waited for this long; a server that does
// not give it in time is asked no more.
inline constexpr int kTidyReplyMs = 1000;

// Replies that say the server does not know or implement a command.
inline bool NotImplemented(int code) {
    return code == 500 || code == 502 || code == 504;
}

struct Reply {
    int code = 0;
    std::string text;  // all lines, joined by "\n"
};

// What happened on the control connection during one operation, in order.
struct Exchange {
    std::string command;  // a command we sent ("" for a reply)
    Reply reply;
};

}  // namespace ftpimpl

struct FtpSession::Impl {
    using Clock = ftpimpl::Clock;
    using Reply = ftpimpl::Reply;
    using Exchange = ftpimpl::Exchange;

    FtpSettings settings;
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    bool open = false;
    std::string address;  // as Open was given it, for Reconnect
    std::string urlBase;  // "ftp://127.0.0.1:21"
    std::string user, password;
    std::string entryPath;
    bool entryPathValid = false;
    bool mlsd = false;
    int lastError = 0;
    int lastReplyCode = 0;  // of lastResponse
    std::string lastResponse;
    const AbortFlag* abortFlag = nullptr;

    // Per operation.
    std::vector<Exchange> exchanges;
    std::string lineBuffer;
    Reply building;
    bool inMultiline = false;
    bool awaitingReply = false;
    bool anyActivity = false;
    Clock::time_point lastActivity;
    // When the wait for the reply now awaited began: the command, the end of
    // the previous reply or the last data. A reply, however it trickles in,
    // must be whole within the reply timeout of that.
    Clock::time_point replyClock;
    // Commands sent whose final (non-1xx) reply has not come yet. A failure
    // that leaves one owed leaves its reply to answer the next command.
    int repliesOwed = 0;
    long osErrno = 0;  // of the last Drive, kept when its connection is dropped
    bool watchdogFired = false;
    bool stopped = false;  // by the caller's source or sink
    // The last Store, on any of its connections: a STOR sent, and a 125/150
    // reply to one read. `storing`: the last command sent was a STOR.
    bool storeSent = false;
    bool storeAccepted = false;
    bool storing = false;
    bool aborted = false;  // by the abort flag
    // A reply libcurl took as complete that is not (see OnReplyLine): the
    // replies still to come on this connection would answer later commands.
    bool outOfStep = false;
    bool listing = false;  // the data is a listing, kept in `sink`
    bool listingTooBig = false;
    std::size_t bytesMoved = 0;
    // Bounds of the running operation: the whole of it (0: none), and the
    // rate floor of a data transfer.
    int operationLimitMs = 0;
    // BoundOperations: every operation must end by this time.
    bool bounded = false;
    Clock::time_point boundDeadline;
    int driveLimitMs = 0;  // the bound of the running Drive (0: none)
    bool rateFloor = false;
    Clock::time_point driveStart;
    bool dataStarted = false;
    Clock::time_point windowStart;
    std::size_t windowBytes = 0;
    std::string sink;  // listing text
    const std::function<long(char*, std::size_t)>* source = nullptr;
    const std::function<bool(const char*, std::size_t)>* consumer = nullptr;

    // The sockets libcurl opened for this session, so that an abort can shut
    // them down from another thread: libcurl waits for the reply that ends a
    // transfer in a blocking loop of its own, which hears nothing of the
    // abort flag while a server trickles that reply. Closing takes the same
    // lock, so a descriptor number reused elsewhere is never shut down.
    std::mutex socketsMutex;
    std::set<curl_socket_t> sockets;
    // A passive data connection is being opened: from the 227 or 229 reply
    // to the next command or the first data. libcurl 7.88 gives no socket
    // to wait on meanwhile (it finds the connect done only when called
    // again), so Drive's wait is cut into slices then: 1 ms, doubling up to
    // kFlagPollMs.
    bool dataConnectPending = false;
    int dataConnectSliceMs = 1;
    // Active mode, from a PORT or EPRT to its reply: the socket libcurl
    // listens on, and when the server was first seen to have connected to it.
    // A server that has connected answers at once; one that stays silent
    // has lost track of its own connection (see PortReplyLost), and the
    // operation is begun again on a fresh control connection.
    bool portReplyAwaited = false;
    curl_socket_t portListener = CURL_SOCKET_BAD;
    bool connectedBack = false;
    Clock::time_point connectedBackAt;
    bool portReplyLost = false;  // the last Drive was given up for that
    // The upload of the running Run: what was taken from the caller's source
    // (all of it while `resendKept`), whether the source has ended, where a
    // resend stands, and when the last byte went out in this Drive.
    std::string resendData;
    bool resendKept = true;
    bool sourceRead = false;
    bool sourceEnded = false;
    std::size_t resendOffset = 0;
    bool uploadEnded = false;
    Clock::time_point uploadEndedAt;
    bool storeReplyLost = false;  // the last Drive was given up for that
    // The ABOR after a data connection (see kTidyReplyMs): the last command
    // sent was it, when, and whether this session no longer sends it.
    bool tidying = false;
    Clock::time_point tidySentAt;
    bool tidyOff = false;
    ftpimpl::Slist tidyCommands{curl_slist_append(nullptr, "*ABOR")};
    // This attempt ends with that ABOR; the last command sent was a transfer
    // command; and this session's data connection is ending (see
    // BeginDataEnd).
    bool tidyPlanned = false;
    bool transferSent = false;
    bool dataEnding = false;

    // Declared after the sockets it shuts down: it goes first.
    AbortWatch abortWatch{[this] { ShutdownSockets(); }};

    ~Impl() { Release(); }

    // --- the control connection's transcript and its bounds (FtpControl.cpp)
    void Touch();
    void OnHeaderIn(const char* data, std::size_t size);
    void OnReplyLine(const std::string& line);
    void OnHeaderOut(const char* data, std::size_t size);
    static int DebugCb(CURL*, curl_infotype type, char* data, std::size_t size, void* user);
    Reply ReplyTo(const std::string& prefix) const;
    Reply FinalReplyTo(const std::string& prefix) const;
    bool Sent(const std::string& prefix) const;
    int TranscriptReplyCode() const;
    void ResetTranscript();
    int DriveLimitMs() const;
    int WatchdogLimitMs() const;
    Clock::time_point NextDeadline() const;
    bool OperationTooSlow(Clock::time_point now);
    bool WatchdogExpired(Clock::time_point now);
    static int ProgressCb(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    bool AbortRequested() const;
    curl_socket_t ListeningSocket();
    bool PortReplyLost(Clock::time_point now);
    bool StoreReplyLost(Clock::time_point now) const;
    bool TidyOverdue(Clock::time_point now) const;

    // --- one request on the multi handle (FtpDrive.cpp)
    static curl_socket_t OpenSocketCb(void* user, curlsocktype, curl_sockaddr* addr);
    static int CloseSocketCb(void* user, curl_socket_t s);
    void ShutdownSockets();
    void ReleaseQuickly();
    bool Renew();
    void Release();
    bool Fail(int code);
    bool CheckOpen();
    bool PathOk(const std::string& path);
    static std::string Absolute(const std::string& path);
    std::string Url(const std::string& path, bool folder) const;
    void BaseOptions(const std::string& url);
    void WaitForEvents();
    CURLcode Drive();
    static bool TransportFailure(CURLcode rc);
    int MapError(CURLcode rc) const;
    bool Retryable(CURLcode rc) const;
    CURLcode Run(const std::function<void()>& setup, const std::function<bool()>& reached);
    static std::size_t KeptReadCb(char* buf, std::size_t size, std::size_t n, void* user);
    bool CanResend() const;
    void BeginDataEnd();
    void FinishDataEnd();
    void AwaitOthersDataEnd();

    // --- the data of a transfer (FtpStream.cpp)
    void DataStarts();
    static std::size_t RetrieveWriteCb(char* ptr, std::size_t size, std::size_t n, void* user);
    static std::size_t StoreReadCb(char* buf, std::size_t size, std::size_t n, void* user);
    template <typename Callback>
    FtpSession::StreamResult Stream(const std::string& path, const Callback*& slot,
                                    const Callback& callback, const std::function<void()>& setup);

    // --- listings (FtpListing.cpp)
    static std::size_t ListWriteCb(char* ptr, std::size_t size, std::size_t n, void* user);
    bool Listing(const std::string& abs, bool useMlsd, ParsedListing& parsed);

    // --- commands on paths (FtpPathCommands.cpp)
    CURLcode RunQuote(const std::vector<std::string>& commands,
                      const std::function<bool()>& reached);
    void Answered(const Reply& r);
    bool Quote(const std::string& command, Reply* reply);
    FtpSession::RenameResult RenameOutcome(CURLcode rc);
    static bool EntryFromMlst(const Reply& r, FtpEntry& entry);
    static PathKind KindFromMlst(const Reply& r);
    bool Ask(const std::vector<std::string>& commands);
    PathKind Known(PathKind kind);
    PathKind Probe(const std::string& abs);

    // --- the size and time of one name (FtpDescribe.cpp)
    PathKind Describe(const std::string& abs, FtpEntry& out);
};

}  // namespace kestrel
