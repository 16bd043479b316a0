/*
 * Provides FTP test support: temporary folders, whole-file reads and writes, repeatable bytes, and
 * two FTP servers on loopback. PyFtpServer starts a Python FTP server as a child process, takes
 * its port from the first line the child writes to stdout, and reads the child's log file on
 * demand. ScriptedFtpServer listens on its own thread and runs the handler for each accepted
 * control connection on a further thread, through a ScriptedConnection whose Serve loop answers
 * plain FTP. Its shared stop flag and wake pipe end the accept loop and the reading waits of every
 * connection at shutdown.
 */
#include "tests/support/FtpTestServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#ifndef KESTREL_TEST_SUPPORT_DIR
#error "KESTREL_TEST_SUPPORT_DIR must point at tests/support"
#endif

namespace kestrel::test {

namespace fs = std::filesystem;

namespace {
// What an upload job notes on this computer (under $XDG_STATE_HOME) is kept
// per projector address; a test server's port is used again by later tests.
// Every test process keeps its notes in a folder of its own, removed at its
// end, so no test ever sees what another left.
struct OwnStateFolder {
    // Runs during static initialisation, before any test creates a server. If the folder could not
    // be made, its path is empty and XDG_STATE_HOME is left as it was; otherwise any earlier value
    // is overwritten.
    OwnStateFolder() : folder("kestrel-state") {
        if (!folder.path().empty()) ::setenv("XDG_STATE_HOME", folder.path().c_str(), 1);
    }
    // Its destructor removes the folder and everything in it when the process ends.
    TempDir folder;
};
const OwnStateFolder g_ownState;
}  // namespace

// mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, NUL-terminated copy of
// the template. On failure m_path stays empty, and the destructor then removes nothing.
TempDir::TempDir(const std::string& prefix) {
    std::string tmpl = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) m_path = buf.data();
}

// The error_code overload keeps a failed removal from throwing out of a destructor.
TempDir::~TempDir() {
    std::error_code ec;
    if (!m_path.empty()) fs::remove_all(m_path, ec);
}

