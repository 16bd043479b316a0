// kestrel-cli as a child process: the account gate, passwords, exit codes,
// catalog texts, signals, and the commands projectors, discover, ls and
// mkdir against pyftpdlib and the command channel peer on loopback.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <future>

#include "CommandPeer.h"
#include "PjlinkResponder.h"
#include "core/catalog/CatalogNumbers.h"
#include "core/catalog/MessageCatalog.h"
#include "tests/cli/CliTestSupport.h"

using namespace kestrel::test;
using kestrel::CommandPeer;
namespace fs = std::filesystem;
namespace cat = kestrel::catalog;

namespace {

// A catalog text as the program shows it in `langId`.
std::string CatalogText(int langId, int number, const std::vector<std::string>& inserts = {}) {
    // The catalog is loaded afresh from the built msgcat.cat on every call, so expectations use
    // the same texts the child reads; a failed load is recorded as a test failure, and a number
    // with no text in that language yields "(missing)", which no program output equals.
    kestrel::MessageCatalog catalog;
    EXPECT_EQ(catalog.LoadFile(std::string(KESTREL_BIN_DIR) + "/msgcat.cat"), 0);
    // Texts come from the UI group, and `inserts` fill its placeholders in order, e.g.
    // kCliFolderCreated with {"/DCIM/new"} gives the line mkdir prints below.
    const auto text = catalog.TextIn(langId, cat::kGroupUi, number);
    return text ? kestrel::FormatInserts(*text, inserts) : std::string("(missing)");
}

// A projector: pyftpdlib and its command channel peer, registered as "Hall A".
class CliCommands : public ::testing::Test {
protected:
    // The server is started by its member constructor; checking ok() first stops the test before a
    // peer is spawned for a dead server.
    void SetUp() override {
        ASSERT_TRUE(server.ok());
        CommandPeer::Options o;
        o.connectionTimeoutMs = 3000;
        peer = std::make_unique<CommandPeer>(o);
        // The peer must be running before Register, because its port is part of the projector
        // record "Hall A".
        ASSERT_TRUE(peer->Start());
        world.AddUser();
        world.Register({Projector("Hall A", server.address(), peer->Port())});
        fs::create_directories(server.root() / "DCIM");
        // This five-byte file is what the listings below expect: "a.jpg" in plain ls, size 5 with
        // -l and in JSON.
        WriteFile(server.root() / "DCIM" / "a.jpg", "12345");
    }

    // Members are built in declaration order, so `server` exists before SetUp runs and `world`
    // last.
    PyFtpServer server;
    std::unique_ptr<CommandPeer> peer;
    CliWorld world;
};

TEST_F(CliCommands, TheGateRefusesBeforeAnythingIsSent) {
    // "viewer" holds only the right to manage accounts, which the gate treats as no right to use
    // the program.
    world.AddAccount("viewer", "pw", kestrel::accounts::kRightManageAccounts);
    const fs::path openFile = world.work() / "open-password";
    WriteFile(openFile, std::string(kAccountPassword) + "\n");
    ::chmod(openFile.c_str(), 0644);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string input;
    };
    const std::vector<Case> cases = {
        {"no account", {"ls", "Hall A:/DCIM"}, std::string(kAccountPassword) + "\n"},
        {"wrong password", {"--account", kAccount, "ls", "Hall A:/DCIM"}, "wrong\n"},
        {"unknown account", {"--account", "nobody", "ls", "Hall A:/DCIM"}, "pw\n"},
        {"no password at all", {"--account", kAccount, "ls", "Hall A:/DCIM"}, ""},
        {"no right to use Kestrel", {"--account", "viewer", "ls", "Hall A:/DCIM"}, "pw\n"},
        {"password file others can read",
         {"--account", kAccount, "--account-password-file", openFile.string(), "ls", "Hall A:/"},
         ""},
        {"password file missing",
         {"--account", kAccount, "--account-password-file", "/nonexistent/pw", "ls", "Hall A:/"},
         ""},
        {"no right, mkdir", {"--account", "viewer", "mkdir", "Hall A:/DCIM/new"}, "pw\n"},
    };
    // Every refusal must exit 6 and print nothing on standard output, whatever the reason.
    for (const Case& c : cases) {
        const CliRun r = world.Run(c.args, c.input);
        EXPECT_EQ(r.exit, 6) << c.what << "\n" << Describe(r);
        EXPECT_TRUE(r.out.empty()) << c.what << "\n" << Describe(r);
    }
    // After all eight cases nothing reached the FTP server or the command channel and no folder
    // was made, so the gate acts before any network work.
    EXPECT_EQ(server.Count("CONNECT"), 0);
    EXPECT_TRUE(peer->Commands().empty());
    EXPECT_FALSE(fs::exists(server.root() / "DCIM" / "new"));
}

