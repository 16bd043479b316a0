#pragma once
// One PJLink connection: connect, greeting, authentication when asked, and
// command/reply exchanges. Every wait has a deadline and ends at once when
// the abort flag is raised. Used by QueryStatus and SendCommand.
#include <chrono>
#include <string>

#include "core/io/AbortFlag.h"
#include "core/io/UniqueFd.h"
#include "core/pjlink/PjlinkReply.h"

namespace kestrel::pjlink {

class Connection {
public:
    using Clock = std::chrono::steady_clock;

    enum class Opened {
        kOk,
        kNoConnection,   // refused, unreachable, or not within connectTimeoutMs
        kNoGreeting,     // connected, but no greeting within replyTimeoutMs
        kNotPjlink,      // lines came, none a PJLink greeting
        kNeedsPassword,  // the projector asks for one and we have none
        kAuthRefused,    // "PJLINK ERRA" in place of a greeting
        kCancelled,
    };
    enum class Outcome { kReply, kTimeout, kClosed, kTooLong, kCancelled };
    struct Exchanged {
        Outcome outcome = Outcome::kTimeout;
        Reply reply;
    };

    // Connects to the numeric `address` (IPv4 or IPv6) by `connectDeadline`
    // and reads the greeting (within replyTimeoutMs); `why` tells what went
    // wrong.
    Opened Open(const std::string& address, int port, Clock::time_point connectDeadline,
                const PjlinkOptions& options, const AbortFlag* abort, std::string& why);

    // Sends "%1<command> <parameter>\r" (after the digest, on the first
    // command of an authenticated connection) and reads until the reply to
    // it, skipping lines that are not (another command's late reply, an
    // echo, noise).
    Exchanged Exchange(const std::string& command, const std::string& parameter,
                       Clock::time_point deadline, const AbortFlag* abort);

private:
    enum class Wait { kLine, kTooLong, kTimeout, kClosed, kCancelled };
    Wait NextLine(std::string& line, Clock::time_point deadline, const AbortFlag* abort);

    UniqueFd m_fd;
    LineSplitter m_lines;
    std::string m_digest;  // sent before the first command, then cleared
};

}  // namespace kestrel::pjlink
