// The command channel against its projector-side peer on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "CommandPeer.h"
#include "CommandProtocol.h"
#include "DottedAddress.h"
#include "SessionAnnounce.h"
#include "SocketCtrl.h"

using kestrel::CommandPeer;
using Cmd = CommandPeer::Command;

// Found by argument-dependent lookup: failures read by name in test output.
void PrintTo(CSocketCtrl::Failure f, std::ostream* os) {
    switch (f) {
        case CSocketCtrl::Failure::None:
            *os << "None";
            return;
        case CSocketCtrl::Failure::Failed:
            *os << "Failed";
            return;
        case CSocketCtrl::Failure::WeakProofAsked:
            *os << "WeakProofAsked";
            return;
    }
    *os << "Failure " << static_cast<int>(f);
}

namespace {

CommandPeer::Options PeerOptions() {
    CommandPeer::Options o;
    o.connectionTimeoutMs = 3000;
    // The least cost the client accepts keeps these tests fast; the bounds
    // have their own tests below.
    o.opsLimit = kestrel::cmdchannel::kMinOpsLimit;
    o.memLimitKiB = kestrel::cmdchannel::kMinMemLimitKiB;
    return o;
}

int Send(int port, std::uint16_t state, int auth = 0, const char* password = "",
         const char* address = "127.0.0.1", char* reply = nullptr) {
    CSocketCtrl ctrl;
    ctrl.SetTimeouts(1000, 3000);
    char local[128];
    return ctrl.ExecCommand(1, 0x3520, state, reply ? reply : local, port, address, auth, password);
}

TEST(CommandChannel, SessionStateIsRecordedOnceWithTheAcknowledgementAsReply) {
    CommandPeer peer(PeerOptions());
    ASSERT_TRUE(peer.Start());
    char reply[128];
    std::memset(reply, 'x', sizeof reply);
    EXPECT_EQ(Send(peer.Port(), 1, 0, "", "127.0.0.1", reply), 0);
    EXPECT_STREQ(reply, "ACK 1 13600 1");
    EXPECT_EQ(Send(peer.Port(), 0), 0);
    ASSERT_TRUE(peer.WaitForCommands(2, 2000));
    EXPECT_EQ(peer.Commands(), (std::vector<Cmd>{{1, 0x3520, 1}, {1, 0x3520, 0}}));
}

TEST(CommandChannel, AuthenticationAcceptsTheRightPasswordAndRefusesOthers) {
    auto options = PeerOptions();
    options.password = "s3cret pass";
    CommandPeer peer(options);
    ASSERT_TRUE(peer.Start());

    EXPECT_EQ(Send(peer.Port(), 1, 1, "s3cret pass"), 0);
    ASSERT_TRUE(peer.WaitForCommands(1, 2000));

    EXPECT_EQ(Send(peer.Port(), 0, 1, "wrong"), -1);
    EXPECT_EQ(Send(peer.Port(), 0, 1, ""), -1);
    // Authentication off towards a projector that asks for it: nothing sent.
    EXPECT_EQ(Send(peer.Port(), 0, 0, "s3cret pass"), -1);
    ASSERT_TRUE(peer.WaitForConnections(4, 2000));
    EXPECT_EQ(peer.Refused(), 2);
    EXPECT_EQ(peer.Commands(), (std::vector<Cmd>{{1, 0x3520, 1}}));
}

namespace proto = kestrel::cmdchannel;

// A projector that greets with a given line, takes down the client's first
// line (or nothing, when the client closes first; 5 s at most) and hangs up.
class ScriptedProjector {
public:
    explicit ScriptedProjector(std::string greeting) {
        m_listen.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (::bind(m_listen.Get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
            ::listen(m_listen.Get(), 1) != 0 ||
            ::getsockname(m_listen.Get(), reinterpret_cast<sockaddr*>(&sa), &len) != 0)
            return;
        m_port = ntohs(sa.sin_port);
        m_thread = std::thread([this, greeting = std::move(greeting) + "\n"] {
            pollfd p{m_listen.Get(), POLLIN, 0};
            if (::poll(&p, 1, 5000) != 1) return;
            kestrel::UniqueFd c(::accept4(m_listen.Get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (::write(c.Get(), greeting.data(), greeting.size()) < 0) return;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            char buf[256];
            for (;;) {
                pollfd q{c.Get(), POLLIN, 0};
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    end - std::chrono::steady_clock::now());
                if (left.count() <= 0 || ::poll(&q, 1, static_cast<int>(left.count())) != 1) return;
                ssize_t n = ::read(c.Get(), buf, sizeof buf);
                if (n <= 0) return;
                m_received.append(buf, static_cast<std::size_t>(n));
                if (m_received.find('\n') != std::string::npos) return;  // hang up
            }
        });
    }
    ~ScriptedProjector() { Received(); }
    int Port() const { return m_port; }
    // What the client sent, once the connection is over.
    std::string Received() {
        if (m_thread.joinable()) m_thread.join();
        return m_received;
    }

private:
    kestrel::UniqueFd m_listen;
    int m_port = 0;
    std::thread m_thread;
    std::string m_received;
};

std::string Hex(const unsigned char* data, std::size_t n) {
    std::string s;
    char two[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02x", data[i]);
        s += two;
    }
    return s;
}

// The proof computed here straight from libsodium, to hold the client to
// the documented derivation rather than to its own helpers.
std::string ExpectedProof(const std::string& password, const proto::Nonce& nonce,
                          const proto::Salt& salt, unsigned long long ops, std::size_t memKiB) {
    unsigned char key[32];
    if (sodium_init() < 0 ||
        crypto_pwhash(key, sizeof key, password.data(), password.size(), salt.data(), ops,
                      memKiB * 1024, crypto_pwhash_ALG_ARGON2ID13) != 0)
        return "derivation failed";
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256(mac, nonce.data(), nonce.size(), key);
    return Hex(mac, sizeof mac);
}

TEST(CommandChannel, ProofIsKeyedWithArgon2idOfThePasswordWithTheGreetingsSaltAndCost) {
    proto::Nonce nonce{};
    for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<unsigned char>(i * 7);
    proto::Salt salt{};
    salt.fill(0xA5);
    const std::string password = "pass word ";
    struct Case {
        unsigned long long ops;
        std::size_t memKiB;
    } cases[] = {{2, 32 * 1024}, {3, 32 * 1024}};
    std::set<std::string> proofs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ops);
        const std::string greeting = "KESTREL-CMD 1 AUTH " + Hex(nonce.data(), nonce.size()) + " " +
                                     Hex(salt.data(), salt.size()) + " " + std::to_string(c.ops) +
                                     " " + std::to_string(c.memKiB);
        ScriptedProjector projector(greeting);
        ASSERT_NE(projector.Port(), 0);
        // The scripted projector hangs up after the proof, so the call fails.
        EXPECT_EQ(Send(projector.Port(), 1, 1, password.c_str()), -1);
        const std::string expected = ExpectedProof(password, nonce, salt, c.ops, c.memKiB);
        EXPECT_EQ(projector.Received(), "AUTH " + expected + "\n");
        proofs.insert(expected);
    }
    // The cost is part of the key: the same password and nonce give
    // another proof.
    EXPECT_EQ(proofs.size(), 2u);
}

TEST(CommandChannel, GreetingsOutsideTheBoundsOrFormAreRefusedBeforeAnyWork) {
    const std::string nonce(64, 'a'), salt(32, 'b');
    const std::string head = "KESTREL-CMD 1 AUTH " + nonce + " " + salt + " ";
    const char* cases[] = {
        "2 1048576",         // a gigabyte
        "5 32768",           // one pass more than allowed
        "2 65537",           // one KiB more than allowed
        "0 8",               // below libsodium's minimum
        "4294967298 32768",  // wraps to 2 in 32 bits
        "2 +32768",
        "2 32768 ",
        "2  32768",
        "2",
        "2 32768 9",
    };
    for (const char* tail : cases) {
        SCOPED_TRACE(tail);
        ScriptedProjector projector(head + tail);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Send(projector.Port(), 1, 1, "secret"), -1);
        EXPECT_EQ(projector.Received(), "");  // not even a proof
        // Refused without deriving: a gigabyte would take seconds.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    }
    // The unsalted form of older projectors, and a salt of the wrong size.
    for (const std::string& greeting :
         {"KESTREL-CMD 1 AUTH " + nonce, "KESTREL-CMD 1 AUTH " + nonce + " " + salt + "b 2 32768",
          "KESTREL-CMD 1 AUTH " + nonce + " " + std::string(32, 'g') + " 2 32768"}) {
        SCOPED_TRACE(greeting);
        ScriptedProjector projector(greeting);
        EXPECT_EQ(Send(projector.Port(), 1, 1, "secret"), -1);
        EXPECT_EQ(projector.Received(), "");
    }
}

TEST(CommandChannel, TheHighestCostAllowedFitsTheDefaultTimeouts) {
    auto options = PeerOptions();
    options.password = "s3cret";
    options.opsLimit = proto::kMaxOpsLimit;
    options.memLimitKiB = proto::kMaxMemLimitKiB;
    CommandPeer peer(options);
    ASSERT_TRUE(peer.Start());
    CSocketCtrl ctrl;  // the default timeouts
    EXPECT_EQ(ctrl.ExecCommand(1, 0x3520, 1, nullptr, peer.Port(), "127.0.0.1", 1, "s3cret"), 0);
    EXPECT_EQ(peer.Commands(), (std::vector<Cmd>{{1, 0x3520, 1}}));
}

TEST(CommandChannel, ADerivationLongerThanTheReplyTimeoutSendsNoProof) {
    // 64 MiB take a few hundred milliseconds on any machine; the reply
    // timeout is 20 ms.
    ScriptedProjector projector("KESTREL-CMD 1 AUTH " + std::string(64, 'a') + " " +
                                std::string(32, 'b') + " 2 " +
                                std::to_string(proto::kMaxMemLimitKiB));
    CSocketCtrl ctrl;
    ctrl.SetTimeouts(1000, 20);
    EXPECT_EQ(ctrl.ExecCommand(1, 0x3520, 1, nullptr, projector.Port(), "127.0.0.1", 1, "pw"), -1);
    EXPECT_EQ(projector.Received(), "");
}

TEST(CommandChannel, AProjectorAskingTooMuchGetsNoProofAndNoCommand) {
    auto options = PeerOptions();
    options.password = "s3cret";
    options.memLimitKiB = proto::kMaxMemLimitKiB * 16;
    CommandPeer peer(options);
    ASSERT_TRUE(peer.Start());
    CSocketCtrl ctrl;
    EXPECT_EQ(ctrl.ExecCommand(1, 0x3520, 1, nullptr, peer.Port(), "127.0.0.1", 1, "s3cret"), -1);
    EXPECT_EQ(ctrl.LastFailure(), CSocketCtrl::Failure::Failed);  // costly, not weak
    ASSERT_TRUE(peer.WaitForConnections(1, 2000));
    EXPECT_TRUE(peer.Received().empty());  // the client left before proving anything
    EXPECT_TRUE(peer.Commands().empty());
}

// A fake projector that asks for a cheap key gets a proof against which
// guesses at the password cost next to nothing: below a floor near the
// default cost the client sends nothing and says why.
TEST(CommandChannel, AProofCostBelowTheFloorIsRefusedBeforeAnyProofIsSent) {
    using Failure = CSocketCtrl::Failure;
    struct Case {
        unsigned long long ops;
        std::size_t memKiB;
        Failure expected;
    } cases[] = {
        {proto::kDefaultOpsLimit, proto::kDefaultMemLimitKiB, Failure::None},
        {2, 32 * 1024, Failure::None},    // the floor
        {1, 8, Failure::WeakProofAsked},  // libsodium's least
        {1, proto::kDefaultMemLimitKiB, Failure::WeakProofAsked},
        {2, 32 * 1024 - 1, Failure::WeakProofAsked},
        {1, 1024 * 1024, Failure::WeakProofAsked},  // one pass is weak, even over a gigabyte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ops) + " passes, " + std::to_string(c.memKiB) + " KiB");
        auto options = PeerOptions();
        options.password = "s3cret";
        options.opsLimit = c.ops;
        options.memLimitKiB = c.memKiB;
        CommandPeer peer(options);
        ASSERT_TRUE(peer.Start());
        CSocketCtrl ctrl;  // the default timeouts
        const int result =
            ctrl.ExecCommand(1, 0x3520, 1, nullptr, peer.Port(), "127.0.0.1", 1, "s3cret");
        EXPECT_EQ(ctrl.LastFailure(), c.expected);
        ASSERT_TRUE(peer.WaitForConnections(1, 5000));
        if (c.expected == Failure::None) {
            EXPECT_EQ(result, 0);
            ASSERT_EQ(peer.Received().size(), 2u);
            EXPECT_EQ(peer.Received()[0].substr(0, 5), "AUTH ");
            EXPECT_EQ(peer.Commands(), (std::vector<Cmd>{{1, 0x3520, 1}}));
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(peer.Received(), std::vector<std::string>{});  // no proof, no command
            EXPECT_EQ(peer.Refused(), 0);
        }
    }
}

TEST(CommandChannel, ClientWithPasswordStillTalksToAnOpenProjector) {
    CommandPeer peer(PeerOptions());
    ASSERT_TRUE(peer.Start());
    EXPECT_EQ(Send(peer.Port(), 1, 1, "unused"), 0);
    EXPECT_EQ(peer.Commands().size(), 1u);
}

TEST(CommandChannel, SilentProjectorEndsWithinTheReplyTimeout) {
    auto options = PeerOptions();
    options.silent = true;
    CommandPeer peer(options);
    ASSERT_TRUE(peer.Start());
    CSocketCtrl ctrl;
    ctrl.SetTimeouts(500, 300);
    char reply[128] = "stale";
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ctrl.ExecCommand(1, 0x3520, 1, reply, peer.Port(), "127.0.0.1", 0, ""), -1);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(250));
    EXPECT_LT(took, std::chrono::milliseconds(2000));
    EXPECT_STREQ(reply, "");
    EXPECT_TRUE(peer.Commands().empty());
}

