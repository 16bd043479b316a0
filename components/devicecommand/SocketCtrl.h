#pragma once
// Command channel client: tells the projector that a file session starts or
// ends. One synchronous exchange per call, bounded by timeouts, so a silent
// projector cannot hang the caller.
//
// Wire protocol (TCP, one exchange per connection, lines end with "\n"; a
// "\r" before it is ignored; no line is longer than 127 bytes):
//
//   projector: KESTREL-CMD 1                      authentication off
//          or: KESTREL-CMD 1 AUTH <nonce> <salt> <ops> <mem>
//                                                 authentication on; <nonce> is 32
//                                                 random bytes as 64 lower-case hex
//                                                 digits, new for every connection;
//                                                 <salt> 16 bytes as 32 hex digits,
//                                                 <ops> and <mem> (KiB) decimal: the
//                                                 Argon2id cost of the key
//   client:    AUTH <proof>                       only after an AUTH greeting;
//                                                 <proof> = HMAC-SHA256 over the 32
//                                                 nonce bytes, keyed with
//                                                 Argon2id(password, salt, ops,
//                                                 mem KiB) (crypto_pwhash, 32 bytes),
//                                                 64 hex digits
//   projector: OK                                 proof accepted
//          or: DENIED                             wrong proof; the projector closes
//   client:    CMD <a> <b> <c>                    the three 16-bit values, decimal
//   projector: ACK <a> <b> <c>                    recorded; ERR <text> otherwise
//
// The password never crosses the wire; a fresh nonce per connection keeps a
// recorded proof from being replayed, and the salted, slow key makes every
// guess at the password from a recorded exchange cost one Argon2id run. The
// projector chooses the cost, but the client pays it first, so the client
// refuses a greeting asking for more than 4 passes or 64 MiB, or one in any
// other form, before sending anything: one derivation then takes about half
// a second at most, and the derivation and the sending of the proof together
// stay within one reply timeout. Whoever receives a proof can test guesses
// at the password against it, so the client equally refuses a greeting
// asking for fewer than 2 passes or 32 MiB (the default is 2 passes and
// 64 MiB): a fake projector gets no proof that is cheap to crack. A
// client configured without a password does not talk to a projector that
// asks for one, and a client configured with one still talks to a projector
// that asks for none (the proof only serves the projector).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "core/io/UniqueFd.h"

namespace kestrel::cmdchannel {
class LineReader;
}

class CSocketCtrl {
public:
    CSocketCtrl();
    ~CSocketCtrl();

    // Connect to `address` (dotted IPv4) on `port`, prove `password` when
    // `auth` is nonzero, send the three values, read a reply of at most 128
    // bytes into `reply` (NUL-terminated). 0 on success, -1 on failure.
    // Nothing is sent when `address` is not four dotted numbers 0-255 or the
    // port is outside 1-65535; callers resolve host names first
    // (DottedIPv4For). `reply` may be null.
    int ExecCommand(std::uint16_t a, std::uint16_t b, std::uint16_t c, char* reply, int port,
                    const char* address, int auth, const char* password);

    // Bounds of the connect and of each wait for a reply line, in
    // milliseconds; values below 1 keep the previous bound.
    void SetTimeouts(int connectMs, int replyMs);

    // Why the last ExecCommand failed, for a caller that tells the user.
    enum class Failure {
        None,            // it succeeded
        Failed,          // no projector, no answer, refused, cancelled, ...
        WeakProofAsked,  // the projector asked for a proof below the cost floor
    };
    Failure LastFailure() const { return m_lastFailure; }

    // Ends a running ExecCommand (it fails): a network wait at once, a key
    // derivation when it is done (half a second at most); callable from any
    // thread. Later calls of ExecCommand on this object fail too.
    void Cancel();

private:
    Failure Prove(int fd, kestrel::cmdchannel::LineReader& reader, const std::string& greeting,
                  const std::string& password, std::chrono::steady_clock::time_point deadline);
    Failure Exchange(std::uint16_t a, std::uint16_t b, std::uint16_t c, char* reply, int port,
                     const char* address, int auth, const char* password);

    int m_nConnectTimeoutMs = 3000;
    int m_nReplyTimeoutMs = 3000;
    std::atomic<bool> m_bCancelled{false};
    Failure m_lastFailure = Failure::None;
    kestrel::UniqueFd m_wake;  // an eventfd, readable once Cancel ran
};
