#pragma once
// kestrel-cli's PJLink commands as cron runs them (no terminal, standard
// input a pipe holding the account's password) against PJLink stand-ins on
// 127.0.0.1: registered projectors whose PJLink address and password are in
// the ".pjlink" file beside the settings file.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "core/settings/PjlinkInfoFile.h"
#include "tests/support/PjlinkPeer.h"

namespace kestrel::test {

// A loopback port where nothing answers: bound, never listening, so a
// connect is refused at once for as long as this lives.
class DeadPort {
public:
    DeadPort() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            m_port = ntohs(a.sin_port);
    }
    ~DeadPort() {
        if (m_fd >= 0) ::close(m_fd);
    }
    DeadPort(const DeadPort&) = delete;
    DeadPort& operator=(const DeadPort&) = delete;
    std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }

private:
    int m_fd = -1;
    int m_port = 0;
};

class PjlinkWorld : public CliWorld {
public:
    PjlinkWorld() {
        AddUser();
        // Bounds of a round: a silent projector costs one reply timeout.
        SetSetting("status/connectTimeoutMs", 3000);
        SetSetting("status/replyTimeoutMs", 1500);
    }

    // Registers `name` (FTP on a loopback address nobody asks) with its
    // PJLink address and password.
    void Add(const std::string& name, const std::string& pjlinkAddress,
             const std::string& password = "") {
        m_registered.push_back(Projector(name, "127.0.0.1:2121", 9715));
        m_pjlink.push_back({name, pjlinkAddress, password});
        Register(m_registered);
        std::string error;
        ASSERT_TRUE(
            SavePjlinkInfoFile(PjlinkInfoPath((work() / "QORINUSRINF").string()), m_pjlink, &error))
            << error;
    }

private:
    UserInfoList m_registered;
    PjlinkInfoList m_pjlink;
};

// Table cells: a line split at runs of two or more blanks.
inline std::vector<std::string> Cells(const std::string& line) {
    static const std::regex gap("  +");
    return {std::sregex_token_iterator(line.begin(), line.end(), gap, -1),
            std::sregex_token_iterator()};
}

}  // namespace kestrel::test