TEST_F(CliCommands, TheAccountComesFromTheEnvironmentOrAPrivatePasswordFile) {
    const fs::path file = world.work() / "password";
    // Only the first line is the password; the second line shows that the rest of the file is
    // ignored.
    WriteFile(file, std::string(kAccountPassword) + "\nnot this line\n");
    ::chmod(file.c_str(), 0600);
    world.SetEnv("KESTREL_ACCOUNT", kAccount);
    const CliRun r = world.Run({"--account-password-file", file.string(), "projectors"});
    EXPECT_EQ(r.exit, 0) << Describe(r);
    // The projectors line is tab separated: name, address, user, command port; the registered
    // password never appears.
    EXPECT_EQ(r.out,
              "Hall A\t" + server.address() + "\tkestrel\t" + std::to_string(peer->Port()) + "\n");
    EXPECT_FALSE(Contains(r.out, "secret"));
}

TEST_F(CliCommands, ExitCodesSayWhatWentWrong) {
    CliWorld wrongPassword;
    wrongPassword.AddUser();
    wrongPassword.Register({Projector("Hall A", server.address(), peer->Port(), "kestrel", "no")});
    // A port nobody listens on: a server that was there and is gone.
    int closedPort = 0;
    {
        // A server started and destroyed in this scope leaves a port that was in use and is now
        // refused at once.
        PyFtpServer gone;
        closedPort = gone.port();
    }
    CliWorld unreachable;
    unreachable.AddUser();
    unreachable.Register({Projector("Hall A", "127.0.0.1:" + std::to_string(closedPort), 0)});
    struct Case {
        const char* what;
        const CliWorld* w;
        std::vector<std::string> args;
        int exit;
    };
    // Expected codes: 2 for usage and unknown names, 3 when connect or login fails, 4 when the
    // path is missing, 0 for success and for help.
    const std::vector<Case> cases = {
        {"no command", &world, {}, 2},
        {"unknown command", &world, {"frobnicate"}, 2},
        {"unknown option", &world, {"ls", "-z", "Hall A:/"}, 2},
        {"no such projector", &world, {"ls", "Hall B:/"}, 2},
        {"too many arguments", &world, {"ls", "Hall A:/", "Hall A:/DCIM"}, 2},
        {"path not found", &world, {"ls", "Hall A:/nothing/here"}, 4},
        {"mkdir below nothing", &world, {"mkdir", "Hall A:/nothing/new"}, 4},
        {"login refused", &wrongPassword, {"ls", "Hall A:/"}, 3},
        {"connection refused", &unreachable, {"ls", "Hall A:/"}, 3},
        {"help of a command", &world, {"ls", "--help"}, 0},
        {"all done", &world, {"ls", "Hall A:/DCIM"}, 0},
    };
    for (const Case& c : cases) {
        const CliRun r = c.w->RunAs(c.args);
        EXPECT_EQ(r.exit, c.exit) << c.what << "\n" << Describe(r);
        // Any failing run must also explain itself on standard error.
        if (c.exit != 0) {
            EXPECT_FALSE(r.err.empty()) << c.what;
        }
    }
}

TEST_F(CliCommands, EveryCommandAnswersHelpWithoutAnAccount) {
    for (const char* command : {"projectors", "discover", "ls", "mkdir", "rm", "slot", "slideshow",
                                "get", "put", "sync"}) {
        // Each command is asked for help three ways: after the command, before it, and as -h after
        // an operand; 30 runs, none with an account.
        for (const auto& args : std::vector<std::vector<std::string>>{
                 {command, "--help"}, {"--help", command}, {command, "Hall A:/", "-h"}}) {
            const CliRun r = world.Run(args);
            EXPECT_EQ(r.exit, 0) << command << "\n" << Describe(r);
            // rfind at position 0 tests that the output starts with the usage line.
            EXPECT_EQ(r.out.rfind(std::string("Usage: kestrel-cli ") + command, 0), 0u)
                << command << "\n"
                << r.out;
        }
    }
    EXPECT_EQ(server.Count("CONNECT"), 0);
}

