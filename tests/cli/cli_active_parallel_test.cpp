// kestrel-cli put -r with the defaults (active mode, two copies at once)
// against pyftpdlib as Debian ships it: jobs of many small files, and of
// larger ones, complete every time. Each file opens a data connection the
// server makes back to us, two sessions at once; that server now and then
// loses track of one of them (see tests/support/ftp_server.py): before it
// answers the EPRT, once an upload has been sent, or in the middle of one,
// and then never answers at all.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/cli/CliTestSupport.h"

using namespace kestrel::test;
namespace fs = std::filesystem;

namespace {

// A job: how many files of what size, and how many times it is run. Small
// files meet the server's fault mostly before it answers an EPRT or once an
// upload has been sent whole; files larger than what a session keeps to
// send again meet it in the middle of their transfer.
struct Job {
    const char* name;
    int files;
    std::size_t size;
    int runs;
};

std::string Name(int i) {
    return "f" + std::to_string(i) + ".jpg";
}

std::string Content(const Job& job, int i) {
    return PatternBytes(job.size, static_cast<unsigned>(i));
}

}  // namespace

TEST(CliActiveParallel, JobsWithTwoActiveCopiesCompleteEveryTime) {
    PyFtpServer::Options options;
    options.asShipped = true;
    PyFtpServer server(options);
    ASSERT_TRUE(server.ok());
    CliWorld world;
    world.AddUser();
    // The defaults, said out loud: active data connections, two copies, and
    // the usual reply bound (a lost connection waited out costs 15 s).
    world.SetSetting("ftp/passive", false);
    world.SetSetting("transfer/parallel", 2);
    world.SetSetting("network/replyTimeoutMs", 15000);
    world.SetEnv("KESTREL_FTP_PASSWORD", server.password());
    for (const Job& job : {Job{"small", 500, 10, 10}, Job{"large", 100, 1024 * 1024, 4}}) {
        SCOPED_TRACE(job.name);
        const fs::path pics = world.work() / job.name;
        fs::create_directories(pics);
        for (int i = 0; i < job.files; ++i) WriteFile(pics / Name(i), Content(job, i));
        for (int run = 0; run < job.runs; ++run) {
            const std::string dest = std::string(job.name) + std::to_string(run);
            fs::create_directories(server.root() / dest);
            const std::string url = "ftp://" + server.user() + "@" + server.address() + "/" + dest;
            const auto start = std::chrono::steady_clock::now();
            const CliRun r = world.RunAs({"-q", "put", "-r", pics.string(), url}, "", 120000);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            ASSERT_EQ(r.exit, 0) << "run " << run << " after " << took.count() << " s\n"
                                 << Describe(r);
            int whole = 0;
            for (int i = 0; i < job.files; ++i)
                whole += ReadFile(server.root() / dest / job.name / Name(i)) == Content(job, i);
            EXPECT_EQ(whole, job.files) << "run " << run;
        }
    }
}
