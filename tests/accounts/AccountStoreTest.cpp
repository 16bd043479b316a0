// The account store on disk: round trips, file protection, damaged files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "components/accounts/AccountStore.h"
#include "components/accounts/AcctEditCli.h"

namespace fs = std::filesystem;
using namespace kestrel::accounts;

namespace {

class AccountStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp turns the Xs into a unique name and creates the folder; the store path lies in a
        // subfolder that does not exist yet, so saving must create it.
        char tmpl[] = "/tmp/kestrel-acct-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        m_path = (m_dir / "Kestrel" / "accounts").string();
    }
    // Removes the whole temporary tree, store, folder and any leftovers, after every test.
    void TearDown() override { fs::remove_all(m_dir); }

    // Minimum hash cost keeps the many hashes in these tests quick.
    AccountStore NewStore() { return AccountStore(m_path, HashCost::Minimum()); }
    AccountStore Loaded() {
        AccountStore s = NewStore();
        EXPECT_TRUE(s.Load()) << s.LoadError();
        return s;
    }
    // Writes exact bytes and then sets the mode, so tests can build damaged or exposed files;
    // binary mode keeps every byte as given.
    void WriteRaw(const std::string& content, mode_t mode = 0600) {
        fs::create_directories(fs::path(m_path).parent_path());
        std::ofstream(m_path, std::ios::binary | std::ios::trunc) << content;
        ::chmod(m_path.c_str(), mode);
    }
    std::string ReadRaw() {
        std::ifstream in(m_path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // A hash made by the store itself for the password pw, so handwritten files contain a hash
    // that Load accepts.
    std::string ValidHash() {
        AccountStore s = NewStore();
        EXPECT_TRUE(s.Add("tmp", "pw", 8));
        return s.Accounts().front().hash;
    }

    fs::path m_dir;
    std::string m_path;
};

TEST_F(AccountStoreTest, MissingFileIsAnEmptyUsableStore) {
    AccountStore s = NewStore();
    ASSERT_TRUE(s.Load());
    EXPECT_FALSE(s.IsBroken());
    EXPECT_TRUE(s.Accounts().empty());
    // An empty store refuses every login with Denied, not StoreBroken.
    EXPECT_EQ(s.Check("anyone", "x", 8), LoginCheck::Denied);
}

TEST_F(AccountStoreTest, AccountsSurviveSaveAndLoadWithEveryEdit) {
    {
        AccountStore s = Loaded();
        ASSERT_TRUE(s.Add("alice", "wonder land", kRightUseProgram));
        ASSERT_TRUE(s.Add("bob", "builder", 0));
        // 0xFFFFFFFF checks that all 32 rights bits survive saving and loading.
        ASSERT_TRUE(s.Add("carol", "c", 0xFFFFFFFFu));
        ASSERT_TRUE(s.Save());
    }
    {
        AccountStore s = Loaded();
        ASSERT_EQ(s.Accounts().size(), 3u);
        // Only a hash is stored, never the password itself.
        EXPECT_EQ(ReadRaw().find("wonder land"), std::string::npos);
        // The stored hash starts with the Argon2id prefix of the PHC string format.
        EXPECT_EQ(s.Find("alice")->hash.rfind("$argon2id$", 0), 0u);
        EXPECT_EQ(s.Check("alice", "wonder land", 8), LoginCheck::Accepted);
        // With no rights, bob's right password gives LacksRight when 8 is required, distinct from
        // Denied, and is accepted when nothing is required.
        EXPECT_EQ(s.Check("bob", "builder", 8), LoginCheck::LacksRight);
        EXPECT_EQ(s.Check("bob", "builder", 0), LoginCheck::Accepted);
        // carol holds every bit, so any set of required rights is met.
        EXPECT_EQ(s.Check("carol", "c", 8 | 1), LoginCheck::Accepted);
        ASSERT_TRUE(s.Rename("alice", "alicia"));
        ASSERT_TRUE(s.SetRights("bob", 8 | 2));
        ASSERT_TRUE(s.SetPassword("carol", "new one"));
        // Removing and adding the same name gives a new account, so the password set just before
        // no longer applies.
        ASSERT_TRUE(s.Remove("carol"));
        ASSERT_TRUE(s.Add("carol", "again", 8));
        ASSERT_TRUE(s.Save());
    }
    AccountStore s = Loaded();
    ASSERT_EQ(s.Accounts().size(), 3u);
    EXPECT_EQ(s.Find("alice"), nullptr);
    EXPECT_EQ(s.Check("alicia", "wonder land", 8), LoginCheck::Accepted);
    EXPECT_EQ(s.Check("bob", "builder", 8), LoginCheck::Accepted);
    // 8 | 2 = 10.
    EXPECT_EQ(s.Find("bob")->rights, 10u);
    EXPECT_EQ(s.Check("carol", "new one", 8), LoginCheck::Denied);
    EXPECT_EQ(s.Check("carol", "again", 8), LoginCheck::Accepted);
}

TEST_F(AccountStoreTest, EditsThatMustBeRefused) {
    AccountStore s = Loaded();
    ASSERT_TRUE(s.Add("alice", "pw", 8));
    ASSERT_TRUE(s.Add("bob", "pw", 8));
    EXPECT_FALSE(s.Add("alice", "other", 8));  // duplicate
    EXPECT_FALSE(s.Add("dave", "", 8));        // empty password
    EXPECT_FALSE(s.Rename("alice", "bob"));    // name taken
    EXPECT_FALSE(s.Rename("nobody", "x"));     // unknown
    EXPECT_FALSE(s.SetPassword("alice", ""));  // empty password
    EXPECT_FALSE(s.Remove("nobody"));
    // Names that are empty, hold control characters (tab, newline, DEL) or start or end with a
    // space are refused by both Add and Rename.
    for (const char* bad : {"", "tab\there", "line\nfeed", " lead", "trail ", "del\x7f"}) {
        EXPECT_FALSE(s.Add(bad, "pw", 8)) << bad;
        EXPECT_FALSE(s.Rename("alice", bad)) << bad;
    }
    // kMaxNameLength is the longest name allowed: one character more is refused, exactly that many
    // is accepted.
    EXPECT_FALSE(s.Add(std::string(kMaxNameLength + 1, 'a'), "pw", 8));
    EXPECT_TRUE(s.Add(std::string(kMaxNameLength, 'a'), "pw", 8));
    EXPECT_TRUE(s.Add("Zoë Müller", "pw", 8));                   // UTF-8 names are fine
    EXPECT_EQ(s.Check("alice", "pw", 8), LoginCheck::Accepted);  // unchanged by the refusals
}

TEST_F(AccountStoreTest, WrongPasswordAndUnknownUserGiveTheSameAnswer) {
    AccountStore s = Loaded();
    ASSERT_TRUE(s.Add("alice", "secret", 8));
    EXPECT_EQ(s.Check("alice", "wrong", 8), LoginCheck::Denied);
    EXPECT_EQ(s.Check("mallory", "secret", 8), LoginCheck::Denied);
    // Names are matched case-sensitively.
    EXPECT_EQ(s.Check("ALICE", "secret", 8), LoginCheck::Denied);
    EXPECT_EQ(s.Check("alice", "", 8), LoginCheck::Denied);
    // The seven-byte password ends in a NUL byte; it must not match secret, so the whole string is
    // compared, not only up to the first NUL.
    EXPECT_EQ(s.Check("alice", std::string("secret\0", 7), 8), LoginCheck::Denied);
}

TEST_F(AccountStoreTest, FileIsOwnerOnlyAndReplacedAtomically) {
    AccountStore s = Loaded();
    ASSERT_TRUE(s.Add("alice", "pw", 8));
    ASSERT_TRUE(s.Save());
    struct stat st {};
    ASSERT_EQ(::stat(m_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(fs::path(m_path).parent_path().c_str(), &st), 0);
    // The folder created for the store is owner-only as well.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ino_t before = 0;
    ASSERT_EQ(::stat(m_path.c_str(), &st), 0);
    before = st.st_ino;
    ASSERT_TRUE(s.Add("bob", "pw", 8));
    ASSERT_TRUE(s.Save());
    ASSERT_EQ(::stat(m_path.c_str(), &st), 0);
    EXPECT_NE(st.st_ino, before);  // a new file renamed over the old one
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary file is left behind.
    int files = 0;
    for (auto& e : fs::directory_iterator(fs::path(m_path).parent_path())) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1);
}

TEST_F(AccountStoreTest, DamagedOrExposedStoreLetsNobodyInAndIsNotOverwritten) {
    const std::string hash = ValidHash();  // password "pw"
    const std::string good = "KestrelAccounts 1\nalice\t8\t" + hash + "\n";
    struct Case {
        const char* what;
        std::string content;
        mode_t mode;
        const char* expectedWords;
    };
    // 0640 and 0606 open the file to group or others; 4294967296 is 2^32, one past the largest
    // 32-bit rights value; the binary case gives its length, 24, so the NUL byte stays in the
    // string.
    const Case cases[] = {
        {"group readable", good, 0640, "mode 600"},
        {"world writable", good, 0606, "mode 600"},
        {"empty file", "", 0600, "damaged"},
        {"unknown header", "Accounts 2\nalice\t8\t" + hash + "\n", 0600, "damaged"},
        {"two fields", "KestrelAccounts 1\nalice\t8\n", 0600, "line 2"},
        {"four fields", "KestrelAccounts 1\nalice\t8\t" + hash + "\textra\n", 0600, "line 2"},
        {"rights not a number", "KestrelAccounts 1\nalice\teight\t" + hash + "\n", 0600, "line 2"},
        {"rights too large", "KestrelAccounts 1\nalice\t4294967296\t" + hash + "\n", 0600,
         "line 2"},
        {"plain password", "KestrelAccounts 1\nalice\t8\tpw\n", 0600, "line 2"},
        {"other hash kind", "KestrelAccounts 1\nalice\t8\t$argon2i$v=19$x\n", 0600, "line 2"},
        {"duplicate", good + "alice\t8\t" + hash + "\n", 0600, "twice"},
        {"binary", std::string("KestrelAccounts 1\n\0\xff\xfe\t8\t", 24) + hash + "\n", 0600,
         "line 2"},
    };
    // Each file must fail Load with a message naming the path and the reason, refuse every check,
    // edit and save, and be left byte for byte as it was written.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteRaw(c.content, c.mode);
        AccountStore s = NewStore();
        StoreResult r = s.Load();
        EXPECT_FALSE(r);
        EXPECT_TRUE(s.IsBroken());
        EXPECT_NE(r.error.find(m_path), std::string::npos) << r.error;
        EXPECT_NE(r.error.find(c.expectedWords), std::string::npos) << r.error;
        // StoreBroken, not Denied, so the caller can tell a damaged store from a wrong password.
        EXPECT_EQ(s.Check("alice", "pw", 8), LoginCheck::StoreBroken);
        EXPECT_FALSE(s.VerifyPassword("alice", "pw"));
        EXPECT_FALSE(s.Add("eve", "pw", 8));
        EXPECT_FALSE(s.Save());
        EXPECT_EQ(ReadRaw(), c.content);
    }
    // The same content with the right mode is accepted: the cases above fail
    // for the reason given, not by accident.
    WriteRaw(good, 0600);
    AccountStore s = NewStore();
    ASSERT_TRUE(s.Load()) << s.LoadError();
    EXPECT_EQ(s.Check("alice", "pw", 8), LoginCheck::Accepted);
}

