// The built AcctEdit program, run by its absolute path the way scripts use it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "components/accounts/AccountStore.h"

using namespace kestrel::accounts;

namespace {

struct ProgramRun {
    int code;
    QString out;
    QString err;
};

class AcctEditProgram : public ::testing::Test {
protected:
    // Without a usable temporary folder every store path below would be meaningless, so the test
    // stops here rather than touch the real configuration.
    void SetUp() override { ASSERT_TRUE(m_cfg.isValid()); }

    // Runs the program with XDG_CONFIG_HOME pointed at this test's own folder. It writes the
    // input, then always closes standard input, so a program reading to the end gets end of input
    // even when the input is empty. It allows 10 s to start and 30 s to finish.
    ProgramRun Exec(const QStringList& args, const QByteArray& input = {}) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", m_cfg.path());
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(ACCTEDIT_PATH), args);
        EXPECT_TRUE(p.waitForStarted(10000));
        p.write(input);
        p.closeWriteChannel();
        EXPECT_TRUE(p.waitForFinished(30000));
        // A crash or kill gives -1, so it can never be mistaken for the 0, 1 or 2 the tests
        // expect.
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }
    // The path the program is expected to print and write, built from the same folder; the output
    // check compares it character for character.
    std::string StorePath() const { return (m_cfg.path() + "/Kestrel/accounts").toStdString(); }

    QTemporaryDir m_cfg;
};

TEST_F(AcctEditProgram, CommandLineRoundTrip) {
    // The first account needs nobody's word and gets both rights.
    ProgramRun r = Exec({"--add", "alice", "--rights", "8", "--password-stdin"}, "s3cret pass\n");
    // Streaming r.err shows the program's own reason when a set-up step fails.
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QString::fromStdString("Wrote the account store " + StorePath() + "\n"));
    // From now on alice's password comes first, a new password second.
    const QByteArray admin = "s3cret pass\n";
    // Two input lines: alice's password, then bob's new one ending in CR LF; the Check on bob
    // further down shows that the CR is dropped.
    r = Exec({"--admin", "alice", "--add", "bob", "--password-stdin"}, admin + "bobpw\r\n");
    ASSERT_EQ(r.code, 0) << r.err.toStdString();  // default rights: 8
    // The store is written for its owner only: the permission bits must be exactly 0600.
    struct stat st {};
    ASSERT_EQ(::stat(StorePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Listing also needs the manager's password; the output has one line per account, name, a tab,
    // then the rights.
    r = Exec({"--admin", "alice", "--list"}, admin);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "alice\t24\nbob\t8\n");

    // Each edit is a separate run, so each one reads the store the previous run wrote.
    EXPECT_EQ(Exec({"--admin", "alice", "--set-rights", "bob", "3"}, admin).code, 0);
    // After the rename, --admin must name ada, but her password stays the old one until the next
    // run.
    EXPECT_EQ(Exec({"--admin", "alice", "--rename", "alice", "ada"}, admin).code, 0);
    EXPECT_EQ(
        Exec({"--admin", "ada", "--set-password", "ada", "--password-stdin"}, admin + "changed\n")
            .code,
        0);
    // Only the new password opens --list now, and bob's rights show the 3 set above.
    EXPECT_EQ(Exec({"--admin", "ada", "--list"}, "changed\n").out, "ada\t24\nbob\t3\n");
    {
        // Reading the file through AccountStore checks what was stored, not only what the program
        // printed.
        AccountStore s(StorePath());
        ASSERT_TRUE(s.Load());
        EXPECT_EQ(s.Check("ada", "changed", 8), LoginCheck::Accepted);
        EXPECT_EQ(s.Check("ada", "s3cret pass", 8), LoginCheck::Denied);
        // bob now has rights 3 and Check asks for 8, so a matching password gives LacksRight; had
        // the CR been kept, "bobpw" would not match and the result would be Denied.
        EXPECT_EQ(s.Check("bob", "bobpw", 8), LoginCheck::LacksRight);  // "\r" not part of it
    }

    // Failures: non-zero, a reason, and the store unchanged.
    const QByteArray ada = "changed\n";
    r = Exec({"--admin", "ada", "--add", "ada", "--password-stdin"}, ada + "x\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("exists already"));
    // Only the manager's password is given, so standard input ends before a new password arrives:
    // exit 1 with a reason that names the password.
    r = Exec({"--admin", "ada", "--add", "carol", "--password-stdin"}, ada);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("password"));
    EXPECT_EQ(Exec({"--admin", "ada", "--remove", "nobody"}, ada).code, 1);
    // A stray extra argument gives exit 2, kept apart from the 1 of a refused operation.
    EXPECT_EQ(Exec({"--add", "carol", "--password-stdin", "--rights", "8", "extra"}).code, 2);

    EXPECT_EQ(Exec({"--admin", "ada", "--remove", "bob"}, ada).code, 0);
    EXPECT_EQ(Exec({"--admin", "ada", "--list"}, ada).out, "ada\t24\n");
}

