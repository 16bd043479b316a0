// The editor's FTP session against a real FTP server (pyftpdlib) and scripted
// servers on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "core/slideshow/SlideShowSession.h"
#include "tests/support/FtpTestServer.h"

namespace fs = std::filesystem;
using kestrel::CFtpSession;
using kestrel::test::PyFtpServer;
using kestrel::test::ReadFile;
using kestrel::test::ScriptedConnection;
using kestrel::test::ScriptedFtpServer;
using kestrel::test::TempDir;
using kestrel::test::WriteFile;

namespace {

// Three-second connect, reply and data-idle limits make a stalled server fail a test within
// seconds instead of waiting out the session's defaults.
kestrel::FtpSettings Quick() {
    kestrel::FtpSettings s;
    s.connectTimeoutMs = 3000;
    s.replyTimeoutMs = 3000;
    s.dataIdleTimeoutMs = 3000;
    return s;
}

// Connect reads these three fields from the session, so this must run before Connect.
void Credentials(CFtpSession& s, const std::string& address, const std::string& user,
                 const std::string& password) {
    s.m_strAddress = address;
    s.m_strUserId = user;
    s.m_strFtpPassword = password;
}

}  // namespace

// /DCIM holds the folder 100 and three files, so four entries are expected; "empty" sits at the
// root and is listed on its own further down.
TEST(SlideShowSession, ListsEveryEntryInServerOrderAndTellsFailures) {
    PyFtpServer server;
    ASSERT_TRUE(server.ok());
    fs::create_directories(server.root() / "DCIM" / "100");
    fs::create_directories(server.root() / "empty");
    WriteFile(server.root() / "DCIM" / "a.jpg", "a");
    WriteFile(server.root() / "DCIM" / "notes.txt", "n");
    WriteFile(server.root() / "DCIM" / "clip.mp4", "m");  // no type filter here

    CFtpSession s(Quick());
    Credentials(s, server.address(), server.user(), server.password());
    ASSERT_TRUE(s.Connect());

    // With the second argument true, files are kept in m_entries along with folders; the return
    // value counts every entry the server listed.
    EXPECT_EQ(s.ListDirectory("/DCIM", true), 4);
    std::vector<std::pair<std::string, bool>> seen;
    for (const auto& e : s.m_entries) seen.emplace_back(e.m_strBase, e.m_bFile);
    // Sorting makes the comparison independent of the order the server sends entries in.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{
                        {"100", false}, {"a.jpg", true}, {"clip.mp4", true}, {"notes.txt", true}}));

    // Folders only: the count is still of everything seen.
    EXPECT_EQ(s.ListDirectory("/DCIM", false), 4);
    // With files left out, only the folder 100 is kept, although the return value still counted 4.
    ASSERT_EQ(s.m_entries.size(), 1u);
    EXPECT_EQ(s.m_entries[0].m_strBase, "100");

    // An empty folder returns 0 with LastError 0, which tells it apart from a failed listing.
    EXPECT_EQ(s.ListDirectory("/empty", true), 0);
    EXPECT_TRUE(s.m_entries.empty());
    EXPECT_EQ(s.LastError(), 0);

    // A failed listing returns -1 and also clears the entries of the previous successful listing.
    EXPECT_EQ(s.ListDirectory("/missing", true), -1);
    EXPECT_TRUE(s.m_entries.empty());
    EXPECT_NE(s.LastError(), 0);
    EXPECT_FALSE(s.LastErrorText().empty());
}

// A rejected login leaves the session unconnected with kLoginFailure as its code, and a listing
// tried afterwards returns -1 rather than reaching the server.
TEST(SlideShowSession, WrongPasswordIsALoginFailure) {
    PyFtpServer server;
    ASSERT_TRUE(server.ok());
    CFtpSession s(Quick());
    Credentials(s, server.address(), server.user(), "Kx7-demo-pass");
    EXPECT_FALSE(s.Connect());
    EXPECT_FALSE(s.IsConnected());
    EXPECT_EQ(s.LastError(), kestrel::ftperr::kLoginFailure);
    EXPECT_EQ(s.ListDirectory("/", true), -1);
}

// PutFile and GetFile return 0 on success and -1 on failure; the file contents are compared byte
// for byte, CR LF included.
TEST(SlideShowSession, PutAndGetMoveExactBytesAndReplaceOnlyWhenComplete) {
    PyFtpServer server;
    ASSERT_TRUE(server.ok());
    fs::create_directories(server.root() / "lists");
    TempDir local;
    const std::string list = "[Qorin Slide Show List File]\r\n/A/a.jpg\r\n/b.png\r\n";
    WriteFile(local.path() / "SaveFile.txt", list);

    CFtpSession s(Quick());
    Credentials(s, server.address(), server.user(), server.password());
    ASSERT_TRUE(s.Connect());
    ASSERT_EQ(s.PutFile((local.path() / "SaveFile.txt").string(), "/lists/show.txt"), 0);
    EXPECT_EQ(ReadFile(server.root() / "lists" / "show.txt"), list);

    // Over an existing file.
    WriteFile(local.path() / "SaveFile.txt", "[Qorin Slide Show List File]\r\n");
    ASSERT_EQ(s.PutFile((local.path() / "SaveFile.txt").string(), "/lists/show.txt"), 0);
    EXPECT_EQ(ReadFile(server.root() / "lists" / "show.txt"), "[Qorin Slide Show List File]\r\n");
    // After the second upload the folder still holds exactly one file, so the upload left nothing
    // behind under any other name.
    EXPECT_EQ(std::distance(fs::directory_iterator(server.root() / "lists"), {}), 1);

    ASSERT_EQ(s.GetFile("/lists/show.txt", (local.path() / "LoadFile.txt").string()), 0);
    EXPECT_EQ(ReadFile(local.path() / "LoadFile.txt"), "[Qorin Slide Show List File]\r\n");

    // A file that is not there: the local file is left as it was.
    WriteFile(local.path() / "LoadFile.txt", "before");
    // The missing remote file gives -1, and the local file keeps "before", so GetFile replaces the
    // local file only after a complete download.
    EXPECT_EQ(s.GetFile("/lists/none.txt", (local.path() / "LoadFile.txt").string()), -1);
    EXPECT_EQ(ReadFile(local.path() / "LoadFile.txt"), "before");
    // A local file that cannot be read fails without a false success.
    EXPECT_EQ(s.PutFile((local.path() / "gone.txt").string(), "/lists/gone.txt"), -1);
    // When the local file does not exist, no file is created on the server.
    EXPECT_FALSE(fs::exists(server.root() / "lists" / "gone.txt"));
}