TEST_F(CliCommands, NoOptionTakesAPassword) {
    // The help lists every option; none but the account's password file
    // carries a password.
    const CliRun help = world.Run({"--help"});
    ASSERT_EQ(help.exit, 0);
    // Only lines beginning with two blanks and a dash are option lines; the option runs to the
    // next blank, e.g. "  --passive, --active" yields "--passive," trimmed to "--passive".
    for (const std::string& line : Lines(help.out)) {
        if (line.find("  -") != 0) continue;
        std::string option = line.substr(2, line.find(' ', 2) - 2);
        if (!option.empty() && option.back() == ',') option.pop_back();  // "--passive, --active"
        EXPECT_TRUE(!Contains(option, "password") || option == "--account-password-file") << line;
        EXPECT_FALSE(Contains(option, "pw") || Contains(option, "secret")) << line;
    }
    // Options that would carry one are refused, and so is a password in an
    // address; nothing reaches the server.
    const std::string url = "ftp://kestrel:secret@" + server.address() + "/DCIM";
    // A password as a separate option, in "=" form, after the command, and inside the address all
    // count as usage errors with exit 2.
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"--password", "secret", "ls", "Hall A:/"},
                                               {"--password=secret", "ls", "Hall A:/"},
                                               {"ls", "--password", "secret", "Hall A:/"},
                                               {"ls", url}}) {
        const CliRun r = world.RunAs(args);
        EXPECT_EQ(r.exit, 2) << Describe(r);
    }
    EXPECT_EQ(server.Count("CONNECT"), 0);
}

TEST_F(CliCommands, AnAddressTakesItsPasswordFromTheEnvironmentOrTheNextInputLine) {
    const std::string url = "ftp://kestrel@" + server.address() + "/DCIM";
    // After the account's password, the FTP password is the next line.
    CliRun r = world.RunAs({"ls", url}, "secret\n");
    EXPECT_EQ(r.exit, 0) << Describe(r);
    EXPECT_EQ(r.out, "a.jpg\n");
    CliWorld withEnv;
    withEnv.AddUser();
    withEnv.SetEnv("KESTREL_FTP_PASSWORD", "secret");
    // "%49" is the percent-encoding of 'I', so the path decodes to /DCIM and the same listing is
    // expected.
    r = withEnv.RunAs({"ls", "ftp://kestrel@" + server.address() + "/DC%49M"});
    EXPECT_EQ(r.exit, 0) << Describe(r);
    EXPECT_EQ(r.out, "a.jpg\n");
    // No password anywhere: nothing is tried.
    const int before = server.Count("CONNECT");
    r = world.RunAs({"ls", url});
    EXPECT_NE(r.exit, 0) << Describe(r);
    EXPECT_EQ(server.Count("CONNECT"), before);
}

