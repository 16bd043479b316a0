/*
 * Turns the rows of a status round or a command run into exit codes, error texts, aligned text
 * tables, JSON objects and Prometheus exposition text. After each projector is asked, Classify
 * sets that row's exit code and error. StatusRunExit then folds every row's code into the run's
 * code. StatusTable, CommandTable, StatusJson, CommandJson and PrometheusText format the finished
 * rows. Usable decides whether a status row's answered fields are shown at all: an unreached
 * projector, or one whose password was refused, shows only dashes or nulls for them.
 */
#include "cli/StatusTable.h"

#include <algorithm>
#include <chrono>

#include "cli/ProgressLine.h"

namespace kestrel::cli {

namespace {

using pjlink::Field;
using pjlink::FieldState;
using pjlink::Power;
using pjlink::ProjectorStatus;

constexpr const char* kDash = "-";

// A row shows projector data only if the projector was reached and accepted the password.
bool Usable(const StatusRow& row) {
    return row.status.reachable && !row.status.authError;
}

// The field's text when the projector answered it, else "-".
std::string Cell(const ProjectorStatus& s, Field f, const std::string& text) {
    // The text goes through PlainText before it reaches the table.
    return s.Answered(f) ? PlainText(text) : kDash;
}

// Columns padded to the widest cell; the columns in `right` aligned right
// (not in the heading); no blanks at a line's end.
std::vector<std::string> Columns(const std::vector<std::vector<std::string>>& rows,
                                 const std::vector<std::size_t>& right) {
    // Widths are measured over every row, the heading included. The heading row is always present,
    // so front() has a row to use.
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows)
        for (std::size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], DisplayWidth(row[c]));
    std::vector<std::string> lines;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        std::string line;
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            if (c) line += "  ";
            // Row 0 is the heading and stays left-aligned even in a right-aligned column.
            const bool alignRight =
                r > 0 && std::find(right.begin(), right.end(), c) != right.end();
            line += alignRight ? PadLeft(rows[r][c], widths[c]) : PadRight(rows[r][c], widths[c]);
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        // Trailing blanks are removed first, so a row whose last cell is empty (a "done" command
        // row) ends right after its last text.
        lines.push_back(line);
    }
    return lines;
}

// Name of a known power state. Other values give nullptr, which callers turn into "-", null or no
// sample.
const char* PowerName(Power p) {
    switch (p) {
        case Power::kStandby:
            return "standby";
        case Power::kOn:
            return "on";
        case Power::kCooling:
            return "cooling";
        case Power::kWarmUp:
            return "warm-up";
        default:
            return nullptr;
    }
}

std::int64_t UnixSeconds(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Every field the projector did not answer, in Field order, named by FieldName; used for the JSON
// "unanswered" list.
std::vector<std::string> Unanswered(const ProjectorStatus& s) {
    std::vector<std::string> out;
    for (int f = 0; f < static_cast<int>(Field::kCount); ++f)
        if (!s.Answered(static_cast<Field>(f))) out.push_back(FieldName(static_cast<Field>(f)));
    return out;
}

// "text" when answered, else null.
void StrOrNull(JsonObject& o, const ProjectorStatus& s, Field f, const std::string& key,
               const std::string& value) {
    if (s.Answered(f))
        o.Str(key, value);
    else
        o.Null(key);
}

}  // namespace

// Checked in order cancelled, auth error, unreachable. A stop is therefore never reported as a
// connect failure, even if the projector also could not be reached.
void Classify(StatusRow& row) {
    const ProjectorStatus& s = row.status;
    if (s.cancelled) {
        row.exit = kExitSignal;
        row.error = s.errorText;
    } else if (s.authError) {
        row.exit = kExitConnect;
        row.error = "PJLink authentication failed: " + s.errorText;
    } else if (!s.reachable) {
        row.exit = kExitConnect;
        row.error = "no PJLink answer at " + row.address +
                    (s.errorText.empty() ? std::string() : ": " + s.errorText);
    } else {
        row.exit = kExitOk;
        row.error.clear();
    }
}