TEST_F(AccountStoreTest, StoreThatIsNoPlainFileIsRefused) {
    const std::string good = "KestrelAccounts 1\nalice\t8\t" + ValidHash() + "\n";
    fs::create_directories(fs::path(m_path).parent_path());
    // A symbolic link to a file with a valid store: someone else's file could
    // be slipped in that way.
    const std::string elsewhere = (m_dir / "elsewhere").string();
    std::ofstream(elsewhere) << good;
    ::chmod(elsewhere.c_str(), 0600);
    // The link points at a file that would load if read directly, so the refusal can only come
    // from the path being a link.
    fs::create_symlink(elsewhere, m_path);
    AccountStore linked = NewStore();
    EXPECT_FALSE(linked.Load());
    EXPECT_EQ(linked.Check("alice", "pw", 8), LoginCheck::StoreBroken);
    fs::remove(m_path);
    // A folder where the file should be.
    fs::create_directory(m_path);
    AccountStore folder = NewStore();
    EXPECT_FALSE(folder.Load());
    EXPECT_EQ(folder.Check("alice", "pw", 8), LoginCheck::StoreBroken);
}

TEST(AccountStorePath, FollowsXdgConfigHomeThenHome) {
    // Saves both variables so the end of the test can put them back for later tests.
    std::string oldXdg = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
    std::string oldHome = getenv("HOME") ? getenv("HOME") : "";
    setenv("XDG_CONFIG_HOME", "/x/cfg", 1);
    EXPECT_EQ(DefaultStorePath(), "/x/cfg/Kestrel/accounts");
    // Relative: from the current folder (Qt would ignore it; the README's
    // demo command depends on it).
    setenv("XDG_CONFIG_HOME", "demo/run/config", 1);
    EXPECT_EQ(DefaultStorePath(),
              std::filesystem::current_path().string() + "/demo/run/config/Kestrel/accounts");
    setenv("XDG_CONFIG_HOME", "", 1);  // empty: as if unset
    setenv("HOME", "/home/u", 1);
    EXPECT_EQ(DefaultStorePath(), "/home/u/.config/Kestrel/accounts");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(DefaultStorePath(), "/home/u/.config/Kestrel/accounts");
    // If XDG_CONFIG_HOME was empty or unset before, it stays unset, as set just above.
    if (!oldXdg.empty()) setenv("XDG_CONFIG_HOME", oldXdg.c_str(), 1);
    setenv("HOME", oldHome.c_str(), 1);
}

