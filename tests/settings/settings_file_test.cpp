// The settings file of registered projectors: the exact seven-line form,
// tolerant reading, and a writer that never leaves a damaged file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>

#include "core/settings/UserInfoFile.h"

using namespace kestrel;
namespace fs = std::filesystem;

namespace {

// Each test runs in a fresh temporary directory that is also the working directory, so relative
// names such as "QORINUSRINF" land there.
class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, which is why the template is a writable array.
        char tmpl[] = "/tmp/kestrel-settings-XXXXXX";
        m_dir = ::mkdtemp(tmpl);
        m_old = fs::current_path();
        fs::current_path(m_dir);
    }
    void TearDown() override {
        fs::current_path(m_old);
        // Full owner permissions are given back before remove_all, because one test leaves the
        // directory read-only; the working directory is restored first so it is not inside the
        // directory being removed.
        fs::permissions(m_dir, fs::perms::owner_all);
        fs::remove_all(m_dir);
    }
    static void Write(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Every load here expects LoadUserInfoFile to return 0 and gives back the list it filled.
    static UserInfoList Load(const std::string& path) {
        UserInfoList list;
        EXPECT_EQ(LoadUserInfoFile(path, list), 0);
        return list;
    }
    std::string m_dir;
    fs::path m_old;
};

// FTP password and auth password stay empty and authentication stays off, so lines four and seven
// of its record are blank.
CUserInfo RoomA() {
    CUserInfo u;
    u.m_strProjectorName = "Room A";
    u.m_strAddress = "192.168.0.10";
    u.m_strUserId = "user1";
    u.m_nCommandPort = 23;
    return u;
}

CUserInfo Record(int i, size_t passwordBytes = 8) {
    CUserInfo u;
    u.m_strProjectorName = "Projector " + std::to_string(i);
    u.m_strAddress = "127.0.0." + std::to_string(i % 250 + 1) + ":2121";
    u.m_strUserId = "lumenbase";
    u.m_strFtpPassword = std::string(passwordBytes, char('a' + i % 26));
    u.m_nCommandPort = i % 2 ? 9715 : 23;
    u.m_bAuthentication = i % 3 == 0;
    u.m_strAuthPassword = u.m_bAuthentication ? "secret" + std::to_string(i) : "";
    return u;
}

}  // namespace

TEST_F(SettingsFileTest, RoomAIsWrittenByteForByteAndReadsBack) {
    std::string error;
    ASSERT_TRUE(SaveUserInfoFile("QORINUSRINF", {RoomA()}, &error)) << error;
    // A record is seven lines, each ending in LF: name, address, user, FTP password, port, auth
    // flag (0 or 1) and auth password.
    EXPECT_EQ(Read("QORINUSRINF"), "Room A\n192.168.0.10\nuser1\n\n23\n0\n\n");
    EXPECT_EQ(Load("QORINUSRINF"), UserInfoList{RoomA()});

    ASSERT_TRUE(SaveUserInfoFile("QORINUSRINF", {}, &error));
    // An empty list still writes the file, as zero bytes.
    EXPECT_EQ(Read("QORINUSRINF"), "");
}

TEST_F(SettingsFileTest, LongPasswordsAndManyRecordsRoundTrip) {
    UserInfoList list;
    // Record 7 gets a 300-byte password to check that long fields are not cut.
    for (int i = 0; i < 50; ++i) list.push_back(Record(i, i == 7 ? 300 : 8));
    list[3].m_strProjectorName = "会议室 3";  // UTF-8 as it stands
    std::string error;
    ASSERT_TRUE(SaveUserInfoFile("QORINUSRINF", list, &error)) << error;
    EXPECT_EQ(Load("QORINUSRINF"), list);  // no cut at 64 bytes
}

