#pragma once
// The projector side of the command channel (protocol in SocketCtrl.h), as a
// stand-in for a real projector: the tests and the demo projector run it on
// loopback and read back what it was told.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CommandProtocol.h"

namespace kestrel {

class CommandPeer {
public:
    struct Command {
        std::uint16_t a = 0, b = 0, c = 0;
        bool operator==(const Command& o) const { return a == o.a && b == o.b && c == o.c; }
    };

    struct Options {
        int port = 0;                         // 0: an ephemeral port
        std::optional<std::string> password;  // set: clients must prove it
        // Argon2id cost announced in the greeting; the salt is drawn at
        // Start(). A cost outside the client's bounds is announced all the
        // same (to test the client's refusal), the key is then never derived.
        unsigned long long opsLimit = cmdchannel::kDefaultOpsLimit;
        std::size_t memLimitKiB = cmdchannel::kDefaultMemLimitKiB;
        bool silent = false;             // accept, then never greet
        std::string recordPath;          // non-empty: append "a b c" lines
        int connectionTimeoutMs = 5000;  // a client that stalls is dropped
    };

    explicit CommandPeer(Options options);
    ~CommandPeer();  // stops and joins
    CommandPeer(const CommandPeer&) = delete;
    CommandPeer& operator=(const CommandPeer&) = delete;

    // Derives the key (when there is a password), listens on 127.0.0.1 and
    // starts serving; false with `error` set when the port cannot be bound or
    // the key cannot be derived.
    bool Start(std::string* error = nullptr);
    void Stop();
    int Port() const { return m_port; }

    // Every command accepted so far, in arrival order.
    std::vector<Command> Commands() const;
    // Connections turned away for a wrong or missing proof.
    int Refused() const;
    // Every line clients sent (proofs and commands, without "\r\n"), in
    // arrival order.
    std::vector<std::string> Received() const;
    // Waits until at least `count` commands arrived, at most `timeoutMs`.
    bool WaitForCommands(std::size_t count, int timeoutMs) const;
    // Waits until at least `count` connections were accepted, at most
    // `timeoutMs`.
    bool WaitForAccepted(int count, int timeoutMs) const;
    // Waits until at least `count` connections were finished (served,
    // refused or dropped), at most `timeoutMs`.
    bool WaitForConnections(int count, int timeoutMs) const;

private:
    void Serve();
    void HandleClient(int fd);
    void Record(const Command& cmd);
    bool ReadClientLine(cmdchannel::LineReader& reader, std::string& line,
                        cmdchannel::Clock::time_point deadline);
    void ConnectionDone(bool refused);

    Options m_options;
    cmdchannel::KeyParams m_keyParams;
    cmdchannel::SecretKey m_key;  // derived once at Start(), from the password
    cmdchannel::Socket m_listen;
    cmdchannel::Socket m_wakeRead, m_wakeWrite;
    int m_port = 0;
    std::thread m_thread;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Command> m_commands;
    std::vector<std::string> m_received;
    int m_refused = 0;
    int m_connections = 0;
    int m_accepted = 0;
};

}  // namespace kestrel
