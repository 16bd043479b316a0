#include "core/ftp/FtpSession.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "core/ftp/ListParser.h"
#include "core/io/AtomicFileWriter.h"

namespace kestrel {

namespace {

using Clock = std::chrono::steady_clock;

// A listing larger than this is not a projector folder; stop reading it.
constexpr std::size_t kMaxListingBytes = 64u * 1024 * 1024;
// How often the abort flag is read where it has no descriptor to wait on.
constexpr int kFlagPollMs = 20;
// Of a reply, at most this much of each line and in all is kept (libcurl
// itself gives up on a reply of more than 300 KB).
constexpr std::size_t kMaxReplyLine = 1024;
constexpr std::size_t kMaxReplyText = 8192;

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool HasControlChars(const std::string& s) {
    return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

long Seconds(int ms) {
    return std::max(1L, (static_cast<long>(ms) + 999) / 1000);
}

// curl_slist owned; freed with its strings.
struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

// Replies that say the server does not know or implement a command.
bool NotImplemented(int code) {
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

}  // namespace

std::string FtpErrorText(int code) {
    switch (code) {
        case ftperr::kTimeout:
            return "The operation timed out.";
        case ftperr::kExtendedError:
            return "The server refused the request.";
        case ftperr::kNameNotResolved:
            return "The server name could not be resolved.";
        case ftperr::kLoginFailure:
            return "The server refused the user name or password.";
        case ftperr::kCannotConnect:
            return "A connection with the server could not be made.";
        case ftperr::kConnectionAborted:
            return "The connection with the server was ended.";
        case ftperr::kConnectionReset:
            return "The connection with the server was reset.";
        default:
            return code >= 12000 ? "An FTP error occurred." : "";
    }
}

struct FtpSession::Impl {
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

    ~Impl() { Release(); }

    static curl_socket_t OpenSocketCb(void* user, curlsocktype, curl_sockaddr* addr) {
        auto* self = static_cast<Impl*>(user);
        const curl_socket_t s =
            ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
        if (s == CURL_SOCKET_BAD) return s;
        std::lock_guard<std::mutex> lock(self->socketsMutex);
        self->sockets.insert(s);
        return s;
    }

    static int CloseSocketCb(void* user, curl_socket_t s) {
        auto* self = static_cast<Impl*>(user);
        std::lock_guard<std::mutex> lock(self->socketsMutex);
        self->sockets.erase(s);
        return ::close(s);
    }

    void ShutdownSockets() {
        std::lock_guard<std::mutex> lock(socketsMutex);
        for (curl_socket_t s : sockets) ::shutdown(s, SHUT_RDWR);
    }

    // While an operation runs with an abort flag, a watcher thread waits in
    // poll() on the flag's descriptor (readable while it is raised) and on
    // a wake-up descriptor of its own (Begin, End, quit), and once the flag
    // rises shuts the session's sockets down: whatever libcurl is waiting in
    // then ends at once. One thread per session, started with the first such
    // operation, asleep in between.
    class AbortWatch {
    public:
        explicit AbortWatch(Impl& impl)
            : m_impl(impl), m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
        ~AbortWatch() {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_quit = true;
            }
            Wake();
            if (m_thread.joinable()) m_thread.join();
        }
        AbortWatch(const AbortWatch&) = delete;
        AbortWatch& operator=(const AbortWatch&) = delete;

        void Begin(const AbortFlag* flag) {
            if (!flag) return;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_flag = flag;
                m_fired = false;
            }
            if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
            Wake();
        }
        // After End, the flag is no longer read: it may go.
        void End() {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (!m_flag) return;
                m_flag = nullptr;
            }
            Wake();
        }

    private:
        void Wake() {
            std::uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(m_wake.Get(), &one, sizeof one);
        }