TEST(CommandChannel, CancelEndsAnExchangeAtOnceAndTheOnesAfterIt) {
    auto options = PeerOptions();
    options.silent = true;
    CommandPeer peer(options);
    ASSERT_TRUE(peer.Start());
    CSocketCtrl ctrl;
    ctrl.SetTimeouts(30000, 30000);  // only Cancel can end it
    int result = 0;
    const auto start = std::chrono::steady_clock::now();
    std::thread exchange(
        [&] { result = ctrl.ExecCommand(1, 0x3520, 1, nullptr, peer.Port(), "127.0.0.1", 0, ""); });
    // Connected: the exchange waits for a greeting that never comes.
    ASSERT_TRUE(peer.WaitForAccepted(1, 5000));
    ctrl.Cancel();
    exchange.join();
    EXPECT_EQ(result, -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(peer.Commands().empty());
    // A cancelled object sends nothing more.
    CommandPeer open(PeerOptions());
    ASSERT_TRUE(open.Start());
    EXPECT_EQ(ctrl.ExecCommand(1, 0x3520, 1, nullptr, open.Port(), "127.0.0.1", 0, ""), -1);
    EXPECT_TRUE(open.Commands().empty());
}

TEST(CommandChannel, NoProjectorListeningFails) {
    int port;
    {
        CommandPeer gone(PeerOptions());
        ASSERT_TRUE(gone.Start());
        port = gone.Port();
    }
    EXPECT_EQ(Send(port, 1), -1);
}

TEST(CommandChannel, InvalidAddressOrPortSendsNothing) {
    CommandPeer peer(PeerOptions());
    ASSERT_TRUE(peer.Start());
    for (const char* address : {"", "localhost", "127.0.0.256", "127.0.0", "127.0.0.1.5",
                                "127.000.000.0001", " 127.0.0.1", "127.0.0.1 "}) {
        SCOPED_TRACE(address);
        EXPECT_EQ(Send(peer.Port(), 1, 0, "", address), -1);
    }
    CSocketCtrl ctrl;
    EXPECT_EQ(ctrl.ExecCommand(1, 0x3520, 1, nullptr, peer.Port(), nullptr, 0, nullptr), -1);
    EXPECT_EQ(ctrl.ExecCommand(1, 0x3520, 1, nullptr, 0, "127.0.0.1", 0, nullptr), -1);
    EXPECT_EQ(ctrl.ExecCommand(1, 0x3520, 1, nullptr, 65536, "127.0.0.1", 0, nullptr), -1);
    // Any loopback address is a valid target; nothing listens on 127.0.0.2
    // at this port, so the peer on 127.0.0.1 sees only the last command.
    EXPECT_EQ(Send(peer.Port(), 1, 0, "", "127.0.0.2"), -1);
    EXPECT_EQ(ctrl.ExecCommand(1, 0x3520, 7, nullptr, peer.Port(), "127.0.0.1", 0, nullptr), 0);
    EXPECT_EQ(peer.Commands(), (std::vector<Cmd>{{1, 0x3520, 7}}));
}

TEST(CommandChannel, RecordFileGetsOneLinePerCommand) {
    auto options = PeerOptions();
    options.recordPath = ::testing::TempDir() + "cmdpeer_record.txt";
    std::remove(options.recordPath.c_str());
    CommandPeer peer(options);
    ASSERT_TRUE(peer.Start());
    EXPECT_EQ(Send(peer.Port(), 1), 0);
    EXPECT_EQ(Send(peer.Port(), 0), 0);
    ASSERT_TRUE(peer.WaitForCommands(2, 2000));
    std::ifstream in(options.recordPath);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "1 13600 1\n1 13600 0\n");
}

