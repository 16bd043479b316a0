// The demo projector's PJLink Class 1 side, read by the program's own
// client: password, power switching with a warm-up and a cool-down that
// refuse commands meanwhile, and the error that a file or SIGUSR1 switches
// on. Every wait is on the demo's own words (its lines on standard output).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/pjlink/PjlinkClient.h"
#include "tests/support/FtpTestServer.h"

// environ is the test process's environment, handed unchanged to the demo by posix_spawn below.
extern char** environ;

using namespace kestrel::pjlink;
using kestrel::test::TempDir;

namespace {

// demo_projector.py on free loopback ports, stopped (TERM, then reaped) on
// destruction.
class Demo {
public:
    // Spawns the demo with its standard output on a pipe, then waits up to 30 seconds for its
    // first line, which must name the PJLink port. If pipe2 or the spawn fails, or that line names
    // no port, port() stays 0 and each test's ASSERT_GT stops it.
    Demo(const TempDir& work, const char* cooldownSeconds) {
        int out[2];
        // O_CLOEXEC keeps both pipe ends out of the exec'd child. Only the dup2 copy on its
        // standard output survives, since dup2 does not carry the flag over.
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        m_out = out[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        // Standard input is /dev/null, not the test runner's.
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        const std::string workdir = work.path().string();
        // Each port 0 lets the demo pick a free port. The 600-second warm-up keeps a projector
        // that was switched on in warm-up for the rest of a test, and the caller chooses the
        // cool-down.
        std::vector<std::string> args = {"/usr/bin/python3",
                                         KESTREL_DEMO_PROJECTOR,
                                         "--workdir",
                                         workdir,
                                         "--bin-dir",
                                         KESTREL_BIN_DIR,
                                         "--ftp-port",
                                         "0",
                                         "--cmd-port",
                                         "0",
                                         "--pjlink-port",
                                         "0",
                                         "--pjlink-status-port",
                                         "0",
                                         "--warmup-seconds",
                                         "600",
                                         "--cooldown-seconds",
                                         cooldownSeconds};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // posix_spawn takes argv[0] as a full path, with no PATH search. On failure m_pid is set
        // to -1, so the destructor sends no signal.
        if (::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        // After the spawn, the parent's copy of the write end is closed. read() then sees end of
        // file once the demo exits, instead of waiting on a writer the test itself holds.
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        const std::string line = ReadLine(30000);
        const auto at = line.find("PJLink Class 1 127.0.0.1:");
        // 25 is the length of the searched prefix, so substr starts at the port digits and stoi
        // reads them up to the first non-digit.
        if (at != std::string::npos) m_port = std::stoi(line.substr(at + 25));
    }
    // SIGTERM, then waitpid, so the child is reaped and no zombie is left; the pipe's read end is
    // closed last.
    ~Demo() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        if (m_out >= 0) ::close(m_out);
    }
    Demo(const Demo&) = delete;
    Demo& operator=(const Demo&) = delete;

    int port() const { return m_port; }
    pid_t pid() const { return m_pid; }

    // The demo's next line on standard output ("" after `ms` or at its end).
    std::string ReadLine(int ms) {
        // The deadline is fixed once, so `ms` bounds the whole call however many reads a line
        // takes.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            // Bytes after the newline stay in m_pending for the next call; the line is returned
            // without its '\n'.
            const auto nl = m_pending.find('\n');
            if (nl != std::string::npos) {
                std::string line = m_pending.substr(0, nl);
                m_pending.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{m_out, POLLIN, 0};
            // poll waits only for the time left. A timeout, a poll error or a passed deadline
            // returns "" and leaves any partial line buffered.
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
            char buf[512];
            const ssize_t n = ::read(m_out, buf, sizeof buf);
            // 0 is end of file: the demo has closed its output or exited.
            if (n <= 0) return {};
            m_pending.append(buf, static_cast<std::size_t>(n));
        }
    }

private:
    pid_t m_pid = -1;
    // Read end of the pipe carrying the demo's standard output; -1 if pipe2 failed.
    int m_out = -1;
    int m_port = 0;
    // Bytes already read but not yet returned as a line.
    std::string m_pending;
};

// minGapMs 0 makes each QueryStatus a fresh round rather than the stored result, so each check
// sees the demo at that moment.
PjlinkOptions Options(const TempDir& work) {
    PjlinkOptions o;
    o.password = "lumenbase";
    o.stateFolder = (work.path() / "state").string();
    o.minGapMs = 0;
    return o;
}

TEST(DemoPjlink, AnswersTheClient) {
    TempDir work;
    // A 600-second cool-down keeps the projector cooling after PowerOff until the test ends.
    Demo demo(work, "600");
    ASSERT_GT(demo.port(), 0);
    const PjlinkOptions o = Options(work);
    const PjlinkTarget target{"127.0.0.1:" + std::to_string(demo.port())};

    ProjectorStatus s = QueryStatus(target, o, nullptr);
    ASSERT_TRUE(s.reachable) << s.errorText;
    // Every field from 0 up to Field::kCount must have been answered by the demo.
    for (int f = 0; f < static_cast<int>(Field::kCount); ++f)
        EXPECT_TRUE(s.Answered(static_cast<Field>(f))) << FieldName(static_cast<Field>(f));
    EXPECT_EQ(s.power, Power::kOn);
    EXPECT_EQ(s.name, "Demo projector");
    ASSERT_EQ(s.lamps.size(), 1u);
    EXPECT_GE(s.lamps[0].hours, 1200);
    EXPECT_EQ(s.lamps[0].on, 1);
    EXPECT_EQ(s.errors[kTemperatureError], 0);

    PjlinkOptions wrong = o;
    wrong.password = "guess";
    EXPECT_TRUE(QueryStatus(target, wrong, nullptr).authError);

    EXPECT_TRUE(SendCommand(target, PjlinkCommand::Input("12"), o, nullptr).done);
    // The demo takes input 12 but answers 99 with out of parameter, which SendCommand reports as
    // the refusal.
    EXPECT_EQ(SendCommand(target, PjlinkCommand::Input("99"), o, nullptr).refusal,
              FieldState::kOutOfParameter);
    EXPECT_EQ(QueryStatus(target, o, nullptr).input, "12");

    // The error file, then the signal (the demo says when it took it).
    std::ofstream(work.path() / "projector-error").put('1');
    // While a projector-error file exists in the work directory, the temperature digit reads 2;
    // once the file is removed it reads 0 again.
    EXPECT_EQ(QueryStatus(target, o, nullptr).errors[kTemperatureError], 2);
    std::filesystem::remove(work.path() / "projector-error");
    EXPECT_EQ(QueryStatus(target, o, nullptr).errors[kTemperatureError], 0);
    // The signal is taken asynchronously, so the test waits for the demo's own line saying it took
    // it before querying again.
    ASSERT_EQ(::kill(demo.pid(), SIGUSR1), 0);
    EXPECT_EQ(demo.ReadLine(30000), "demo projector: temperature error on");
    EXPECT_EQ(QueryStatus(target, o, nullptr).errors[kTemperatureError], 2);

    // Off: cooling, and no switching on until that ends.
    EXPECT_TRUE(SendCommand(target, PjlinkCommand::PowerOff(), o, nullptr).done);
    EXPECT_EQ(QueryStatus(target, o, nullptr).power, Power::kCooling);
    // While cooling, PowerOn is not done, and its refusal is kUnavailable.
    const CommandResult refused = SendCommand(target, PjlinkCommand::PowerOn(), o, nullptr);
    EXPECT_FALSE(refused.done);
    EXPECT_EQ(refused.refusal, FieldState::kUnavailable);
}

TEST(DemoPjlink, WarmsUpAfterPowerOn) {
    TempDir work;
    Demo demo(work, "0");  // no cool-down: off is standby at once
    ASSERT_GT(demo.port(), 0);
    const PjlinkOptions o = Options(work);
    const PjlinkTarget target{"127.0.0.1:" + std::to_string(demo.port())};
    EXPECT_TRUE(SendCommand(target, PjlinkCommand::PowerOff(), o, nullptr).done);
    // With no cool-down, PowerOff leaves the projector in standby at once.
    EXPECT_EQ(QueryStatus(target, o, nullptr).power, Power::kStandby);
    EXPECT_TRUE(SendCommand(target, PjlinkCommand::PowerOn(), o, nullptr).done);
    const ProjectorStatus s = QueryStatus(target, o, nullptr);
    EXPECT_TRUE(s.reachable);
    // The 600-second warm-up keeps it warming up. Meanwhile input and mute are unavailable while
    // lamps still answer, and an input command is refused the same way.
    EXPECT_EQ(s.power, Power::kWarmUp);
    EXPECT_EQ(s.State(Field::kInput), FieldState::kUnavailable);
    EXPECT_EQ(s.State(Field::kMute), FieldState::kUnavailable);
    EXPECT_TRUE(s.Answered(Field::kLamps));
    EXPECT_EQ(SendCommand(target, PjlinkCommand::Input("31"), o, nullptr).refusal,
              FieldState::kUnavailable);
}

}  // namespace