        void Run() {
            for (;;) {
                int flagFd = -1;
                bool watching = false;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    if (m_quit) return;
                    watching = m_flag && !m_fired;
                    if (watching) flagFd = m_flag->WaitFd();
                }
                pollfd fds[2] = {{m_wake.Get(), POLLIN, 0}, {flagFd, POLLIN, 0}};
                // Without descriptors (none to be had), every 20 ms instead.
                const int timeout = !m_wake.Valid() || (watching && flagFd < 0) ? kFlagPollMs : -1;
                ::poll(fds, watching && flagFd >= 0 ? 2 : 1, timeout);
                if (fds[0].revents & POLLIN) {
                    std::uint64_t count = 0;
                    [[maybe_unused]] ssize_t n = ::read(m_wake.Get(), &count, sizeof count);
                }
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_flag && !m_fired && m_flag->load(std::memory_order_acquire)) {
                    m_impl.ShutdownSockets();
                    m_fired = true;
                }
            }
        }

        Impl& m_impl;
        UniqueFd m_wake;
        std::mutex m_mutex;
        const AbortFlag* m_flag = nullptr;  // while an operation runs
        bool m_fired = false;
        bool m_quit = false;
        std::thread m_thread;
    };
    // Declared after the sockets it shuts down: it goes first.
    AbortWatch abortWatch{*this};

    // Closes the cached control connection, saying QUIT but waiting at
    // most about a second for its answer (a vanished projector never gives
    // one). libcurl closes cached connections with an internal handle that
    // takes the reply timeout of the last handle added to the multi handle,
    // so adding ours once more with a short one sets that bound.
    void ReleaseQuickly() {
        if (multi && easy) {
            curl_easy_setopt(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, 1L);
            if (curl_multi_add_handle(multi, easy) == CURLM_OK) {
                curl_multi_remove_handle(multi, easy);
            }
        }
        Release();
    }

    // Drops the control connection (already shut down by the caller, so a
    // QUIT goes nowhere) and starts the next operation on a fresh one,
    // logging in again.
    bool Renew() {
        ReleaseQuickly();
        easy = curl_easy_init();
        multi = curl_multi_init();
        if (easy && multi) return true;
        Release();
        open = false;
        return false;
    }

    void Release() {
        if (multi) curl_multi_cleanup(multi);
        if (easy) curl_easy_cleanup(easy);
        multi = nullptr;
        easy = nullptr;
    }

    bool Fail(int code) {
        lastError = code;
        return false;
    }

    void Touch() {
        lastActivity = Clock::now();
        anyActivity = true;
    }

    // --- control connection transcript (debug callback) ---

    void OnHeaderIn(const char* data, std::size_t size) {
        lineBuffer.append(data, size);
        std::size_t nl;
        while ((nl = lineBuffer.find('\n')) != std::string::npos) {
            std::string line = lineBuffer.substr(0, nl);
            lineBuffer.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            OnReplyLine(line);
        }
    }

    void OnReplyLine(const std::string& line) {
        bool coded = line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                     std::isdigit(static_cast<unsigned char>(line[1])) &&
                     std::isdigit(static_cast<unsigned char>(line[2]));
        int code = coded ? std::stoi(line.substr(0, 3)) : 0;
        // Inside a multi-line reply, libcurl takes any "<ddd> " line as its
        // end, even one with another code ("550-refused", "250 fine",
        // "550 refused"): it then reads the real end as the reply to the
        // next command, and every later reply is one behind.
        if (inMultiline && coded && code != building.code && (line.size() == 3 || line[3] == ' ')) {
            outOfStep = true;
        }
        // What is kept of a reply is for people to read: a flood is cut.
        if (building.text.size() < kMaxReplyText) {
            if (!building.text.empty()) building.text += "\n";
            building.text.append(line, 0, std::min(line.size(), kMaxReplyLine));
        }
        if (!inMultiline) {
            building.code = code;
            if (coded && line.size() > 3 && line[3] == '-') {
                inMultiline = true;
                return;
            }
        } else if (!(coded && code == building.code && (line.size() == 3 || line[3] == ' '))) {
            return;
        }
        inMultiline = false;
        awaitingReply = false;
        replyClock = Clock::now();
        if (code >= 200 && repliesOwed > 0) --repliesOwed;
        if (code == 227 || code == 229) {
            dataConnectPending = true;
            dataConnectSliceMs = 1;
        }
        Exchange e;
        e.reply = std::move(building);
        building = Reply{};
        lastResponse = e.reply.text;
        lastReplyCode = e.reply.code;
        exchanges.push_back(std::move(e));
    }

    void OnHeaderOut(const char* data, std::size_t size) {
        std::string cmd(data, size);
        while (!cmd.empty() && (cmd.back() == '\n' || cmd.back() == '\r')) cmd.pop_back();
        if (cmd.compare(0, 5, "PASS ") == 0) cmd = "PASS";  // never kept
        Exchange e;
        e.command = std::move(cmd);
        exchanges.push_back(std::move(e));
        awaitingReply = true;
        replyClock = Clock::now();
        ++repliesOwed;
        dataConnectPending = false;  // connected, or given up
    }

    static int DebugCb(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
        auto* self = static_cast<Impl*>(user);
        switch (type) {
            case CURLINFO_HEADER_IN:
                self->Touch();
                self->OnHeaderIn(data, size);
                break;
            case CURLINFO_HEADER_OUT:
                self->Touch();
                self->OnHeaderOut(data, size);
                break;
            case CURLINFO_DATA_IN:
                // A listing is kept as it arrived: libcurl takes listings to
                // be ASCII text and turns every lone CR in what it hands the
                // write callback into a line end, which would cut a name
                // holding a CR into a name that does not exist.
                if (self->listing) {
                    if (self->sink.size() + size > kMaxListingBytes) {
                        self->listingTooBig = true;
                    } else {
                        self->sink.append(data, size);
                    }
                }
                self->Touch();
                self->awaitingReply = false;
                self->replyClock = self->lastActivity;
                self->dataConnectPending = false;
                break;
            case CURLINFO_DATA_OUT:
                self->Touch();
                self->awaitingReply = false;
                self->replyClock = self->lastActivity;
                self->dataConnectPending = false;
                break;
            default:
                break;
        }
        return 0;
    }

    // The reply to the first command starting with `prefix` (code 0 if none).
    Reply ReplyTo(const std::string& prefix) const {
        for (std::size_t i = 0; i < exchanges.size(); ++i) {
            if (exchanges[i].command.empty() ||
                exchanges[i].command.compare(0, prefix.size(), prefix) != 0) {
                continue;
            }
            for (std::size_t j = i + 1; j < exchanges.size(); ++j) {
                if (exchanges[j].command.empty()) return exchanges[j].reply;
            }
            return {};
        }
        return {};
    }

    // The final (non-1xx) reply to the first command starting with `prefix`
    // (code 0 if none came).
    Reply FinalReplyTo(const std::string& prefix) const {
        bool sent = false;
        for (const auto& e : exchanges) {
            if (!sent) {
                sent = !e.command.empty() && e.command.compare(0, prefix.size(), prefix) == 0;
            } else if (!e.command.empty()) {
                return {};
            } else if (e.reply.code >= 200) {
                return e.reply;
            }
        }
        return {};
    }

    bool Sent(const std::string& prefix) const {
        for (const auto& e : exchanges) {
            if (!e.command.empty() && e.command.compare(0, prefix.size(), prefix) == 0) return true;
        }
        return false;
    }

    // The code of this operation's last reply (0 when none was read).
    int TranscriptReplyCode() const {
        for (auto it = exchanges.rbegin(); it != exchanges.rend(); ++it) {
            if (it->command.empty()) return it->reply.code;
        }
        return 0;
    }

    // --- data callbacks ---

    static std::size_t ListWriteCb(char* ptr, std::size_t size, std::size_t n, void* user) {
        (void)ptr;
        auto* self = static_cast<Impl*>(user);
        self->Touch();
        // The bytes themselves were kept by the debug callback.
        return self->listingTooBig ? 0 : size * n;
    }

    // The first byte of the data starts the first rate window.
    void DataStarts() {
        if (dataStarted) return;
        dataStarted = true;
        windowStart = Clock::now();
        windowBytes = bytesMoved;
    }

    static std::size_t RetrieveWriteCb(char* ptr, std::size_t size, std::size_t n, void* user) {
        auto* self = static_cast<Impl*>(user);
        self->Touch();
        self->DataStarts();
        std::size_t len = size * n;
        for (std::size_t off = 0; off < len;) {
            std::size_t chunk = std::min(len - off, kBlockSize);
            if (!(*self->consumer)(ptr + off, chunk)) {
                self->stopped = true;
                return 0;
            }
            self->bytesMoved += chunk;
            off += chunk;
        }
        return len;
    }

    static std::size_t StoreReadCb(char* buf, std::size_t size, std::size_t n, void* user) {
        auto* self = static_cast<Impl*>(user);
        std::size_t cap = std::min(size * n, kBlockSize);
        self->DataStarts();
        long got = (*self->source)(buf, cap);
        self->Touch();
        if (got < 0 || static_cast<std::size_t>(got) > cap) {
            self->stopped = got < 0;
            return CURL_READFUNC_ABORT;
        }
        self->bytesMoved += static_cast<std::size_t>(got);
        if (got == 0) self->bytesMoved += 1;  // the source has been consumed: no retry
        return static_cast<std::size_t>(got);
    }

    // --- one operation ---

    std::string Url(const std::string& path, bool folder) const {
        // Addressed from the root: "%2F" makes the first "/" part of the path,
        // and every segment is escaped ("#" or "?" in a name must not end the
        // path).
        std::string url = urlBase + "/%2F";
        bool first = true;
        std::size_t i = 0;
        while (i < path.size()) {
            std::size_t j = path.find('/', i);
            if (j == std::string::npos) j = path.size();
            if (j > i) {
                char* esc = curl_easy_escape(easy, path.data() + i, static_cast<int>(j - i));
                if (!first) url += "/";
                url += esc ? esc : "";
                curl_free(esc);
                first = false;
            }
            i = j + 1;
        }
        if (folder && !first) url += "/";
        if (first) url += "/";  // the root itself
        return url;
    }

    void BaseOptions(const std::string& url) {
        curl_easy_reset(easy);
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_USERNAME, user.c_str());
        curl_easy_setopt(easy, CURLOPT_PASSWORD, password.c_str());
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "ftp");
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(settings.connectTimeoutMs));
        curl_easy_setopt(easy, CURLOPT_ACCEPTTIMEOUT_MS,
                         static_cast<long>(settings.connectTimeoutMs));
        curl_easy_setopt(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, Seconds(settings.replyTimeoutMs));
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, Seconds(settings.dataIdleTimeoutMs));
        curl_easy_setopt(easy, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
        if (!settings.passive) curl_easy_setopt(easy, CURLOPT_FTPPORT, "-");
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(kBlockSize));
        curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(kBlockSize));
        curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, &Impl::DebugCb);
        curl_easy_setopt(easy, CURLOPT_DEBUGDATA, this);
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Impl::ProgressCb);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Impl::OpenSocketCb);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &Impl::CloseSocketCb);
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
    }

    // The bound of one Drive from now: the operation's own and what is left
    // of BoundOperations; 0 for none, -1 when the bound has passed.
    int DriveLimitMs() const {
        int limit = operationLimitMs;
        if (!bounded) return limit;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(boundDeadline - Clock::now())
                .count();
        if (left <= 0) return -1;
        if (limit <= 0 || left < limit) limit = static_cast<int>(left);
        return limit;
    }

    void ResetTranscript() {
        exchanges.clear();
        lineBuffer.clear();
        building = Reply{};
        inMultiline = false;
        awaitingReply = false;
        anyActivity = false;
        repliesOwed = 0;
        watchdogFired = false;
        stopped = false;
        aborted = false;
        outOfStep = false;
        dataConnectPending = false;
        bytesMoved = 0;
        dataStarted = false;
        windowBytes = 0;
        lastActivity = driveStart = Clock::now();
        // A new connection's greeting may come once the connect is made.
        replyClock = driveStart + std::chrono::milliseconds(settings.connectTimeoutMs);
    }

    // The next moment a bound of the watchdog may be broken: the idle bound,
    // the bound on the reply awaited, on the whole operation and the end of
    // the rate window.
    Clock::time_point NextDeadline() const {
        using std::chrono::milliseconds;
        Clock::time_point next = lastActivity + milliseconds(WatchdogLimitMs());
        if (awaitingReply || inMultiline) {
            next = std::min(next, replyClock + milliseconds(settings.replyTimeoutMs));
        }
        if (driveLimitMs > 0) next = std::min(next, driveStart + milliseconds(driveLimitMs));
        if (rateFloor && dataStarted && settings.minRateWindowMs > 0 &&
            settings.minRateBytesPerSec > 0) {
            next = std::min(next, windowStart + milliseconds(settings.minRateWindowMs));
        }
        return next;
    }

    // Sleeps until one of libcurl's sockets or timers is due, the abort flag
    // rises (its descriptor is one of the waited) or the watchdog's next
    // deadline comes.
    void WaitForEvents() {
        using namespace std::chrono;
        const auto left = duration_cast<milliseconds>(NextDeadline() - Clock::now()).count() + 1;
        int timeout = static_cast<int>(std::clamp<long long>(left, 0, 24 * 3600 * 1000));
        std::vector<curl_waitfd> extra;
        if (abortFlag) {
            if (abortFlag->WaitFd() >= 0) {
                extra.push_back({abortFlag->WaitFd(), CURL_WAIT_POLLIN, 0});
            } else {
                timeout = std::min(timeout, kFlagPollMs);
            }
        }
        if (dataConnectPending) {
            timeout = std::min(timeout, dataConnectSliceMs);
            dataConnectSliceMs = std::min(2 * dataConnectSliceMs, kFlagPollMs);
        }
        curl_multi_poll(multi, extra.empty() ? nullptr : extra.data(),
                        static_cast<unsigned>(extra.size()), timeout, nullptr);
    }

    // True when the whole-operation bound or the rate floor is broken.
    bool OperationTooSlow(Clock::time_point now) {
        using std::chrono::milliseconds;
        if (driveLimitMs > 0 && now - driveStart > milliseconds(driveLimitMs)) return true;
        const int window = settings.minRateWindowMs;
        if (!rateFloor || !dataStarted || window <= 0 || settings.minRateBytesPerSec <= 0) {
            return false;
        }
        if (now - windowStart < milliseconds(window)) return false;
        const std::uint64_t floor =
            static_cast<std::uint64_t>(settings.minRateBytesPerSec) * window / 1000;
        if (bytesMoved - windowBytes < floor) return true;
        windowStart = now;
        windowBytes = bytesMoved;
        return false;
    }

    int WatchdogLimitMs() const {
        if (!anyActivity) return settings.connectTimeoutMs + settings.replyTimeoutMs;
        return awaitingReply ? settings.replyTimeoutMs : settings.dataIdleTimeoutMs;
    }

    // The idle bounds restart on every line or byte; a server that trickles
    // (a multi-line reply that never ends, one line a second) is caught by
    // the bound on the whole reply, the whole operation or the rate floor.
    // libcurl's own reply bound is in whole seconds and is not relied on.
    bool WatchdogExpired(Clock::time_point now) {
        using std::chrono::milliseconds;
        if (now - lastActivity > milliseconds(WatchdogLimitMs())) return true;
        if ((awaitingReply || inMultiline) &&
            now - replyClock > milliseconds(settings.replyTimeoutMs)) {
            return true;
        }
        return OperationTooSlow(now);
    }

    // libcurl waits for the reply that ends a transfer in a blocking loop of
    // its own (up to its whole-second reply bound), calling this about once
    // a second while the server is silent: the abort flag and the watchdog
    // are heard there too, if less promptly than in Drive.
    static int ProgressCb(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto* self = static_cast<Impl*>(user);
        if (self->AbortRequested()) {
            self->aborted = true;
            return 1;
        }
        if (self->WatchdogExpired(Clock::now())) {
            self->watchdogFired = true;
            return 1;
        }
        return 0;
    }

    bool AbortRequested() const { return abortFlag && abortFlag->load(std::memory_order_acquire); }

    // Runs the configured request on the session's multi handle (whose
    // connection cache keeps the control connection between operations).
    // Each turn sleeps until something happens (WaitForEvents): the abort
    // flag wakes it, so a silent server cannot delay an abort.
    CURLcode Drive() {
        ResetTranscript();
        driveLimitMs = DriveLimitMs();
        if (driveLimitMs < 0) {
            // Past the bound: nothing is sent.
            watchdogFired = true;
            return CURLE_OPERATION_TIMEDOUT;
        }
        // The whole-operation bound also holds inside libcurl's own waits.
        if (driveLimitMs > 0) {
            curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(driveLimitMs));
        }
        curl_multi_add_handle(multi, easy);
        CURLcode result = CURLE_OK;
        abortWatch.Begin(abortFlag);
        for (;;) {
            if (AbortRequested()) {
                // Removing the unfinished transfer below closes its
                // connections without a QUIT: the next operation logs in anew.
                aborted = true;
                result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            int running = 0;
            curl_multi_perform(multi, &running);
            int left = 0;
            bool done = false;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
                    result = msg->data.result;
                    done = true;
                }
            }
            if (done) break;
            if (WatchdogExpired(Clock::now())) {
                // Removing an unfinished transfer closes its connection.
                watchdogFired = true;
                result = CURLE_OPERATION_TIMEDOUT;
                break;
            }
            WaitForEvents();
        }
        abortWatch.End();
        // Ended by the watcher's shutdown (or the flag came with the end).
        if (AbortRequested()) aborted = true;
        // libcurl took a reply for complete in the middle of it: the same
        // mistake, the rest of the reply would answer the next command. (A
        // reply cut by a timeout or a lost connection is not that.)
        if (inMultiline && !aborted && !watchdogFired && !TransportFailure(result)) {
            outOfStep = true;
        }
        osErrno = 0;
        curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
        // A failure with a reply still owed (a timeout, a data connection
        // that never came after the 150): the late reply would answer the
        // next command, so that connection is not used again.
        const bool replyOwed = result != CURLE_OK && (repliesOwed > 0 || inMultiline);
        if (outOfStep || replyOwed) {
            // Shut the control connection down while the handle still knows
            // it, so that nothing more is said on it.
            curl_socket_t sock = CURL_SOCKET_BAD;
            if (curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &sock) == CURLE_OK &&
                sock != CURL_SOCKET_BAD) {
                shutdown(sock, SHUT_RDWR);
            }
        }
        curl_multi_remove_handle(multi, easy);
        if (outOfStep || replyOwed) {
            Renew();
            // What the server answered cannot be told: a failure, whatever
            // libcurl made of it.
            if (result == CURLE_OK) result = CURLE_WEIRD_SERVER_REPLY;
        }
        return result;
    }

    static bool TransportFailure(CURLcode rc) {
        switch (rc) {
            case CURLE_OPERATION_TIMEDOUT:
            case CURLE_FTP_ACCEPT_TIMEOUT:
            case CURLE_COULDNT_CONNECT:
            case CURLE_SEND_ERROR:
            case CURLE_RECV_ERROR:
            case CURLE_GOT_NOTHING:
                return true;
            default:
                return false;
        }
    }

    int MapError(CURLcode rc) const {
        if (aborted) return ftperr::kConnectionAborted;
        if (watchdogFired) return ftperr::kTimeout;
        // The replies were out of step: the last one read says nothing of this operation.
        if (outOfStep) return ftperr::kConnectionAborted;
        // libcurl reports a 421 ("too many users", "closing control
        // connection") as a timeout; it is the server ending the session,
        // and its text is in LastResponse.
        if (TranscriptReplyCode() == 421) return ftperr::kConnectionAborted;
        switch (rc) {
            case CURLE_COULDNT_RESOLVE_HOST:
                return ftperr::kNameNotResolved;
            case CURLE_COULDNT_CONNECT:
                return osErrno == ETIMEDOUT ? ftperr::kTimeout : ftperr::kCannotConnect;
            case CURLE_OPERATION_TIMEDOUT:
            case CURLE_FTP_ACCEPT_TIMEOUT:
                return ftperr::kTimeout;
            case CURLE_LOGIN_DENIED:
                return ftperr::kLoginFailure;
            case CURLE_SEND_ERROR:
            case CURLE_RECV_ERROR:
                return osErrno == ECONNRESET ? ftperr::kConnectionReset
                                             : ftperr::kConnectionAborted;
            case CURLE_GOT_NOTHING:
            case CURLE_WEIRD_SERVER_REPLY:
                return ftperr::kConnectionAborted;
            case CURLE_PARTIAL_FILE: {
                // Either the server ended the transfer with a refusal (426,
                // 451 ...: its reply is the news, the control connection is
                // fine), or the data stopped short of the size announced by
                // SIZE or the 150 reply, and libcurl dropped the connection
                // without reading the final reply.
                int code = TranscriptReplyCode();
                return code >= 400 && code != 421 ? ftperr::kExtendedError
                                                  : ftperr::kConnectionAborted;
            }
            default:
                break;
        }
        int code = TranscriptReplyCode();
        if (code >= 400) return ftperr::kExtendedError;
        return ftperr::kConnectionAborted;
    }

    // Errors after which an operation that has not reached the server may be
    // run again: the control connection was found dead (the server closed
    // it, sent 421, reset it) and libcurl logs in afresh.
    bool Retryable(CURLcode rc) const {
        if (watchdogFired || stopped || aborted) return false;
        switch (rc) {
            case CURLE_COULDNT_CONNECT:
            case CURLE_PARTIAL_FILE:
            case CURLE_SEND_ERROR:
            case CURLE_RECV_ERROR:
            case CURLE_GOT_NOTHING:
                return true;
            case CURLE_OPERATION_TIMEDOUT:
                return TranscriptReplyCode() == 421;
            default:
                return false;
        }
    }

    // Runs `setup` + Drive, once more when the first attempt died on a dead
    // connection before `reached()` became true.
    CURLcode Run(const std::function<void()>& setup, const std::function<bool()>& reached) {
        setup();
        CURLcode rc = Drive();
        if (rc != CURLE_OK && easy && Retryable(rc) && !reached()) {
            setup();
            rc = Drive();
        }
        return rc;
    }

    // One data transfer of `path` (STOR or RETR, as `setup` sets it up); a
    // dead connection is retried only while no byte has moved. `callback`
    // is the caller's source or sink pointer, valid for this call only.
    template <typename Callback>
    FtpSession::StreamResult Stream(const std::string& path, const Callback*& slot,
                                    const Callback& callback, const std::function<void()>& setup) {
        if (!CheckOpen() || !PathOk(path)) return StreamResult::Failed;
        std::string abs = Absolute(path);
        rateFloor = true;
        CURLcode rc = Run(
            [&] {
                BaseOptions(Url(abs, false));
                slot = &callback;
                setup();
            },
            [&] { return bytesMoved > 0; });
        slot = nullptr;
        rateFloor = false;
        if (aborted) Fail(ftperr::kConnectionAborted);  // and its connection is gone
        if (stopped || aborted) return StreamResult::Stopped;
        if (rc != CURLE_OK) {
            Fail(MapError(rc));
            return StreamResult::Failed;
        }
        lastError = 0;
        return StreamResult::Done;
    }

    bool CheckOpen() {
        if (!open || !easy) return Fail(ftperr::kInvalidHandle);
        return true;
    }

    // Commands (checked by the caller) through CURLOPT_QUOTE, in order, on
    // the control connection. The leading '*' keeps libcurl from treating a
    // refusal as a transfer failure (which would also drop the control
    // connection) and makes it go on with the next command; the replies are
    // read from the transcript instead.
    CURLcode RunQuote(const std::vector<std::string>& commands,
                      const std::function<bool()>& reached) {
        Slist list;
        for (const auto& c : commands) {
            // Appending returns the list's head (a new one for the first).
            curl_slist* head = curl_slist_append(list.get(), ("*" + c).c_str());
            if (!head) return CURLE_OUT_OF_MEMORY;
            if (!list) list.reset(head);
        }
        return Run(
            [&] {
                BaseOptions(urlBase + "/");
                curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
                curl_easy_setopt(easy, CURLOPT_QUOTE, list.get());
            },
            reached);
    }

    // Makes `r` the reply LastResponse and LastReplyCode report.
    void Answered(const Reply& r) {
        lastResponse = r.text;
        lastReplyCode = r.code;
    }

    // One command through CURLOPT_QUOTE; a refusal (4xx, 5xx) is a failure.
    bool Quote(const std::string& command, Reply* reply) {
        if (!CheckOpen()) return false;
        if (HasControlChars(command) || command.empty()) return Fail(ftperr::kInvalidName);
        CURLcode rc = RunQuote({command}, [&] { return Sent(command); });
        Reply r = ReplyTo(command);
        if (reply) *reply = r;
        if (r.code == 0) return Fail(rc != CURLE_OK ? MapError(rc) : ftperr::kConnectionAborted);
        Answered(r);
        if (r.code == 421 || outOfStep) return Fail(ftperr::kConnectionAborted);
        if (r.code >= 400) return Fail(ftperr::kExtendedError);
        lastError = 0;
        return true;
    }

    // The outcome of RNFR + RNTO from their replies. libcurl sends RNTO even
    // after a refused RNFR; the refusal then decides, and is the reply
    // reported (the RNTO's "503 bad sequence" says nothing).
    FtpSession::RenameResult RenameOutcome(CURLcode rc) {
        using R = FtpSession::RenameResult;
        const Reply from = ReplyTo("RNFR "), to = ReplyTo("RNTO ");
        const Reply& decisive = from.code == 350 ? to : from;
        if (decisive.code == 0 || decisive.code == 421) {
            // No answer, or the server is closing the connection (421):
            // nothing was refused.
            if (decisive.code == 421 || rc == CURLE_OK)
                Fail(ftperr::kConnectionAborted);
            else
                Fail(MapError(rc));
            return R::Failed;
        }
        Answered(decisive);
        if (from.code == 350 && to.code / 100 == 2) {
            lastError = 0;
            return R::Done;
        }
        Fail(ftperr::kExtendedError);
        return NotImplemented(decisive.code) ? R::Unsupported : R::Refused;
    }

    // Lists `abs` with MLSD or LIST into `parsed`. True only when the server
    // completed the listing (226 or 250 after the data): libcurl takes a 450
    // to LIST for "no files" and reports success, so the final reply is
    // read from the transcript.
    bool Listing(const std::string& abs, bool useMlsd, ParsedListing& parsed) {
        parsed = {};
        const char* verb = useMlsd ? "MLSD" : "LIST";
        const int savedLimit = operationLimitMs;
        operationLimitMs = settings.listTimeoutMs;
        listing = true;
        CURLcode rc = Run(
            [&] {
                sink.clear();
                listingTooBig = false;
                BaseOptions(Url(abs, true));
                if (useMlsd) curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "MLSD");
                curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::ListWriteCb);
                curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
            },
            [] { return false; });
        operationLimitMs = savedLimit;
        listing = false;
        std::string data;
        data.swap(sink);
        if (rc != CURLE_OK) return Fail(MapError(rc));
        const Reply final = FinalReplyTo(verb);
        if (final.code == 0) return Fail(ftperr::kConnectionAborted);
        Answered(final);
        if (final.code != 226 && final.code != 250) return Fail(ftperr::kExtendedError);
        parsed = ParseListing(data, useMlsd);
        lastError = 0;
        return true;
    }

    // What MLST said of `abs`: kUnknown when its reply held no fact line
    // with a type of ours.
    static PathKind KindFromMlst(const Reply& r) {
        std::size_t start = 0;
        while (start < r.text.size()) {
            std::size_t end = r.text.find('\n', start);
            if (end == std::string::npos) end = r.text.size();
            std::string_view line(r.text.data() + start, end - start);
            start = end + 1;
            if (line.empty() || line[0] != ' ') continue;
            FtpEntry e;
            if (ParseMlsdLine(line.substr(1), e)) {
                return e.isFolder ? PathKind::kFolder : PathKind::kFile;
            }
        }
        return PathKind::kUnknown;
    }

    // Quoted commands whose replies Probe reads; false (LastError set) when
    // the connection failed or the replies cannot be trusted.
    bool Ask(const std::vector<std::string>& commands) {
        CURLcode rc = RunQuote(commands, [&] { return Sent(commands.back()); });
        const Reply last = ReplyTo(commands.back());
        if (last.code == 0) return Fail(rc != CURLE_OK ? MapError(rc) : ftperr::kConnectionAborted);
        Answered(last);
        if (last.code == 421 || outOfStep) return Fail(ftperr::kConnectionAborted);
        return true;
    }

    PathKind Known(PathKind kind) {
        lastError = 0;
        return kind;
    }

    PathKind Probe(const std::string& abs) {
        if (mlsd) {
            if (!Ask({"MLST " + abs})) return PathKind::kUnknown;
            const Reply r = ReplyTo("MLST ");
            if (r.code == 550) return Known(PathKind::kMissing);
            if (r.code / 100 == 2) {
                PathKind kind = KindFromMlst(r);
                if (kind != PathKind::kUnknown) return Known(kind);
            }
        }
        // SIZE is refused in ASCII mode by some servers (550, as for a
        // missing file): binary first.
        if (!Ask({"TYPE I", "SIZE " + abs})) return PathKind::kUnknown;
        const int size = ReplyTo("SIZE ").code;
        if (size == 213) return Known(PathKind::kFile);
        // A listing of the name: a file's own line, a folder's content, or
        // nothing.
        ParsedListing named;
        if (!Listing(abs, false, named)) {
            // Both refused the name: it is not there.
            if (size == 550 && lastReplyCode == 550) return Known(PathKind::kMissing);
            return PathKind::kUnknown;
        }
        const std::string base = abs.substr(abs.rfind('/') + 1);
        if (!named.entries.empty()) {
            if (named.unreadable == 0 && named.entries.size() == 1 &&
                named.entries[0].name == base && !named.entries[0].isFolder) {
                return Known(PathKind::kFile);
            }
            return Known(PathKind::kFolder);
        }
        if (named.unreadable > 0 || size != 550) return Known(PathKind::kUnknown);
        // An empty folder lists as empty too, and SIZE refuses folders: the
        // parent's listing tells the two apart.
        const std::size_t slash = abs.rfind('/');
        ParsedListing parent;
        if (!Listing(slash == 0 ? "/" : abs.substr(0, slash), mlsd, parent)) {
            return PathKind::kUnknown;
        }
        for (const auto& e : parent.entries) {
            if (e.name == base) return Known(e.isFolder ? PathKind::kFolder : PathKind::kFile);
        }
        return Known(PathKind::kMissing);
    }

    bool PathOk(const std::string& path) {
        if (HasControlChars(path) || path.empty()) return Fail(ftperr::kInvalidName);
        return true;
    }

    static std::string Absolute(const std::string& path) {
        return path.empty() || path[0] != '/' ? "/" + path : path;
    }
};

