// kestrel-cli get, put and sync as a child process against pyftpdlib on
// loopback: trees copied byte for byte both ways, names that do not travel
// reported, existing files left or replaced by the policy, a signal in the
// middle of a replacing upload, and the plan, dry run and deletes of sync.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "CommandPeer.h"
#include "core/catalog/CatalogNumbers.h"
#include "core/catalog/MessageCatalog.h"
#include "tests/cli/CliTestSupport.h"

using namespace kestrel::test;
using kestrel::CommandPeer;
namespace fs = std::filesystem;
namespace cat = kestrel::catalog;

namespace {

void SetMtime(const fs::path& p, std::time_t when) {
    utimbuf t{when, when};
    ASSERT_EQ(::utime(p.c_str(), &t), 0);
}

// A kestrel-cli whose standard input is a terminal (a pseudo-terminal this
// test types into); standard output and error are pipes.
class TerminalChild {
public:
    // Which of the program's streams are the terminal: standard input only,
    // standard output too, or all three (what it writes then comes in `out`).
    enum Streams { kInput, kInputOutput, kAll };
    TerminalChild(const CliWorld& world, const std::vector<std::string>& args,
                  Streams streams = kInput) {
        const bool outputToo = streams != kInput;
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        // When any terminal step fails the constructor returns at once with m_pid still -1, so no
        // child exists and the destructor has nothing to kill.
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) return;
        const int slave = ::open(::ptsname(m_master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        int out[2], err[2];
        // Every descriptor is opened with close-on-exec, so the child gets only what the dup2 file
        // actions place on 0, 1 and 2; dup2 clears that flag on the copies.
        if (slave < 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, slave, 0);
        // Standard output goes to the terminal for kInputOutput and kAll, otherwise to the `out`
        // pipe.
        posix_spawn_file_actions_adddup2(&fa, outputToo ? slave : out[1], 1);
        // Standard error goes to the terminal only for kAll, otherwise to the `err` pipe.
        posix_spawn_file_actions_adddup2(&fa, streams == kAll ? slave : err[1], 2);
        // The child starts in the world's work folder, so relative paths in its arguments resolve
        // there; addchdir_np is a glibc extension.
        posix_spawn_file_actions_addchdir_np(&fa, world.work().c_str());
        std::vector<std::string> argv = {KESTREL_CLI_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::vector<std::string> env = world.Environment();
        std::vector<char*> cargv, cenv;
        // posix_spawn takes char* const arrays; the strings in argv and env outlive the call, so
        // the pointers stay valid while it copies them.
        for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
        cargv.push_back(nullptr);
        for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
        cenv.push_back(nullptr);
        // A failed spawn leaves m_pid at -1, which makes the destructor skip kill and waitpid.
        if (posix_spawn(&m_pid, argv[0].c_str(), &fa, nullptr, cargv.data(), cenv.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(slave);
        ::close(out[1]);
        ::close(err[1]);
        m_out = out[0];
        m_err = err[0];
        // With output on the terminal the `out` pipe is never written, so its read end is swapped
        // for a duplicate of the master and `out` collects what the terminal shows.
        if (outputToo) {
            ::close(m_out);
            m_out = ::dup(m_master);  // the terminal's side of what the program writes
        }
        // With all three streams on the terminal there is no separate error stream; m_err is -1,
        // so WaitFor and Wait read only m_out.
        if (streams == kAll) {
            ::close(m_err);
            m_err = -1;
        }
    }
    // This runs only if the child was not reaped by Wait, which sets m_pid to -1; SIGKILL plus
    // waitpid leaves no zombie behind.
    ~TerminalChild() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        for (int fd : {m_master, m_out, m_err})
            if (fd >= 0) ::close(fd);
    }

    // Waits (bounded) until the questions' stream (standard error, or the
    // terminal when it takes everything) has shown `count` times `text`.
    bool WaitFor(const std::string& text, std::size_t count, int timeoutMs = 15000) {
        // While the error pipe exists, questions are looked for there; otherwise they are looked
        // for in the terminal output collected in `out`.
        const int fd = m_err >= 0 ? m_err : m_out;
        std::string& seen = m_err >= 0 ? err : out;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // The count covers everything read so far, not only new data. WaitFor(text, 2) after a
        // question has appeared once waits for it to be asked a second time.
        while (Occurrences(seen, text) < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) return false;
            pollfd p{fd, POLLIN, 0};
            // A timeout or an interrupted poll just goes round again; the deadline check above
            // ends the loop.
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            // End of file or a read error means no more output can come, so the wait fails instead
            // of spinning.
            if (n <= 0) return false;
            seen.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    }
    // Writing to the master is typing on the child's standard input; the "(void)!" discards the
    // write's result.
    void Type(const std::string& text) { (void)!::write(m_master, text.data(), text.size()); }

    // The exit status once the program ends (bounded); -1 when it had to be killed.
    int Wait(int timeoutMs = 15000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        char buf[4096];
        // Both streams are drained to their end under one shared deadline before the child is
        // reaped, so all of its output is in `out` and `err`.
        for (int* fd : {&m_out, &m_err}) {
            while (*fd >= 0) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now())
                                      .count();
                pollfd p{*fd, POLLIN, 0};
                // On timeout the child is neither reaped nor killed here; m_pid stays set, so the
                // destructor kills it.
                if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return -1;
                const ssize_t n = ::read(*fd, buf, sizeof buf);
                if (n <= 0) {  // end of a pipe; EIO on a terminal nobody holds any more
                    ::close(*fd);
                    *fd = -1;
                } else {
                    (fd == &m_out ? out : err).append(buf, static_cast<std::size_t>(n));
                }
            }
        }
        int status = 0;
        // The descriptors reached their end, so the child has let go of them; this waitpid
        // collects its status without a deadline.
        if (::waitpid(m_pid, &status, 0) != m_pid) return -1;
        m_pid = -1;
        // A child ended by a signal reports -1, the same as a timeout.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The search restarts one character after each hit, so overlapping matches count: "aa" occurs
    // three times in "aaaa".
    static std::size_t Occurrences(const std::string& s, const std::string& part) {
        std::size_t n = 0;
        for (auto at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
        return n;
    }

    // Everything read from the child's output and error streams, kept across calls to WaitFor and
    // Wait.
    std::string out, err;

private:
    pid_t m_pid = -1;
    int m_master = -1, m_out = -1, m_err = -1;
};

// A projector ("Hall A": pyftpdlib and its command channel peer) and a
// local folder to copy from and to.
class CliTransfer : public ::testing::Test {
protected:
    // Tests that need a throttled server call Start again; the new server and peer replace the
    // default ones through the unique_ptrs.
    void SetUp() override { Start(PyFtpServer::Options{}); }

    void Start(const PyFtpServer::Options& options) {
        server = std::make_unique<PyFtpServer>(options);
        ASSERT_TRUE(server->ok());
        CommandPeer::Options o;
        // The command peer gets a 3000 ms connection timeout.
        o.connectionTimeoutMs = 3000;
        peer = std::make_unique<CommandPeer>(o);
        ASSERT_TRUE(peer->Start());
        world.AddUser();
        // The projector is registered with the FTP server's address and the command peer's port,
        // so one name reaches both.
        world.Register({Projector("Hall A", server->address(), peer->Port())});
    }

    // A path inside the folder the child runs in.
    fs::path Local(const std::string& rel) const { return world.work() / rel; }
    // Files the FTP server serves, seen directly on disk, so tests can set up and check the
    // projector's side without FTP.
    fs::path Remote(const std::string& rel) const { return server->root() / rel; }

    CliWorld world;
    std::unique_ptr<PyFtpServer> server;
    std::unique_ptr<CommandPeer> peer;
};

TEST_F(CliTransfer, PutAndGetCopyTreesByteForByteAndNameWhatDoesNotTravel) {
    fs::create_directories(Local("pics/sub/deeper"));
    fs::create_directories(Local("pics/empty"));
    WriteFile(Local("pics/a.jpg"), PatternBytes(100 * 1024, 1));
    WriteFile(Local("pics/sub/b.png"), PatternBytes(300 * 1024 + 7, 2));
    WriteFile(Local("pics/sub/deeper/c.txt"), "caption\r\n");
    WriteFile(Local("pics/notes.doc"), "not an image");
    // A relative symlink beside its target, so the link itself resolves inside the tree.
    fs::create_symlink("a.jpg", Local("pics/link.jpg"));

    CliRun r = world.RunAs({"put", "-r", Local("pics").string(), "Hall A:/"});
    ASSERT_EQ(r.exit, 0) << Describe(r);
    // Tree keys are relative paths with folders ending in "/". notes.doc and link.jpg are missing
    // on purpose, and the empty folder still travels.
    const std::map<std::string, std::string> sent = {
        {"a.jpg", PatternBytes(100 * 1024, 1)},
        {"empty/", ""},
        {"sub/", ""},
        {"sub/b.png", PatternBytes(300 * 1024 + 7, 2)},
        {"sub/deeper/", ""},
        {"sub/deeper/c.txt", "caption\r\n"},
    };
    EXPECT_EQ(Tree(Remote("pics")), sent);
    EXPECT_TRUE(Contains(r.out, Msg(cat::kCliSkippedName, {Local("pics/notes.doc").string()})))
        << r.out;
    EXPECT_TRUE(Contains(r.out, Msg(cat::kCliSkippedKind, {Local("pics/link.jpg").string()})))
        << r.out;
    EXPECT_TRUE(Contains(r.out, Msg(cat::kCliCopied, {"/pics/sub/b.png", "300.0 KiB"}))) << r.out;
    // Three files copied and two entries skipped. The bytes are 102400 + 307207 + 9 = 409616,
    // about 400.02 KiB, shown as "400.0 KiB". The last argument is a marker, and only the text
    // before it is compared, so the value there can vary.
    const std::string summary = Msg(cat::kCliSummary, {"3", "2", "0", "400.0 KiB", "\x01"});
    EXPECT_TRUE(Contains(r.out, summary.substr(0, summary.find('\x01')))) << r.out;
    // Both commands must have reached the peer before the exact list is compared.
    ASSERT_TRUE(peer->WaitForCommands(2, 5000));
    EXPECT_EQ(peer->Commands(),
              (std::vector<CommandPeer::Command>{{1, 0x3520, 1}, {1, 0x3520, 0}}));

    // Back again: the projector's names that do not travel stay there.
    WriteFile(Remote("pics/sub/raw.cr2"), "raw");
    fs::create_directories(Local("back"));
    // get -r places the remote folder inside the local target, so the tree lands at back/pics.
    r = world.RunAs({"get", "-r", "Hall A:/pics", Local("back").string()});
    ASSERT_EQ(r.exit, 0) << Describe(r);
    EXPECT_EQ(Tree(Local("back/pics")), sent);
    EXPECT_TRUE(Contains(r.out, Msg(cat::kCliSkippedName, {"/pics/sub/raw.cr2"}))) << r.out;

    // One file, by itself.
    r = world.RunAs({"get", "Hall A:/pics/sub/b.png", Local("back").string()});
    ASSERT_EQ(r.exit, 0) << Describe(r);
    EXPECT_EQ(ReadFile(Local("back/b.png")), PatternBytes(300 * 1024 + 7, 2));
}

TEST_F(CliTransfer, ExistingFilesAreSkippedWithoutATerminalUnlessThePolicySaysOtherwise) {
    fs::create_directories(Remote("DCIM"));
    WriteFile(Remote("DCIM/a.jpg"), "old a");
    WriteFile(Local("a.jpg"), "new a, longer");
    WriteFile(Local("b.jpg"), "new b");
    const std::vector<std::string> files = {Local("a.jpg").string(), Local("b.jpg").string()};
    // Options come before the "put" verb, then the files, then the destination.
    const auto put = [&](std::vector<std::string> options) {
        options.push_back("put");
        options.insert(options.end(), files.begin(), files.end());
        options.push_back("Hall A:/DCIM");
        return world.RunAs(options);
    };

    // Without a terminal and without a policy, the existing a.jpg is left and only b.jpg is
    // stored, which is one STOR.
    CliRun r = put({});
    EXPECT_EQ(r.exit, 0) << Describe(r);
    EXPECT_EQ(ReadFile(Remote("DCIM/a.jpg")), "old a");
    EXPECT_EQ(ReadFile(Remote("DCIM/b.jpg")), "new b");
    EXPECT_TRUE(Contains(r.out, Msg(cat::kCliSkippedExists, {"/DCIM/a.jpg"}))) << r.out;
    EXPECT_EQ(server->Count("CMD STOR"), 1);

    // -q: errors only, and there are none.
    r = put({"-q"});
    EXPECT_EQ(r.exit, 0) << Describe(r);
    EXPECT_EQ(r.out + r.err, "") << Describe(r);

    r = put({"--json", "--overwrite=never"});
    EXPECT_EQ(r.exit, 0) << Describe(r);
    const std::vector<std::string> lines = Lines(r.out);
    // Two skipped events plus the summary make three JSON lines.
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[0], R"({"event":"skipped","path":"/DCIM/a.jpg","reason":"exists"})");
    EXPECT_EQ(lines[1], R"({"event":"skipped","path":"/DCIM/b.jpg","reason":"exists"})");
    // The summary is checked in two pieces because its "ms" value changes from run to run.
    EXPECT_TRUE(Contains(lines[2], R"({"event":"summary","command":"put","projector":"Hall A",)"
                                   R"("copied":0,"skipped":2,"failed":0,"bytes":0,"ms":)"))
        << lines[2];
    EXPECT_TRUE(Contains(lines[2], R"(,"error":null,"exit":0})")) << lines[2];
    // Still one STOR: --overwrite=never sends nothing when both files exist.
    EXPECT_EQ(server->Count("CMD STOR"), 1);

    // With always, both files are replaced: 13 bytes of "new a, longer" plus 5 of "new b" make the
    // 18 in the summary.
    r = put({"--json", "--overwrite=always"});
    EXPECT_EQ(r.exit, 0) << Describe(r);
    EXPECT_EQ(ReadFile(Remote("DCIM/a.jpg")), "new a, longer");
    EXPECT_TRUE(Contains(r.out, R"({"event":"copied","path":"/DCIM/a.jpg","bytes":13})")) << r.out;
    EXPECT_TRUE(Contains(r.out, R"("copied":2,"skipped":0,"failed":0,"bytes":18,)")) << r.out;

    // newer: by the projector's file times (MDTM), which are the times of
    // the uploads just made.
    WriteFile(Local("a.jpg"), "a from 2001");
    // a.jpg gets a time long before the uploads and b.jpg a time a day after now, so newer keeps
    // the remote a.jpg and replaces b.jpg.
    SetMtime(Local("a.jpg"), 978307200);
    WriteFile(Local("b.jpg"), "b from tomorrow");
    SetMtime(Local("b.jpg"), std::time(nullptr) + 86400);
    r = put({"--overwrite=newer"});
    EXPECT_EQ(r.exit, 0) << Describe(r);
    EXPECT_EQ(ReadFile(Remote("DCIM/a.jpg")), "new a, longer");
    EXPECT_EQ(ReadFile(Remote("DCIM/b.jpg")), "b from tomorrow");
    EXPECT_TRUE(Contains(r.out, Msg(cat::kCliSkippedNotNewer, {"/DCIM/a.jpg"}))) << r.out;

    // An unknown policy is a usage error, before anything is sent.
    const int connects = server->Count("CONNECT");
    r = put({"--overwrite=sometimes"});
    EXPECT_EQ(r.exit, 2) << Describe(r);
    EXPECT_EQ(server->Count("CONNECT"), connects);
}

TEST_F(CliTransfer, OnATerminalEachExistingFileIsAskedAboutLikeTheWindowAsks) {
    fs::create_directories(Remote("DCIM"));
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
        WriteFile(Remote(std::string("DCIM/") + name), "old");
        WriteFile(Local(name), "new, longer");
    }
    // The account's password from a file, so that the terminal only answers.
    WriteFile(Local("pw"), std::string(kAccountPassword) + "\n");
    // The password file is readable and writable by its owner only.
    fs::permissions(Local("pw"), fs::perms::owner_read | fs::perms::owner_write);
    // With -P 1, rather than the two copies at once of -P 2 below, the questions come in file
    // order: a, then b, then c.
    const auto put = [&](const std::vector<std::string>& files) {
        std::vector<std::string> args = {
            "--account", kAccount, "--account-password-file", Local("pw").string(), "-P",
            "1",         "put"};
        for (const std::string& f : files) args.push_back(Local(f).string());
        args.push_back("Hall A:/DCIM");
        // Only standard input is the terminal here, so questions arrive in `err`.
        return std::make_unique<TerminalChild>(world, args);
    };
    const std::string question = Msg(cat::kCliReplaceChoices);

    // No to the first; a typing error is asked again; all for the rest.
    auto child = put({"a.jpg", "b.jpg", "c.jpg"});
    ASSERT_TRUE(child->WaitFor(Msg(cat::kOverwriteExists, {"/DCIM/a.jpg"}), 1)) << child->err;
    EXPECT_TRUE(Contains(child->err, Msg(cat::kOverwriteQuestion) + " " + question)) << child->err;
    child->Type("n\n");
    ASSERT_TRUE(child->WaitFor(Msg(cat::kOverwriteExists, {"/DCIM/b.jpg"}), 1)) << child->err;
    child->Type("perhaps\n");
    ASSERT_TRUE(child->WaitFor(Msg(cat::kOverwriteExists, {"/DCIM/b.jpg"}), 2)) << child->err;
    child->Type("a\n");
    EXPECT_EQ(child->Wait(), 0) << child->out << child->err;
    // Three questions: a.jpg once, b.jpg twice, c.jpg never.
    EXPECT_EQ(TerminalChild::Occurrences(child->err, question), 3u) << child->err;
    EXPECT_EQ(ReadFile(Remote("DCIM/a.jpg")), "old");
    EXPECT_EQ(ReadFile(Remote("DCIM/b.jpg")), "new, longer");
    EXPECT_EQ(ReadFile(Remote("DCIM/c.jpg")), "new, longer");

    // Quit ends the job there: nothing after it is copied.
    WriteFile(Remote("DCIM/b.jpg"), "old");
    WriteFile(Remote("DCIM/c.jpg"), "old");
    child = put({"b.jpg", "c.jpg"});
    ASSERT_TRUE(child->WaitFor(question, 1)) << child->err;
    // Quitting at the first question ends with exit 1 before either file is copied.
    child->Type("q\n");
    EXPECT_EQ(child->Wait(), 1) << child->out << child->err;
    EXPECT_TRUE(Contains(child->out, Msg(cat::kCliQuit))) << child->out;
    EXPECT_EQ(TerminalChild::Occurrences(child->err, question), 1u) << child->err;
    EXPECT_EQ(ReadFile(Remote("DCIM/b.jpg")), "old");
    EXPECT_EQ(ReadFile(Remote("DCIM/c.jpg")), "old");
}

TEST_F(CliTransfer, OnATerminalProgressIsRedrawnInPlaceAtMostTenTimesASecond) {
    PyFtpServer::Options slow;
    // At 512 KiB/s the 1536 KiB file takes about three seconds, long enough for several progress
    // redraws.
    slow.receiveBytesPerSec = 512 * 1024;
    Start(slow);
    WriteFile(Local("big.jpg"), PatternBytes(1536 * 1024, 4));
    WriteFile(Local("pw"), std::string(kAccountPassword) + "\n");
    fs::permissions(Local("pw"), fs::perms::owner_read | fs::perms::owner_write);
    const auto started = std::chrono::steady_clock::now();
    // The program's output goes to the terminal, so it draws progress and `out` captures the
    // escape sequences.
    TerminalChild child(world,
                        {"--account", kAccount, "--account-password-file", Local("pw").string(),
                         "put", Local("big.jpg").string(), "Hall A:/"},
                        TerminalChild::kInputOutput);
    ASSERT_EQ(child.Wait(30000), 0) << child.out << child.err;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::string jobLine = MsgHead(cat::kBytesAllFiles);
    // Each redraw prints the all-files line once, so its count is the number of draws.
    const std::size_t draws = TerminalChild::Occurrences(child.out, jobLine);
    EXPECT_GE(draws, 5u) << child.out;  // about three seconds of copying
    // At most ten draws a second plus one: a 3.2 s run allows up to 33.
    EXPECT_LE(static_cast<double>(draws), 10 * seconds + 1) << seconds << " s\n" << child.out;
    // Each redraw goes back to where the block starts and clears it.
    EXPECT_GE(TerminalChild::Occurrences(child.out, "\r\x1b[1A\x1b[J"), draws - 1) << child.out;
    EXPECT_TRUE(Contains(child.out, MsgHead(cat::kBytesThisFile))) << child.out;
    EXPECT_TRUE(Contains(child.out, "/s, ")) << child.out;  // the speed, once it is known
    // 1536 KiB is reported as "1.5 MiB".
    EXPECT_TRUE(Contains(child.out, Msg(cat::kCliCopied, {"/big.jpg", "1.5 MiB"}))) << child.out;
    EXPECT_EQ(ReadFile(Remote("big.jpg")), PatternBytes(1536 * 1024, 4));
}

TEST_F(CliTransfer, AQuestionOnTheTerminalTakesThePlaceOfTheProgressBlock) {
    PyFtpServer::Options slow;
    slow.receiveBytesPerSec = 512 * 1024;
    Start(slow);
    WriteFile(Local("big.jpg"), PatternBytes(1536 * 1024, 5));
    WriteFile(Local("small.jpg"), "new");
    WriteFile(Remote("big.jpg"), "old");
    WriteFile(Remote("small.jpg"), "old");
    WriteFile(Local("pw"), std::string(kAccountPassword) + "\n");
    fs::permissions(Local("pw"), fs::perms::owner_read | fs::perms::owner_write);
    // Two copies at once: both ask at the start, one after the other. Once
    // the first is answered its copy starts and its progress is drawn; the
    // second question then comes while the block is on the screen.
    TerminalChild child(
        world,
        {"--account", kAccount, "--account-password-file", Local("pw").string(), "-P", "2", "put",
         Local("big.jpg").string(), Local("small.jpg").string(), "Hall A:/"},
        TerminalChild::kAll);
    const std::string first = Msg(cat::kOverwriteExists, {"/big.jpg"});
    const std::string second = Msg(cat::kOverwriteExists, {"/small.jpg"});
    ASSERT_TRUE(child.WaitFor(first, 1)) << child.out;
    child.Type("y\n");
    ASSERT_TRUE(child.WaitFor(second, 1)) << child.out;
    child.Type("y\n");
    ASSERT_EQ(child.Wait(30000), 0) << child.out;
    EXPECT_EQ(ReadFile(Remote("big.jpg")), PatternBytes(1536 * 1024, 5));
    EXPECT_EQ(ReadFile(Remote("small.jpg")), "new");
    const std::size_t at = child.out.find(second);
    ASSERT_NE(at, std::string::npos) << child.out;
    // The output between the first question and the second must hold at least one progress draw.
    const std::string before = child.out.substr(child.out.find(first), at - child.out.find(first));
    ASSERT_GT(TerminalChild::Occurrences(before, MsgHead(cat::kBytesAllFiles)), 0u)
        << "no progress between the questions:\n"
        << child.out;
    // The question starts where the block was taken away, not after its
    // last line.
    EXPECT_EQ(child.out.compare(at - 3, 3, "\x1b[J"), 0)
        << ::testing::PrintToString(child.out.substr(at > 200 ? at - 200 : 0, 260));
}

TEST_F(CliTransfer, ASignalDuringAReplacingUploadLeavesTheOldFileAndNoTemporaryFile) {
    PyFtpServer::Options slow;
    // At 256 KiB/s the 8 MiB upload takes about half a minute, leaving time to signal it part way
    // through.
    slow.receiveBytesPerSec = 256 * 1024;
    Start(slow);
    const std::string old = PatternBytes(1024 * 1024 + 3, 7);
    WriteFile(Remote("big.jpg"), old);
    WriteFile(Local("big.jpg"), PatternBytes(8 * 1024 * 1024, 8));

    // Both signals run in turn against the same old file, which must survive each one.
    for (const int sig : {SIGINT, SIGTERM}) {
        // The account password is given on the child's standard input.
        auto child = world.Start({"--account", kAccount, "--overwrite=always", "put",
                                  Local("big.jpg").string(), "Hall A:/"},
                                 std::string(kAccountPassword) + "\n");
        ASSERT_TRUE(child->Started());
        // Until the new data is arriving under another name.
        bool underWay = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Every 20 ms the server folder is checked for a regular file other than big.jpg larger
        // than 64 KiB, the new data arriving under another name.
        while (!underWay && std::chrono::steady_clock::now() < deadline) {
            for (const auto& e : fs::directory_iterator(server->root()))
                if (e.path().filename() != "big.jpg" && e.is_regular_file() &&
                    e.file_size() > 64 * 1024)
                    underWay = true;
            if (!underWay) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // If the upload never showed up, the child is waited on briefly so its output appears in
        // the failure message.
        ASSERT_TRUE(underWay) << Describe(child->Wait(1000));
        const auto sent = std::chrono::steady_clock::now();
        child->Signal(sig);
        const CliRun r = child->Wait(15000);
        // Either signal must end the program with exit 5 within five seconds of being sent.
        EXPECT_EQ(r.exit, 5) << Describe(r);
        EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(5));
        EXPECT_EQ(ReadFile(Remote("big.jpg")), old);
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(server->root()))
            names.push_back(e.path().filename().string());
        // Only the old file remains; the partly written file under the other name is gone.
        EXPECT_EQ(names, (std::vector<std::string>{"big.jpg"}));
    }
}

TEST_F(CliTransfer, SyncUploadsWhatDiffersDeletesOnlyWhenAskedAndADryRunChangesNothing) {
    fs::create_directories(Remote("Shows/oldsub"));
    WriteFile(Remote("Shows/a.jpg"), "aaaa");
    WriteFile(Remote("Shows/b.jpg"), "bb");
    WriteFile(Remote("Shows/old.jpg"), "old");
    WriteFile(Remote("Shows/oldsub/x.jpg"), "x");
    // A file of a kind sync does not show; it must appear in no plan and survive every run,
    // including those with --delete.
    WriteFile(Remote("Shows/hidden.raw"), "not shown, never touched");
    fs::create_directories(Local("show/sub"));
    // a.jpg and b.jpg keep their sizes (4 against 4, 2 against 6), so only b.jpg is planned for
    // replacing.
    WriteFile(Local("show/a.jpg"), "AAAA");  // the same size: left alone
    WriteFile(Local("show/b.jpg"), "bbbbbb");
    WriteFile(Local("show/sub/c.jpg"), "c");
    const std::map<std::string, std::string> before = Tree(Remote("Shows"));

    // Dry runs with and without --delete; the flag is inserted just after "sync".
    for (const bool remove : {false, true}) {
        std::vector<std::string> args = {"sync", "--dry-run", Local("show").string(),
                                         "Hall A:/Shows"};
        if (remove) args.insert(args.begin() + 1, "--delete");
        const CliRun r = world.RunAs(args);
        EXPECT_EQ(r.exit, 0) << Describe(r);
        EXPECT_TRUE(Contains(r.out, Msg(cat::kCliPlanReplace, {"/Shows/b.jpg"}))) << r.out;
        EXPECT_TRUE(Contains(r.out, Msg(cat::kCliPlanAdd, {"/Shows/sub/c.jpg"}))) << r.out;
        EXPECT_FALSE(Contains(r.out, "/Shows/a.jpg")) << r.out;
        // Remote extras are planned for deletion only with --delete; otherwise they are reported
        // as only on the projector.
        for (const std::string extra : {"/Shows/old.jpg", "/Shows/oldsub"})
            EXPECT_TRUE(Contains(
                r.out, Msg(remove ? cat::kCliPlanDelete : cat::kCliOnlyOnProjector, {extra})))
                << r.out;
        EXPECT_TRUE(Contains(r.out, Msg(cat::kCliDryRun))) << r.out;
    }
    // After both dry runs the remote tree is unchanged, and the server saw none of the commands
    // that change files.
    EXPECT_EQ(Tree(Remote("Shows")), before);
    for (const char* changing : {"CMD STOR", "CMD MKD", "CMD DELE", "CMD RMD", "CMD RNFR"})
        EXPECT_EQ(server->Count(changing), 0) << changing;

    CliRun r = world.RunAs({"sync", Local("show").string(), "Hall A:/Shows"});
    EXPECT_EQ(r.exit, 0) << Describe(r);
    // Without --delete, old.jpg and oldsub stay; b.jpg is replaced and sub/c.jpg added.
    std::map<std::string, std::string> expected = before;
    expected["b.jpg"] = "bbbbbb";
    expected["sub/"] = "";
    expected["sub/c.jpg"] = "c";
    EXPECT_EQ(Tree(Remote("Shows")), expected);

    // Slot 2 shows a file that goes, slot 3 one that stays.
    fs::create_directories(Remote("RAM"));
    WriteFile(Remote("RAM/pVIEWinfo2.txt"), "/Shows/old.jpg");
    WriteFile(Remote("RAM/pVIEWinfo3.txt"), "/Shows/a.jpg");
    r = world.RunAs({"--json", "sync", "--delete", Local("show").string(), "Hall A:/Shows"});
    EXPECT_EQ(r.exit, 0) << Describe(r);
    EXPECT_TRUE(Contains(r.out, R"({"event":"deleted","path":"/Shows/old.jpg"})")) << r.out;
    EXPECT_TRUE(Contains(r.out, R"({"event":"deleted","path":"/Shows/oldsub/x.jpg"})")) << r.out;
    // --delete removed old.jpg, and also oldsub together with its file x.jpg.
    expected.erase("old.jpg");
    expected.erase("oldsub/");
    expected.erase("oldsub/x.jpg");
    EXPECT_EQ(Tree(Remote("Shows")), expected);
    // The info file for slot 2, which named the deleted old.jpg, is gone; the one for slot 3,
    // naming the kept a.jpg, is untouched.
    EXPECT_FALSE(fs::exists(Remote("RAM/pVIEWinfo2.txt")));
    EXPECT_EQ(ReadFile(Remote("RAM/pVIEWinfo3.txt")), "/Shows/a.jpg");

    // Baseline for the last check: only the copy sync below may add STORs.
    const int stores = server->Count("CMD STOR");
    // A folder that is not there yet is made, after a dry run that makes nothing.
    r = world.RunAs({"sync", "--dry-run", Local("show").string(), "Hall A:/Shows/copy"});
    EXPECT_EQ(r.exit, 0) << Describe(r);
    EXPECT_TRUE(Contains(r.out, Msg(cat::kCliPlanAdd, {"/Shows/copy/sub/c.jpg"}))) << r.out;
    EXPECT_FALSE(fs::exists(Remote("Shows/copy")));
    r = world.RunAs({"sync", Local("show").string(), "Hall A:/Shows/copy"});
    EXPECT_EQ(r.exit, 0) << Describe(r);
    EXPECT_EQ(Tree(Remote("Shows/copy")), Tree(Local("show")));
    // Removed so the final sync --delete finds nothing to delete and reports the folder as up to
    // date.
    fs::remove_all(Remote("Shows/copy"));

    r = world.RunAs({"sync", "--delete", Local("show").string(), "Hall A:/Shows"});
    EXPECT_EQ(r.exit, 0) << Describe(r);
    EXPECT_TRUE(Contains(r.out, Msg(cat::kCliUpToDate, {"/Shows"}))) << r.out;
    // The copy sync stored a.jpg, b.jpg and sub/c.jpg; the final up-to-date sync stored nothing.
    EXPECT_EQ(server->Count("CMD STOR"), stores + 3);  // only the three of the new folder
}

// A projector that gives no file times (MDTM refused) and lists a.jpg.
TEST(CliTransferNoTimes, NewerWithoutFileTimesSaysSoOnceAndLeavesExistingFiles) {
    // The STOR count is updated inside the server's connection handler, hence the atomic.
    std::atomic<int> stores{0};
    ScriptedFtpServer server([&](ScriptedConnection& c) {
        // The listing shows a.jpg and c.jpg but not b.jpg, so only b.jpg is new.
        c.listing =
            "-rw-r--r--   1 owner group        3 Jan 01  2020 a.jpg\r\n"
            "-rw-r--r--   1 owner group        3 Jan 01  2020 c.jpg\r\n";
        // The handler returns false for every verb, counting STOR on the way.
        c.Serve([&](ScriptedConnection&, const std::string& verb, const std::string&) {
            if (verb == "STOR") ++stores;
            return false;
        });
    });
    // The port of a server that has already been destroyed, registered as the projector's command
    // port.
    const int closed = [] {
        ScriptedFtpServer gone([](ScriptedConnection&) {});
        return gone.port();
    }();
    CliWorld world;
    world.AddUser();
    world.Register({Projector("Hall A", server.address(), closed)});
    // The three files are all present locally; the listing above decides which count as existing.
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) WriteFile(world.work() / name, "new");
    const CliRun r = world.RunAs({"--overwrite=newer", "put", (world.work() / "a.jpg").string(),
                                  (world.work() / "b.jpg").string(),
                                  (world.work() / "c.jpg").string(), "Hall A:/"});
    EXPECT_EQ(r.exit, 0) << Describe(r);
    EXPECT_EQ(stores, 1);  // b.jpg, which was not there
    EXPECT_TRUE(Contains(r.out, Msg(cat::kCliSkippedNoTimes, {"/a.jpg"}))) << r.out;
    EXPECT_TRUE(Contains(r.out, Msg(cat::kCliSkippedNoTimes, {"/c.jpg"}))) << r.out;
    const std::string said = Msg(cat::kCliNoTimes);
    // find and rfind meeting at the same spot means at most one occurrence; the next line requires
    // at least one.
    EXPECT_EQ(r.err.find(said), r.err.rfind(said)) << r.err;  // once, not per file
    EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
}