// A resolver the test controls: no test ever asks DNS.
std::vector<std::string> FakeResolve(const std::string& host) {
    static const std::map<std::string, std::vector<std::string>> table = {
        {"projector.test", {"127.0.0.9", "127.0.0.10"}},
        {"v6first.test", {"::1", "127.0.0.4"}},
        {"v6only.test", {"::1"}},
    };
    auto it = table.find(host);
    return it == table.end() ? std::vector<std::string>{} : it->second;
}

TEST(DottedIPv4For, Table) {
    struct Case {
        const char* input;
        const char* expected;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"192.168.1.5", "192.168.1.5"},
        {"255.255.255.255", "255.255.255.255"},
        {"0.0.0.0", "0.0.0.0"},
        {"127.0.0.256", ""},  // a number above 255
        {"300.1.1.1", ""},
        {"-1.2.3.4", ""},
        {"0127.000.000.001", ""},  // four numbers, longer than 15 characters
        {"1.2.3.4.5", ""},         // four numbers read, more text follows
        {"1.2.3.4x", ""},
        {"projector.test", "127.0.0.9"},  // the first address
        {"v6first.test", "127.0.0.4"},    // the first IPv4 address
        {"v6only.test", ""},
        {"unknown.test", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(kestrel::DottedIPv4For(c.input, FakeResolve), c.expected);
    }
}