TEST_F(CliCommands, LsListsPlainLongAndAsJsonAndAnnouncesTheSession) {
    fs::create_directories(server.root() / "DCIM" / "trip");
    WriteFile(server.root() / "DCIM" / "say \"cheese\".jpg", "xy");
    // A non-ASCII UTF-8 name must pass through the listing byte for byte.
    WriteFile(server.root() / "DCIM" / "\xe4\xb8\xad.jpg", "");

    CliRun r = world.RunAs({"ls", "Hall A:/DCIM"});
    ASSERT_EQ(r.exit, 0) << Describe(r);
    auto lines = Lines(r.out);
    // Sorted, because only the set of names is checked, not the server's order; folders carry a
    // trailing slash.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"a.jpg", "say \"cheese\".jpg", "trip/",
                                               "\xe4\xb8\xad.jpg"}));
    ExpectAnnounced(*peer);

    r = world.RunAs({"ls", "-l", "Hall A:/DCIM"});
    ASSERT_EQ(r.exit, 0) << Describe(r);
    // The long form is a type letter, the size right-aligned, then the name; folders show "-" for
    // size.
    EXPECT_TRUE(Contains(r.out, "-            5 a.jpg\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "d            - trip/\n")) << r.out;

    r = world.RunAs({"--json", "ls", "Hall A:/DCIM"});
    ASSERT_EQ(r.exit, 0) << Describe(r);
    lines = Lines(r.out);
    // Four entry objects plus one summary object make five lines.
    ASSERT_EQ(lines.size(), 5u) << r.out;
    EXPECT_TRUE(Contains(r.out, R"({"event":"entry","name":"a.jpg","type":"file","size":5})"));
    EXPECT_TRUE(Contains(r.out, R"({"event":"entry","name":"trip","type":"folder","size":null})"));
    EXPECT_TRUE(Contains(r.out, R"("name":"say \"cheese\".jpg")"));
    EXPECT_EQ(lines.back(),
              R"({"event":"summary","command":"ls","projector":"Hall A","path":"/DCIM",)"
              R"("entries":4,"unreadable":0,"exit":0})");

    // A file is listed as itself; an empty folder lists nothing, and is no failure.
    fs::create_directories(server.root() / "empty");
    // A file path lists just that file's name.
    r = world.RunAs({"ls", "Hall A:/DCIM/a.jpg"});
    EXPECT_EQ(r.exit, 0) << Describe(r);
    EXPECT_EQ(r.out, "a.jpg\n");
    // With -q an empty folder prints nothing and still exits 0.
    r = world.RunAs({"-q", "ls", "Hall A:/empty"});
    EXPECT_EQ(r.exit, 0) << Describe(r);
    EXPECT_EQ(r.out, "");
}

TEST_F(CliCommands, MkdirCreatesTheFolderAndNamesWhatItCouldNot) {
    CliRun r = world.RunAs({"mkdir", "Hall A:/DCIM/new"});
    EXPECT_EQ(r.exit, 0) << Describe(r);
    EXPECT_TRUE(fs::is_directory(server.root() / "DCIM" / "new"));
    EXPECT_EQ(r.out, CatalogText(1033, cat::kCliFolderCreated, {"/DCIM/new"}) + "\n");
    ExpectAnnounced(*peer);
    // Once more: the folder is there, the server refuses.
    r = world.RunAs({"-q", "mkdir", "Hall A:/DCIM/new"});
    EXPECT_EQ(r.exit, 1) << Describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Contains(r.err, "/DCIM/new")) << r.err;
}

TEST_F(CliCommands, MessagesAreInTheLanguageOfTheLocale) {
    // zh_CN selects catalog language 2052, so the error text must match that catalog's text with
    // its inserts.
    world.SetEnv("LANG", "zh_CN.UTF-8");
    const CliRun r = world.RunAs({"ls", "Hall A:/nothing"});
    EXPECT_EQ(r.exit, 4) << Describe(r);
    EXPECT_EQ(r.err, "kestrel-cli: " +
                         CatalogText(2052, cat::kCliPathNotFound, {"Hall A", "/nothing"}) + "\n");
}

TEST_F(CliCommands, ProjectorsListsTheRegisteredOnesWithoutPasswords) {
    // The second projector has no name and a password containing "secret", which the output must
    // not contain.
    world.Register({Projector("Hall A", server.address(), 23),
                    Projector("", "10.0.0.5:2121", 9715, "u\"ser", "topsecret")});
    const CliRun r = world.RunAs({"--json", "projectors"});
    ASSERT_EQ(r.exit, 0) << Describe(r);
    EXPECT_FALSE(Contains(r.out, "secret"));
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[1],
              R"({"event":"projector","name":"","address":"10.0.0.5:2121","user":"u\"ser",)"
              R"("commandPort":9715,"authentication":false})");
    EXPECT_EQ(lines[2], R"({"event":"summary","command":"projectors","projectors":2,)"
                        R"("exit":0})");
    // Nothing was connected to by listing them.
    EXPECT_EQ(server.Count("CONNECT"), 0);
}

TEST_F(CliCommands, ARegisteredNameMayHoldAColon) {
    world.Register({Projector("Hall A", server.address(), peer->Port()),
                    Projector("Room 1:2", server.address(), peer->Port())});
    // The name holding a colon is matched as registered, and the text after "Room 1:2:" is the
    // path.
    CliRun r = world.RunAs({"ls", "Room 1:2:/DCIM"});
    EXPECT_EQ(r.exit, 0) << Describe(r);
    EXPECT_EQ(r.out, "a.jpg\n");
    // A projector without a name goes by its address ("host:port").
    world.Register({Projector("", server.address(), peer->Port())});
    // With no name, "host:port" plus ":DCIM" addresses it, and a path without a leading slash
    // still reaches /DCIM.
    r = world.RunAs({"ls", server.address() + ":DCIM"});
    EXPECT_EQ(r.exit, 0) << Describe(r);
    EXPECT_EQ(r.out, "a.jpg\n");
}

