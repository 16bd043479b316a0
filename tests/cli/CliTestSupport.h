#pragma once
// Running kestrel-cli as a child process in a world of its own: a temporary
// working folder (the settings file QORINUSRINF lives there), a temporary
// XDG_CONFIG_HOME (the account store and the program's settings), a chosen
// environment and standard input, and bounded waits. Loopback only.
//
//     CliWorld world;
//     world.AddAccount("ops", "pw", kestrel::accounts::kRightUseProgram);
//     world.Register({Projector("Hall A", server.address(), peer.Port())});
//     CliRun r = world.Run({"--account", "ops", "ls", "Hall A:/"}, "pw\n");
//     EXPECT_EQ(r.exit, 0);
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSettings>
#include <QString>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "CommandPeer.h"
#include "components/accounts/AccountStore.h"
#include "core/catalog/CatalogNumbers.h"
#include "core/catalog/MessageCatalog.h"
#include "core/settings/UserInfoFile.h"
#include "tests/support/FtpTestServer.h"

#ifndef KESTREL_CLI_PATH
#error "KESTREL_CLI_PATH must name the kestrel-cli program under test"
#endif

namespace kestrel::test {

// What the command-channel peer hears when a session starts and ends.
using Cmd = CommandPeer::Command;
inline const Cmd kStart{1, 0x3520, 1};
inline const Cmd kEnd{1, 0x3520, 0};

// The peer heard a session start and then its end, and nothing else.
inline void ExpectAnnounced(CommandPeer& peer) {
    ASSERT_TRUE(peer.WaitForCommands(2, 5000));
    EXPECT_EQ(peer.Commands(), (std::vector<Cmd>{kStart, kEnd}));
}

// An English catalog text with its inserts, as the program prints it.
inline std::string Msg(int number, const std::vector<std::string>& inserts = {}) {
    kestrel::MessageCatalog catalog;
    EXPECT_EQ(catalog.LoadFile(std::string(KESTREL_BIN_DIR) + "/msgcat.cat"), 0);
    const auto text = catalog.TextIn(1033, kestrel::catalog::kGroupUi, number);
    return text ? kestrel::FormatInserts(*text, inserts) : std::string("(missing)");
}

// The text of a catalog message up to its first insert.
inline std::string MsgHead(int number) {
    const std::string text = Msg(number, {"\x01"});
    return text.substr(0, text.find('\x01'));
}

// Every file below `root` by relative path, with its bytes; folders as
// "name/" with no content, links as "<link>".
inline std::map<std::string, std::string> Tree(const std::filesystem::path& root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         it != std::filesystem::end(it); ++it) {
        const std::string rel = std::filesystem::relative(it->path(), root).string();
        if (it->is_symlink())
            out[rel] = "<link>";
        else if (it->is_directory())
            out[rel + "/"] = "";
        else
            out[rel] = ReadFile(it->path());
    }
    return out;
}

inline bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The lines of a program's output; a last line without LF counts.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c != '\n') {
            line += c;
            continue;
        }
        lines.push_back(line);
        line.clear();
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

inline constexpr const char* kAccount = "ops";
inline constexpr const char* kAccountPassword = "right horse";

struct CliRun {
    int exit = -1;  // exit status, or 128 + signal, or -1 when it had to be killed
    std::string out, err;
    bool timedOut = false;
};

