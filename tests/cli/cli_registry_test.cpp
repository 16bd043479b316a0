// kestrel-cli projectors add, remove and show, run as cron runs them (no
// terminal, standard input a pipe) against loopback servers: what they write
// is the settings file the window reads, and what the window wrote they read;
// a settings file others may read is warned about.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "CommandPeer.h"
#include "cli/CliCommon.h"
#include "core/catalog/CatalogNumbers.h"
#include "core/settings/PjlinkInfoFile.h"
#include "core/settings/UserInfoFile.h"
#include "tests/cli/CliTestSupport.h"

using namespace kestrel::test;
using kestrel::CommandPeer;
using kestrel::CUserInfo;
using kestrel::UserInfoList;
namespace fs = std::filesystem;
namespace cat = kestrel::catalog;

namespace {

// Runs the projectors subcommands and checks the registry file two ways: through LoadUserInfoFile,
// which the window uses to read it, and byte for byte. Helpers build the argument lists for add
// and the CUserInfo entries the file should hold back. The fixture adds the account user and
// points File() at QORINUSRINF in the world's work directory. The tests cover where passwords come
// from, defaults taken from settings, and replacement and removal that keep the other entries and
// their PJLink records. They also check that bad input leaves the file untouched, that show never
// prints a password, and that a file others may read triggers a warning.
std::unique_ptr<CommandPeer> StartPeer() {
    CommandPeer::Options o;
    o.connectionTimeoutMs = 3000;
    auto peer = std::make_unique<CommandPeer>(o);
    EXPECT_TRUE(peer->Start());
    return peer;
}

// The mask keeps the setuid, setgid and sticky bits, so 0600 is compared exactly. A failed stat
// fails the test.
unsigned ModeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// `projectors add NAME --address ADDRESS` and the options after it.
std::vector<std::string> Add(const std::string& name, const std::string& address,
                             const std::vector<std::string>& more = {}) {
    // The name follows add, then --address, and the extra options come after them, so option
    // parsing after the name is exercised.
    std::vector<std::string> args = {"projectors", "add", name, "--address", address};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Builds the expected entry with Projector and adds the authentication fields. By default there is
// no authentication and the command password is empty.
CUserInfo Entry(const std::string& name, const std::string& address, const std::string& user,
                const std::string& password, int port, bool auth = false,
                const std::string& authPassword = "") {
    CUserInfo p = Projector(name, address, port, user, password);
    p.m_bAuthentication = auth;
    p.m_strAuthPassword = authPassword;
    return p;
}

class CliRegistry : public ::testing::Test {
protected:
    void SetUp() override { world.AddUser(); }

    fs::path File() const { return world.work() / "QORINUSRINF"; }
    // What the window reads from the file.
    UserInfoList ReadBack() const {
        UserInfoList list;
        kestrel::LoadUserInfoFile(File().string(), list);
        return list;
    }

    CliWorld world;
};

// The last line of a --json run: the summary of `projectors` with `exit`.
void ExpectSummaryLast(const CliRun& r, int exit) {
    // Expects the last line to start with the projectors summary and to end with the given exit
    // code followed by "}". The brace keeps exit 2 from matching a value such as 20.
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_FALSE(lines.empty()) << Describe(r);
    EXPECT_EQ(lines.back().rfind(R"({"event":"summary","command":"projectors")", 0), 0u)
        << Describe(r);
    EXPECT_TRUE(Contains(lines.back(), R"("exit":)" + std::to_string(exit) + "}")) << Describe(r);
    // No earlier line may be a summary, so the summary appears exactly once and last.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        EXPECT_FALSE(Contains(lines[i], R"("event":"summary")")) << Describe(r);
}

TEST_F(CliRegistry, ThreeProjectorsRegisteredByTheCliEachGetThePut) {
    PyFtpServer a;
    PyFtpServer::Options ob;
    ob.user = "hall-b";
    // Server b's password ends in a blank, which must survive stdin reading and the file round
    // trip.
    ob.password = "b pass ";  // a blank at its end is part of it
    PyFtpServer b(ob);
    PyFtpServer::Options oc;
    oc.password = "from the environment";
    PyFtpServer c(oc);
    ASSERT_TRUE(a.ok() && b.ok() && c.ok());
    auto peerA = StartPeer(), peerB = StartPeer(), peerC = StartPeer();
    const auto port = [](const std::unique_ptr<CommandPeer>& p) {
        return std::to_string(p->Port());
    };

    // Passwords after the account's on standard input, or from the environment.
    CliRun r = world.RunAs(
        Add("Hall A", a.address(), {"--user", "kestrel", "--command-port", port(peerA)}),
        "secret\n");
    ASSERT_EQ(r.exit, 0) << Describe(r);
    EXPECT_TRUE(Contains(r.out, Msg(cat::kCliProjectorAdded, {"Hall A", "QORINUSRINF"}))) << r.out;
    r = world.RunAs(
        Add("Hall B", b.address(), {"--user", "hall-b", "--command-port=" + port(peerB), "--auth"}),
        "b pass \nchannel b\n");
    ASSERT_EQ(r.exit, 0) << Describe(r);
    // Hall C gets no standard input, so both of its passwords come from these variables.
    world.SetEnv("KESTREL_FTP_PASSWORD", "from the environment");
    world.SetEnv("KESTREL_COMMAND_PASSWORD", "channel c");
    r = world.RunAs(
        Add("Hall C", c.address(), {"--auth", "--user=kestrel", "--command-port", port(peerC)}));
    ASSERT_EQ(r.exit, 0) << Describe(r);

    // The window reads what was written, entry for entry, and only its
    // owner may read the file.
    EXPECT_EQ(
        ReadBack(),
        (UserInfoList{
            Entry("Hall A", a.address(), "kestrel", "secret", peerA->Port()),
            Entry("Hall B", b.address(), "hall-b", "b pass ", peerB->Port(), true, "channel b"),
            Entry("Hall C", c.address(), "kestrel", "from the environment", peerC->Port(), true,
                  "channel c"),
        }));
    // The file must be readable and writable by its owner only.
    EXPECT_EQ(ModeOf(File()), 0600u);

    fs::create_directories(world.work() / "pics" / "sub");
    // A 70 KiB patterned file and a text file in a subfolder, sent to all three servers with a
    // single put -r.
    WriteFile(world.work() / "pics" / "a.jpg", PatternBytes(70 * 1024, 1));
    WriteFile(world.work() / "pics" / "sub" / "b.txt", "notes");
    const std::string pics = (world.work() / "pics").string();
    r = world.RunAs({"--to", "Hall A,Hall B,Hall C", "put", "-r", pics, "/"});
    EXPECT_EQ(r.exit, 0) << Describe(r);
    for (const PyFtpServer* s : {&a, &b, &c}) {
        EXPECT_EQ(ReadFile(s->root() / "pics" / "a.jpg"), PatternBytes(70 * 1024, 1));
        EXPECT_EQ(ReadFile(s->root() / "pics" / "sub" / "b.txt"), "notes");
    }
    // Each projector's command peer must have heard the session.
    for (auto* peer : {&peerA, &peerB, &peerC}) ExpectAnnounced(**peer);
}

TEST_F(CliRegistry, ANewEntryGetsWhatTheWindowGivesOne) {
    world.SetSetting("ftp/defaultUser", "lab-user");
    world.SetSetting("ftp/defaultPassword", "lab-pass");
    // Only the account's password on standard input: the FTP password is
    // the default one too.
    CliRun r = world.RunAs(Add("Lab", "127.0.0.1"));
    ASSERT_EQ(r.exit, 0) << Describe(r);
    EXPECT_TRUE(Contains(r.out, Msg(cat::kCliDefaultFtpPassword, {"Lab"}))) << r.out;
    // With no --command-port the port is 23, and authentication is off.
    EXPECT_EQ(ReadBack(), UserInfoList{Entry("Lab", "127.0.0.1", "lab-user", "lab-pass", 23)});
    // Seven lines, the last one empty. The test fixes the exact byte layout that the window reads.
    EXPECT_EQ(ReadFile(File()), "Lab\n127.0.0.1\nlab-user\nlab-pass\n23\n0\n\n");
}

TEST_F(CliRegistry, ReplaceAndRemoveLeaveTheOtherEntriesAsTheyWere) {
    // Written as the window writes it, with an entry known by its address.
    const UserInfoList before = {
        Entry("Hall A", "127.0.0.1:2001", "ua", "pa", 23, true, "ca"),
        Entry("Hall B", "127.0.0.1:2002", "ub", "pb", 9715),
        Entry("", "127.0.0.1:2003", "uc", "pc", 23),
        Entry("Hall D", "[::1]:2004", "ud", "pd", 23),
    };
    world.Register(before);

    // Adding an existing name without --replace exits 2 and leaves every entry unchanged.
    CliRun r = world.RunAs(Add("Hall B", "10.0.0.9"), "new\n");
    EXPECT_EQ(r.exit, 2) << Describe(r);
    EXPECT_TRUE(Contains(r.err, Msg(cat::kCliProjectorExists, {"Hall B"}))) << r.err;
    EXPECT_EQ(ReadBack(), before);

    r = world.RunAs(Add("Hall B", "127.0.0.1:2102", {"--replace", "--user", "ub2"}), "pb2\n");
    ASSERT_EQ(r.exit, 0) << Describe(r);
    EXPECT_TRUE(Contains(r.out, Msg(cat::kCliProjectorReplaced, {"Hall B", "QORINUSRINF"})));
    UserInfoList expected = before;
    // The replaced entry keeps its position. Its port goes back to 23 and authentication goes off,
    // because neither is given again (it had 9715 and no authentication).
    expected[1] = Entry("Hall B", "127.0.0.1:2102", "ub2", "pb2", 23);
    EXPECT_EQ(ReadBack(), expected);

    // The PJLink records of removed projectors go with them; the others stay.
    const std::string pjlink = kestrel::PjlinkInfoPath(File().string());
    std::string error;
    ASSERT_TRUE(kestrel::SavePjlinkInfoFile(
        pjlink, {{"Hall A", "127.0.0.1:4401", "pja"}, {"Hall D", "", "pjd"}}, &error))
        << error;
    // Removing by address drops index 2, the unnamed entry. Removing "Hall A" then drops index 0,
    // leaving Hall B and Hall D.
    r = world.RunAs({"projectors", "remove", "127.0.0.1:2003"});
    ASSERT_EQ(r.exit, 0) << Describe(r);
    expected.erase(expected.begin() + 2);
    EXPECT_EQ(ReadBack(), expected);
    r = world.RunAs({"--json", "projectors", "remove", "Hall A"});
    ASSERT_EQ(r.exit, 0) << Describe(r);
    ExpectSummaryLast(r, 0);
    expected.erase(expected.begin());
    EXPECT_EQ(ReadBack(), expected);
    // After both rewrites the file and the PJLink file are still 0600, and only Hall D's PJLink
    // record is left.
    EXPECT_EQ(ModeOf(File()), 0600u);
    kestrel::PjlinkInfoList left;
    ASSERT_TRUE(kestrel::LoadPjlinkInfoFile(pjlink, left, &error)) << error;
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].projector, "Hall D");
    EXPECT_EQ(ModeOf(pjlink), 0600u);
}