// An unreachable result that is still marked done counts as done. A reachable but not-done result
// is a refusal, kExitSomeFailed, with its text from RefusalText.
void Classify(CommandRow& row) {
    const pjlink::CommandResult& r = row.result;
    if (r.cancelled) {
        row.exit = kExitSignal;
        row.error = r.errorText;
    } else if (r.authError) {
        row.exit = kExitConnect;
        row.error = "PJLink authentication failed: " + r.errorText;
    } else if (!r.reachable && !r.done) {
        row.exit = kExitConnect;
        row.error = "no PJLink answer at " + row.address +
                    (r.errorText.empty() ? std::string() : ": " + r.errorText);
    } else if (!r.done) {
        row.exit = kExitSomeFailed;
        row.error = RefusalText(r);
    } else {
        row.exit = kExitOk;
        row.error.clear();
    }
}

// A stop wins over everything. Otherwise, the shared code is returned if all rows agree, and
// kExitSomeFailed if they differ; an empty list is kExitOk.
int StatusRunExit(const std::vector<int>& exits, bool stopped) {
    if (stopped) return kExitSignal;
    if (exits.empty()) return kExitOk;
    const int first = exits.front();
    if (std::all_of(exits.begin(), exits.end(), [first](int e) { return e == first; }))
        return first;
    return kExitSomeFailed;
}

std::string PowerText(const StatusRow& row) {
    const ProjectorStatus& s = row.status;
    // An unreached row that was cancelled reads "stopped"; these checks come before any field, so
    // power is only named for a usable row.
    if (s.cancelled && !s.reachable) return "stopped";
    if (!s.reachable) return "no answer";
    if (s.authError) return "password refused";
    // An unknown power value from the projector shows as "-", the same as an unanswered one.
    const char* name = s.Answered(Field::kPower) ? PowerName(s.power) : nullptr;
    return name ? name : kDash;
}

std::string MuteText(const ProjectorStatus& s) {
    if (!s.Answered(Field::kMute)) return kDash;
    if (s.videoMuted && s.audioMuted) return "both";
    if (s.videoMuted) return "video";
    if (s.audioMuted) return "audio";
    return "off";
}

std::string LampHoursText(const ProjectorStatus& s) {
    // Hours joined in lamp order, for example "1200, 300". If no lamp is listed, the cell is "-".
    if (!s.Answered(Field::kLamps) || s.lamps.empty()) return kDash;
    std::string out;
    for (const pjlink::Lamp& l : s.lamps) {
        if (!out.empty()) out += ", ";
        out += std::to_string(l.hours);
    }
    return out;
}

const char* ErrorComponentName(int index) {
    // Slot order of the six error components. ErrorsText, the JSON "errors" object and the
    // Prometheus samples all index errors[0..5] by it.
    static const char* const kNames[] = {"fan", "lamp", "temperature", "cover", "filter", "other"};
    return index >= 0 && index < 6 ? kNames[index] : "?";
}

std::string ErrorsText(const ProjectorStatus& s) {
    if (!s.Answered(Field::kErrors)) return kDash;
    std::string out;
    // Example: errors {0,1,0,0,2,0} give "lamp warning, filter error"; all zero gives "none".
    for (int i = 0; i < 6; ++i) {
        if (s.errors[i] == 0) continue;
        if (!out.empty()) out += ", ";
        out += ErrorComponentName(i);
        // Any value of 2 or more is an error; 1 is a warning.
        out += s.errors[i] >= 2 ? " error" : " warning";
    }
    return out.empty() ? "none" : out;
}

// Explains why a command was not done, mapping each FieldState to its PJLink ERR code or to a
// transport problem.
std::string RefusalText(const pjlink::CommandResult& r) {
    switch (r.refusal) {
        case FieldState::kUndefined:
            return "the projector does not know the command (ERR1)";
        case FieldState::kOutOfParameter:
            return "the projector refused the parameter (ERR2)";
        case FieldState::kUnavailable:
            return "the projector cannot do it now (ERR3: warming up, cooling down or in standby)";
        case FieldState::kFailure:
            return "the projector reports a failure (ERR4)";
        case FieldState::kNoAnswer:
            return "no reply to the command";
        case FieldState::kBadReply:
            return "the projector's reply cannot be read";
        // Other states fall back to the call's own error text, or to "not done" if there is none.
        default:
            return r.errorText.empty() ? "not done" : r.errorText;
    }
}

