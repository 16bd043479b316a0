// The PJLink search against the loopback responder. Every search goes to
// 127.0.0.1; nothing here broadcasts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "LoopbackSearch.h"
#include "PjlinkResponder.h"
#include "PjlinkWire.h"
#include "ProjectorSearch.h"

using namespace kestrel::pjlink;
using Mode = PjlinkResponder::Mode;
using Bytes = std::array<unsigned char, 4>;

namespace {

// Builds responder options with the given mode and name; every other option keeps its default.
PjlinkResponder::Options Responder(Mode mode, std::string name = "Hall-2") {
    PjlinkResponder::Options o;
    o.mode = mode;
    o.name = std::move(name);
    return o;
}

TEST(ProjectorSearch, FindsTheResponderAndAsksItsName) {
    struct Case {
        Mode mode;
        const char* expectedName;
    } cases[] = {{Mode::Named, "Hall-2"}, {Mode::Unnamed, ""}, {Mode::Password, ""}};
    for (const Case& c : cases) {
        // The mode number tags any failure with the case it came from.
        SCOPED_TRACE(static_cast<int>(c.mode));
        PjlinkResponder responder(Responder(c.mode));
        std::string error;
        ASSERT_TRUE(responder.Start(&error)) << error;
        ProjectorSearch search;
        auto found = search.Run(LoopbackSearch(responder), &error);
        EXPECT_EQ(error, "");
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].address, (Bytes{127, 0, 0, 1}));
        EXPECT_EQ(found[0].name, c.expectedName);
        EXPECT_EQ(found[0].mac, "00:1B:44:11:3A:B7");
        EXPECT_EQ(responder.Searches(), 1);
        EXPECT_EQ(responder.NameQueries(), 1);
    }
}

TEST(ProjectorSearch, NoAnswerEndsAfterTheWait) {
    // A responder that is stopped: its port exists no more, nothing answers.
    SearchOptions options;
    {
        // The responder stops at the end of this scope, so the options keep its old ports while
        // nothing listens on them.
        PjlinkResponder gone(Responder(Mode::Named));
        ASSERT_TRUE(gone.Start());
        options = LoopbackSearch(gone, 200);
    }
    ProjectorSearch search;
    auto start = std::chrono::steady_clock::now();
    auto found = search.Run(options);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(found.empty());
    // The search must last about as long as the 200 ms wait: at least 150 ms and well under 2 s.
    EXPECT_GE(took, std::chrono::milliseconds(150));
    EXPECT_LT(took, std::chrono::milliseconds(2000));
}

TEST(ProjectorSearch, AnswersOnTheListenPortCount) {
    // Find a free UDP port for the second socket.
    int port = 0;
    {
        // Binding to port 0 lets the kernel pick a free port. getsockname reads it back, and
        // closing the socket frees the port for the search.
        int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        socklen_t len = sizeof sa;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
        port = ntohs(sa.sin_port);
        ::close(fd);
    }
    auto options = Responder(Mode::Named, "Listen");
    // The responder answers on this port instead of the sender's port, so a result proves that the
    // search listens on listenPort.
    options.replyToPort = port;
    PjlinkResponder responder(options);
    ASSERT_TRUE(responder.Start());
    auto search = LoopbackSearch(responder);
    search.listenPort = port;
    auto found = ProjectorSearch().Run(search);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "Listen");
}

