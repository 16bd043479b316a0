// The built AcctEdit program, run by its absolute path the way scripts use it.
#include <gtest/gtest.h>
#include <sys/stat.h>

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
    void SetUp() override { ASSERT_TRUE(m_cfg.isValid()); }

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
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }
    std::string StorePath() const { return (m_cfg.path() + "/Kestrel/accounts").toStdString(); }

    QTemporaryDir m_cfg;
};

TEST_F(AcctEditProgram, CommandLineRoundTrip) {
    ProgramRun r = Exec({"--add", "alice", "--rights", "8", "--password-stdin"}, "s3cret pass\n");
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    r = Exec({"--add", "bob", "--password-stdin"}, "bobpw\r\n");  // default rights: 8
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(StorePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    r = Exec({"--list"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "alice\t8\nbob\t8\n");

    EXPECT_EQ(Exec({"--set-rights", "bob", "3"}).code, 0);
    EXPECT_EQ(Exec({"--rename", "alice", "ada"}).code, 0);
    EXPECT_EQ(Exec({"--set-password", "ada", "--password-stdin"}, "changed\n").code, 0);
    EXPECT_EQ(Exec({"--list"}).out, "ada\t8\nbob\t3\n");
    {
        AccountStore s(StorePath());
        ASSERT_TRUE(s.Load());
        EXPECT_EQ(s.Check("ada", "changed", 8), LoginCheck::Accepted);
        EXPECT_EQ(s.Check("ada", "s3cret pass", 8), LoginCheck::Denied);
        EXPECT_EQ(s.Check("bob", "bobpw", 8), LoginCheck::LacksRight);  // "\r" not part of it
    }

    // Failures: non-zero, a reason, and the store unchanged.
    r = Exec({"--add", "ada", "--password-stdin"}, "x\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("exists already"));
    r = Exec({"--add", "carol", "--password-stdin"}, "");
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("password"));
    EXPECT_EQ(Exec({"--remove", "nobody"}).code, 1);
    EXPECT_EQ(Exec({"--add", "carol", "--password-stdin", "--rights", "8", "extra"}).code, 2);

    EXPECT_EQ(Exec({"--remove", "ada"}).code, 0);
    EXPECT_EQ(Exec({"--remove", "bob"}).code, 0);
    EXPECT_EQ(Exec({"--list"}).out, "");
}

TEST_F(AcctEditProgram, DamagedStoreIsReportedAndKept) {
    ASSERT_EQ(Exec({"--add", "alice", "--password-stdin"}, "pw\n").code, 0);
    ASSERT_EQ(::chmod(StorePath().c_str(), 0644), 0);
    ProgramRun r = Exec({"--add", "eve", "--password-stdin"}, "pw\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("mode 600")) << r.err.toStdString();
    r = Exec({"--list"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(::chmod(StorePath().c_str(), 0600), 0);
    EXPECT_EQ(Exec({"--list"}).out, "alice\t8\n");
}

}  // namespace
