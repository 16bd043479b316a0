// kestrel_cmdpeer: the projector side of the command channel on loopback,
// for the demo projector and manual checks.
//
//   kestrel_cmdpeer [--port N] [--record FILE] [--password-file FILE]
//                   [--port-file FILE] [--opslimit N] [--memlimit-kib N]
//
// Listens on 127.0.0.1:N (0 or none: an ephemeral port), prints
// "listening 127.0.0.1:<port>" and runs until SIGINT or SIGTERM. With
// --record every accepted command is appended to FILE as "a b c". The
// password is read from the first line of a file so that it never shows in
// the process list. --port-file receives the bound port once listening.
// --opslimit and --memlimit-kib set the Argon2id cost of the key (default:
// 2 passes, 65536 KiB, libsodium's interactive cost). The program refuses
// to prove its password for less than 2 passes or 32768 KiB, or more than 4
// passes or 65536 KiB; a cost outside is announced all the same, for tests.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "CommandPeer.h"

namespace {
int Usage() {
    std::cerr << "usage: kestrel_cmdpeer [--port N] [--record FILE] [--password-file FILE] "
                 "[--port-file FILE] [--opslimit N] [--memlimit-kib N]\n";
    return 2;
}
}  // namespace

int main(int argc, char** argv) {
    kestrel::CommandPeer::Options options;
    std::string portFile;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc) return Usage();
        std::string value = argv[++i];
        if (arg == "--port") {
            char* end = nullptr;
            long port = std::strtol(value.c_str(), &end, 10);
            if (*end || port < 0 || port > 65535) return Usage();
            options.port = static_cast<int>(port);
        } else if (arg == "--record") {
            options.recordPath = value;
        } else if (arg == "--password-file") {
            std::ifstream in(value);
            std::string password;
            if (!in || !std::getline(in, password)) {
                std::cerr << "kestrel_cmdpeer: cannot read " << value << "\n";
                return 1;
            }
            options.password = password;
        } else if (arg == "--opslimit" || arg == "--memlimit-kib") {
            char* end = nullptr;
            unsigned long long v = std::strtoull(value.c_str(), &end, 10);
            if (value.empty() || *end || value[0] == '-') return Usage();
            if (arg == "--opslimit")
                options.opsLimit = v;
            else
                options.memLimitKiB = static_cast<std::size_t>(v);
        } else if (arg == "--port-file") {
            portFile = value;
        } else {
            return Usage();
        }
    }

    // Blocked before any thread starts, so only sigwait sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    kestrel::CommandPeer peer(options);
    std::string error;
    if (!peer.Start(&error)) {
        std::cerr << "kestrel_cmdpeer: " << error << "\n";
        return 1;
    }
    if (!portFile.empty()) {
        std::ofstream(portFile) << peer.Port() << "\n";
    }
    std::cout << "listening 127.0.0.1:" << peer.Port() << std::endl;
    int sig = 0;
    sigwait(&stopSignals, &sig);
    peer.Stop();
    return 0;
}
