// Lists a folder of 5,000 entries through FtpSession::List and fetches the
// same raw LIST with the curl tool from the same loopback server, in the same
// mode, in the same run; prints the times and their ratio. Also checks that
// one List costs one LIST exchange: no new connection, no login, no CWD.
#include <algorithm>
#include <cstdio>

#include "bench/BenchUtil.h"
#include "core/ftp/FtpSession.h"
#include "tests/support/FtpTestServer.h"

using namespace kestrel;
using namespace kestrel::bench;

int main() {
    constexpr int kEntries = 5000;
    constexpr int kRounds = 7;
    test::PyFtpServer::Options o;
    o.mlsd = false;  // both sides send LIST
    test::PyFtpServer server(o);
    if (!server.ok()) {
        std::fprintf(stderr, "server did not start\n");
        return 1;
    }
    auto folder = server.root() / "big";
    std::filesystem::create_directories(folder);
    for (int i = 0; i < kEntries; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "IMG_%05d.jpg", i);
        test::WriteFile(folder / name, "");
    }

    FtpSettings settings;  // active mode, as the program runs
    std::vector<double> ours, oursCold, tool;
    std::size_t count = 0;
    bool oneExchange = true;
    for (int r = 0; r < kRounds; ++r) {
        // Cold: log in, list, log out (what the curl tool does).
        double t0 = Now();
        {
            FtpSession s(settings);
            std::vector<FtpEntry> entries;
            if (!s.Open(server.address(), server.user(), server.password()) ||
                !s.List("/big", entries)) {
                std::fprintf(stderr, "List failed: %d\n", s.LastError());
                return 1;
            }
            count = entries.size();
        }
        oursCold.push_back(Now() - t0);

        // Warm: one List on an open session.
        FtpSession s(settings);
        s.Open(server.address(), server.user(), server.password());
        int connects = server.Count("CONNECT"), logins = server.Count("LOGIN");
        int lists = server.Count("CMD LIST"), cwds = server.Count("CMD CWD");
        std::vector<FtpEntry> entries;
        t0 = Now();
        s.List("/big", entries);
        ours.push_back(Now() - t0);
        oneExchange = oneExchange && server.Count("CONNECT") == connects &&
                      server.Count("LOGIN") == logins && server.Count("CMD LIST") == lists + 1 &&
                      server.Count("CMD CWD") == cwds;

        std::string url = "ftp://127.0.0.1:" + std::to_string(server.port()) + "/big/";
        tool.push_back(RunTimed({"curl", "-s", "-S", "--ftp-port", "-", "-u",
                                 server.user() + ":" + server.password(), "-o", "/dev/null", url}));
    }
    double cold = Median(oursCold), warm = Median(ours), curl = Median(tool);
    std::printf("list %d entries (%zu parsed), median of %d, active mode\n", kEntries, count,
                kRounds);
    std::printf("  FtpSession Open+List+Close  %.4f s\n", cold);
    std::printf("  FtpSession List (open)      %.4f s\n", warm);
    std::printf("  curl tool (login+LIST)      %.4f s\n", curl);
    std::printf("  ratio cold/curl             %.2fx  (target <= 2x)\n", cold / curl);
    std::printf("  one List = one LIST, no new connection/login/CWD: %s\n",
                oneExchange ? "yes" : "NO");
    return count == static_cast<std::size_t>(kEntries) && oneExchange ? 0 : 1;
}
