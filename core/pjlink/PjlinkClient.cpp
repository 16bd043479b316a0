/*
 * Carries out status rounds and single commands against one PJLink projector. Each call first
 * checks the address. It then takes the projector's ProjectorLock so that only one connection
 * talks to it at a time, opens a Connection through the bounded resolver, and exchanges queries or
 * the command on it. QueryStatus may skip connecting when the lock holds a recent result, and
 * stores its own result afterwards. SendCommand instead forgets the stored result, so the next
 * round connects. Every wait comes from PjlinkOptions and ends on the abort flag.
 */
#include "core/pjlink/PjlinkClient.h"

#include <algorithm>

#include "core/pjlink/PjlinkConnection.h"
#include "core/pjlink/ProjectorLock.h"

namespace kestrel::pjlink {

namespace {

using Clock = Connection::Clock;
using std::chrono::milliseconds;

// The order of a round: power first, so that a projector that answers
// little in standby still says that it is in standby.
constexpr Field kRound[] = {Field::kPower, Field::kInput, Field::kMute,  Field::kErrors,
                            Field::kLamps, Field::kName,  Field::kMaker, Field::kModel,
                            Field::kInfo,  Field::kClass, Field::kInputs};

int RoundMs(const PjlinkOptions& o) {
    // With roundTimeoutMs 0 and the default replyTimeoutMs of 5000, a round may take 15000 ms. A
    // negative reply timeout counts as 0.
    return o.roundTimeoutMs > 0 ? o.roundTimeoutMs : 3 * std::max(0, o.replyTimeoutMs);
}

// How long an asker waits for another's round or command on the same
// projector: the longest that one can take (a name lookup and a connect,
// each bounded by the connect timeout, the greeting, the round), and a
// second more.
milliseconds LockWait(const PjlinkOptions& o) {
    // With the defaults (connect 3000, reply 5000, round 15000) this is 2*3000 + 5000 + 15000 +
    // 1000 = 27000 ms.
    return milliseconds(2 * std::max(0, o.connectTimeoutMs) + std::max(0, o.replyTimeoutMs) +
                        RoundMs(o) + 1000);
}

struct Place {
    std::string host;
    int port = 0;
    bool valid = false;
};

Place PlaceOf(const PjlinkTarget& target, const PjlinkOptions& options) {
    const HostPort hp = SplitHostPort(target.address);
    Place p;
    p.host = hp.host;
    // A port in the address wins over options.port. An address without one, such as "[::1]", takes
    // options.port, which is 4352 unless set.
    p.port = hp.port > 0 ? hp.port : options.port;
    // Valid only when the split succeeded, a host remains and the port lies in 1..65535, so an
    // address with port 0 is refused before any lock or lookup.
    p.valid = hp.valid && !hp.host.empty() && p.port > 0 && p.port <= 65535;
    return p;
}

// What a caller gets when the projector's lock cannot be had.
template <class Result>
bool LockFailed(ProjectorLock::Result locked, Result& result) {
    if (locked == ProjectorLock::Result::kCancelled) {
        result.cancelled = true;
        result.errorText = "cancelled";
        return true;
    }
    if (locked == ProjectorLock::Result::kTimedOut) {
        result.errorText = "another connection to this projector did not end in time";
        return true;
    }
    return false;  // locked, or no state folder: go on
}

// Opens a connection to the first of `place`'s addresses that takes one.
// Fills `reachable`, `authError`, `cancelled` and `errorText` of `result`.
template <class Result>
bool OpenConnection(Connection& conn, const Place& place, const PjlinkOptions& options,
                    const AbortFlag* abort, Result& result) {
    // The lookup gets a full connect timeout of its own, apart from the connect deadline set
    // below, which is why LockWait counts the connect timeout twice.
    const auto addresses =
        ResolveBounded(options.resolver, place.host, options.connectTimeoutMs, abort);
    // Cancellation is checked before emptiness because an aborted lookup also returns empty, so
    // the caller hears "cancelled" rather than "cannot resolve".
    if (Raised(abort)) {
        result.cancelled = true;
        result.errorText = "cancelled";
        return false;
    }
    if (addresses.empty()) {
        result.errorText = "cannot resolve " + place.host;
        return false;
    }
    // The addresses of a name share one connect timeout.
    const auto connectDeadline = Clock::now() + milliseconds(std::max(0, options.connectTimeoutMs));
    std::string why;
    Connection::Opened opened = Connection::Opened::kNoConnection;
    for (const std::string& address : addresses) {
        opened = conn.Open(address, place.port, connectDeadline, options, abort, why);
        // Only kNoConnection moves on to the next address. A greeting failure, an auth outcome or
        // a cancel ends the search. Since the deadline is shared, later addresses get only the
        // time that remains.
        if (opened != Connection::Opened::kNoConnection) break;
    }
    // The reason from the last address tried is kept; kOk clears it below.
    result.errorText = why;
    switch (opened) {
        case Connection::Opened::kOk:
            result.reachable = true;
            result.errorText.clear();
            return true;
        case Connection::Opened::kNeedsPassword:
        case Connection::Opened::kAuthRefused:
            result.reachable = true;
            result.authError = true;
            // The projector answered, so it counts as reachable, but a missing or refused password
            // leaves nothing to query.
            return false;
        case Connection::Opened::kCancelled:
            result.cancelled = true;
            return false;
        default:
            return false;
    }
}

void RunRound(Connection& conn, const PjlinkOptions& options, const AbortFlag* abort,
              ProjectorStatus& status) {
    const auto roundEnd = Clock::now() + milliseconds(RoundMs(options));
    for (Field f : kRound) {
        // Each query gets one reply timeout but never runs past the round's end. With 4000 ms of
        // round left and replyTimeoutMs 5000, this query waits at most 4000 ms.
        const auto deadline =
            std::min(roundEnd, Clock::now() + milliseconds(std::max(0, options.replyTimeoutMs)));
        const Connection::Exchanged ex = conn.Exchange(QueryWord(f), "?", deadline, abort);
        FieldState& state = status.fields[static_cast<int>(f)];
        switch (ex.outcome) {
            case Connection::Outcome::kReply:
                if (ex.reply.kind == ReplyKind::kAuthError) {
                    status.authError = true;
                    status.errorText = "the projector refused the password";
                    // An auth error ends the round, so every field after this one stays kNotAsked.
                    return;
                }
                ApplyReply(status, f, ex.reply);
                // Every other reply goes to ApplyReply, and the round moves on to the next field.
                continue;
            case Connection::Outcome::kTooLong:
                state = FieldState::kBadReply;
                // An over-long line marks only this field as unreadable, and the round continues
                // on the same connection.
                continue;
            case Connection::Outcome::kTimeout:
                state = FieldState::kNoAnswer;
                status.errorText = std::string("no reply to ") + QueryWord(f) + " in time";
                // A timeout ends the round and leaves every later field kNotAsked, as a close does
                // below.
                return;
            case Connection::Outcome::kClosed:
                state = FieldState::kNoAnswer;
                status.errorText =
                    std::string("the projector closed the connection at ") + QueryWord(f);
                return;
            case Connection::Outcome::kCancelled:
                status.cancelled = true;
                status.errorText = "cancelled";
                return;
        }
    }
}

// The parameter of a command, or "" when it cannot be sent.
std::string Parameter(const PjlinkCommand& c) {
    switch (c.kind) {
        case PjlinkCommand::Kind::kPowerOn:
            return "1";
        case PjlinkCommand::Kind::kPowerOff:
            return "0";
        case PjlinkCommand::Kind::kMute:
            if (!c.video && !c.audio) return {};
            // The first digit picks what to mute (1 video, 2 audio, 3 both) and the second whether
            // it is on. Video and audio muted gives "31"; audio alone unmuted gives "20".
            return std::string(1, c.video && c.audio ? '3'
                                  : c.video          ? '1'
                                                     : '2') +
                   (c.muted ? "1" : "0");
        case PjlinkCommand::Kind::kInput: {
            // One or two ASCII letters or digits. "31" and "A" pass, while "" or "3 1" give "",
            // which SendCommand refuses.
            const bool ok = !c.input.empty() && c.input.size() <= 2 &&
                            std::all_of(c.input.begin(), c.input.end(), [](char ch) {
                                return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') ||
                                       (ch >= 'a' && ch <= 'z');
                            });
            return ok ? c.input : std::string();
        }
    }
    // Reached only for a kind value outside the enum.
    return {};
}

const char* CommandWord(PjlinkCommand::Kind k) {
    switch (k) {
        case PjlinkCommand::Kind::kMute:
            return "AVMT";
        case PjlinkCommand::Kind::kInput:
            return "INPT";
        default:
            // Both power kinds share POWR; Parameter tells them apart with "1" or "0".
            return "POWR";
    }
}

}  // namespace

ProjectorStatus QueryStatus(const PjlinkTarget& target, const PjlinkOptions& options,
                            const AbortFlag* abort) {
    ProjectorStatus status;
    const Place place = PlaceOf(target, options);
    if (!place.valid) {
        status.errorText = "not a projector address: " + target.address;
        // The time is stamped even on failure, so every result says when it was asked.
        status.queriedAt = std::chrono::system_clock::now();
        return status;
    }
    ProjectorLock lock(options.stateFolder.empty() ? DefaultStateFolder() : options.stateFolder,
                       StateKey(place.host, place.port));
    // Acquire waits at most LockWait, which covers the whole of another asker's round or command.
    const ProjectorLock::Result locked = lock.Acquire(Clock::now() + LockWait(options), abort);
    status.queriedAt = std::chrono::system_clock::now();
    if (LockFailed(locked, status)) return status;
    // Within minGapMs of the last stored round, the stored result is returned and no connection is
    // made.
    if (lock.LoadRecent(options.minGapMs, options.password, status)) {
        status.fromStore = true;
        return status;
    }
    // The time is stamped again after the lock wait, so a fresh round carries the moment it began
    // talking, not the moment it asked.
    status.queriedAt = std::chrono::system_clock::now();
    Connection conn;
    // The round runs only after a usable greeting. Otherwise status keeps the reason
    // OpenConnection set.
    if (OpenConnection(conn, place, options, abort, status)) RunRound(conn, options, abort, status);
    // A cancelled round tells the next asker nothing; any other does.
    if (!status.cancelled) lock.Store(status, options.password);
    return status;
}

CommandResult SendCommand(const PjlinkTarget& target, const PjlinkCommand& command,
                          const PjlinkOptions& options, const AbortFlag* abort) {
    CommandResult result;
    const Place place = PlaceOf(target, options);
    if (!place.valid) {
        result.errorText = "not a projector address: " + target.address;
        return result;
    }
    // The parameter is checked before the lock is taken, so a command that cannot be sent never
    // waits for another asker or holds one up.
    const std::string parameter = Parameter(command);
    if (parameter.empty()) {
        result.errorText = "not a command that can be sent";
        return result;
    }
    ProjectorLock lock(options.stateFolder.empty() ? DefaultStateFolder() : options.stateFolder,
                       StateKey(place.host, place.port));
    if (LockFailed(lock.Acquire(Clock::now() + LockWait(options), abort), result)) return result;
    Connection conn;
    if (!OpenConnection(conn, place, options, abort, result)) return result;
    // Whatever the projector makes of it, what was stored may be stale now.
    lock.Forget();
    // The command gets a single reply timeout; there is no round cap here.
    const auto deadline = Clock::now() + milliseconds(std::max(0, options.replyTimeoutMs));
    const Connection::Exchanged ex =
        conn.Exchange(CommandWord(command.kind), parameter, deadline, abort);
    switch (ex.outcome) {
        case Connection::Outcome::kReply:
            if (ex.reply.kind == ReplyKind::kAuthError) {
                result.authError = true;
                result.errorText = "the projector refused the password";
            } else if (ex.reply.kind == ReplyKind::kValue) {
                // Only "OK", in upper or lower case, counts as done. Any other value becomes
                // kBadReply.
                result.done = ex.reply.value == "OK" || ex.reply.value == "ok";
                if (!result.done) result.refusal = FieldState::kBadReply;
            } else {
                ProjectorStatus scratch;
                // A projector error reply is applied to a throwaway status's power field, and the
                // state this leaves becomes the refusal; for example, ERR3 becomes kUnavailable.
                ApplyReply(scratch, Field::kPower, ex.reply);
                result.refusal = scratch.State(Field::kPower);
            }
            break;
        case Connection::Outcome::kTooLong:
            result.refusal = FieldState::kBadReply;
            break;
        case Connection::Outcome::kTimeout:
        case Connection::Outcome::kClosed:
            // A timeout and a close both mean the command got no answer.
            result.refusal = FieldState::kNoAnswer;
            result.errorText = "no reply to the command";
            break;
        case Connection::Outcome::kCancelled:
            result.cancelled = true;
            result.errorText = "cancelled";
            break;
    }
    if (!result.done && result.errorText.empty())
        result.errorText = std::string("the projector answered ") + FieldStateName(result.refusal);
    return result;
}

const char* FieldName(Field f) {
    static const char* const kNames[] = {"power", "input", "mute", "errors", "lamps", "name",
                                         "maker", "model", "info", "class",  "inputs"};
    const int i = static_cast<int>(f);
    // kNames follows the order of Field. An index outside 0..kCount-1 gives "".
    return i >= 0 && i < static_cast<int>(Field::kCount) ? kNames[i] : "";
}

const char* FieldStateName(FieldState s) {
    switch (s) {
        case FieldState::kNotAsked:
            return "not asked";
        case FieldState::kAnswered:
            return "answered";
        case FieldState::kNoAnswer:
            return "no answer";
        case FieldState::kUndefined:
            return "not supported";
        case FieldState::kOutOfParameter:
            return "out of parameter";
        case FieldState::kUnavailable:
            return "unavailable";
        case FieldState::kFailure:
            return "projector failure";
        case FieldState::kBadReply:
            return "unreadable reply";
    }
    // Reached only for a value outside the enum.
    return "";
}

}  // namespace kestrel::pjlink
