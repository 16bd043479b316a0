#pragma once
// PJLink Class 1 status and control of one projector over TCP (port 4352).
//
//     pjlink::PjlinkOptions options;              // timeouts, port, password, gap
//     pjlink::ProjectorStatus s = pjlink::QueryStatus({"192.0.2.7"}, options, &abortFlag);
//     if (s.reachable && s.Answered(pjlink::Field::kPower)) ... s.power ...
//     pjlink::SendCommand({"192.0.2.7"}, pjlink::PjlinkCommand::PowerOn(), options, nullptr);
//
// A status round asks every Class 1 query on one connection. A query the
// projector does not answer (a timeout, ERR1/ERR3, a plain-text error) leaves
// that field unanswered; the projector is still reachable. A projector in
// standby is "standby" with whatever else it answered. A greeting that does
// not come within replyTimeoutMs makes the projector unreachable; a wrong or
// missing password is an authentication error. A digest is sent only to a
// projector that asked for one.
//
// Projectors are never overloaded, whoever asks (threads of one process,
// several processes of one user): a round or a command holds the projector's
// lock file under $XDG_STATE_HOME/kestrel/pjlink/ (else
// ~/.local/state/kestrel/pjlink/) for as long as it talks to it, so there is
// at most one connection at a time, and a round asked within minGapMs of the
// last one returns that round's stored result (fromStore) instead of
// connecting. A command makes the next round go at once. Passwords are never
// written there.
//
// Every wait is bounded by the options and ends at once when `abort` (may be
// null) is raised. Safe to call from any thread; blocks the caller, so the
// window calls it from a worker.
#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "core/io/AbortFlag.h"
#include "core/net/HostResolver.h"

namespace kestrel::pjlink {

inline constexpr int kDefaultPort = 4352;

struct PjlinkTarget {
    // "host", "host:port", "[v6]" or "[v6]:port"; without a port,
    // PjlinkOptions::port.
    std::string address;
};

struct PjlinkOptions {
    int connectTimeoutMs = 3000;  // settings key status/connectTimeoutMs
    int replyTimeoutMs = 5000;    // settings key status/replyTimeoutMs; each reply
    int port = kDefaultPort;
    std::string password;  // used only when the projector asks for one
    int minGapMs = 5000;   // rounds to one projector at least this far apart
    // The whole round after the greeting; 0: three reply timeouts.
    int roundTimeoutMs = 0;
    // Where the lock and stored results live; "" for the default above.
    std::string stateFolder;
    // Turns a name into addresses; empty: the system's resolver. A numeric
    // address is never looked up.
    HostResolver resolver;
};

enum class Field {
    kPower,
    kInput,
    kMute,
    kErrors,
    kLamps,
    kName,
    kMaker,
    kModel,
    kInfo,
    kClass,
    kInputs,
    kCount
};

// What became of one field's query.
enum class FieldState {
    kNotAsked,  // the round ended before it (or the projector was not reached)
    kAnswered,
    kNoAnswer,        // no reply in time, or the connection ended
    kUndefined,       // ERR1 or a plain-text error: the projector lacks it
    kOutOfParameter,  // ERR2
    kUnavailable,     // ERR3: not now (warming up, in standby)
    kFailure,         // ERR4: the projector reports a failure
    kBadReply,        // a reply that does not read as this field's value
};

enum class Power { kUnknown = -1, kStandby = 0, kOn = 1, kCooling = 2, kWarmUp = 3 };

// Positions in ProjectorStatus::errors, as ERST gives them.
enum ErrorItem { kFanError, kLampError, kTemperatureError, kCoverError, kFilterError, kOtherError };

struct Lamp {
    int hours = 0;
    int on = -1;  // 1 lit, 0 off, -1 the projector does not say
};

struct ProjectorStatus {
    bool reachable = false;  // a PJLink greeting came
    // The projector refused the password, or wants one we lack (it is
    // reachable then, and told nothing).
    bool authError = false;
    bool cancelled = false;  // the abort flag ended the round
    bool fromStore = false;  // the last round's stored result (asked within minGapMs)

    Power power = Power::kUnknown;
    std::string input;  // INPT, e.g. "31"
    bool videoMuted = false, audioMuted = false;
    std::array<int, 6> errors{};  // ErrorItem order: 0 ok, 1 warning, 2 error
    std::vector<Lamp> lamps;      // empty when the projector has none or did not say
    std::string pjlinkClass;      // CLSS, e.g. "1" (a class it claims, not what it speaks)
    std::string name, maker, model, info;
    std::vector<std::string> inputs;  // INST

    std::array<FieldState, static_cast<int>(Field::kCount)> fields{};
    std::string errorText;  // why it is unreachable, or what ended the round early
    std::chrono::system_clock::time_point queriedAt{};

    FieldState State(Field f) const { return fields[static_cast<int>(f)]; }
    bool Answered(Field f) const { return State(f) == FieldState::kAnswered; }
};

struct PjlinkCommand {
    enum class Kind { kPowerOn, kPowerOff, kMute, kInput };
    Kind kind = Kind::kPowerOn;
    bool video = true, audio = true, muted = true;  // kMute: what, and on or off
    std::string input;                              // kInput: e.g. "31"

    static PjlinkCommand PowerOn() { return {}; }
    static PjlinkCommand PowerOff() { return {Kind::kPowerOff, true, true, true, {}}; }
    static PjlinkCommand Mute(bool video, bool audio, bool muted) {
        return {Kind::kMute, video, audio, muted, {}};
    }
    static PjlinkCommand Input(std::string input) {
        return {Kind::kInput, true, true, true, std::move(input)};
    }
};

struct CommandResult {
    bool reachable = false;
    bool authError = false;
    bool cancelled = false;
    bool done = false;  // the projector answered OK
    // When reached but not done: kUndefined/kOutOfParameter/kUnavailable/
    // kFailure as the projector said, kNoAnswer, or kBadReply.
    FieldState refusal = FieldState::kNotAsked;
    std::string errorText;
};

// One status round (see above).
ProjectorStatus QueryStatus(const PjlinkTarget& target, const PjlinkOptions& options,
                            const AbortFlag* abort);

// One command on a connection of its own. A command whose parameter cannot be
// sent (an input that is not one or two characters of letters and digits, a
// mute that names nothing) is refused before anything is sent.
CommandResult SendCommand(const PjlinkTarget& target, const PjlinkCommand& command,
                          const PjlinkOptions& options, const AbortFlag* abort);

// A short English name of a field ("power", "lamps") and of a state
// ("answered", "unavailable"), for logs and the command line.
const char* FieldName(Field f);
const char* FieldStateName(FieldState s);

}  // namespace kestrel::pjlink
