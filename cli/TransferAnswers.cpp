/*
 * Turns the command line's texts into overwrite decisions: the --overwrite value and typed replies
 * become enums, and an MDTM reply becomes epoch seconds. OverwriteAnswerer combines a policy, two
 * time lookups and a terminal question to decide, file by file, whether an existing destination is
 * replaced. The answerer keeps state across calls. After an "all" reply, every later Ask decision
 * is a replace without asking, and a missing time under Newer is remembered for TimesMissing.
 */
#include "cli/TransferAnswers.h"

#include <cctype>
#include <ctime>

namespace kestrel::cli {

namespace {

std::string Lower(const std::string& s) {
    std::string out;
    // The cast to unsigned char keeps tolower defined for bytes above 127.
    for (char c : s) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string Trim(const std::string& s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::size_t a = 0, b = s.size();
    while (a < b && blank(s[a])) ++a;
    while (b > a && blank(s[b - 1])) --b;
    return s.substr(a, b - a);
}

}  // namespace

bool ParseOverwritePolicy(const std::string& value, bool terminal, OverwritePolicy& out) {
    // The terminal flag matters only for the empty value; every named value gives the same policy
    // either way.
    if (value.empty())
        out = terminal ? OverwritePolicy::Ask : OverwritePolicy::Never;
    else if (value == "never")
        out = OverwritePolicy::Never;
    else if (value == "always")
        out = OverwritePolicy::Always;
    else if (value == "newer")
        out = OverwritePolicy::Newer;
    else
        return false;
    return true;
}

Reply ParseReply(const std::string& line) {
    const std::string s = Lower(Trim(line));
    if (s == "y" || s == "yes") return Reply::Yes;
    if (s == "n" || s == "no") return Reply::No;
    if (s == "a" || s == "all") return Reply::All;
    if (s == "q" || s == "quit") return Reply::Quit;
    return Reply::Unknown;
}

std::optional<std::int64_t> ParseMdtmReply(const std::string& reply) {
    std::string s = Trim(reply);
    // Only the exact "213 " prefix is removed, so a bare timestamp is accepted too; the caller has
    // already checked the reply code.
    if (s.compare(0, 4, "213 ") == 0) s = s.substr(4);
    if (s.size() < 14) return std::nullopt;
    const std::string digits = s.substr(0, 14);
    for (char c : digits)
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    // Only a '.' fraction may follow the 14 digits, and its digits are ignored: "213
    // YYYYMMDDHHMMSS.fff" gives the same seconds as without ".fff".
    if (s.size() > 14 && s[14] != '.') return std::nullopt;
    const auto field = [&](std::size_t at, std::size_t len) {
        return std::stoi(digits.substr(at, len));
    };
    std::tm tm{};
    // struct tm counts years from 1900 and months from 0, so the month digits "01" become tm_mon
    // 0.
    tm.tm_year = field(0, 4) - 1900;
    tm.tm_mon = field(4, 2) - 1;
    tm.tm_mday = field(6, 2);
    tm.tm_hour = field(8, 2);
    tm.tm_min = field(10, 2);
    tm.tm_sec = field(12, 2);
    // tm_sec may be 60 to admit a leap second.
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 ||
        tm.tm_min > 59 || tm.tm_sec > 60)
        return std::nullopt;
    // timegm reads the fields as UTC, where mktime would apply the local time zone.
    return static_cast<std::int64_t>(timegm(&tm));
}

OverwriteAnswerer::OverwriteAnswerer(OverwritePolicy policy, TimeOf sourceTime,
                                     TimeOf destinationTime, AskUser ask)
    : m_policy(policy),
      m_sourceTime(std::move(sourceTime)),
      m_destinationTime(std::move(destinationTime)),
      m_ask(std::move(ask)) {}

OverwriteAnswerer::Decision OverwriteAnswerer::Decide(const std::string& source,
                                                      const std::string& destination) {
    Decision d;
    switch (m_policy) {
        case OverwritePolicy::Always:
            d.replace = true;
            break;
        case OverwritePolicy::Never:
            d.reason = SkipReason::Exists;
            break;
        case OverwritePolicy::Newer: {
            const std::optional<std::int64_t> from = m_sourceTime(source);
            // The destination's time is asked for only when the source has one, so a missing
            // source time costs no second lookup.
            const std::optional<std::int64_t> to =
                from ? m_destinationTime(destination) : std::nullopt;
            // A missing time on either side sets the sticky m_timesMissing flag and skips the
            // file. Equal times also skip, as NotNewer: 100 against 100 is not newer.
            if (!from || !to) {
                m_timesMissing = true;
                d.reason = SkipReason::NoTimes;
            } else if (*from > *to) {
                d.replace = true;
            } else {
                d.reason = SkipReason::NotNewer;
            }
            break;
        }
        case OverwritePolicy::Ask: {
            // Once the user has answered "all", later files are replaced without calling m_ask
            // again.
            if (m_all) {
                d.replace = true;
                break;
            }
            const Reply r = m_ask(destination);
            if (r == Reply::Yes || r == Reply::All) {
                m_all = r == Reply::All;
                d.replace = true;
            } else if (r == Reply::No) {
                d.reason = SkipReason::Exists;
            } else {
                d.stop = true;
                d.reason = SkipReason::Quit;
            }
            break;
        }
    }
    return d;
}

}  // namespace kestrel::cli
