#pragma once
// Command channel client: tells the projector that a file session starts or
// ends. One synchronous exchange per call, bounded by timeouts, so a silent
// projector cannot hang the caller.
#include <cstdint>

class CSocketCtrl {
public:
    CSocketCtrl();
    ~CSocketCtrl();

    // Connect to `address` (dotted IPv4) on `port`, prove `password` when
    // `auth` is nonzero, send the three values, read a reply of at most 128
    // bytes into `reply` (NUL-terminated). 0 on success, -1 on failure.
    int ExecCommand(std::uint16_t a, std::uint16_t b, std::uint16_t c, char* reply, int port,
                    const char* address, int auth, const char* password);

    void SetTimeouts(int connectMs, int replyMs);

private:
    int m_nConnectTimeoutMs = 3000;
    int m_nReplyTimeoutMs = 3000;
};