TEST_F(CliTransfer, WrongPathsAndMissingFlagsGiveTheirExitCodes) {
    fs::create_directories(Remote("DCIM"));
    WriteFile(Remote("DCIM/a.jpg"), "a");
    fs::create_directories(Local("dir"));
    WriteFile(Local("dir/x.jpg"), "x");
    struct Case {
        std::vector<std::string> args;
        int exit;
    };
    // Exit 4 for paths that are missing or of the wrong kind, exit 2 for usage errors such as a
    // folder without -r or a missing destination.
    const std::vector<Case> cases = {
        {{"get", "Hall A:/DCIM/missing.jpg", Local("dir").string()}, 4},
        {{"get", "Hall A:/DCIM", Local("dir").string()}, 2},  // a folder without -r
        {{"get", "Hall A:/DCIM/a.jpg", Local("nowhere").string()}, 4},
        {{"put", Local("dir").string(), "Hall A:/DCIM"}, 2},  // a folder without -r
        {{"put", Local("none.jpg").string(), "Hall A:/DCIM"}, 4},
        {{"put", Local("dir/x.jpg").string(), "Hall A:/NoSuchFolder"}, 4},
        {{"put", Local("dir/x.jpg").string(), "Hall A:/DCIM/a.jpg"}, 4},
        {{"sync", Local("dir").string(), "Hall A:/No/Such/Folder"}, 4},  // no parent
        {{"sync", Local("nowhere").string(), "Hall A:/DCIM"}, 4},
        {{"put", Local("dir/x.jpg").string()}, 2},
        {{"get", "Hall A:/DCIM/a.jpg"}, 2},
    };
    for (const Case& c : cases) {
        const CliRun r = world.RunAs(c.args);
        EXPECT_EQ(r.exit, c.exit) << ::testing::PrintToString(c.args) << "\n" << Describe(r);
    }
    // None of the cases stored anything.
    EXPECT_EQ(server->Count("CMD STOR"), 0);
}

}  // namespace
