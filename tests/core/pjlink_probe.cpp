// One status round as its own process, for the tests of the gate between
// processes: pjlink_probe <address> <state folder>. Prints one line:
// "reachable=1 store=0 power=1 name=<name>".
#include <cstdio>

#include "core/pjlink/PjlinkClient.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    kestrel::pjlink::PjlinkOptions options;
    options.stateFolder = argv[2];
    const auto s = kestrel::pjlink::QueryStatus({argv[1]}, options, nullptr);
    std::printf("reachable=%d store=%d power=%d name=%s\n", s.reachable ? 1 : 0,
                s.fromStore ? 1 : 0, static_cast<int>(s.power), s.name.c_str());
    return 0;
}
