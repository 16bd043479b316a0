// The command channel against its projector-side peer on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include "CommandPeer.h"
#include "DottedAddress.h"
#include "SocketCtrl.h"

using kestrel::CommandPeer;
using Cmd = CommandPeer::Command;

namespace {

CommandPeer::Options PeerOptions() {
    CommandPeer::Options o;
    o.connectionTimeoutMs = 3000;
    return o;
}

int Send(int port, std::uint16_t state, int auth = 0, const char* password = "",
         const char* address = "127.0.0.1", char* reply = nullptr) {
    CSocketCtrl ctrl;
    ctrl.SetTimeouts(1000, 1000);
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
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let it wait for the greeting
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

}  // namespace