TEST(DottedIPv4For, FourNumbersAreNeverLookedUp) {
    int lookups = 0;
    kestrel::HostResolver counting = [&](const std::string&) {
        ++lookups;
        return std::vector<std::string>{"127.0.0.1"};
    };
    EXPECT_EQ(kestrel::DottedIPv4For("127.0.0.300", counting), "");
    EXPECT_EQ(kestrel::DottedIPv4For("10.1.2.3", counting), "10.1.2.3");
    EXPECT_EQ(lookups, 0);
}

TEST(CommandChannel, NameThatDoesNotResolveSendsNothing) {
    CommandPeer peer(PeerOptions());
    ASSERT_TRUE(peer.Start());
    // What the caller does: resolve first, send only to a dotted address.
    std::string dotted = kestrel::DottedIPv4For("unknown.test", FakeResolve);
    EXPECT_TRUE(dotted.empty());
    EXPECT_EQ(Send(peer.Port(), 1, 0, "", dotted.c_str()), -1);
    EXPECT_EQ(Send(peer.Port(), 1, 0, "", "unknown.test"), -1);
    kestrel::HostResolver toPeer = [](const std::string&) {
        return std::vector<std::string>{"127.0.0.1"};
    };
    EXPECT_EQ(Send(peer.Port(), 1, 0, "", kestrel::DottedIPv4For("pj.test", toPeer).c_str()), 0);
    EXPECT_EQ(peer.Commands().size(), 1u);
}