TEST_F(SettingsFileTest, ReadsLfAndCrLfAlikeAndToleratesOddLines) {
    const std::string lf =
        "Room A\n192.168.0.10\nuser1\n\n23\n0\n\n"
        "Hall  \t\n10.0.0.5\nadmin\npw \n 9715\n1\nauth\n";
    std::string crlf;
    // Builds the same content with every LF replaced by CR LF.
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    Write("lf", lf);
    Write("crlf", crlf);
    UserInfoList a = Load("lf"), b = Load("crlf");
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a[0], RoomA());
    // A trailing space and tab are trimmed from the name, and the leading blank of " 9715" does
    // not stop the port from parsing.
    EXPECT_EQ(a[1].m_strProjectorName, "Hall");  // trailing blanks go
    EXPECT_EQ(a[1].m_strFtpPassword, "pw ");     // a password keeps its blanks
    EXPECT_EQ(a[1].m_nCommandPort, 9715);
    EXPECT_TRUE(a[1].m_bAuthentication);

    // Port and flag are read from a leading integer prefix. Garbage reads as 0, "  42abc" as 42,
    // "+23" as 23, and overflow clamps to INT_MAX. The flag is true for any non-zero prefix, so
    // "-1" and " 2 " are true, while "yes" and "0x1" (prefix 0) are false.
    struct Case {
        const char* port;
        const char* flag;
        int expectPort;
        bool expectAuth;
    } cases[] = {{"9715", "1", 9715, true},
                 {"abc", "yes", 0, false},
                 {"", "", 0, false},
                 {"  42abc", "-1", 42, true},
                 {"23", "0", 23, false},
                 {"+23", " 2 ", 23, true},
                 {"99999999999999", "0x1", INT_MAX, false}};
    for (const Case& c : cases) {
        // Each case is one whole seven-line record with fixed other fields, so only port and flag
        // differ.
        Write("f", std::string("n\na\nu\np\n") + c.port + "\n" + c.flag + "\nq\n");
        UserInfoList list = Load("f");
        ASSERT_EQ(list.size(), 1u) << c.port;
        EXPECT_EQ(list[0].m_nCommandPort, c.expectPort) << c.port;
        EXPECT_EQ(list[0].m_bAuthentication, c.expectAuth) << c.flag;
    }
}

// A password is every byte before the line end: a password that ends (or
// starts) with a blank must still be that password on the next run, or the
// projector refuses the login. Only the other fields are trimmed.
TEST_F(SettingsFileTest, PasswordsKeepTheirBlanksOtherFieldsAreTrimmed) {
    // The cases include passwords made only of blanks ("   " and a tab), which must survive whole.
    for (const char* password : {"pw ", "pw  \t", " pw", "   ", "\t", "p w", "pw"}) {
        SCOPED_TRACE(std::string("[") + password + "]");
        CUserInfo u = RoomA();
        u.m_strFtpPassword = password;
        u.m_bAuthentication = true;
        // The auth password gets an "x " suffix so that it differs from the FTP password and ends
        // in a blank.
        u.m_strAuthPassword = std::string(password) + "x ";
        std::string error;
        ASSERT_TRUE(SaveUserInfoFile("QORINUSRINF", {u}, &error)) << error;
        EXPECT_EQ(Load("QORINUSRINF"), UserInfoList{u});

        // The same record as another tool writes it: CR LF line ends and
        // blanks after the other fields.
        std::string crlf = std::string("Room A \r\n192.168.0.10\t\r\nuser1 \r\n") + password +
                           "\r\n23 \r\n1\r\n" + password + "x \r\n";
        Write("crlf", crlf);
        EXPECT_EQ(Load("crlf"), UserInfoList{u});
    }
}

TEST_F(SettingsFileTest, IncompleteRecordsMissingAndEmptyFiles) {
    UserInfoList list{RoomA()};
    // A missing file returns 0 and leaves the list as it was.
    EXPECT_EQ(LoadUserInfoFile("does-not-exist", list), 0);
    EXPECT_EQ(list, UserInfoList{RoomA()});  // untouched

    Write("empty", "");
    // An empty file, by contrast, clears the list.
    EXPECT_EQ(LoadUserInfoFile("empty", list), 0);
    EXPECT_TRUE(list.empty());

    std::string thirteen;
    for (int i = 1; i <= 13; ++i) thirteen += "line" + std::to_string(i) + "\n";
    Write("thirteen", thirteen);
    // Thirteen lines make one whole record plus six leftover lines, and the leftover partial
    // record is dropped.
    list = Load("thirteen");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].m_strProjectorName, "line1");
    EXPECT_EQ(list[0].m_strAuthPassword, "line7");

    // Fourteen lines, the last one without its line end: two records.
    Write("fourteen", thirteen + "line14");
    // The fourteenth line has no LF, yet it completes the second record.
    EXPECT_EQ(Load("fourteen").size(), 2u);
    // A directory is no file: the list stays.
    list = {RoomA()};
    fs::create_directory("dir");
    // A directory in the file's place returns 0 and leaves the list unchanged.
    EXPECT_EQ(LoadUserInfoFile("dir", list), 0);
    EXPECT_EQ(list.size(), 1u);
}