FtpSession::FtpSession(FtpSettings settings) : d(std::make_unique<Impl>()) {
    GlobalInit();
    d->settings = std::move(settings);
}

FtpSession::~FtpSession() {
    Close();
}

bool FtpSession::Open(const std::string& address, const std::string& user,
                      const std::string& password) {
    Close();
    d->lastResponse.clear();
    d->lastReplyCode = 0;
    d->address = address;
    d->user = user;
    d->password = password;
    if (HasControlChars(address)) return d->Fail(ftperr::kNameNotResolved);
    if (HasControlChars(user) || HasControlChars(password)) return d->Fail(ftperr::kLoginFailure);
    HostPort hp = SplitHostPort(address);
    if (!hp.valid) return d->Fail(ftperr::kNameNotResolved);
    // A lookup that hangs (a dead DNS server) counts as unresolved once a
    // connect could have been made.
    std::vector<std::string> addresses =
        ResolveBounded(d->settings.resolver, hp.host, d->settings.connectTimeoutMs, d->abortFlag);
    if (d->AbortRequested()) return d->Fail(ftperr::kConnectionAborted);
    if (addresses.empty() || HasControlChars(addresses.front())) {
        return d->Fail(ftperr::kNameNotResolved);
    }
    const std::string& numeric = addresses.front();
    bool v6 = numeric.find(':') != std::string::npos;
    d->urlBase = "ftp://" + (v6 ? "[" + numeric + "]" : numeric) + ":" +
                 std::to_string(hp.port ? hp.port : 21);
    d->easy = curl_easy_init();
    d->multi = curl_multi_init();
    if (!d->easy || !d->multi) {
        d->Release();
        return d->Fail(ftperr::kCannotConnect);
    }
    d->open = true;

    // Log in with a request that transfers nothing; FEAT tells whether MLSD
    // listings (unambiguous names and types) are available. A login is five
    // short exchanges (greeting, USER, PASS, PWD, FEAT), each bounded by the
    // reply timeout; as a whole it may take the connect and two reply
    // timeouts, so a server that is slow at every step cannot hold the
    // caller for five. (libcurl also counts the exchanges up to PWD as part
    // of the connect, so they share the connect timeout.)
    Slist list(curl_slist_append(nullptr, "*FEAT"));
    d->operationLimitMs = d->settings.connectTimeoutMs + 2 * d->settings.replyTimeoutMs;
    d->BaseOptions(d->urlBase + "/");
    curl_easy_setopt(d->easy, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(d->easy, CURLOPT_QUOTE, list.get());
    CURLcode rc = d->Drive();
    d->operationLimitMs = 0;
    if (rc != CURLE_OK) {
        int code = d->MapError(rc);
        if (d->ReplyTo("PASS").code == 530 || d->ReplyTo("USER").code == 530) {
            code = ftperr::kLoginFailure;
        }
        Close();
        return d->Fail(code);
    }
    Reply feat = d->ReplyTo("FEAT");
    d->mlsd = feat.code == 211 && (feat.text.find("\n MLST") != std::string::npos ||
                                   feat.text.find("\nMLST") != std::string::npos);
    const char* entry = nullptr;
    curl_easy_getinfo(d->easy, CURLINFO_FTP_ENTRY_PATH, &entry);
    d->entryPath = entry ? entry : "";
    d->entryPathValid = entry != nullptr;
    d->lastError = 0;
    return true;
}

void FtpSession::Close() {
    d->ReleaseQuickly();  // QUIT on a live control connection
    d->open = false;
    d->entryPathValid = false;
}

bool FtpSession::IsOpen() const {
    return d->open;
}
int FtpSession::LastError() const {
    return d->lastError;
}
FtpSession::ErrorState FtpSession::SaveError() const {
    return {d->lastError, d->lastReplyCode, d->lastResponse};
}
void FtpSession::RestoreError(const ErrorState& state) {
    d->lastError = state.error;
    d->lastReplyCode = state.replyCode;
    d->lastResponse = state.response;
}
int FtpSession::LastReplyCode() const {
    return d->lastReplyCode;
}
std::string FtpSession::LastResponse() const {
    return d->lastResponse;
}

std::string FtpSession::CurrentDirectory() {
    if (!d->CheckOpen()) return "";
    if (d->entryPathValid) return d->entryPath;
    std::string reply;
    if (!Command("PWD", &reply)) return "";
    auto q1 = reply.find('"');
    if (q1 == std::string::npos) return "";
    std::string dir;
    for (std::size_t i = q1 + 1; i < reply.size(); ++i) {
        if (reply[i] == '"') {
            if (i + 1 < reply.size() && reply[i + 1] == '"') {
                dir += '"';
                ++i;
                continue;
            }
            d->entryPath = dir;
            d->entryPathValid = true;
            return dir;
        }
        dir += reply[i];
    }
    return "";
}

bool FtpSession::List(const std::string& path, std::vector<FtpEntry>& out, ListDetail* detail) {
    out.clear();
    if (detail) detail->unreadable = 0;
    if (!d->CheckOpen() || !d->PathOk(path)) return false;
    const std::string abs = Impl::Absolute(path);
    ParsedListing parsed;
    if (!d->Listing(abs, d->mlsd, parsed)) return false;
    const bool anyFolder = std::any_of(parsed.entries.begin(), parsed.entries.end(),
                                       [](const FtpEntry& e) { return e.isFolder; });
    if (detail && detail->checkLinks && d->mlsd && anyFolder) {
        // Some servers follow links in MLSD (a link to a folder is a
        // "type=dir") but show them as links in LIST.
        ParsedListing plain;
        if (!d->Listing(abs, false, plain)) return false;
        std::set<std::string> links;
        for (const auto& e : plain.entries) {
            if (e.isLink) links.insert(e.name);
        }
        for (auto& e : parsed.entries) {
            if (!links.count(e.name)) continue;
            e.isLink = true;
            e.isFolder = false;
            e.size = -1;
        }
        // A line of that LIST that could not be read may be a link's.
        parsed.unreadable += plain.unreadable;
    }
    if (detail) detail->unreadable = parsed.unreadable;
    out = std::move(parsed.entries);
    if (out.empty() && parsed.unreadable == 0) return d->Fail(ftperr::kNoMoreFiles);
    d->lastError = 0;
    return true;
}

bool FtpSession::CreateDirectory(const std::string& path) {
    if (!d->CheckOpen() || !d->PathOk(path)) return false;
    return d->Quote("MKD " + Impl::Absolute(path), nullptr);
}

bool FtpSession::DeleteFile(const std::string& path) {
    if (!d->CheckOpen() || !d->PathOk(path)) return false;
    return d->Quote("DELE " + Impl::Absolute(path), nullptr);
}

bool FtpSession::RemoveDirectory(const std::string& path) {
    if (!d->CheckOpen() || !d->PathOk(path)) return false;
    return d->Quote("RMD " + Impl::Absolute(path), nullptr);
}

FtpSession::RenameResult FtpSession::Rename(const std::string& from, const std::string& to) {
    if (!d->CheckOpen() || !d->PathOk(from) || !d->PathOk(to)) return RenameResult::Failed;
    // Nothing is renamed before RNFR is accepted, so a connection found dead
    // until then may be renewed and the pair sent again.
    CURLcode rc = d->RunQuote({"RNFR " + Impl::Absolute(from), "RNTO " + Impl::Absolute(to)},
                              [&] { return d->ReplyTo("RNFR ").code == 350; });
    return d->RenameOutcome(rc);
}

bool FtpSession::Reconnect() {
    if (d->address.empty()) return d->Fail(ftperr::kInvalidHandle);
    const bool wasOpen = d->open;
    // Copies: Open overwrites what it is given.
    const std::string address = d->address, user = d->user, password = d->password;
    if (Open(address, user, password)) return true;
    if (wasOpen && !d->urlBase.empty() && d->Renew()) {
        // Still open: libcurl logs in on a fresh connection with the next
        // operation, and only Close ends the session.
        d->open = true;
    }
    return false;
}

PathKind FtpSession::Probe(const std::string& path) {
    if (!d->CheckOpen() || !d->PathOk(path)) return PathKind::kUnknown;
    return d->Probe(Impl::Absolute(path));
}

void FtpSession::BoundOperations(int ms) {
    d->bounded = ms > 0;
    d->boundDeadline = Clock::now() + std::chrono::milliseconds(std::max(ms, 0));
}

void FtpSession::SetAbortFlag(const AbortFlag* flag) {
    d->abortFlag = flag;
}

bool FtpSession::Command(const std::string& command, std::string* reply) {
    Reply r;
    bool ok = d->Quote(command, &r);
    if (reply) *reply = r.text;
    std::string verb = command.substr(0, command.find(' '));
    for (auto& c : verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (verb == "CWD" || verb == "CDUP" || verb == "XCWD" || verb == "XCUP") {
        d->entryPathValid = false;
    }
    return ok;
}

bool FtpSession::GetFile(const std::string& remote, const std::string& localPath,
                         bool failIfExists) {
    namespace fs = std::filesystem;
    if (!d->CheckOpen() || !d->PathOk(remote)) return false;
    std::error_code ec;
    if (failIfExists && fs::exists(localPath, ec)) return d->Fail(ftperr::kExtendedError);
    // Into a temporary file beside the destination, renamed over it only when
    // complete, so a failed download leaves nothing half-written behind.
    AtomicFileWriter file(localPath, ".part-");
    if (!file.Create()) return d->Fail(ftperr::kExtendedError);
    // A replaced file keeps its permission bits; a new one is not owner-only.
    file.SetMode(ModeOfExisting(localPath, 0644));
    bool writeFailed = false;
    StreamResult r = Retrieve(remote, [&](const char* p, std::size_t n) {
        if (file.Write(p, n)) return true;
        writeFailed = true;
        return false;
    });
    if (r != StreamResult::Done) {
        file.Discard();
        return writeFailed ? d->Fail(ftperr::kExtendedError) : false;
    }
    auto sync = AtomicFileWriter::Sync::kFile;
    auto done = failIfExists ? file.CommitAsNew(sync) : file.Commit(sync);
    if (done != AtomicFileWriter::CommitResult::kOk) return d->Fail(ftperr::kExtendedError);
    return true;
}

FtpSession::StreamResult FtpSession::Store(const std::string& path,
                                           const std::function<long(char*, std::size_t)>& source) {
    return d->Stream(path, d->source, source, [&] {
        curl_easy_setopt(d->easy, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(d->easy, CURLOPT_READFUNCTION, &Impl::StoreReadCb);
        curl_easy_setopt(d->easy, CURLOPT_READDATA, d.get());
    });
}

FtpSession::StreamResult FtpSession::Retrieve(
    const std::string& path, const std::function<bool(const char*, std::size_t)>& sink,
    std::int64_t expectedSize) {
    StreamResult r = d->Stream(path, d->consumer, sink, [&] {
        curl_easy_setopt(d->easy, CURLOPT_WRITEFUNCTION, &Impl::RetrieveWriteCb);
        curl_easy_setopt(d->easy, CURLOPT_WRITEDATA, d.get());
        // The size is known: no SIZE round trip per file, and a file that
        // has grown since it was listed is not cut at a size it no longer has.
        if (expectedSize >= 0) curl_easy_setopt(d->easy, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    });
    if (r == StreamResult::Done && expectedSize >= 0 &&
        d->bytesMoved != static_cast<std::uint64_t>(expectedSize)) {
        d->Fail(ftperr::kConnectionAborted);
        return StreamResult::Failed;
    }
    return r;
}

}  // namespace kestrel