TEST(AcctEditCommandLine, WrongUsageIsRefusedBeforeTouchingTheStore) {
    // Each argument list is malformed: a missing operand, conflicting actions, a password on the
    // command line instead of from stdin, a rights value that is negative, too large or not a
    // number, or an unknown option.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--add", "alice"},  // password only from stdin
        {"--add", "alice", "--rights", "8"},
        {"--add"},
        {"--rename", "alice"},
        {"--list", "--remove", "alice"},
        {"--remove", "alice", "--password-stdin"},
        {"--list", "--rights", "8"},
        {"--set-rights", "alice", "-1"},
        {"--set-rights", "alice", "99999999999"},
        {"--add", "a", "--rights", "x", "--password-stdin"},
        {"--store"},
        {"--frobnicate"},
        {"--admin"},
        {"--admin", "", "--list"},
    };
    for (const auto& args : cases) {
        // stdin holds a password, so cases that would read one are refused for their arguments,
        // not for missing input.
        std::istringstream in("pw\n");
        std::ostringstream out, err;
        // Every non-empty case gets a --store path in a folder that does not exist; the empty list
        // is passed unchanged, to check the bare command.
        std::vector<std::string> withStore = {"--store", "/nonexistent/dir/accounts"};
        withStore.insert(withStore.end(), args.begin(), args.end());
        // Usage errors must end with exit code 2 and a message prefixed AcctEdit: on the error
        // stream.
        EXPECT_EQ(
            RunAcctEditCommand(args.empty() ? args : withStore, in, out, err, HashCost::Minimum()),
            2)
            << (args.empty() ? "" : args[0]);
        EXPECT_NE(err.str().find("AcctEdit: "), std::string::npos);
    }
}

}  // namespace