// trunc replaces any earlier contents. Open and write errors are not checked.
void WriteFile(const fs::path& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// A missing file leaves the stream unopened, so nothing is copied and the result is "".
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// One draw of the generator per byte, keeping only its low 8 bits, so the same size and seed
// always give the same string.
std::string PatternBytes(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

// ---------------------------------------------------------------- PyFtpServer

PyFtpServer::PyFtpServer() : PyFtpServer(Options{}) {}

PyFtpServer::PyFtpServer(Options options)
    : m_options(std::move(options)), m_root("kestrel-ftproot"), m_work("kestrel-ftplog") {
    // in carries the child's stdin and out its stdout. dup2 clears close-on-exec on descriptors 0
    // and 1, so after exec the child keeps only those two copies and no other pipe end.
    int in[2], out[2];
    // Every early return leaves m_port 0, so ok() reports false.
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    // Options are passed only where they differ from their defaults. serveFolder reaches the
    // script through root().
    std::string script = std::string(KESTREL_TEST_SUPPORT_DIR) + "/ftp_server.py";
    std::string logPath = (m_work.path() / "server.log").string();
    std::vector<std::string> args = {
        "/usr/bin/python3", script,       "--root",           root().string(), "--user",
        m_options.user,     "--password", m_options.password, "--log",         logPath};
    if (!m_options.mlsd) args.push_back("--no-mlsd");
    args.push_back("--perm");
    args.push_back(m_options.perm);
    if (m_options.deletesAllowed >= 0) {
        args.push_back("--deletes-allowed");
        args.push_back(std::to_string(m_options.deletesAllowed));
    }
    if (!m_options.undeletable.empty()) {
        args.push_back("--undeletable");
        args.push_back(m_options.undeletable);
    }
    if (m_options.receiveBytesPerSec > 0) {
        args.push_back("--receive-rate");
        args.push_back(std::to_string(m_options.receiveBytesPerSec));
    }
    if (m_options.sendBytesPerSec > 0) {
        args.push_back("--send-rate");
        args.push_back(std::to_string(m_options.sendBytesPerSec));
    }
    if (m_options.port > 0) {
        args.push_back("--port");
        args.push_back(std::to_string(m_options.port));
    }
    if (m_options.foldCase) args.push_back("--fold-case");
    if (m_options.asShipped) args.push_back("--as-shipped");
    if (m_options.passiveOnly) args.push_back("--passive-only");
    std::vector<char*> argv;
    // The pointers refer into args, which lives until the end of the constructor and so outlasts
    // execv.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = fork();
    // In the child, _exit skips static destructors, which would otherwise remove this process's
    // state folder from the copy. Status 127 marks a failed exec.
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The parent closes the child's ends, so a read on out[0] sees EOF once the child exits
    // without writing.
    close(in[0]);
    close(out[1]);
    if (pid < 0) {
        close(in[1]);
        close(out[0]);
        return;
    }
    // The stdin write end stays open until destruction.
    m_pid = pid;
    m_stdinFd = in[1];

    // The port line, within a bounded wait.
    std::string line;
    // Reads until a newline, 10 s, EOF or an error. For example, "40123\n" gives port 40123. A
    // partial line leaves m_port 0, but m_pid is set, so the destructor still kills the child.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (line.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) break;
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char buf[64];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    if (line.find('\n') != std::string::npos) m_port = std::atoi(line.c_str());
}

// SIGKILL and then waitpid, so the child is reaped and never left as a zombie.
PyFtpServer::~PyFtpServer() {
    if (m_stdinFd >= 0) close(m_stdinFd);
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
}

std::string PyFtpServer::address() const {
    return "127.0.0.1:" + std::to_string(m_port);
}

// Re-reads the log file on each call, so it shows what the server has written up to now. A missing
// file gives no lines.
std::vector<std::string> PyFtpServer::Log() const {
    std::vector<std::string> lines;
    std::ifstream in(m_work.path() / "server.log");
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// A line counts when it starts with prefix, so "CMD LIST" also counts "CMD LIST /DCIM". An empty
// prefix counts every line.
int PyFtpServer::Count(const std::string& prefix) const {
    int n = 0;
    for (const auto& l : Log()) {
        if (l.compare(0, prefix.size(), prefix) == 0) ++n;
    }
    return n;
}

// --------------------------------------------------------- ScriptedConnection

namespace {
// Binding to port 0 lets the kernel choose a free port, which getsockname reads back. On failure
// it returns -1 and *port is untouched.
int ListenLoopback(int* port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

// Linger on with a zero timeout makes close send RST and discard unsent data.
void SetLingerZero(int fd) {
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

// Loops over partial sends. MSG_NOSIGNAL turns a closed peer into an error return instead of
// SIGPIPE.
bool SendAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

std::string Upper(std::string s) {
    // The unsigned char cast keeps toupper defined for bytes above 127.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
}  // namespace

ScriptedConnection::ScriptedConnection(int fd, int index, const std::atomic<bool>& stop, int wakeFd)
    : m_fd(fd), m_index(index), m_stop(stop), m_wakeFd(wakeFd) {}

ScriptedConnection::~ScriptedConnection() {
    CloseData();
    if (m_listenFd >= 0) close(m_listenFd);
    if (m_fd >= 0) close(m_fd);
}

// Watches the socket and the wake pipe together. No one ever reads the wake pipe, so once the
// server's destructor writes its byte, every later wait of every connection returns false at once.
bool ScriptedConnection::WaitReadable(int fd, int timeoutMs) {
    if (fd < 0 || m_stop.load()) return false;
    pollfd p[2] = {{fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    int r = poll(p, 2, timeoutMs);
    if (r <= 0 || (p[1].revents & POLLIN) || m_stop.load()) return false;
    return true;
}

bool ScriptedConnection::Send(const std::string& raw) {
    return m_fd >= 0 && SendAll(m_fd, raw.data(), raw.size());
}

bool ScriptedConnection::Reply(int code, const std::string& text) {
    return Send(std::to_string(code) + " " + text + "\r\n");
}

// A single recv may bring several commands. The extra ones stay in m_pending for later calls,
// which then return without waiting. One deadline covers all reads, and a bare LF also ends a
// line.
bool ScriptedConnection::ReadCommand(std::string& line, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto pos = m_pending.find('\n');
        if (pos != std::string::npos) {
            line = m_pending.substr(0, pos);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            m_pending.erase(0, pos + 1);
            commands.push_back(line);
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0 || !WaitReadable(m_fd, static_cast<int>(left))) return false;
        char buf[4096];
        ssize_t n = recv(m_fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        m_pending.append(buf, static_cast<std::size_t>(n));
    }
}

// Discards whatever the client sends. It ends on EOF, error or shutdown, or after 60 s without any
// data; each arrival restarts that wait.
void ScriptedConnection::WaitForClose() {
    char buf[4096];
    while (WaitReadable(m_fd, 60000)) {
        if (recv(m_fd, buf, sizeof buf, 0) <= 0) return;
    }
}

// Unlike WaitReadable, arriving data does not end the wait. It is appended to m_pending and the
// remaining time is worked out again, so the full ms elapse unless the client closes.
bool ScriptedConnection::Pause(int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) return true;
        if (m_fd < 0 || m_stop.load()) return false;
        pollfd p[2] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        int r = poll(p, 2, static_cast<int>(left));
        if (r < 0 || (p[1].revents & POLLIN) || m_stop.load()) return false;
        // poll returning 0 means the rest of the time has passed.
        if (r == 0) return true;
        char buf[4096];
        ssize_t n = recv(m_fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        m_pending.append(buf, static_cast<std::size_t>(n));
    }
}

// Setting m_fd to -1 also ends the Serve loop and makes later Send calls fail.
void ScriptedConnection::Close() {
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
}

void ScriptedConnection::Reset() {
    if (m_fd >= 0) {
        SetLingerZero(m_fd);
        close(m_fd);
        m_fd = -1;
    }
}

bool ScriptedConnection::TakeAddress(const std::string& verb, const std::string& arg) {
    if (verb == "PORT") {
        unsigned h1, h2, h3, h4, p1, p2;
        if (std::sscanf(arg.c_str(), "%u,%u,%u,%u,%u,%u", &h1, &h2, &h3, &h4, &p1, &p2) != 6) {
            return false;
        }
        m_activeHost = std::to_string(h1) + "." + std::to_string(h2) + "." + std::to_string(h3) +
                       "." + std::to_string(h4);
        m_activePort = static_cast<int>(p1 * 256 + p2);
        return true;
    }
    if (verb != "EPRT") return false;
    // |1|127.0.0.1|port|
    char d = arg.empty() ? '|' : arg[0];
    std::vector<std::string> parts;
    std::string cur;
    for (std::size_t i = 1; i < arg.size(); ++i) {
        if (arg[i] == d) {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += arg[i];
        }
    }
    if (parts.size() < 3 || parts[0] != "1") return false;
    m_activeHost = parts[1];
    m_activePort = std::atoi(parts[2].c_str());
    return true;
}

// True when the command was one of the four data-setup verbs and has been answered. False lets
// Serve go on to its other answers.
bool ScriptedConnection::HandleDataSetup(const std::string& verb, const std::string& arg) {
    if (verb == "PORT") {
        if (TakeAddress(verb, arg)) {
            Reply(200, "PORT command successful");
        } else {
            Reply(501, "Bad PORT");
        }
        return true;
    }
    if (verb == "EPRT") {
        if (TakeAddress(verb, arg)) {
            Reply(200, "EPRT command successful");
        } else {
            Reply(522, "Use (1)");
        }
        return true;
    }
    // A new listener replaces any earlier one. Clearing m_activePort drops an earlier PORT. For
    // example, port 40000 is announced as "(127,0,0,1,156,64)" or "(|||40000|)".
    if (verb == "PASV" || verb == "EPSV") {
        if (m_listenFd >= 0) close(m_listenFd);
        int port = 0;
        m_listenFd = ListenLoopback(&port);
        m_activePort = 0;
        if (verb == "PASV") {
            Reply(227, "Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) + "," +
                           std::to_string(port % 256) + ")");
        } else {
            Reply(229, "Entering Extended Passive Mode (|||" + std::to_string(port) + "|)");
        }
        return true;
    }
    return false;
}

// OpenData tries passive first: while a listener exists it wins, even after a later PORT. It waits
// up to 10 s for the client, takes one connection and closes the listener, so each PASV serves a
// single transfer. The active connect does not watch the wake pipe.
bool ScriptedConnection::OpenData() {
    CloseData();
    if (m_listenFd >= 0) {
        if (!WaitReadable(m_listenFd, 10000)) return false;
        m_dataFd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        close(m_listenFd);
        m_listenFd = -1;
        return m_dataFd >= 0;
    }
    if (m_activePort <= 0) return false;
    m_dataFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(m_activePort));
    inet_pton(AF_INET, m_activeHost.c_str(), &a.sin_addr);
    if (connect(m_dataFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        CloseData();
        return false;
    }
    return true;
}

bool ScriptedConnection::SendData(const std::string& data) {
    return m_dataFd >= 0 && SendAll(m_dataFd, data.data(), data.size());
}

// With limit 0 it reads to EOF. Otherwise each recv asks for at most what remains, so it stops at
// exactly limit bytes. It also returns what it has after 10 s of silence or at shutdown.
std::string ScriptedConnection::ReceiveData(std::size_t limit) {
    std::string out;
    char buf[65536];
    while (m_dataFd >= 0 && (limit == 0 || out.size() < limit) && WaitReadable(m_dataFd, 10000)) {
        std::size_t want = sizeof buf;
        if (limit > 0 && limit - out.size() < want) want = limit - out.size();
        ssize_t n = recv(m_dataFd, buf, want, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

void ScriptedConnection::CloseData() {
    if (m_dataFd >= 0) {
        close(m_dataFd);
        m_dataFd = -1;
    }
}

void ScriptedConnection::ResetData() {
    if (m_dataFd >= 0) {
        SetLingerZero(m_dataFd);
        close(m_dataFd);
        m_dataFd = -1;
    }
}

// The final Reset sets m_fd to -1, so a Serve loop that called this ends after the hook returns.
void ScriptedConnection::BreakDuringStore(std::size_t bytes) {
    Reply(150, "Go ahead");
    OpenData();
    ReceiveData(bytes);
    ResetData();
    Reset();
}

// The hook sees every command first, even USER and PASV, then data setup is tried, then the
// built-in answers. The RNFR flag is cleared before the hook runs, so RNTO is accepted only right
// after an RNFR that this loop answered itself.
void ScriptedConnection::Serve(const CommandHook& hook) {
    if (!Reply(220, "scripted server ready")) return;
    std::string line;
    bool rnfrAccepted = false;  // by the previous command
    // Ends after Close, Reset or QUIT, or when ReadCommand fails on EOF, 10 s of silence or
    // shutdown.
    while (m_fd >= 0 && ReadCommand(line)) {
        // Only the verb is upper-cased; the argument is kept as sent, and is empty when the line
        // has no space.
        auto sp = line.find(' ');
        std::string verb = Upper(line.substr(0, sp));
        std::string arg = sp == std::string::npos ? "" : line.substr(sp + 1);
        const bool afterRnfr = rnfrAccepted;
        rnfrAccepted = false;
        if (hook && hook(*this, verb, arg)) continue;
        if (HandleDataSetup(verb, arg)) continue;
        if (verb == "USER") {
            Reply(331, "Password required");
        } else if (verb == "PASS") {
            Reply(230, "Logged in");
        } else if (verb == "PWD") {
            Reply(257, "\"/\" is the current directory");
        } else if (verb == "TYPE") {
            Reply(200, "Type set");
        } else if (verb == "CWD" || verb == "DELE" || verb == "RMD") {
            Reply(250, "OK");
        } else if (verb == "RNFR") {
            Reply(350, "Ready for RNTO");
            rnfrAccepted = true;
        } else if (verb == "RNTO") {
            // Renames nothing: only the order of the pair is checked.
            if (afterRnfr) {
                Reply(250, "Renamed");
            } else {
                Reply(503, "RNFR first");
            }
        } else if (verb == "MKD") {
            Reply(257, "\"" + arg + "\" created");
        } else if (verb == "FEAT") {
            Send("211-Features:\r\n UTF8\r\n211 End\r\n");
        } else if (verb == "SIZE") {
            // libcurl asks before RETR and takes a 550 for a missing file.
            // Without fileData, a hook sends its own RETR data: no size then
            // holds it to a length (as on a server without SIZE).
            if (fileData.empty()) {
                Reply(502, "Command not implemented");
            } else {
                Reply(213, std::to_string(fileData.size()));
            }
        } else if (verb == "MDTM" || verb == "REST") {
            Reply(550, "Not supported");
        } else if (verb == "LIST" || verb == "NLST" || verb == "MLSD" || verb == "RETR") {
            // The 150 goes out before OpenData, as a real server answers before the data
            // connection. If the data connection fails, 425 follows and the loop reads the next
            // command.
            Reply(150, "Opening data connection");
            if (!OpenData()) {
                Reply(425, "Cannot open data connection");
                continue;
            }
            SendData(verb == "RETR" ? fileData : listing);
            CloseData();
            Reply(226, "Transfer complete");
        } else if (verb == "STOR") {
            Reply(150, "Opening data connection");
            if (!OpenData()) {
                Reply(425, "Cannot open data connection");
                continue;
            }
            storedData = ReceiveData();
            CloseData();
            Reply(226, "Transfer complete");
        } else if (verb == "QUIT") {
            Reply(221, "Bye");
            Close();
        } else {
            Reply(502, "Command not implemented");
        }
    }
}

// ---------------------------------------------------------- ScriptedFtpServer

ScriptedFtpServer::ScriptedFtpServer(ScriptedHandler handler) : m_handler(std::move(handler)) {
    // If the pipe or the listener fails there is no accept thread, and a failed listener leaves
    // port 0.
    if (pipe2(m_wake, O_CLOEXEC) != 0) return;
    m_listenFd = ListenLoopback(&m_port);
    if (m_listenFd < 0) return;
    m_acceptThread = std::thread([this] { AcceptLoop(); });
}

// The order matters. The stop flag and the wake byte end the accept loop and every connection's
// waits. The accept thread is joined first so m_threads stops growing. The threads are joined
// outside the lock, because each of them locks m_mutex to count its end.
ScriptedFtpServer::~ScriptedFtpServer() {
    m_stop.store(true);
    if (m_wake[1] >= 0) {
        char c = 1;
        (void)!write(m_wake[1], &c, 1);
    }
    if (m_acceptThread.joinable()) m_acceptThread.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        threads.swap(m_threads);
    }
    for (auto& t : threads) t.join();
    if (m_listenFd >= 0) close(m_listenFd);
    for (int fd : m_wake) {
        if (fd >= 0) close(fd);
    }
}

std::string ScriptedFtpServer::address() const {
    return "127.0.0.1:" + std::to_string(m_port);
}

// m_ended only grows, so connections that ended before this call also count.
bool ScriptedFtpServer::WaitForEnded(int count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                         [&] { return m_ended >= count; });
}

void ScriptedFtpServer::AcceptLoop() {
    for (;;) {
        pollfd p[2] = {{m_listenFd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        // poll has no timeout: only the wake pipe, the stop flag or a poll error ends the loop. A
        // failed accept just waits again.
        if (poll(p, 2, -1) < 0 || (p[1].revents & POLLIN) || m_stop.load()) return;
        int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // fetch_add numbers the connections 0, 1, 2… in the order they are accepted.
        int index = m_connections.fetch_add(1);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_threads.emplace_back([this, fd, index] {
            {
                // The inner scope destroys the connection, closing its sockets, before m_ended is
                // raised. So when WaitForEnded returns true, those sockets are already closed.
                ScriptedConnection conn(fd, index, m_stop, m_wake[0]);
                m_handler(conn);
            }
            std::lock_guard<std::mutex> l(m_mutex);
            ++m_ended;
            m_cv.notify_all();
        });
    }
}

}  // namespace kestrel::test
