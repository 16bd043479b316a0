#pragma once
// A PJLink Class 1 projector stand-in for tests, on 127.0.0.1 and an
// ephemeral port, that can misbehave the ways real devices do. Each accepted
// connection is served on a thread of its own; every command line it gets is
// logged (without a digest), and tests wait for one with WaitForCommand (an
// event, not a sleep). Destruction closes every socket and joins every
// thread.
//
//     kestrel::test::PjlinkPeer peer({});                  // clean, no password
//     ASSERT_TRUE(peer.ok());
//     target.address = peer.address();                     // "127.0.0.1:<port>"
//     peer.WaitForCommand("%1POWR 1", 5000);
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kestrel::test {

class PjlinkPeer {
public:
    enum class Flow {
        kClean,
        kNoGreeting,        // accepts, then says nothing at all
        kDrip,              // the reply to `at` comes one byte a second
        kCloseMidReply,     // half the reply to `at`, then the connection is closed
        kHugeReply,         // the reply to `at` is a megabyte long (then normal replies)
        kNoise,             // a line of binary noise before every reply
        kStandbyOnlyPower,  // in standby: answers POWR, nothing else (no reply at all)
        kWarmUp,            // POWR=3 and ERR3 to every other query
    };

    struct Options {
        Flow flow = Flow::kClean;
        std::string at = "POWR";     // the command kDrip, kCloseMidReply and kHugeReply hit
        std::string password;        // non-empty: "PJLINK 1 <random>", digest checked
        std::string lineEnd = "\r";  // "\r\n" and "\n" as sloppy devices send
        std::string prompt;          // sent after every reply (">")
        // Commands answered in plain text ("Invalid Command") instead of ERR1.
        std::set<std::string> plainTextErrors;
        // Commands it lacks: ERR1.
        std::set<std::string> lacking;
        // One connection at a time: another that comes while one is served
        // is accepted but never greeted, and closed when the first ends.
        bool oneConnection = false;
        // Query values; POWR/AVMT/INPT follow the commands it is sent.
        std::map<std::string, std::string> values = {
            {"POWR", "1"},         {"INPT", "31"},     {"AVMT", "30"},          {"ERST", "000000"},
            {"LAMP", "1234 1"},    {"NAME", "Hall A"}, {"INF1", "Lumen"},       {"INF2", "LX-100"},
            {"INFO", "Serial 42"}, {"CLSS", "1"},      {"INST", "11 21 31 32"},
        };
    };

    explicit PjlinkPeer(Options options);
    ~PjlinkPeer();
    PjlinkPeer(const PjlinkPeer&) = delete;
    PjlinkPeer& operator=(const PjlinkPeer&) = delete;

    bool ok() const { return m_port > 0; }
    int port() const { return m_port; }
    std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }

    // Every command line received ("%1POWR ?"), digests cut off, in order.
    std::vector<std::string> Commands() const;
    // Raw first lines of authenticated connections (digest and command).
    std::vector<std::string> FirstLines() const;
    int Connections() const { return m_connections.load(); }
    int AuthFailures() const { return m_authFailures.load(); }
    // True once `command` has been received (now or within `timeoutMs`).
    bool WaitForCommand(const std::string& command, int timeoutMs) const;
    // True once `count` connections have been accepted (now or within `timeoutMs`).
    bool WaitForConnections(int count, int timeoutMs) const;

private:
    void AcceptLoop();
    void Serve(int fd);
    bool SendReply(int fd, const std::string& command, const std::string& value);
    bool Send(int fd, const std::string& bytes);
    // Waits until stopped or `ms` passed; true when stopped.
    bool Stopped(int ms);
    std::string Answer(const std::string& command, const std::string& parameter);

    Options m_options;
    int m_listen = -1;
    int m_port = 0;
    int m_stopFd = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0}, m_authFailures{0}, m_serving{0};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    std::vector<std::string> m_commands, m_firstLines;
    std::vector<int> m_fds;  // every accepted connection, closed on destruction
    std::vector<std::thread> m_threads;
    std::thread m_acceptThread;
};

}  // namespace kestrel::test
