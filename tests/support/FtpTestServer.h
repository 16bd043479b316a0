#pragma once
// Test support shared by every test area that talks FTP. Loopback only.
//
// PyFtpServer: a real FTP server (pyftpdlib, /usr/bin/python3) on 127.0.0.1
// and an ephemeral port, serving a fresh temporary folder with full write
// rights for one user. Construction blocks until the server accepts
// connections (bounded: ok() is false if it did not come up within 10 s);
// destruction kills and reaps the process and deletes the folder.
//
//     kestrel::test::PyFtpServer server;            // user "kestrel", password "secret"
//     ASSERT_TRUE(server.ok());
//     session.Open(server.address(), server.user(), server.password());
//     server.root() / "DCIM"                          // the server's "/DCIM" on disk
//     server.Count("CMD LIST")                        // commands seen (see ftp_server.py)
//
// ScriptedFtpServer: a small FTP server in a thread on 127.0.0.1 (ephemeral
// port) whose behaviour each test writes. Every accepted control connection
// runs the handler on its own thread with a ScriptedConnection. Most cases
// call conn.Serve(hook): a plain server loop (greeting, any login accepted,
// PWD "/", TYPE, CWD, MKD, DELE, RMD, RNFR/RNTO (350, then 250 renaming
// nothing; 503 for an RNTO not right after an accepted RNFR),
// PORT/EPRT/PASV/EPSV, LIST/NLST/MLSD sending conn.listing, RETR sending
// conn.fileData, SIZE giving its size (502 while it is empty, so that a hook
// sending its own RETR data is not held to a length), STOR into
// conn.storedData, QUIT) that first offers each command to the hook; the hook
// returns true when it has dealt with the command itself (replied, reset,
// stayed silent, ...). Destruction closes every socket and joins every thread.
//
//     kestrel::test::ScriptedFtpServer server([](kestrel::test::ScriptedConnection& c) {
//         c.Serve([](kestrel::test::ScriptedConnection& c, const std::string& verb,
//                    const std::string& arg) {
//             if (verb != "LIST") return false;
//             c.Reply(550, "No listing for you");
//             return true;
//         });
//     });
//     session.Open(server.address(), "u", "p");
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrel::test {

// A temporary folder, deleted with its contents on destruction.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "kestrel-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Writes `data` to `path` (binary); reads a whole file back ("" if missing).
void WriteFile(const std::filesystem::path& path, const std::string& data);
std::string ReadFile(const std::filesystem::path& path);
// Deterministic pseudo-random bytes.
std::string PatternBytes(std::size_t size, unsigned seed = 1);

class PyFtpServer {
public:
    struct Options {
        std::string user = "kestrel";
        std::string password = "secret";
        bool mlsd = true;  // false: the server offers no MLSD/MLST (LIST only)
        // pyftpdlib's rights of the user; without "d" every DELE and RMD is
        // refused.
        std::string perm = "elradfmwMT";
        // >= 0: only the first that many DELE and RMD commands are served;
        // every later one is refused (550), as by a projector that stops
        // deleting halfway.
        int deletesAllowed = -1;
        // Not empty: DELE and RMD of any path whose last element is this
        // name are refused (550), as for a file the projector holds open.
        std::string undeletable;
        // > 0: uploads are received at this many bytes a second at most.
        int receiveBytesPerSec = 0;
        // > 0: downloads and listings are sent at this many bytes a second
        // at most (a projector that trickles what it is asked for).
        int sendBytesPerSec = 0;
        // > 0: listen on this port (a server started again where one was).
        int port = 0;
        // Not empty: serve this folder instead of a fresh one of its own.
        std::filesystem::path serveFolder;
        // Names are looked up without regard to case, as on a memory card
        // (a STOR of "A.JPG" writes an existing "a.jpg").
        bool foldCase = false;
        // pyftpdlib as shipped, without the test server's repair: a session's
        // active data connection may lose track of another session's new
        // connection (see ftp_server.py), which is then never served.
        bool asShipped = false;
        // PORT and EPRT are refused: only passive data connections work.
        bool passiveOnly = false;
    };
    PyFtpServer();
    explicit PyFtpServer(Options options);
    ~PyFtpServer();
    PyFtpServer(const PyFtpServer&) = delete;
    PyFtpServer& operator=(const PyFtpServer&) = delete;

    bool ok() const { return m_port > 0; }
    int port() const { return m_port; }
    std::string address() const;  // "127.0.0.1:<port>"
    const std::string& user() const { return m_options.user; }
    const std::string& password() const { return m_options.password; }
    // The folder served as "/".
    const std::filesystem::path& root() const {
        return m_options.serveFolder.empty() ? m_root.path() : m_options.serveFolder;
    }

    // Lines of the server's log so far: "CONNECT", "LOGIN <user>",
    // "CMD <command line>" ("CMD PASS ****" for passwords).
    std::vector<std::string> Log() const;
    // Number of log lines starting with `prefix` ("CONNECT", "CMD LIST", ...).
    int Count(const std::string& prefix) const;

private:
    Options m_options;
    TempDir m_root;
    TempDir m_work;
    int m_port = 0;
    int m_pid = -1;
    int m_stdinFd = -1;
};

class ScriptedConnection;
using ScriptedHandler = std::function<void(ScriptedConnection&)>;
// Returns true when it has handled the command itself.
using CommandHook =
    std::function<bool(ScriptedConnection&, const std::string& verb, const std::string& arg)>;

class ScriptedConnection {
public:
    // 0 for the first control connection the server accepted, 1 for the next...
    int index() const { return m_index; }

    // Raw bytes on the control connection, and a reply "<code> <text>\r\n".
    bool Send(const std::string& raw);
    bool Reply(int code, const std::string& text);
    // Next command line without CR LF; false on EOF, error, shutdown or after
    // `timeoutMs`.
    bool ReadCommand(std::string& line, int timeoutMs = 10000);
    // Blocks until the client closes the connection or the server shuts down;
    // for servers that stop answering.
    void WaitForClose();
    // Waits `ms` (the pace of a server that trickles); false at once when the
    // client closes the control connection or the server shuts down, so a
    // trickle stops when the client gives up. Commands that arrive meanwhile
    // are kept for ReadCommand.
    bool Pause(int ms);
    // Closes the control connection (FIN) or resets it (RST).
    void Close();
    void Reset();

    // The data connection set up by the last PORT/EPRT (we connect) or
    // PASV/EPSV (we accept). OpenData must be called after the transfer
    // command, as a real server does.
    bool OpenData();
    // Takes the address of a PORT or EPRT (`verb`, `arg`) without replying;
    // OpenData then connects there, as a server that connects before it
    // answers does. False when it cannot be read.
    bool TakeAddress(const std::string& verb, const std::string& arg);
    bool SendData(const std::string& data);
    // Reads until EOF (or `limit` bytes when limit > 0).
    std::string ReceiveData(std::size_t limit = 0);
    void CloseData();
    void ResetData();
    // A store that breaks: 150, then `bytes` of the data are taken and both
    // the data and the control connection are reset.
    void BreakDuringStore(std::size_t bytes);

    // The plain loop described at the top; returns when the connection ends.
    void Serve(const CommandHook& hook = {});

    // Used by Serve.
    std::string listing;                // sent for LIST/NLST/MLSD
    std::string fileData;               // sent for RETR
    std::string storedData;             // filled by STOR
    std::vector<std::string> commands;  // every command line read

private:
    friend class ScriptedFtpServer;
    ScriptedConnection(int fd, int index, const std::atomic<bool>& stop, int wakeFd);
    ~ScriptedConnection();
    bool WaitReadable(int fd, int timeoutMs);
    bool HandleDataSetup(const std::string& verb, const std::string& arg);

    int m_fd;
    int m_index;
    const std::atomic<bool>& m_stop;
    int m_wakeFd;
    std::string m_pending;
    int m_dataFd = -1;
    int m_listenFd = -1;  // passive
    std::string m_activeHost;
    int m_activePort = 0;
};

class ScriptedFtpServer {
public:
    explicit ScriptedFtpServer(ScriptedHandler handler);
    ~ScriptedFtpServer();
    ScriptedFtpServer(const ScriptedFtpServer&) = delete;
    ScriptedFtpServer& operator=(const ScriptedFtpServer&) = delete;

    int port() const { return m_port; }
    std::string address() const;  // "127.0.0.1:<port>"
    // Control connections accepted so far.
    int connections() const { return m_connections.load(); }
    // Waits (bounded) until `count` connections have ended; true if they have.
    bool WaitForEnded(int count, int timeoutMs = 10000);

private:
    void AcceptLoop();

    ScriptedHandler m_handler;
    int m_listenFd = -1;
    int m_port = 0;
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::thread m_acceptThread;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_ended = 0;
    std::vector<std::thread> m_threads;
    std::vector<int> m_openFds;
};

}  // namespace kestrel::test
