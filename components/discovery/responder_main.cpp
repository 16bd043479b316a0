// kestrel_pjlink_responder: a PJLink Class 2 projector stand-in on loopback
// for the demo projector.
//
//   kestrel_pjlink_responder [--name NAME] [--mac MAC] [--udp-port N]
//                            [--tcp-port N] [--unnamed | --password]
//
// Binds 127.0.0.1 (UDP and TCP, both 4352 unless told otherwise), prints
// "listening 127.0.0.1 udp <port> tcp <port>" and runs until SIGINT/SIGTERM.
#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "PjlinkResponder.h"

using kestrel::pjlink::PjlinkResponder;

namespace {
// Exit status 2 marks a usage error, apart from status 1 for a responder that could not start.
int Usage() {
    std::cerr << "usage: kestrel_pjlink_responder [--name NAME] [--mac MAC] [--udp-port N] "
                 "[--tcp-port N] [--unnamed | --password]\n";
    return 2;
}

// Accepts only whole decimal text from 0 to 65535: strtol leaves end on the first non-digit, so
// "43x" fails on *end, and the empty check is needed because strtol on "" also leaves *end on the
// NUL.
bool ParsePort(const std::string& text, int& port) {
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || v < 0 || v > 65535) return false;
    port = static_cast<int>(v);
    return true;
}
}  // namespace

int main(int argc, char** argv) {
    PjlinkResponder::Options options;
    options.udpPort = 4352;
    options.tcpPort = 4352;
    // --unnamed and --password take no value, and the later one wins. Every other option takes the
    // next argument, so an option given last without a value, or one that is unknown, ends with
    // usage.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--unnamed") {
            options.mode = PjlinkResponder::Mode::Unnamed;
            continue;
        }
        if (arg == "--password") {
            options.mode = PjlinkResponder::Mode::Password;
            continue;
        }
        if (i + 1 >= argc) return Usage();
        std::string value = argv[++i];
        if (arg == "--name") {
            options.name = value;
        } else if (arg == "--mac") {
            options.mac = value;
        } else if (arg == "--udp-port") {
            if (!ParsePort(value, options.udpPort)) return Usage();
        } else if (arg == "--tcp-port") {
            if (!ParsePort(value, options.tcpPort)) return Usage();
        } else {
            return Usage();
        }
    }

    // Blocked before the responder is built so that any thread it starts inherits the mask. SIGINT
    // and SIGTERM then stay pending for the sigwait below instead of ending the process before
    // Stop runs.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    PjlinkResponder responder(options);
    std::string error;
    if (!responder.Start(&error)) {
        std::cerr << "kestrel_pjlink_responder: " << error << "\n";
        return 1;
    }
    // std::endl flushes, so a process reading this output through a pipe gets the line as soon as
    // both sockets are bound.
    std::cout << "listening 127.0.0.1 udp " << responder.UdpPort() << " tcp " << responder.TcpPort()
              << std::endl;
    int sig = 0;
    sigwait(&stopSignals, &sig);
    responder.Stop();
    return 0;
}