std::vector<std::string> StatusTable(const std::vector<StatusRow>& rows) {
    std::vector<std::vector<std::string>> cells;
    cells.push_back({"Projector", "Power", "Input", "Mute", "Lamp hours", "Errors", "Class", "Name",
                     "Maker", "Model"});
    for (const StatusRow& r : rows) {
        const ProjectorStatus& s = r.status;
        // An unusable row keeps only its label and power text, and every other column shows "-".
        if (!Usable(r)) {
            cells.push_back({PlainText(r.label), PowerText(r), kDash, kDash, kDash, kDash, kDash,
                             kDash, kDash, kDash});
            continue;
        }
        cells.push_back({PlainText(r.label), PowerText(r), Cell(s, Field::kInput, s.input),
                         MuteText(s), LampHoursText(s), ErrorsText(s),
                         Cell(s, Field::kClass, s.pjlinkClass), Cell(s, Field::kName, s.name),
                         Cell(s, Field::kMaker, s.maker), Cell(s, Field::kModel, s.model)});
    }
    // Index 4 is the "Lamp hours" column, right-aligned so that the numbers line up.
    return Columns(cells, {4});
}

std::vector<std::string> CommandTable(const std::vector<CommandRow>& rows) {
    std::vector<std::vector<std::string>> cells;
    cells.push_back({"Projector", "Result", "Error"});
    // The result word follows the exit code set by Classify(CommandRow). Any code not listed, such
    // as kExitConnect, reads "no answer".
    for (const CommandRow& r : rows)
        cells.push_back({PlainText(r.label),
                         r.exit == kExitOk           ? "done"
                         : r.exit == kExitSomeFailed ? "refused"
                         : r.exit == kExitSignal     ? "stopped"
                                                     : "no answer",
                         r.exit == kExitOk ? "" : PlainText(r.error)});
    return Columns(cells, {});
}

// Every key appears in every object, with null where the row is unusable or the field went
// unanswered, so that readers can rely on a fixed set of keys.
JsonObject StatusJson(const StatusRow& row) {
    const ProjectorStatus& s = row.status;
    const bool usable = Usable(row);
    JsonObject o;
    o.Str("event", "status")
        .Str("projector", row.label)
        .Str("address", row.address)
        .Bool("reachable", s.reachable)
        .Bool("authError", s.authError);
    // Same gate as the table: unusable, unanswered or unknown power state gives null.
    const char* power = usable && s.Answered(Field::kPower) ? PowerName(s.power) : nullptr;
    if (power)
        o.Str("power", power);
    else
        o.Null("power");
    StrOrNull(o, s, Field::kInput, "input", s.input);
    if (usable && s.Answered(Field::kMute))
        o.Bool("videoMuted", s.videoMuted).Bool("audioMuted", s.audioMuted);
    else
        o.Null("videoMuted").Null("audioMuted");
    if (usable && s.Answered(Field::kErrors)) {
        JsonObject e;
        for (int i = 0; i < 6; ++i) e.Int(ErrorComponentName(i), s.errors[i]);
        o.Raw("errors", e.Text());
    } else {
        o.Null("errors");
    }
    if (usable && s.Answered(Field::kLamps)) {
        std::string lamps = "[";
        for (std::size_t i = 0; i < s.lamps.size(); ++i) {
            JsonObject l;
            l.Int("hours", s.lamps[i].hours);
            // A lamp's on value below zero becomes null, 1 becomes true, and any other value
            // becomes false.
            if (s.lamps[i].on < 0)
                l.Null("on");
            else
                l.Bool("on", s.lamps[i].on == 1);
            lamps += (i ? "," : "") + l.Text();
        }
        o.Raw("lamps", lamps + "]");
    } else {
        o.Null("lamps");
    }
    StrOrNull(o, s, Field::kClass, "class", s.pjlinkClass);
    StrOrNull(o, s, Field::kName, "name", s.name);
    StrOrNull(o, s, Field::kMaker, "maker", s.maker);
    StrOrNull(o, s, Field::kModel, "model", s.model);
    StrOrNull(o, s, Field::kInfo, "info", s.info);
    if (usable && s.Answered(Field::kInputs))
        o.Raw("inputs", JsonStringArray(s.inputs));
    else
        o.Null("inputs");
    // queriedAt is written for every row, in whole seconds since the Unix epoch.
    o.Raw("unanswered", JsonStringArray(Unanswered(s)))
        .Bool("fromStore", s.fromStore)
        .Int("queriedAt", UnixSeconds(s.queriedAt))
        .Int("exit", row.exit);
    if (row.exit == kExitOk)
        o.Null("error");
    else
        o.Str("error", row.error);
    return o;
}

