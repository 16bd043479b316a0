#pragma once
// A PJLink Class 2 projector stand-in on loopback for the tests and the demo
// projector: answers "%2SRCH" with "%2ACKN=<MAC>" and the TCP name query.
// Never sends anywhere but to the loopback sender of a search.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "PjlinkWire.h"

namespace kestrel::pjlink {

class PjlinkResponder {
public:
    enum class Mode {
        Named,     // "PJLINK 0", then "%1NAME=<name>"
        Unnamed,   // "PJLINK 0", then "%1NAME=" with nothing after it
        Password,  // "PJLINK 1 <random>": the name needs a password
    };

    struct Options {
        Mode mode = Mode::Named;
        std::string name = "Projector";
        std::string mac = "00:1B:44:11:3A:B7";
        std::string bindAddress = "127.0.0.1";  // loopback only
        int udpPort = 0;                        // 0: ephemeral
        int tcpPort = 0;                        // 0: ephemeral
        int replyToPort = 0;                    // 0: the sender's port
        // Further loopback addresses (127.x.y.z) that each answer a search as
        // a projector of their own; they take no name queries.
        std::vector<std::string> extraSources;
    };

    explicit PjlinkResponder(Options options);
    ~PjlinkResponder();  // stops and joins
    PjlinkResponder(const PjlinkResponder&) = delete;
    PjlinkResponder& operator=(const PjlinkResponder&) = delete;

    bool Start(std::string* error = nullptr);
    void Stop();
    int UdpPort() const { return m_udpPort; }
    int TcpPort() const { return m_tcpPort; }
    int Searches() const { return m_searches.load(); }
    int NameQueries() const { return m_nameQueries.load(); }

private:
    void Serve();
    void AnswerSearch(const void* from, unsigned fromLen);
    void AnswerNameQuery(int fd);

    Options m_options;
    Fd m_udp, m_tcp, m_wakeRead, m_wakeWrite;
    int m_udpPort = 0, m_tcpPort = 0;
    std::thread m_thread;
    std::atomic<int> m_searches{0}, m_nameQueries{0};
};

}  // namespace kestrel::pjlink
