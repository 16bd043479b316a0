#pragma once
// How the command line answers the copy engine's "the destination exists"
// question: by asking on the terminal as the window asks (yes / no / all /
// quit), or, where nobody can be asked, by the --overwrite policy.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kestrel::cli {

enum class OverwritePolicy {
    Ask,     // ask on the terminal
    Never,   // leave every existing file; it is reported as skipped
    Always,  // replace every existing file
    Newer,   // replace where the source is newer than the destination
};

// The policy of "--overwrite=VALUE" ("never", "always", "newer"); an empty
// value means Ask where the question can be answered on a terminal and
// Never elsewhere. False for any other value.
bool ParseOverwritePolicy(const std::string& value, bool terminal, OverwritePolicy& out);

// A reply typed at the question: y/yes, n/no, a/all, q/quit (any case,
// blanks around ignored); Unknown for anything else (the question is asked
// again).
enum class Reply { Yes, No, All, Quit, Unknown };
Reply ParseReply(const std::string& line);

// Seconds since the epoch (UTC) of an MDTM reply's text ("YYYYMMDDHHMMSS",
// with or without its "213 " and an optional ".fraction"); nothing for a
// malformed time. The caller checks that the reply was 213.
std::optional<std::int64_t> ParseMdtmReply(const std::string& reply);

// Why an existing file was left.
enum class SkipReason {
    None,
    Exists,    // the policy or the user said no
    NotNewer,  // --overwrite=newer: the source is not newer
    NoTimes,   // --overwrite=newer where one side gives no time: taken as never
    Quit,      // the user ended the job at the question
};

class OverwriteAnswerer {
public:
    // Modification time (seconds, UTC) of a path on one side; nothing when
    // that side cannot give it.
    using TimeOf = std::function<std::optional<std::int64_t>(const std::string& path)>;
    // Asks the user about `destination`; called only under Ask.
    using AskUser = std::function<Reply(const std::string& destination)>;

    OverwriteAnswerer(OverwritePolicy policy, TimeOf sourceTime, TimeOf destinationTime,
                      AskUser ask);

    struct Decision {
        bool replace = false;
        bool stop = false;  // the user chose quit: end the job
        SkipReason reason = SkipReason::None;
    };
    Decision Decide(const std::string& source, const std::string& destination);

    // True once Newer met a file without times (the caller says so once).
    bool TimesMissing() const { return m_timesMissing; }

private:
    OverwritePolicy m_policy;
    TimeOf m_sourceTime;
    TimeOf m_destinationTime;
    AskUser m_ask;
    bool m_all = false;  // the user answered "all"
    bool m_timesMissing = false;
};

}  // namespace kestrel::cli