TEST(AnnounceSession, TheHostPartAloneGetsTheStateAndTheResultSaysWhetherItAnswered) {
    CommandPeer peer(PeerOptions());
    ASSERT_TRUE(peer.Start());
    std::vector<std::string> looked;
    const kestrel::HostResolver resolve = [&looked](const std::string& name) {
        looked.push_back(name);
        if (name == "pj.test") return std::vector<std::string>{"127.0.0.1"};
        if (name == "v6only.test") return std::vector<std::string>{"::1"};
        return std::vector<std::string>{};
    };
    const struct {
        const char* address;  // as registered: the FTP port may follow
        int state;
        bool answered;
    } cases[] = {
        {"127.0.0.1:2121", 1, true},  // the FTP port is never the channel's
        {"pj.test:21", 0, true},     {"pj.test", 1, true},
        {"v6only.test", 1, false},  // no IPv4 address: nothing is sent
        {"nowhere.test", 0, false},  {"", 1, false},
    };
    for (const auto& c : cases) {
        kestrel::CUserInfo target;
        target.m_strAddress = c.address;
        target.m_nCommandPort = peer.Port();
        CSocketCtrl ctrl;
        EXPECT_EQ(kestrel::AnnounceSession(target, c.state, 3000, resolve, ctrl, nullptr),
                  c.answered)
            << c.address;
    }
    ASSERT_TRUE(peer.WaitForCommands(3, 2000));
    EXPECT_EQ(peer.Commands(), (std::vector<Cmd>{{1, 0x3520, 1}, {1, 0x3520, 0}, {1, 0x3520, 1}}));
    EXPECT_EQ(looked,
              (std::vector<std::string>{"pj.test", "pj.test", "v6only.test", "nowhere.test"}));

    // Nobody listening: no answer.
    int port;
    {
        CommandPeer gone(PeerOptions());
        ASSERT_TRUE(gone.Start());
        port = gone.Port();
    }
    kestrel::CUserInfo target;
    target.m_strAddress = "127.0.0.1";
    target.m_nCommandPort = port;
    CSocketCtrl ctrl;
    EXPECT_FALSE(kestrel::AnnounceSession(target, 1, 1000, resolve, ctrl, nullptr));
}

}  // namespace