JsonObject CommandJson(const CommandRow& row, const std::string& command) {
    JsonObject o;
    o.Str("event", "command")
        .Str("projector", row.label)
        .Str("address", row.address)
        .Str("command", command)
        .Bool("done", row.result.done)
        .Bool("reachable", row.result.reachable)
        .Bool("authError", row.result.authError);
    // Refusal is null when the command was done or never got as far as being asked; otherwise it
    // holds FieldStateName of the refusal.
    if (row.result.done || row.result.refusal == FieldState::kNotAsked)
        o.Null("refusal");
    else
        o.Str("refusal", FieldStateName(row.result.refusal));
    o.Int("exit", row.exit);
    if (row.exit == kExitOk)
        o.Null("error");
    else
        o.Str("error", row.error);
    return o;
}

// Escapes a label value for the Prometheus text format: backslash, double quote and newline become
// \\, \" and \n, so a"b becomes a\"b.
std::string PrometheusLabel(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// Writes six gauge families, each with HELP and TYPE lines even when it has no samples. Every row
// gets an "up" sample and a last-query sample; the other families only cover usable rows with
// answered fields.
std::string PrometheusText(const std::vector<StatusRow>& rows) {
    std::string out;
    const auto family = [&out](const char* name, const char* help) {
        out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " gauge\n";
    };
    const auto sample = [&out](const char* name, const std::string& labels, std::int64_t value) {
        out += std::string(name) + "{" + labels + "} " + std::to_string(value) + "\n";
    };
    const auto label = [](const char* key, const std::string& value) {
        return std::string(key) + "=\"" + PrometheusLabel(value) + "\"";
    };

    // Unreached rows still get a sample, 0, so a missing projector appears as down rather than
    // vanishing.
    family("kestrel_projector_up",
           "Whether the projector answered its last PJLink status round (1) or not (0).");
    for (const StatusRow& r : rows)
        sample("kestrel_projector_up", label("projector", r.label), Usable(r) ? 1 : 0);

    family("kestrel_projector_power_state",
           "PJLink power state: 0 standby, 1 on, 2 cooling, 3 warm-up.");
    // Only a usable row with an answered, known power state gets a sample; the value is the enum's
    // integer.
    for (const StatusRow& r : rows)
        if (Usable(r) && r.status.Answered(Field::kPower) && PowerName(r.status.power))
            sample("kestrel_projector_power_state", label("projector", r.label),
                   static_cast<int>(r.status.power));

    family("kestrel_projector_lamp_hours", "Hours each lamp has been lit, as the projector says.");
    for (const StatusRow& r : rows) {
        if (!Usable(r) || !r.status.Answered(Field::kLamps)) continue;
        // Lamps are numbered from 1 in the "lamp" label, in the order the projector listed them.
        for (std::size_t i = 0; i < r.status.lamps.size(); ++i)
            sample("kestrel_projector_lamp_hours",
                   label("projector", r.label) + "," + label("lamp", std::to_string(i + 1)),
                   r.status.lamps[i].hours);
    }

    family("kestrel_projector_error",
           "PJLink error status of a component: 0 fine, 1 warning, 2 error.");
    for (const StatusRow& r : rows) {
        if (!Usable(r) || !r.status.Answered(Field::kErrors)) continue;
        for (int i = 0; i < 6; ++i)
            sample("kestrel_projector_error",
                   label("projector", r.label) + "," + label("component", ErrorComponentName(i)),
                   r.status.errors[i]);
    }

    // The text sits in labels and the value is always 1; unanswered fields become empty labels.
    family("kestrel_projector_info", "What the projector says of itself (empty: not answered).");
    for (const StatusRow& r : rows) {
        if (!Usable(r)) continue;
        const ProjectorStatus& s = r.status;
        const auto text = [&s](Field f, const std::string& v) {
            return s.Answered(f) ? v : std::string();
        };
        // Label order is fixed (projector, name, maker, model, class), so a series keeps its
        // identity from round to round.
        sample("kestrel_projector_info",
               label("projector", r.label) + "," + label("name", text(Field::kName, s.name)) + "," +
                   label("maker", text(Field::kMaker, s.maker)) + "," +
                   label("model", text(Field::kModel, s.model)) + "," +
                   label("class", text(Field::kClass, s.pjlinkClass)),
               1);
    }

    family("kestrel_projector_last_query_seconds",
           "Unix time of the PJLink status round the values come from.");
    // Written for every row, reached or not, since queriedAt is set for each row.
    for (const StatusRow& r : rows)
        sample("kestrel_projector_last_query_seconds", label("projector", r.label),
               UnixSeconds(r.status.queriedAt));
    return out;
}

}  // namespace kestrel::cli