// A child kestrel-cli, started and later waited for (bounded).
class CliChild {
public:
    CliChild(const std::vector<std::string>& args, const std::vector<std::string>& env,
             const std::string& cwd, const std::string& input) {
        int in[2], out[2], err[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
            ::pipe2(err, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
        posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
        std::vector<std::string> argv = {KESTREL_CLI_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv, cenv;
        for (auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
        cargv.push_back(nullptr);
        for (auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
        cenv.push_back(nullptr);
        // The child starts with no signal blocked (gtest threads may block some).
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
        if (posix_spawn(&m_pid, argv[0].c_str(), &fa, &attr, cargv.data(), cenv.data()) != 0)
            m_pid = -1;
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        // Small inputs fit the pipe: written at once, then end of input. A
        // child that ended without reading (a usage error) leaves a pipe
        // nobody reads: that write fails with EPIPE instead of a signal.
        ::signal(SIGPIPE, SIG_IGN);
        if (!input.empty()) (void)!::write(in[1], input.data(), input.size());
        ::close(in[1]);
        m_out = out[0];
        m_err = err[0];
    }
    ~CliChild() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) ::close(m_out);
        if (m_err >= 0) ::close(m_err);
    }
    CliChild(const CliChild&) = delete;
    CliChild& operator=(const CliChild&) = delete;

    bool Started() const { return m_pid > 0; }
    void Signal(int sig) {
        if (m_pid > 0) ::kill(m_pid, sig);
    }

    // Reads both outputs until the child closes them, then reaps it; kills
    // it after `timeoutMs`.
    CliRun Wait(int timeoutMs = 30000) {
        CliRun r;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (m_out >= 0 || m_err >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) {
                r.timedOut = true;
                break;
            }
            pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
            if (::poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR) break;
            Drain(fds[0], m_out, r.out);
            Drain(fds[1], m_err, r.err);
        }
        if (r.timedOut && m_pid > 0) ::kill(m_pid, SIGKILL);
        int status = 0;
        if (m_pid > 0 && ::waitpid(m_pid, &status, 0) == m_pid) {
            m_pid = -1;
            if (r.timedOut)
                r.exit = -1;
            else if (WIFEXITED(status))
                r.exit = WEXITSTATUS(status);
            else if (WIFSIGNALED(status))
                r.exit = 128 + WTERMSIG(status);
        }
        return r;
    }

private:
    static void Drain(const pollfd& p, int& fd, std::string& into) {
        if (fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) return;
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            ::close(fd);
            fd = -1;
        }
    }

    pid_t m_pid = -1;
    int m_out = -1, m_err = -1;
};

// A registered projector record for the settings file.
inline CUserInfo Projector(const std::string& name, const std::string& address, int commandPort,
                           const std::string& user = "kestrel",
                           const std::string& password = "secret") {
    CUserInfo p;
    p.m_strProjectorName = name;
    p.m_strAddress = address;
    p.m_strUserId = user;
    p.m_strFtpPassword = password;
    p.m_nCommandPort = commandPort;
    return p;
}

class CliWorld {
public:
    CliWorld() : m_work("kestrel-cli-work"), m_config("kestrel-cli-config") {
        // The program's settings: short network bounds, so a failure shows fast.
        SetSetting("network/commandTimeoutMs", 2000);
        SetSetting("network/connectTimeoutMs", 3000);
    }

    const std::filesystem::path& work() const { return m_work.path(); }
    const std::filesystem::path& config() const { return m_config.path(); }
    std::string storePath() const { return (config() / "Kestrel" / "accounts").string(); }

    void AddAccount(const std::string& name, const std::string& password, unsigned rights) {
        accounts::AccountStore store(storePath(), accounts::HashCost::Minimum());
        store.Load();
        store.Add(name, password, rights);
        store.Save();
    }
    // The usual account: may use Kestrel.
    void AddUser() { AddAccount(kAccount, kAccountPassword, accounts::kRightUseProgram); }

    void Register(const UserInfoList& list) {
        std::string error;
        SaveUserInfoFile((work() / "QORINUSRINF").string(), list, &error);
    }

    // One of the program's own settings (QSettings as the window keeps them).
    void SetSetting(const std::string& key, const QVariant& value) {
        const auto file = config() / "Local AppWizard-Generated Applications" / "Kestrel.conf";
        QSettings s(QString::fromStdString(file.string()), QSettings::IniFormat);
        s.setValue(QString::fromStdString(key), value);
        s.sync();
    }

    void SetEnv(const std::string& name, const std::string& value) { m_env[name] = value; }

    std::vector<std::string> Environment() const {
        std::map<std::string, std::string> env = {
            {"PATH", "/usr/bin:/bin"},
            {"HOME", config().string()},
            {"XDG_CONFIG_HOME", config().string()},
            {"LANG", "C"},
        };
        for (const auto& [k, v] : m_env) env[k] = v;
        std::vector<std::string> out;
        for (const auto& [k, v] : env) out.push_back(k + "=" + v);
        return out;
    }

    std::unique_ptr<CliChild> Start(const std::vector<std::string>& args,
                                    const std::string& input = "") const {
        return std::make_unique<CliChild>(args, Environment(), work().string(), input);
    }
    CliRun Run(const std::vector<std::string>& args, const std::string& input = "",
               int timeoutMs = 30000) const {
        return Start(args, input)->Wait(timeoutMs);
    }
    // With the usual account: its password is the first line of input.
    CliRun RunAs(const std::vector<std::string>& args, const std::string& moreInput = "",
                 int timeoutMs = 30000) const {
        std::vector<std::string> all = {"--account", kAccount};
        all.insert(all.end(), args.begin(), args.end());
        return Run(all, std::string(kAccountPassword) + "\n" + moreInput, timeoutMs);
    }

private:
    TempDir m_work;
    TempDir m_config;
    std::map<std::string, std::string> m_env;
};

// What a run printed, for failure messages.
inline std::string Describe(const CliRun& r) {
    return "exit " + std::to_string(r.exit) + (r.timedOut ? " (timed out)" : "") +
           "\n--- stdout ---\n" + r.out + "--- stderr ---\n" + r.err;
}

}  // namespace kestrel::test