// Each case must exit 2, print "kestrel-cli: " followed by its message, end the JSON output with
// the summary, and leave the file byte-identical.
TEST_F(CliRegistry, RefusedRequestsLeaveTheFileAlone) {
    world.Register({Entry("Hall A", "127.0.0.1:2001", "ua", "pa", 23)});
    const std::string original = ReadFile(File());
    struct Case {
        std::vector<std::string> args;
        std::string input;  // after the account's password
        std::string message;
    };
    const Case cases[] = {
        {Add("Hall A", "127.0.0.1"), "pw\n", Msg(cat::kCliProjectorExists, {"Hall A"})},
        // A line break in a name would shift every later entry of the file.
        {Add("Bad\nName", "127.0.0.1"), "pw\n", Msg(cat::kCliBadName, {"Bad\\nName"})},
        {Add("Tab\tName", "127.0.0.1"), "pw\n", Msg(cat::kCliBadName, {"Tab\\tName"})},
        {Add("Blank ", "127.0.0.1"), "pw\n", Msg(cat::kCliBadName, {"Blank "})},
        {Add("", "127.0.0.1"), "pw\n", Msg(cat::kCliBadName, {""})},
        {Add("P", "127.0.0.1", {"--command-port", "0"}), "pw\n",
         Msg(cat::kCliBadPort, {"--command-port", "0"})},
        {Add("P", "127.0.0.1", {"--command-port=65536"}), "pw\n",
         Msg(cat::kCliBadPort, {"--command-port", "65536"})},
        {Add("P", "127.0.0.1", {"--command-port", "23x"}), "pw\n",
         Msg(cat::kCliBadPort, {"--command-port", "23x"})},
        {Add("P", "127.0.0.1:0"), "pw\n", Msg(cat::kCliBadAddress, {"--address", "127.0.0.1:0"})},
        {Add("P", "127.0.0.1:65536"), "pw\n",
         Msg(cat::kCliBadAddress, {"--address", "127.0.0.1:65536"})},
        {Add("P", "127.0.0.1:"), "pw\n", Msg(cat::kCliBadAddress, {"--address", "127.0.0.1:"})},
        {Add("P", "lab host"), "pw\n", Msg(cat::kCliBadAddress, {"--address", "lab host"})},
        {Add("P", "host\n21"), "pw\n", Msg(cat::kCliBadAddress, {"--address", "host\\n21"})},
        {Add("P", "127.0.0.1", {"--user", "a\rb"}), "pw\n",
         Msg(cat::kCliNotStorable, {"--user", "a\\rb"})},
        {{"projectors", "add", "P"}, "pw\n", Msg(cat::kCliMissingValue, {"--address"})},
        {Add("P", "127.0.0.1", {"--user"}), "pw\n", Msg(cat::kCliMissingValue, {"--user"})},
        {Add("P", "127.0.0.1", {"--port", "21"}), "pw\n", Msg(cat::kCliUnknownOption, {"--port"})},
        // --auth with no command channel password after the FTP password.
        {Add("P", "127.0.0.1", {"--auth"}), "pw\n", Msg(cat::kCliNoCommandPassword)},
        {{"projectors", "remove", "Hall Z"},
         "",
         Msg(cat::kCliUnknownProjector, {"Hall Z", "QORINUSRINF"})},
        {{"projectors", "remove"}, "", Msg(cat::kCliWrongArguments)},
        {{"projectors", "show", "Hall Z"},
         "",
         Msg(cat::kCliUnknownProjector, {"Hall Z", "QORINUSRINF"})},
        {{"projectors", "rename", "Hall A"}, "", Msg(cat::kCliWrongArguments)},
    };
    for (const Case& c : cases) {
        // --json is added before every case so that ExpectSummaryLast can check the summary line.
        std::vector<std::string> args = {"--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliRun r = world.RunAs(args, c.input);
        // Failures are labelled with the third argument (the name for add, remove and show) or,
        // for shorter lists, with the last one.
        SCOPED_TRACE(c.args.size() > 2 ? c.args[2] : c.args.back());
        EXPECT_EQ(r.exit, 2) << Describe(r);
        EXPECT_TRUE(Contains(r.err, "kestrel-cli: " + c.message)) << Describe(r);
        ExpectSummaryLast(r, 2);
        EXPECT_EQ(ReadFile(File()), original);
    }
    // A password from the environment is one line too.
    world.SetEnv("KESTREL_FTP_PASSWORD", "two\nlines");
    const CliRun r = world.RunAs(Add("P", "127.0.0.1"));
    EXPECT_EQ(r.exit, 2) << Describe(r);
    EXPECT_TRUE(Contains(r.err, Msg(cat::kCliPasswordLineBreak, {"KESTREL_FTP_PASSWORD"})))
        << r.err;
    EXPECT_EQ(ReadFile(File()), original);
}

TEST_F(CliRegistry, ShowTellsWhetherAPasswordIsSetButNeverShowsIt) {
    world.Register(
        {Entry("Hall A", "127.0.0.1:2001", "ua", "ftp-S3CRET", 9715, true, "channel-S3CRET"),
         Entry("Hall B", "127.0.0.1:2002", "ub", "", 23)});
    CliRun r = world.RunAs({"projectors", "show", "Hall A"});
    ASSERT_EQ(r.exit, 0) << Describe(r);
    // Passwords are reported only as "set" or "not set", never by value.
    EXPECT_EQ(r.out,
              "name: Hall A\naddress: 127.0.0.1:2001\nuser: ua\nftp-password: set\n"
              "command-port: 9715\nauthentication: yes\ncommand-password: set\n");
    r = world.RunAs({"projectors", "show", "Hall B"});
    EXPECT_TRUE(Contains(r.out, "ftp-password: not set\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "command-password: not set\n")) << r.out;

    r = world.RunAs({"--json", "projectors", "show", "Hall A"});
    ASSERT_EQ(r.exit, 0) << Describe(r);
    EXPECT_EQ(Lines(r.out).front(),
              R"({"event":"projector","name":"Hall A","address":"127.0.0.1:2001","user":"ua",)"
              R"("commandPort":9715,"authentication":true,"ftpPasswordSet":true,)"
              R"("commandPasswordSet":true})");
    ExpectSummaryLast(r, 0);
    // Neither secret may appear anywhere in the output or the error stream.
    for (const std::string& text : {r.out, r.err}) EXPECT_FALSE(Contains(text, "S3CRET")) << text;
}

TEST_F(CliRegistry, ASettingsFileOthersMayReadIsWarnedAboutOnce) {
    world.Register({Entry("Hall A", "127.0.0.1:2001", "ua", "pa", 23)});
    // The warning names the file and its mode, 0644, and tells the user to run chmod 600.
    const std::string warning = Msg(cat::kSettingsFileOpen, {"QORINUSRINF", "0644"});
    const auto count = [](const std::string& text, const std::string& part) {
        std::size_t n = 0;
        // The search restarts one character after each match, so every occurrence of part is
        // counted.
        for (std::size_t at = text.find(part); at != std::string::npos;
             at = text.find(part, at + 1))
            ++n;
        return n;
    };

    // Kept as the window keeps it: nothing to say.
    CliRun r = world.RunAs({"--json", "projectors"});
    ASSERT_EQ(r.exit, 0) << Describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(Contains(r.out, R"("event":"warning")")) << r.out;

    // From here on, group and others may read the file.
    fs::permissions(File(), fs::perms(0644));
    r = world.RunAs({"projectors"});
    ASSERT_EQ(r.exit, 0) << Describe(r);
    // One line on standard error.
    EXPECT_EQ(r.err, "kestrel-cli: " + Msg(cat::kCliWarningHead) + ": " + warning + "\n");
    EXPECT_TRUE(Contains(warning, "chmod 600 QORINUSRINF")) << warning;
    r = world.RunAs({"--json", "projectors", "show", "Hall A"});
    // Under --json the warning appears once as a warning event on standard output and once more on
    // standard error.
    EXPECT_EQ(count(r.out, R"({"event":"warning","message":)" + kestrel::cli::JsonString(warning)),
              1u)
        << r.out;
    EXPECT_EQ(count(r.err, warning), 1u) << r.err;
    ExpectSummaryLast(r, 0);

    // A change rewrites it as its owner's alone, and says so once more
    // (it was read as it was).
    r = world.RunAs(Add("Hall B", "127.0.0.1:2002"), "pw\n");
    ASSERT_EQ(r.exit, 0) << Describe(r);
    EXPECT_EQ(count(r.err, warning), 1u) << r.err;
    EXPECT_EQ(ModeOf(File()), 0600u);
    r = world.RunAs({"projectors"});
    EXPECT_EQ(r.err, "");
}

}  // namespace
