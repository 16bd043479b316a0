// The login gate in front of the main window, driven by scripted dialog
// results and a fake account editor, and the real editor start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <vector>

#include "app/LoginGate.h"
#include "catalog/UiText.h"

namespace {

struct GateCase {
    const char* what;
    std::vector<int> results;  // what each showing returns
    LoginGateOutcome outcome;
    int showings;
    int editorRuns;
    int failures;
    bool failureMessage;
};

class LoginGateTest : public ::testing::TestWithParam<GateCase> {
protected:
    void SetUp() override {
        SetMessageBoxHook([this](const MessageBoxRequest& r) {
            m_boxes.push_back(r);
            return QMessageBox::Ok;
        });
    }
    void TearDown() override { SetMessageBoxHook({}); }
    std::vector<MessageBoxRequest> m_boxes;
};

TEST_P(LoginGateTest, FollowsTheScript) {
    const GateCase& c = GetParam();
    std::vector<int> required;
    std::vector<std::string> events;
    std::size_t next = 0;
    auto dialog = [&](int right) {
        required.push_back(right);
        events.push_back("dialog");
        // A fourth showing would run past the script.
        EXPECT_LT(next, c.results.size());
        return next < c.results.size() ? c.results[next++] : 1;
    };
    auto editor = [&] {
        events.push_back("editor");
        return true;
    };
    LoginGateReport report = RunLoginGate(dialog, editor);
    EXPECT_EQ(report.outcome, c.outcome);
    EXPECT_EQ(report.showings, c.showings);
    EXPECT_EQ(report.editorStarts, c.editorRuns);
    EXPECT_EQ(report.failures, c.failures);
    EXPECT_EQ(next, static_cast<std::size_t>(c.showings));
    EXPECT_EQ(required, std::vector<int>(c.showings, 8));
    // Each editor run comes right after the showing that asked for it.
    std::vector<std::string> expectedEvents;
    for (int i = 0; i < c.showings; ++i) {
        expectedEvents.push_back("dialog");
        if (c.results[i] == 3) expectedEvents.push_back("editor");
    }
    EXPECT_EQ(events, expectedEvents);
    if (c.failureMessage) {
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0].text, CatalogText(2201, 1000));
        EXPECT_EQ(m_boxes[0].icon, QMessageBox::Critical);
        EXPECT_EQ(m_boxes[0].caption, AppName());
    } else {
        EXPECT_TRUE(m_boxes.empty());
    }
}

using O = LoginGateOutcome;
INSTANTIATE_TEST_SUITE_P(
    Scripts, LoginGateTest,
    ::testing::Values(GateCase{"accepted at once", {1}, O::Accepted, 1, 0, 0, false},
                      GateCase{"three failures", {0, 0, 0}, O::Refused, 3, 0, 3, true},
                      GateCase{"odd failure values", {-1, 4, 12345}, O::Refused, 3, 0, 3, true},
                      GateCase{"accepted on the third", {0, 0, 1}, O::Accepted, 3, 0, 2, false},
                      GateCase{"editor twice, then in", {3, 3, 1}, O::Accepted, 3, 2, 2, false},
                      GateCase{"editor three times", {3, 3, 3}, O::Refused, 3, 3, 3, true},
                      GateCase{"quit at once", {2}, O::Quit, 1, 0, 0, false},
                      GateCase{"quit after failures", {0, 3, 2}, O::Quit, 3, 1, 2, false}),
    [](const ::testing::TestParamInfo<GateCase>& info) {
        std::string name = info.param.what;
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST(LoginGate, EditorThatCannotStartStillUsesUpTheShowing) {
    std::vector<MessageBoxRequest> boxes;
    SetMessageBoxHook([&](const MessageBoxRequest& r) {
        boxes.push_back(r);
        return QMessageBox::Ok;
    });
    int showings = 0;
    LoginGateReport report =
        RunLoginGate([&](int) { return ++showings == 3 ? 0 : 3; }, [] { return false; });
    SetMessageBoxHook({});
    EXPECT_EQ(report.outcome, LoginGateOutcome::Refused);
    EXPECT_EQ(report.editorStarts, 2);
    EXPECT_EQ(boxes.size(), 1u);  // only the final refusal, nothing about the editor
}

// The real launcher, against stand-in editors in a temporary program folder.
class AccountEditorStart : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    void WriteEditor(const QString& folder, const QByteArray& script, bool executable = true) {
        QDir().mkpath(folder);
        QFile f(folder + "/AcctEdit");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n" + script);
        f.close();
        f.setPermissions(executable ? QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner
                                    : QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    QTemporaryDir m_dir;
};

TEST_F(AccountEditorStart, WaitsForTheEditorAndGivesItNoInput) {
    const QString marker = m_dir.path() + "/done";
    // A folder name a shell would split and run.
    const QString programDir = m_dir.path() + "/my bin;touch x";
    // The editor reads its standard input to the end: with the caller's
    // input (here a pipe nobody closes) it would never finish.
    WriteEditor(programDir,
                "cat >/dev/null\nsleep 0.3\necho \"$PWD\" > '" + marker.toUtf8() + "'\n");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    int savedStdin = ::dup(0);
    ::dup2(fds[0], 0);
    QElapsedTimer t;
    t.start();
    bool started = RunAccountEditor(programDir);
    ::dup2(savedStdin, 0);
    ::close(savedStdin);
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_TRUE(started);
    EXPECT_GE(t.elapsed(), 250);
    QFile f(marker);
    ASSERT_TRUE(f.exists());  // it had finished when the call returned
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()).trimmed(), QDir::currentPath());
}

TEST_F(AccountEditorStart, OnlyTheProgramFolderIsLookedAt) {
    // An AcctEdit on the search path is never started.
    const QString onPath = m_dir.path() + "/path";
    const QString marker = m_dir.path() + "/ran";
    WriteEditor(onPath, "touch '" + marker.toUtf8() + "'\n");
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", onPath.toLocal8Bit() + ":" + oldPath);
    const QString programDir = m_dir.path() + "/bin";
    QDir().mkpath(programDir);
    EXPECT_FALSE(RunAccountEditor(programDir));
    // Not executable: not started either.
    WriteEditor(programDir, "touch '" + marker.toUtf8() + "'\n", false);
    EXPECT_FALSE(RunAccountEditor(programDir));
    qputenv("PATH", oldPath);
    EXPECT_FALSE(QFile::exists(marker));
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