// Builds a manager and a plain user, then snapshots every name, rights value and hash so the
// failing runs can be shown to change nothing.
TEST_F(AcctEditProgram, OnceAnAccountExistsOnlyAManagerGetsIn) {
    ASSERT_EQ(Exec({"--add", "root", "--password-stdin"}, "root-pw\n").code, 0);
    ASSERT_EQ(Exec({"--admin", "root", "--add", "user", "--rights", "8", "--password-stdin"},
                   "root-pw\nuser-pw\n")
                  .code,
              0);
    const std::string before = [&] {
        AccountStore s(StorePath());
        EXPECT_TRUE(s.Load());
        std::string all;
        for (const auto& a : s.Accounts())
            all += a.name + " " + std::to_string(a.rights) + " " + a.hash + "\n";
        return all;
    }();
    struct Case {
        QStringList args;
        QByteArray input;
    } cases[] = {
        // No --admin: what worked for the first account works no more.
        {{"--add", "eve", "--rights", "24", "--password-stdin"}, "eve-pw\n"},
        {{"--list"}, ""},
        {{"--set-rights", "user", "24"}, ""},
        {{"--remove", "root"}, ""},
        // A user without the right, a wrong password, an unknown manager,
        // and the new password given where the manager's belongs.
        {{"--admin", "user", "--set-rights", "user", "24"}, "user-pw\n"},
        {{"--admin", "user", "--list"}, "user-pw\n"},
        {{"--admin", "root", "--remove", "user"}, "wrong\n"},
        {{"--admin", "root", "--remove", "user"}, "root-pw \n"},
        {{"--admin", "nobody", "--remove", "user"}, "root-pw\n"},
        {{"--admin", "root", "--set-password", "root", "--password-stdin"}, "evil\n"},
        {{"--admin", "root", "--remove", "user"}, ""},
        // The only manager cannot lock everybody out.
        {{"--admin", "root", "--remove", "root"}, "root-pw\n"},
        {{"--admin", "root", "--set-rights", "root", "8"}, "root-pw\n"},
    };
    // Each refusal must exit 1, print nothing on standard output and give the same "manage
    // accounts" reason, whatever the cause.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        ProgramRun r = Exec(c.args, c.input);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");  // not even the names
        EXPECT_TRUE(r.err.contains("manage accounts")) << r.err.toStdString();
    }
    AccountStore s(StorePath());
    ASSERT_TRUE(s.Load());
    std::string after;
    for (const auto& a : s.Accounts())
        after += a.name + " " + std::to_string(a.rights) + " " + a.hash + "\n";
    // Comparing the hashes as well shows that even the refused --set-password left root's password
    // as it was.
    EXPECT_EQ(after, before);
}

TEST_F(AcctEditProgram, RelativeConfigFolderIsTakenFromTheCurrentFolder) {
    // The README's demo command: XDG_CONFIG_HOME=demo/run/config AcctEdit ...
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", "demo/run/config");
    env.insert("HOME", m_cfg.path() + "/home");  // where it must not land
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(m_cfg.path());
    p.start(QStringLiteral(ACCTEDIT_PATH), {"--add", "demo", "--rights", "8", "--password-stdin"});
    ASSERT_TRUE(p.waitForStarted(10000));
    p.write("secret\n");
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const std::string expected = m_cfg.path().toStdString() + "/demo/run/config/Kestrel/accounts";
    EXPECT_EQ(p.readAllStandardOutput().toStdString(),
              "Wrote the account store " + expected + "\n");
    AccountStore s(expected);
    ASSERT_TRUE(s.Load());
    EXPECT_EQ(s.Check("demo", "secret", kRightUseProgram), LoginCheck::Accepted);
    EXPECT_FALSE(QFileInfo::exists(m_cfg.path() + "/home"));
}

// Widening the file to 0644 makes the program refuse to use the store for writing or listing, and
// it names the mode it wants. Restoring 0600 shows that the store was kept, not replaced.
TEST_F(AcctEditProgram, DamagedStoreIsReportedAndKept) {
    ASSERT_EQ(Exec({"--add", "alice", "--password-stdin"}, "pw\n").code, 0);
    ASSERT_EQ(::chmod(StorePath().c_str(), 0644), 0);
    ProgramRun r = Exec({"--admin", "alice", "--add", "eve", "--password-stdin"}, "pw\npw\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("mode 600")) << r.err.toStdString();
    r = Exec({"--admin", "alice", "--list"}, "pw\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(::chmod(StorePath().c_str(), 0600), 0);
    EXPECT_EQ(Exec({"--admin", "alice", "--list"}, "pw\n").out, "alice\t24\n");
}

}  // namespace