TEST_F(CliCommands, DiscoverSearchesTheAddressOfTheSettingOrOfTheOption) {
    // The responder's TCP port, then the same number for UDP: the search
    // asks one port for both, as on a projector.
    std::unique_ptr<kestrel::pjlink::PjlinkResponder> responder;
    // A probe learns a free TCP port and is released; a responder then uses that number for both
    // TCP and UDP, and if the UDP number is taken the whole step is retried up to 20 times.
    for (int attempt = 0; attempt < 20 && !responder; ++attempt) {
        kestrel::pjlink::PjlinkResponder::Options o;
        o.name = "Lobby";
        auto probe = std::make_unique<kestrel::pjlink::PjlinkResponder>(o);
        ASSERT_TRUE(probe->Start());
        o.tcpPort = o.udpPort = probe->TcpPort();
        probe.reset();
        auto r = std::make_unique<kestrel::pjlink::PjlinkResponder>(o);
        if (r->Start()) responder = std::move(r);
    }
    ASSERT_TRUE(responder);
    const std::string port = std::to_string(responder->TcpPort());
    // 400 ms bounds how long discover waits for answers.
    world.SetSetting("discovery/waitMs", 400);
    world.SetSetting("discovery/searchAddress", "127.0.0.1");
    CliRun r = world.RunAs({"discover", "--port", port});
    EXPECT_EQ(r.exit, 0) << Describe(r);
    EXPECT_EQ(r.out, "127.0.0.1\tLobby\n");
    // Exactly one search reached the responder.
    EXPECT_EQ(responder->Searches(), 1);

    // Another loopback address in the setting: nobody there; the option wins.
    world.SetSetting("discovery/searchAddress", "127.0.0.3");
    r = world.RunAs({"--json", "discover", "--port", port});
    EXPECT_EQ(r.exit, 0) << Describe(r);
    EXPECT_TRUE(Contains(r.out, R"("searchAddress":"127.0.0.3","found":0)")) << r.out;
    r = world.RunAs({"--json", "discover", "--address", "127.0.0.1", "--port", port});
    EXPECT_EQ(r.exit, 0) << Describe(r);
    EXPECT_TRUE(Contains(r.out, R"({"event":"found","address":"127.0.0.1","name":"Lobby",)"))
        << r.out;
    EXPECT_EQ(responder->Searches(), 2);
}

TEST_F(CliCommands, ASignalStopsTheWaitEndsTheSessionAndExitsFive) {
    // Both bounds at 60 s ensure that only the signal can end the wait within the five seconds
    // checked below.
    world.SetSetting("network/replyTimeoutMs", 60000);
    world.SetSetting("network/listTimeoutMs", 60000);
    for (const int sig : {SIGINT, SIGTERM}) {
        // A server that never answers a listing.
        std::promise<void> listing;
        // exchange makes set_value run once, since a promise throws if it is set twice and the
        // client may retry its listing.
        std::atomic<bool> told{false};
        ScriptedFtpServer silent([&](ScriptedConnection& c) {
            c.Serve([&](ScriptedConnection& conn, const std::string& verb, const std::string&) {
                if (verb != "LIST" && verb != "MLSD") return false;
                if (!told.exchange(true)) listing.set_value();
                // The connection is held open without a reply, leaving the child waiting inside
                // the listing.
                conn.WaitForClose();
                return true;
            });
        });
        CommandPeer::Options o;
        o.connectionTimeoutMs = 3000;
        CommandPeer channel(o);
        ASSERT_TRUE(channel.Start());
        world.Register({Projector("Hall A", silent.address(), channel.Port())});
        auto child = world.Start({"--account", kAccount, "ls", "Hall A:/DCIM"},
                                 std::string(kAccountPassword) + "\n");
        ASSERT_TRUE(child->Started());
        // The signal is sent only once the server has seen the listing request, so it lands during
        // the wait, not before connecting.
        ASSERT_EQ(listing.get_future().wait_for(std::chrono::seconds(15)),
                  std::future_status::ready);
        const auto sent = std::chrono::steady_clock::now();
        child->Signal(sig);
        const CliRun r = child->Wait(15000);
        EXPECT_EQ(r.exit, 5) << sig << "\n" << Describe(r);
        // A child that waited out its timeouts would take far longer than five seconds.
        EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(5));
        EXPECT_EQ(r.err, "kestrel-cli: " + CatalogText(1033, cat::kCliStopped) + "\n");
        ASSERT_TRUE(channel.WaitForCommands(2, 5000));
        // The session is still ended: the command channel sees start and then end even after a
        // signal.
        EXPECT_EQ(channel.Commands(), (std::vector<Cmd>{kStart, kEnd}));
    }
}

}  // namespace
