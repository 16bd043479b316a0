/*
 * A loopback TCP server that plays the projector side of the command channel on one background
 * thread. It serves one client at a time: a plain or AUTH greeting, a proof check when a password
 * is set, one CMD line, then an ACK. Start binds the socket, derives the key and launches Serve;
 * Stop wakes the thread through a pipe and joins it. Every line read, every command and all
 * counters sit behind m_mutex, and each change notifies m_changed so the Wait methods can return.
 */
#include "CommandPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace kestrel {

using namespace cmdchannel;

namespace {
bool ParseCommand(const std::string& line, CommandPeer::Command& cmd) {
    unsigned a = 0, b = 0, c = 0;
    char tail = 0;
    // Only exactly three numbers count: a trailing character is caught by %c and makes the count
    // 4, so "CMD 1 2 3" passes and "CMD 1 2 3x" fails.
    if (std::sscanf(line.c_str(), "CMD %u %u %u%c", &a, &b, &c, &tail) != 3) return false;
    if (a > 0xffff || b > 0xffff || c > 0xffff) return false;
    cmd = {static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(b),
           static_cast<std::uint16_t>(c)};
    return true;
}
}  // namespace

CommandPeer::CommandPeer(Options options) : m_options(std::move(options)) {}

CommandPeer::~CommandPeer() {
    Stop();
}

bool CommandPeer::Start(std::string* error) {
    auto fail = [&](const char* what) {
        if (error) *error = std::string(what) + ": " + std::strerror(errno);
        return false;
    };
    if (!CryptoReady()) {
        if (error) *error = "libsodium cannot be initialised";
        return false;
    }
    m_keyParams.opsLimit = m_options.opsLimit;
    m_keyParams.memLimitKiB = m_options.memLimitKiB;
    // A fresh salt is drawn on each Start and announced in every greeting of this run.
    randombytes_buf(m_keyParams.salt.data(), m_keyParams.salt.size());
    // An out-of-bounds cost skips the derivation rather than failing Start; HandleClient checks
    // WithinBounds before VerifyProof, so such a peer refuses every proof.
    if (m_options.password && m_keyParams.WithinBounds() &&
        !DeriveKey(*m_options.password, m_keyParams, m_key)) {
        if (error) *error = "the key cannot be derived from the password (out of memory?)";
        return false;
    }
    m_listen = Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!m_listen.Valid()) return fail("socket");
    int one = 1;
    ::setsockopt(m_listen.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(m_options.port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_listen.Get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        return fail("bind");
    if (::listen(m_listen.Get(), 16) != 0) return fail("listen");
    socklen_t len = sizeof sa;
    ::getsockname(m_listen.Get(), reinterpret_cast<sockaddr*>(&sa), &len);
    m_port = ntohs(sa.sin_port);
    // Stop writes to this pipe, and Serve polls its read end; each LineReader also gets it, so a
    // pending read ends on Stop too.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return fail("pipe");
    m_wakeRead = Socket(pipeFds[0]);
    m_wakeWrite = Socket(pipeFds[1]);
    m_thread = std::thread([this] { Serve(); });
    return true;
}

void CommandPeer::Stop() {
    if (!m_thread.joinable()) return;
    char byte = 1;
    // The byte is never read back, so the read end stays readable and Serve returns at its next
    // poll.
    while (::write(m_wakeWrite.Get(), &byte, 1) < 0 && errno == EINTR) {
    }
    m_thread.join();
}

void CommandPeer::Serve() {
    for (;;) {
        pollfd fds[2] = {{m_listen.Get(), POLLIN, 0}, {m_wakeRead.Get(), POLLIN, 0}};
        int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || fds[1].revents) return;
        int fd = ::accept4(m_listen.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) continue;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Counted on accept, before the client is served, so WaitForAccepted can succeed while
            // a silent peer is still holding the connection.
            ++m_accepted;
            m_changed.notify_all();
        }
        // Served inline, so a second client waits in the listen backlog until this one is done.
        HandleClient(fd);
    }
}

void CommandPeer::HandleClient(int rawFd) {
    Socket client(rawFd);
    auto deadline = Clock::now() + std::chrono::milliseconds(m_options.connectionTimeoutMs);
    LineReader reader(client.Get(), m_wakeRead.Get());
    std::string line;

    if (m_options.silent) {
        // Holds the connection without a word until the client gives up.
        while (reader.ReadLine(line, deadline)) {
        }
        ConnectionDone(false);
        return;
    }

    if (m_options.password) {
        Nonce nonce{};
        randombytes_buf(nonce.data(), nonce.size());
        if (!WriteAll(client.Get(), AuthGreeting(nonce, m_keyParams) + "\n", deadline))
            return ConnectionDone(false);
        if (!ReadClientLine(reader, line, deadline)) return ConnectionDone(false);
        // Anything other than "AUTH " followed by a valid proof is answered DENIED and counted as
        // refused; a failed write or read before this point is not counted as refused.
        if (line.compare(0, 5, "AUTH ") != 0 || !m_keyParams.WithinBounds() ||
            !VerifyProof(m_key, nonce, line.substr(5))) {
            WriteAll(client.Get(), "DENIED\n", deadline);
            return ConnectionDone(true);
        }
        if (!WriteAll(client.Get(), "OK\n", deadline)) return ConnectionDone(false);
    } else if (!WriteAll(client.Get(), std::string(kGreeting) + "\n", deadline)) {
        return ConnectionDone(false);
    }

    if (!ReadClientLine(reader, line, deadline)) return ConnectionDone(false);
    Command cmd;
    if (!ParseCommand(line, cmd)) {
        WriteAll(client.Get(), "ERR bad command\n", deadline);
        return ConnectionDone(false);
    }
    Record(cmd);
    std::ostringstream ack;
    // The ACK repeats the parsed numbers, so "CMD 07 2 3" is answered with "ACK 7 2 3".
    ack << "ACK " << cmd.a << ' ' << cmd.b << ' ' << cmd.c << '\n';
    WriteAll(client.Get(), ack.str(), deadline);
    ConnectionDone(false);
}

bool CommandPeer::ReadClientLine(LineReader& reader, std::string& line,
                                 Clock::time_point deadline) {
    // Every line read goes into m_received before any check, proofs and rejected commands
    // included.
    if (!reader.ReadLine(line, deadline)) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_received.push_back(line);
    return true;
}

void CommandPeer::Record(const Command& cmd) {
    // The file is opened and closed for each command, outside the lock; when it cannot be opened,
    // the command is still kept in memory.
    if (!m_options.recordPath.empty()) {
        if (FILE* f = std::fopen(m_options.recordPath.c_str(), "a")) {
            std::fprintf(f, "%u %u %u\n", cmd.a, cmd.b, cmd.c);
            std::fclose(f);
        }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_commands.push_back(cmd);
    m_changed.notify_all();
}

void CommandPeer::ConnectionDone(bool refused) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Each path through HandleClient calls this exactly once, so m_connections counts finished
    // connections whatever their outcome.
    if (refused) ++m_refused;
    ++m_connections;
    m_changed.notify_all();
}

std::vector<CommandPeer::Command> CommandPeer::Commands() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands;
}

std::vector<std::string> CommandPeer::Received() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

int CommandPeer::Refused() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_refused;
}

bool CommandPeer::WaitForCommands(std::size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    // wait_for with a predicate returns the predicate's value, so false means the timeout ran out
    // first.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_commands.size() >= count; });
}

bool CommandPeer::WaitForAccepted(int count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_accepted >= count; });
}

bool CommandPeer::WaitForConnections(int count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_connections >= count; });
}

}  // namespace kestrel