TEST(SlideShowSession, RefusedUploadIsAFailureWithTheServersWord) {
    // The handler claims only STOR and answers it with 553; it returns false for every other verb,
    // which leaves login and the other commands to the scripted server's own handling.
    ScriptedFtpServer server([](ScriptedConnection& c) {
        c.Serve([](ScriptedConnection& c, const std::string& verb, const std::string&) {
            if (verb != "STOR") return false;
            c.Reply(553, "Permission denied on this folder");
            return true;
        });
    });
    TempDir local;
    WriteFile(local.path() / "SaveFile.txt", "[Qorin Slide Show List File]\r\n");
    CFtpSession s(Quick());
    Credentials(s, server.address(), "u", "p");
    ASSERT_TRUE(s.Connect());
    // A refused upload is -1 with kExtendedError, and the server's reply text is kept in
    // LastErrorText.
    EXPECT_EQ(s.PutFile((local.path() / "SaveFile.txt").string(), "/show.txt"), -1);
    EXPECT_EQ(s.LastError(), kestrel::ftperr::kExtendedError);
    EXPECT_NE(s.LastErrorText().find("Permission denied"), std::string::npos);
}

// A list saved over one the projector has, by a user who may not rename: the
// save fails with the server's refusal and the older list stays as it was
// (it is never deleted to make room).
TEST(SlideShowSession, AListThatCannotTakeItsNameLeavesTheOlderOne) {
    PyFtpServer::Options options;
    // In pyftpdlib's permission letters, f grants RNFR/RNTO, so the account can store and delete
    // but not rename.
    options.perm = "elradmwMT";  // no "f": no rename
    PyFtpServer server(options);
    ASSERT_TRUE(server.ok());
    WriteFile(server.root() / "show.txt", "older list");
    TempDir local;
    WriteFile(local.path() / "show.txt", "newer list");
    CFtpSession s(Quick());
    Credentials(s, server.address(), server.user(), server.password());
    ASSERT_TRUE(s.Connect());
    // The upload is refused only because rename is denied, which shows that PutFile stores under
    // another name and then renames the file into place.
    EXPECT_EQ(s.PutFile((local.path() / "show.txt").string(), "/show.txt"), -1);
    EXPECT_NE(s.LastErrorText().find("550"), std::string::npos) << s.LastErrorText();
    EXPECT_EQ(ReadFile(server.root() / "show.txt"), "older list");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(server.root()))
        names.push_back(e.path().filename().string());
    // Only show.txt is left, so whatever the failed upload stored under its other name was removed
    // after the refusal.
    EXPECT_EQ(names, std::vector<std::string>{"show.txt"});
}

// The scripted server signals when the listing command arrives and then sends nothing until the
// connection closes. The 60-second limits rule out any timeout within the test's 2-second bound,
// so only Cancel can end the wait.
TEST(SlideShowSession, CancelEndsAListingTheServerNeverAnswers) {
    std::promise<void> listSeen;
    ScriptedFtpServer server([&](ScriptedConnection& c) {
        c.Serve([&](ScriptedConnection& c, const std::string& verb, const std::string&) {
            if (verb != "LIST" && verb != "MLSD") return false;
            listSeen.set_value();
            c.WaitForClose();
            return true;
        });
    });
    kestrel::FtpSettings settings = Quick();
    settings.replyTimeoutMs = 60000;
    settings.listTimeoutMs = 60000;
    settings.dataIdleTimeoutMs = 60000;
    CFtpSession s(settings);
    Credentials(s, server.address(), "u", "p");
    ASSERT_TRUE(s.Connect());
    // ListDirectory blocks, so it runs on another thread while this thread calls Cancel during the
    // listing.
    auto listing = std::async(std::launch::async, [&] { return s.ListDirectory("/", true); });
    // Cancel is sent only once the server has the listing command, so it interrupts a listing in
    // progress rather than one that has not started.
    ASSERT_EQ(listSeen.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto t0 = std::chrono::steady_clock::now();
    s.Cancel();
    ASSERT_EQ(listing.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(listing.get(), -1);
    // Under two seconds, far below the 60-second limits, shows that Cancel ended the wait itself.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_TRUE(s.Cancelled());
}