TEST(ProjectorSearch, CancelEndsALongSearchAtOnce) {
    PjlinkResponder responder(Responder(Mode::Named));
    ASSERT_TRUE(responder.Start());
    ProjectorSearch search;
    auto start = std::chrono::steady_clock::now();
    // The canceller waits until the responder has seen the search, or until 5 s pass, and then
    // cancels a search whose wait is 20 s.
    std::thread canceller([&] {
        while (responder.Searches() == 0 &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
            std::this_thread::yield();
        search.Cancel();
    });
    auto found = search.Run(LoopbackSearch(responder, 20000));
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // The reply may arrive before or after the cancel, so zero results and one result are both
    // right.
    EXPECT_LE(found.size(), 1u);
}

TEST(ProjectorSearch, KeepsAtMost256DistinctProjectors) {
    auto options = Responder(Mode::Named, "Main");
    for (int i = 0; i < 270; ++i)
        options.extraSources.push_back("127.0." + std::to_string(1 + i / 200) + "." +
                                       std::to_string(1 + i % 200));
    PjlinkResponder responder(options);
    ASSERT_TRUE(responder.Start());
    // The 3 s wait lets all the answers arrive before the search ends.
    auto search = LoopbackSearch(responder, 3000);
    auto found = ProjectorSearch().Run(search);
    // There must be exactly kMaxProjectors results, all with different addresses, and the first
    // must be the responder's own named answer.
    ASSERT_EQ(found.size(), kMaxProjectors);
    std::set<Bytes> distinct;
    for (const auto& p : found) distinct.insert(p.address);
    EXPECT_EQ(distinct.size(), kMaxProjectors);
    EXPECT_EQ(found[0].name, "Main");
}

TEST(ProjectorSearch, RejectsASearchAddressThatIsNoIPv4Address) {
    SearchOptions o;
    // A host name is not taken as an IPv4 address, so the search returns nothing and sets an
    // error; listenPort 0 keeps it from listening on the PJLink port.
    o.searchAddress = "projector.test";
    o.listenPort = 0;
    std::string error;
    EXPECT_TRUE(ProjectorSearch().Run(o, &error).empty());
    EXPECT_NE(error, "");
}

// The kernel refuses a send to a subnet's broadcast address (192.168.1.255)
// with EACCES unless the socket allows broadcasts, and only the routing table
// knows which addresses those are; so the flag is on for every search. The
// test looks at the socket instead of broadcasting.
TEST(ProjectorSearch, SearchSocketAllowsBroadcastsWhateverTheAddress) {
    Fd s = OpenSearchSocket();
    ASSERT_TRUE(s.Valid());
    int on = 0;
    socklen_t len = sizeof on;
    ASSERT_EQ(::getsockopt(s.Get(), SOL_SOCKET, SO_BROADCAST, &on, &len), 0);
    EXPECT_NE(on, 0);
    // Besides allowing broadcasts, the search socket is non-blocking and is closed on exec.
    EXPECT_NE(::fcntl(s.Get(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(s.Get(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST(PjlinkReplies, AcknowledgeTable) {
    // Only a class-2 ACKN datagram is accepted. The terminator is optional, control bytes are
    // dropped, and the MAC is cut to 31 characters so the NUL fits its 32-byte entry.
    struct Case {
        const char* datagram;
        bool ok;
        const char* mac;
    } cases[] = {
        {"%2ACKN=00:1B:44:11:3A:B7\r", true, "00:1B:44:11:3A:B7"},
        {"%2ACKN=00:1b:44:11:3a:b7", true, "00:1b:44:11:3a:b7"},  // no terminator
        {"%2ACKN=\r", true, ""},
        {"%2ACKN=00:1B\x01:44\r", true, "00:1B:44"},  // control bytes dropped
        {"%2ACKN=0123456789012345678901234567890123456789\r", true,
         "0123456789012345678901234567890"},  // cut to fit the 32-byte entry
        {"%2SRCH\r", false, ""},
        {"%1ACKN=00:1B:44:11:3A:B7\r", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.datagram);
        // The mac is checked only for accepted datagrams.
        std::string mac = "unchanged";
        EXPECT_EQ(ParseAcknowledge(c.datagram, mac), c.ok);
        if (c.ok) {
            EXPECT_EQ(mac, c.mac);
        }
    }
}

TEST(PjlinkReplies, NameTable) {
    const std::string longName(70, 'n');
    // 63 'a' bytes plus the two-byte é reach 65 bytes. Cutting to 64 must drop the whole
    // character, which leaves 63 'a'.
    const std::string utf8Cut = std::string(63, 'a') + "\xC3\xA9";  // é across byte 64
    // ERR1 and ERR3 count as error answers and give an empty name, while ERR12 is kept as a name.
    // Tabs are dropped, and replies to other commands give an empty name.
    struct Case {
        std::string line;
        std::string name;
    } cases[] = {
        {"%1NAME=Hall-2", "Hall-2"},
        {"%1NAME=Saal 3 links", "Saal 3 links"},
        {"%1NAME=", ""},
        {"%1NAME=ERR1", ""},
        {"%1NAME=ERR3", ""},
        {"%1NAME=ERR12", "ERR12"},
        {"%1NAME=" + longName, std::string(64, 'n')},
        {"%1NAME=" + utf8Cut, std::string(63, 'a')},
        {"%1NAME=Tab\there", "Tabhere"},
        {"%1INPT=31", ""},
        {"PJLINK ERRA", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(NameFromReply(c.line), c.name);
    }
}

// A peer that ends its lines with "\r\n" may have the "\n" arrive with the
// next packet; it must not become part of the next line.
TEST(PjlinkReplies, LineEndSplitAcrossReads) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    // pending carries the bytes read past one line end into the next call.
    std::string pending, line;
    ASSERT_EQ(::write(fds[1], "PJLINK 0\r", 9), 9);
    // The first read ends at "\r". The "\n" comes with the next write and must be skipped rather
    // than left at the start of the name line.
    ASSERT_TRUE(ReadCrLine(fds[0], pending, line, deadline, -1));
    EXPECT_EQ(line, "PJLINK 0");
    ASSERT_EQ(::write(fds[1], "\n%1NAME=Hall-2\r\n", 17), 17);
    ASSERT_TRUE(ReadCrLine(fds[0], pending, line, deadline, -1));
    EXPECT_EQ(line, "%1NAME=Hall-2");
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(PjtBuffers, LayoutOfOneEntry) {
    FoundProjector p;
    p.address = {192, 168, 1, 5};
    p.name = "Hall-2";
    p.mac = "00:1B:44:11:3A:B7";
    unsigned char addresses[4 * 2];
    char names[65 * 2];
    char extra[32 * 2];
    // The fill values in the second slot show that FillPjtBuffers writes only entry 0; within it,
    // names end with a NUL at byte 64 and extra at byte 31.
    std::memset(addresses, 0xAA, sizeof addresses);
    std::memset(names, 'X', sizeof names);
    std::memset(extra, 'X', sizeof extra);

    EXPECT_EQ(FillPjtBuffers({p}, addresses, names, extra), 1);
    EXPECT_EQ(addresses[0], 192);
    EXPECT_EQ(addresses[1], 168);
    EXPECT_EQ(addresses[2], 1);
    EXPECT_EQ(addresses[3], 5);
    EXPECT_STREQ(names, "Hall-2");
    EXPECT_EQ(names[64], '\0');
    EXPECT_STREQ(extra, "00:1B:44:11:3A:B7");
    EXPECT_EQ(extra[31], '\0');
    // Entry 1 is not touched.
    EXPECT_EQ(addresses[4], 0xAA);
    EXPECT_EQ(names[65], 'X');
    EXPECT_EQ(extra[32], 'X');
}

TEST(PjtBuffers, NamesAreCutAndCountIsCapped) {
    std::vector<FoundProjector> found(300);
    for (std::size_t i = 0; i < found.size(); ++i) {
        // Builds 300 entries with 100-byte names at addresses 10.0.i/256.i%256, so entry 255 ends
        // in the byte 255.
        found[i].address = {10, 0, static_cast<unsigned char>(i / 256),
                            static_cast<unsigned char>(i % 256)};
        found[i].name = std::string(100, static_cast<char>('a' + i % 26));
    }
    found[1].name.clear();
    // A 257th slot shows that filling stops at 256 entries and leaves that slot untouched.
    const std::size_t slots = 257;  // one entry more than ever filled
    std::vector<unsigned char> addresses(4 * slots, 0xAA);
    std::vector<char> names(65 * slots, 'X'), extra(32 * slots, 'X');

    EXPECT_EQ(FillPjtBuffers(found, addresses.data(), names.data(), extra.data()), 256);
    // Names are cut to 64 bytes, and the cleared name of entry 1 becomes an empty string.
    EXPECT_EQ(std::string(&names[0]), std::string(64, 'a'));
    EXPECT_EQ(std::string(&names[65]), "");
    EXPECT_EQ(addresses[4 * 255 + 3], 255);
    EXPECT_EQ(addresses[4 * 256], 0xAA);
    EXPECT_EQ(names[65 * 256], 'X');
    EXPECT_EQ(extra[32 * 256], 'X');
    // An empty list fills nothing and returns 0.
    EXPECT_EQ(FillPjtBuffers({}, addresses.data(), names.data(), extra.data()), 0);
}

}  // namespace