TEST_F(SettingsFileTest, GarbageNulBytesAndHugeLinesNeverBreakTheReader) {
    // A line over 1023 bytes is kept whole.
    std::string name(2000, 'N');
    // A 2000-byte name is kept whole, since only the kMaxUserInfoLineBytes cap cuts a line.
    Write("long", name + "\naddr\nu\np\n23\n0\nq\n");
    UserInfoList list = Load("long");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].m_strProjectorName, name);

    // A 20 MB line keeps its first kMaxUserInfoLineBytes; the next lines
    // still fall into place.
    std::string huge(20 * 1024 * 1024, 'x');
    // The rest of the 20 MB line is skipped up to its LF, so the address and flag still land in
    // their fields.
    Write("huge", huge + "\naddr\nu\np\n23\n1\nq\n");
    list = Load("huge");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].m_strProjectorName.size(), kMaxUserInfoLineBytes);
    EXPECT_EQ(list[0].m_strAddress, "addr");
    EXPECT_TRUE(list[0].m_bAuthentication);

    // A NUL ends the field, as the C string it was read into would.
    const char nul[] = "Ro\0om\naddr\nu\np\n23\n0\nq\n";
    // sizeof includes the array's final NUL, so one byte is taken off; the embedded NUL after "Ro"
    // stays in the data.
    Write("nul", std::string(nul, sizeof nul - 1));
    list = Load("nul");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].m_strProjectorName, "Ro");

    // A fixed seed makes the garbage the same on every run. Only the name-length bound is checked,
    // and any number of records is accepted.
    std::mt19937 rng(4711);
    std::string garbage(1 << 20, '\0');
    for (char& c : garbage) c = char(rng());
    Write("garbage", garbage);
    list = Load("garbage");
    for (const CUserInfo& u : list) EXPECT_LE(u.m_strProjectorName.size(), kMaxUserInfoLineBytes);
}

