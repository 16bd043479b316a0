// Nobody overloads a projector: at most one connection at a time and one
// round per minimum gap, whoever asks (threads of one process, several
// processes), with what is kept on disk private and free of passwords.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/pjlink/PjlinkClient.h"
#include "core/pjlink/ProjectorLock.h"
#include "tests/support/FtpTestServer.h"
#include "tests/support/PjlinkPeer.h"

using namespace kestrel::pjlink;
using kestrel::test::PjlinkPeer;
using kestrel::test::ReadFile;
using kestrel::test::TempDir;

namespace {

PjlinkOptions Options(const TempDir& state) {
    PjlinkOptions o;
    o.stateFolder = (state.path() / "pjlink").string();
    return o;
}

// A projector that takes one connection at a time: a second one made while
// the first is served is never greeted, so its asker would see no projector.
PjlinkPeer::Options OneAtATime() {
    PjlinkPeer::Options po;
    po.oneConnection = true;
    return po;
}

TEST(PjlinkGate, ThreadsAskingAtOnceShareOneRound) {
    PjlinkPeer peer(OneAtATime());
    ASSERT_TRUE(peer.ok());
    TempDir state;
    const PjlinkOptions o = Options(state);
    constexpr int kAskers = 4;
    std::vector<ProjectorStatus> got(kAskers);
    std::vector<std::thread> askers;
    for (int i = 0; i < kAskers; ++i)
        askers.emplace_back([&, i] { got[i] = QueryStatus({peer.address()}, o, nullptr); });
    for (auto& t : askers) t.join();
    int stored = 0;
    for (const ProjectorStatus& s : got) {
        EXPECT_TRUE(s.reachable) << s.errorText;
        EXPECT_EQ(s.name, "Hall A");
        EXPECT_TRUE(s.Answered(Field::kLamps));
        stored += s.fromStore;
    }
    EXPECT_EQ(stored, kAskers - 1);
    EXPECT_EQ(peer.Connections(), 1);
}

TEST(PjlinkGate, ProcessesAskingAtOnceShareOneRound) {
    PjlinkPeer peer(OneAtATime());
    ASSERT_TRUE(peer.ok());
    TempDir state;
    const std::string command = std::string(KESTREL_PJLINK_PROBE) + " " + peer.address() + " '" +
                                Options(state).stateFolder + "'";
    FILE* first = ::popen(command.c_str(), "r");
    FILE* second = ::popen(command.c_str(), "r");
    ASSERT_TRUE(first && second);
    std::vector<std::string> lines;
    for (FILE* f : {first, second}) {
        char buf[256] = {};
        lines.emplace_back(std::fgets(buf, sizeof buf, f) ? buf : "");
        EXPECT_EQ(::pclose(f), 0);
    }
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines[0], "reachable=1 store=0 power=1 name=Hall A\n");
    EXPECT_EQ(lines[1], "reachable=1 store=1 power=1 name=Hall A\n");
    EXPECT_EQ(peer.Connections(), 1);
}

TEST(PjlinkGate, TheGapIsTheOptions) {
    // Without a gap every round connects (in turn): the stored result is
    // served only within the gap.
    PjlinkPeer peer({});
    ASSERT_TRUE(peer.ok());
    TempDir state;
    PjlinkOptions o = Options(state);
    o.minGapMs = 0;
    EXPECT_FALSE(QueryStatus({peer.address()}, o, nullptr).fromStore);
    EXPECT_FALSE(QueryStatus({peer.address()}, o, nullptr).fromStore);
    EXPECT_EQ(peer.Connections(), 2);
    o.minGapMs = 60000;
    EXPECT_TRUE(QueryStatus({peer.address()}, o, nullptr).fromStore);
    EXPECT_EQ(peer.Connections(), 2);
}

TEST(PjlinkGate, KeptPrivateAndWithoutPasswords) {
    PjlinkPeer::Options po;
    po.password = "JBMIAProjectorLink";
    PjlinkPeer peer(po);
    ASSERT_TRUE(peer.ok());
    TempDir state;
    PjlinkOptions o = Options(state);
    o.password = po.password;
    const ProjectorStatus s = QueryStatus({peer.address()}, o, nullptr);
    ASSERT_TRUE(s.reachable);
    struct stat st {};
    ASSERT_EQ(::stat(o.stateFolder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(o.stateFolder)) {
        ++files;
        ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << entry.path();
        EXPECT_EQ(ReadFile(entry.path()).find(po.password), std::string::npos) << entry.path();
    }
    EXPECT_EQ(files, 2);  // the lock and the result, nothing left over
    // The stored result reads back as the round's.
    const ProjectorStatus again = QueryStatus({peer.address()}, o, nullptr);
    EXPECT_TRUE(again.fromStore);
    EXPECT_EQ(StoredText(again), StoredText(s));

    // An asker with another password is not given it: its own round says
    // the password is wrong, and the right one is served from the store
    // again only after a round of its own.
    for (const char* other : {"wrong", ""}) {
        PjlinkOptions wrong = o;
        wrong.password = other;
        const ProjectorStatus refused = QueryStatus({peer.address()}, wrong, nullptr);
        EXPECT_FALSE(refused.fromStore) << other;
        EXPECT_TRUE(refused.authError) << other;
        EXPECT_FALSE(refused.Answered(Field::kPower)) << other;
    }
    EXPECT_FALSE(QueryStatus({peer.address()}, o, nullptr).fromStore);
    EXPECT_TRUE(QueryStatus({peer.address()}, o, nullptr).fromStore);
}

TEST(PjlinkGate, StateKeysAreFileNames) {
    EXPECT_EQ(StateKey("127.0.0.1", 4352), "127.0.0.1_4352");
    EXPECT_EQ(StateKey("::1", 4352), "%3A%3A1_4352");
    EXPECT_EQ(StateKey("../etc", 1), "%2E.%2Fetc_1");
    EXPECT_EQ(StateKey("a b/c", 2), "a%20b%2Fc_2");
}

}  // namespace
