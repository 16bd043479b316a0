#pragma once
// A vsftpd (Debian's /usr/sbin/vsftpd) that a benchmark starts itself as a
// standalone server on 127.0.0.1 and a free port, with its own configuration
// file in a temporary folder: anonymous login with write rights (no system
// account and no PAM involved), active and passive mode, passive replies
// naming 127.0.0.1, no seccomp sandbox and no network namespace (neither
// works in every container). It must run as root: every session chroots into
// the served folder. Construction blocks until the server greets (bounded:
// ok() is false if it did not within 10 s); destruction kills the server and
// its session processes (one process group) and deletes its folders.
//
// vsftpd refuses to serve a root that its session user ("ftp") can write, so
// the root stays root's, and every folder the benchmark wants written gets
// Writable() first.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/FtpTestServer.h"

namespace kestrel::bench {

class VsftpdServer {
public:
    static constexpr const char* kProgram = "/usr/sbin/vsftpd";

    VsftpdServer() : m_work("kestrel-vsftpd"), m_root(m_work.path() / "root") {
        std::filesystem::create_directories(m_root);
        std::filesystem::create_directories(m_work.path() / "empty");
        ::chmod(m_work.path().c_str(), 0755);
        ::chmod(m_root.c_str(), 0755);
        ::chmod((m_work.path() / "empty").c_str(), 0755);
        const passwd* ftp = ::getpwnam("ftp");
        if (::geteuid() != 0) {
            m_error = "vsftpd needs root here (it chroots every session)";
        } else if (::access(kProgram, X_OK) != 0) {
            m_error = std::string(kProgram) + " is missing (bench/run.sh installs it)";
        } else if (!ftp) {
            m_error = "no user \"ftp\" (the vsftpd package creates it)";
        } else {
            m_uid = ftp->pw_uid;
            m_gid = ftp->pw_gid;
            // The free port is found by binding port 0 and closing it again;
            // another program may take it in between, so a server that does
            // not come up is tried again on a new port.
            for (int attempt = 0; attempt < 5 && m_port == 0; ++attempt) Start(FreePort());
        }
    }

    ~VsftpdServer() { Stop(); }
    VsftpdServer(const VsftpdServer&) = delete;
    VsftpdServer& operator=(const VsftpdServer&) = delete;

    bool ok() const { return m_port > 0; }
    // Why the server did not start.
    const std::string& error() const { return m_error; }
    int port() const { return m_port; }
    std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }
    std::string user() const { return "anonymous"; }
    std::string password() const { return "kestrel@"; }
    // The folder served as "/".
    const std::filesystem::path& root() const { return m_root; }
    // Lets the server's sessions create and replace entries in `folder`.
    void Writable(const std::filesystem::path& folder) const {
        if (::chown(folder.c_str(), m_uid, m_gid) != 0) ::chmod(folder.c_str(), 0777);
    }

private:
    static int FreePort() {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        int port = 0;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
        if (fd >= 0) ::close(fd);
        return port;
    }

    void WriteConfig(int port) const {
        const std::string dir = m_work.path().string();
        test::WriteFile(m_work.path() / "vsftpd.conf",
                        "listen=YES\n"
                        "listen_ipv6=NO\n"
                        "listen_address=127.0.0.1\n"
                        "listen_port=" +
                            std::to_string(port) +
                            "\n"
                            "background=NO\n"
                            "anonymous_enable=YES\n"
                            "no_anon_password=YES\n"
                            "local_enable=NO\n"
                            "anon_root=" +
                            m_root.string() +
                            "\n"
                            "write_enable=YES\n"
                            "anon_upload_enable=YES\n"
                            "anon_mkdir_write_enable=YES\n"
                            // DELE, RNFR/RNTO, RMD and storing over an existing file.
                            "anon_other_write_enable=YES\n"
                            "anon_world_readable_only=NO\n"
                            "anon_umask=022\n"
                            "port_enable=YES\n"
                            "connect_from_port_20=NO\n"
                            "pasv_enable=YES\n"
                            "pasv_address=127.0.0.1\n"
                            "seccomp_sandbox=NO\n"
                            "isolate=NO\n"
                            "isolate_network=NO\n"
                            "secure_chroot_dir=" +
                            dir +
                            "/empty\n"
                            "dirmessage_enable=NO\n"
                            "xferlog_enable=NO\n"
                            "syslog_enable=NO\n"
                            "idle_session_timeout=120\n"
                            "data_connection_timeout=60\n"
                            "max_clients=64\n");
    }

    void Start(int port) {
        if (port <= 0) return;
        WriteConfig(port);
        const std::string conf = (m_work.path() / "vsftpd.conf").string();
        const std::string err = (m_work.path() / "vsftpd.err").string();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            // A benchmark that is killed takes its server with it.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
            }
            ::execl(kProgram, "vsftpd", conf.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (pid < 0) return;
        ::setpgid(pid, pid);
        m_pid = pid;
        // vsftpd tells nobody that it listens: connect until it greets.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                m_pid = -1;
                m_error = "vsftpd ended at once: " + test::ReadFile(err);
                return;
            }
            if (Greets(port)) {
                m_port = port;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        m_error = "vsftpd did not greet within 10 s";
        Stop();
    }

    // Whether a "220" greeting arrives on a new connection to `port`.
    static bool Greets(int port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        char buf[64] = {};
        bool greeted = false;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            pollfd p{fd, POLLIN, 0};
            greeted = ::poll(&p, 1, 2000) > 0 && ::read(fd, buf, sizeof buf - 1) >= 3 &&
                      std::string(buf, 3) == "220";
        }
        ::close(fd);
        return greeted;
    }

    void Stop() {
        if (m_pid <= 0) return;
        ::kill(-m_pid, SIGKILL);  // the listener and every session process
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

    test::TempDir m_work;
    std::filesystem::path m_root;
    std::string m_error;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    pid_t m_pid = -1;
    int m_port = 0;
};

}  // namespace kestrel::bench