// Something in the settings file's place that is no regular file is no
// settings file, and reading it must neither wait nor run forever.
TEST_F(SettingsFileTest, PipesAndDevicesInItsPlaceAreNotRead) {
    // A FIFO with no writer blocks on open, and /dev/zero never ends, so both would stall a reader
    // that opened them.
    ASSERT_EQ(::mkfifo("pipe", 0600), 0);
    fs::create_symlink("/dev/zero", "zeros");
    for (const char* path : {"pipe", "zeros"}) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The reader runs in a child. alarm's SIGALRM kills a child that waits or loops, which
        // shows up as a failed exit status instead of a hung suite.
        if (pid == 0) {
            ::alarm(5);  // a reader that waits or never ends is killed here
            UserInfoList list{RoomA()};
            LoadUserInfoFile(path, list);
            ::_exit(list.size() == 1 && list[0] == RoomA() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << path;
    }
}

TEST_F(SettingsFileTest, LineBreaksInsideFieldsCannotShiftRecords) {
    UserInfoList list{Record(1), Record(2)};
    list[0].m_strProjectorName = "two\nlines\r";
    list[0].m_strAuthPassword = "a\r\nb";
    std::string error;
    ASSERT_TRUE(SaveUserInfoFile("QORINUSRINF", list, &error)) << error;
    UserInfoList back = Load("QORINUSRINF");
    ASSERT_EQ(back.size(), 2u);
    // CR and LF inside fields are written as spaces. "two\nlines\r" becomes "two lines " with the
    // trailing space trimmed on reading, while the untrimmed password "a\r\nb" becomes "a  b".
    EXPECT_EQ(back[0].m_strProjectorName, "two lines");
    EXPECT_EQ(back[0].m_strAuthPassword, "a  b");
    // The second record reads back intact, so no field spilled into the next record.
    EXPECT_EQ(back[1], Record(2));
}

TEST_F(SettingsFileTest, WrittenOwnerOnlyReplacingAnOpenerFile) {
    Write("QORINUSRINF", "old\n");
    ::chmod("QORINUSRINF", 0644);
    std::string error;
    // An existing 0644 file is replaced, and the new one has mode 0600.
    ASSERT_TRUE(SaveUserInfoFile("QORINUSRINF", {Record(1)}, &error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat("QORINUSRINF", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // An absolute path gets the same 0600 mode.
    ASSERT_TRUE(SaveUserInfoFile(m_dir + "/other", {Record(2)}, &error)) << error;
    ASSERT_EQ(::stat("other", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary file is left behind.
    size_t files = 0;
    // Only QORINUSRINF and "other" may remain as regular files.
    for (const auto& e : fs::directory_iterator(".")) files += e.is_regular_file();
    EXPECT_EQ(files, 2u);
}

TEST_F(SettingsFileTest, UnwritableFolderReportsAndKeepsTheOldFile) {
    std::string error;
    EXPECT_FALSE(SaveUserInfoFile("no-such-folder/QORINUSRINF", {RoomA()}, &error));
    // The error message names the path that failed.
    EXPECT_NE(error.find("no-such-folder/QORINUSRINF"), std::string::npos) << error;

    Write("plainfile", "x");
    error.clear();
    // A path under a regular file cannot be created, and this is reported too.
    EXPECT_FALSE(SaveUserInfoFile("plainfile/QORINUSRINF", {RoomA()}, &error));
    EXPECT_FALSE(error.empty());

    // A folder the user may not write to. Root may write anywhere, so the
    // attempt runs in a child that has given up root.
    ASSERT_TRUE(SaveUserInfoFile("QORINUSRINF", {Record(1)}, &error)) << error;
    // Group and others get read and execute on the directory so that a child without root can
    // enter it; the file is made 0644 so it can be read.
    fs::permissions(m_dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    ::chmod("QORINUSRINF", 0644);
    const bool root = ::geteuid() == 0;
    // For a non-root user, the directory loses owner write, which makes it read-only.
    if (!root) fs::permissions(m_dir, fs::perms::owner_read | fs::perms::owner_exec);
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(pipefd[0]);
        // A root child switches to a non-root group and user before saving, and exits with 3 if
        // that fails.
        if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        std::string childError;
        // The exit code is inverted: 0 means the save failed as it should. The error text goes
        // back through the pipe.
        bool ok = SaveUserInfoFile(m_dir + "/QORINUSRINF", {RoomA()}, &childError);
        (void)!::write(pipefd[1], childError.data(), childError.size());
        ::_exit(ok ? 1 : 0);
    }
    ::close(pipefd[1]);
    std::string childError;
    char buf[512];
    for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;)
        childError.append(buf, size_t(n));
    ::close(pipefd[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save into a read-only folder reported success";
    // The error must carry the system's text for EACCES.
    EXPECT_NE(childError.find("Permission denied"), std::string::npos) << childError;
    // Permissions are restored before reading, and the old file still holds Record(1).
    fs::permissions(m_dir, fs::perms::owner_all);
    EXPECT_EQ(Load("QORINUSRINF"), UserInfoList{Record(1)});
}

TEST_F(SettingsFileTest, KillDuringWriteLeavesOldOrNewFileWhole) {
    UserInfoList a, b;
    for (int i = 0; i < 3000; ++i) a.push_back(Record(i));
    // The two lists differ in size and password length, so a mix of the two files could not
    // compare equal to either.
    for (int i = 0; i < 2000; ++i) b.push_back(Record(i + 5000, 40));
    std::string error;
    ASSERT_TRUE(SaveUserInfoFile("QORINUSRINF", a, &error)) << error;

    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> delayUs(0, 30000);
    int sawA = 0, sawB = 0;
    for (int round = 0; round < 25; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child reports through the pipe that it is running and then saves forever. It writes
        // b first and then alternates with a.
        if (pid == 0) {
            ::close(ready[0]);
            (void)!::write(ready[1], "r", 1);
            ::close(ready[1]);
            for (unsigned i = 0;; ++i) SaveUserInfoFile("QORINUSRINF", i % 2 ? a : b, nullptr);
        }
        ::close(ready[1]);
        char c;
        // The parent waits for the child's byte so the random delay starts only once the child is
        // running.
        ASSERT_EQ(::read(ready[0], &c, 1), 1);  // the child is running
        ::close(ready[0]);
        ::usleep(useconds_t(delayUs(rng)));  // the kill point, not a synchronisation
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        UserInfoList now = Load("QORINUSRINF");
        // Each round, the file after the kill must be exactly the old list or the new one.
        if (now == a) {
            ++sawA;
        } else if (now == b) {
            ++sawB;
        } else {
            FAIL() << "round " << round << ": file holds " << now.size() << " records";
        }
    }
    EXPECT_EQ(sawA + sawB, 25);
    std::cout << "old file seen " << sawA << " times, new file " << sawB << " times\n";
    // Killed writers may leave their temporary files, never a damaged one.
    UserInfoList after;
    LoadUserInfoFile("QORINUSRINF", after);
    EXPECT_TRUE(after == a || after == b);
}

TEST_F(SettingsFileTest, AChangeTellsAMissingFileFromOneItCannotRead) {
    UserInfoList list = {RoomA()};
    std::string error;
    // Not there: a change starts from an empty list.
    EXPECT_TRUE(LoadUserInfoFileForUpdate("QORINUSRINF", list, &error));
    // A missing file counts as success with an empty list to change.
    EXPECT_TRUE(list.empty());
    ASSERT_TRUE(SaveUserInfoFile("QORINUSRINF", {RoomA(), RoomA()}, &error)) << error;
    EXPECT_TRUE(LoadUserInfoFileForUpdate("QORINUSRINF", list, &error));
    EXPECT_EQ(list, (UserInfoList{RoomA(), RoomA()}));

    // There and no file to read: the change must not go on with nothing.
    ASSERT_EQ(::mkdir("folder", 0700), 0);
    ASSERT_EQ(::mkfifo("fifo", 0600), 0);
    for (const char* path : {"folder", "fifo"}) {
        list = {RoomA()};
        error.clear();
        // A directory or FIFO in the file's place makes the load fail, leaves the list untouched
        // and names the path in the error.
        EXPECT_FALSE(LoadUserInfoFileForUpdate(path, list, &error)) << path;
        EXPECT_EQ(list, UserInfoList{RoomA()}) << path;
        EXPECT_NE(error.find(path), std::string::npos) << error;
    }
}

// A file counts as open to others when any group or other read or write bit is set. Execute-only
// bits (0611) do not count.
TEST_F(SettingsFileTest, OpenToOthersWhenAGroupOrOtherMayReadOrWrite) {
    std::string error;
    ASSERT_TRUE(SaveUserInfoFile("QORINUSRINF", {RoomA()}, &error)) << error;
    const struct {
        unsigned mode;
        bool open;
    } table[] = {
        {0600, false}, {0400, false}, {0700, false}, {0611, false}, {0640, true},
        {0620, true},  {0604, true},  {0602, true},  {0644, true},  {0666, true},
    };
    for (const auto& row : table) {
        ASSERT_EQ(::chmod("QORINUSRINF", row.mode), 0);
        unsigned mode = 0;
        EXPECT_EQ(UserInfoFileOpenToOthers("QORINUSRINF", &mode), row.open) << std::oct << row.mode;
        // The mode output receives the file's permission bits as set.
        EXPECT_EQ(mode, row.mode);
    }
    unsigned mode = 0;
    // A missing file is not open to others.
    EXPECT_FALSE(UserInfoFileOpenToOthers("missing", &mode));
}
