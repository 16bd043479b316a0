#pragma once
// A loopback server as the benchmarks use it (pyftpdlib or vsftpd), and the
// command lines of the tools that our figures are compared with.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/VsftpdServer.h"
#include "tests/support/FtpTestServer.h"

namespace kestrel::bench {

// One loopback server as the benchmarks use it.
struct BenchServer {
    std::string name;
    std::string address, user, password;
    std::filesystem::path root;  // the folder served as "/"
    // Lets the server write into a folder made under root (vsftpd).
    std::function<void(const std::filesystem::path&)> writable = [](const auto&) {};
    const test::PyFtpServer* py = nullptr;  // its command log, for pyftpdlib

    std::string Url() const { return "ftp://" + address; }
};

inline BenchServer Describe(const test::PyFtpServer& s) {
    BenchServer b{"pyftpdlib", s.address(), s.user(), s.password(), s.root()};
    b.py = &s;
    return b;
}

inline BenchServer Describe(const VsftpdServer& s) {
    BenchServer b{"vsftpd", s.address(), s.user(), s.password(), s.root()};
    b.writable = [&s](const std::filesystem::path& p) { s.Writable(p); };
    return b;
}

// A folder under a server's root that the server may write into.
// The servers that came up, in the order pyftpdlib, vsftpd; false (and a
// line saying which) when one did not, which fails the benchmark.
inline bool ServersUp(const test::PyFtpServer& py, const VsftpdServer& vsftpd,
                      std::vector<BenchServer>& servers) {
    bool ok = true;
    if (py.ok()) {
        servers.push_back(Describe(py));
    } else {
        std::printf("pyftpdlib did not start\n");
        ok = false;
    }
    if (vsftpd.ok()) {
        servers.push_back(Describe(vsftpd));
    } else {
        std::printf("vsftpd did not start: %s\n", vsftpd.error().c_str());
        ok = false;
    }
    return ok;
}

inline void MakeServerFolder(const BenchServer& server, const std::string& remote) {
    const auto path = server.root / remote.substr(1);
    std::filesystem::create_directories(path);
    server.writable(path);
}

// The curl tool against `server` in the same mode as ours: "--ftp-port -"
// (EPRT/PORT from the control connection's address) or "--ftp-pasv".
inline std::vector<std::string> CurlArgs(const BenchServer& server, bool passive,
                                         const std::vector<std::string>& rest) {
    std::vector<std::string> a = {"curl", "-s", "-S", "-u", server.user + ":" + server.password};
    if (passive) {
        a.push_back("--ftp-pasv");
    } else {
        a.insert(a.end(), {"--ftp-port", "-"});
    }
    a.insert(a.end(), rest.begin(), rest.end());
    return a;
}

// lftp running `command` ("mirror ...") against `server` in the same mode as
// ours, set to do the job that ours does and no more: one transfer at a
// time on one connection, no permissions set, no retries (a failure is a
// failure). Uploads also leave the modification times alone: lftp sends an
// MFMT after every STOR when FEAT offers it and has no setting against that
// but not reading FEAT (SITE UTIME, its other way, is switched off).
// Downloads read FEAT: without it lftp asks MDTM for every file. The rc
// files in the home folder are not read.
inline std::vector<std::string> LftpArgs(const BenchServer& server, bool passive, bool upload,
                                         const std::string& command) {
    std::string script = std::string("set ftp:passive-mode ") + (passive ? "on" : "off") +
                         "; set ftp:use-feat " + (upload ? "no" : "yes") +
                         "; set ftp:use-site-utime no; set ftp:use-site-utime2 no" +
                         "; set mirror:parallel-transfer-count 1; set mirror:set-permissions no"
                         "; set net:max-retries 1; set net:timeout 15; set cmd:fail-exit yes"
                         "; open -u " +
                         server.user + "," + server.password + " " + server.Url() + "; " + command;
    return {"lftp", "--norc", "-c", script};
}

}  // namespace kestrel::bench
