/*
 * Turns a ProjectorStatus into the catalog texts of the status view's columns, the problem flag of
 * a row and the message of a failed command. CellText picks the text of a column. The power cell
 * carries the whole row's reason (unreachable, password refused), and every other cell goes blank
 * in those cases. A field the projector left unanswered reads "no answer", and one the round never
 * asked is blank. Headings and component names come from runs of consecutive catalog numbers,
 * indexed by column and by error index.
 */
#include "status/StatusText.h"

#include <QDateTime>
#include <QLocale>
#include <QStringList>
#include <chrono>

#include "catalog/UiText.h"
#include "core/catalog/CatalogNumbers.h"

namespace status {

using kestrel::pjlink::Field;
using kestrel::pjlink::FieldState;
using kestrel::pjlink::Power;
using kestrel::pjlink::ProjectorStatus;
namespace catalog = kestrel::catalog;

namespace {

QString FromStd(const std::string& s) {
    return QString::fromStdString(s);
}

// A field's text when it was not answered: nothing when the round never got
// to it (the whole row says why), "no answer" when the projector left it.
QString Unanswered(const ProjectorStatus& s, Field f) {
    const FieldState state = s.State(f);
    // Not asked or undefined: the round never reached this field, so the cell is blank.
    if (state == FieldState::kNotAsked || state == FieldState::kUndefined) return QString();
    return CatalogMsg(catalog::kStatusNoAnswer);
}

QString PowerText(const ProjectorStatus& s) {
    // The order matters: reachability first, then the password, then the power answer.
    if (!s.reachable) return CatalogMsg(catalog::kStatusUnreachable);
    if (s.authError) return CatalogMsg(catalog::kStatusAuthError);
    if (!s.Answered(Field::kPower)) return CatalogMsg(catalog::kStatusNoAnswer);
    switch (s.power) {
        case Power::kOn:
            return CatalogMsg(catalog::kStatusOn);
        case Power::kStandby:
            return CatalogMsg(catalog::kStatusStandby);
        case Power::kCooling:
            return CatalogMsg(catalog::kStatusCooling);
        case Power::kWarmUp:
            return CatalogMsg(catalog::kStatusWarmUp);
        // An unknown power state reads like an unanswered one.
        case Power::kUnknown:
            break;
    }
    return CatalogMsg(catalog::kStatusNoAnswer);
}

QString MuteText(const ProjectorStatus& s) {
    if (!s.Answered(Field::kMute)) return Unanswered(s, Field::kMute);
    // Both are tested first, so a projector that mutes both gets one text instead of the video
    // text.
    if (s.videoMuted && s.audioMuted) return CatalogMsg(catalog::kStatusMuteBoth);
    if (s.videoMuted) return CatalogMsg(catalog::kStatusMuteVideo);
    if (s.audioMuted) return CatalogMsg(catalog::kStatusMuteAudio);
    return CatalogMsg(catalog::kStatusMuteOffText);
}

QString LampsText(const ProjectorStatus& s) {
    if (!s.Answered(Field::kLamps)) return Unanswered(s, Field::kLamps);
    QStringList hours;
    // The hours of every lamp in the order given: lamps of 1200 and 800 hours give "1200, 800"; an
    // answer with no lamps leaves the cell blank.
    for (const auto& lamp : s.lamps) hours << QString::number(lamp.hours);
    return hours.join(QStringLiteral(", "));
}

QString IdentityText(const ProjectorStatus& s) {
    QStringList parts;
    // Empty parts are skipped, so a maker "A" and a model "B" with no name give "A / B".
    for (const std::string* p : {&s.name, &s.maker, &s.model})
        if (!p->empty()) parts << FromStd(*p);
    return parts.join(QStringLiteral(" / "));
}

QString AnsweredText(const ProjectorStatus& s) {
    // A default time_point means no answer time was set; the cell is blank then, and for an
    // unreachable projector.
    if (!s.reachable || s.queriedAt == std::chrono::system_clock::time_point{}) return QString();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(s.queriedAt.time_since_epoch())
            .count();
    // Only the local time of day in the locale's short form; the date is not shown.
    return QLocale().toString(QDateTime::fromMSecsSinceEpoch(ms).time(), QLocale::ShortFormat);
}

}  // namespace

QString ColumnHeading(int column) {
    if (column < 0 || column >= kColumnCount) return QString();
    // Headings are consecutive catalog numbers in Column order, so column 2 gives
    // kStatusColProjector + 2; a column out of range gives blank text.
    return CatalogMsg(catalog::kStatusColProjector + column);
}

QString ErrorsText(const ProjectorStatus& s) {
    if (!s.Answered(Field::kErrors)) return Unanswered(s, Field::kErrors);
    QStringList errors, warnings;
    for (int i = 0; i < static_cast<int>(s.errors.size()); ++i) {
        // Component i is named by the i-th catalog number from kStatusFan.
        const QString component = CatalogMsg(catalog::kStatusFan + i);
        // Level 2 is an error and 1 a warning; any other level is left out.
        if (s.errors[static_cast<std::size_t>(i)] == 2)
            errors << CatalogMsg(catalog::kStatusError, {component});
        else if (s.errors[static_cast<std::size_t>(i)] == 1)
            warnings << CatalogMsg(catalog::kStatusWarning, {component});
    }
    if (errors.isEmpty() && warnings.isEmpty()) return CatalogMsg(catalog::kStatusNoErrors);
    // Errors come before warnings, each in component order, joined by "; ".
    return (errors + warnings).join(QStringLiteral("; "));
}

QString CellText(int column, const ProjectorStatus& s) {
    if (column == kColPower) return PowerText(s);
    // The power cell has already said why the row has no data, so the other cells stay blank.
    if (!s.reachable || s.authError) return QString();
    switch (column) {
        case kColInput:
            return s.Answered(Field::kInput) ? FromStd(s.input) : Unanswered(s, Field::kInput);
        case kColMute:
            return MuteText(s);
        case kColLamps:
            return LampsText(s);
        case kColErrors:
            return ErrorsText(s);
        case kColClass:
            // Class and identity are shown as received, with no "no answer" text.
            return FromStd(s.pjlinkClass);
        case kColIdentity:
            return IdentityText(s);
        case kColAnswered:
            return AnsweredText(s);
        default:
            return QString();
    }
}

bool HasProblem(const ProjectorStatus& s) {
    // Every component level is checked; any one that is not 0 is a problem.
    if (!s.reachable || s.authError) return true;
    for (int e : s.errors)
        if (e != 0) return true;
    // Reached, but its power (the one query every projector answers, in
    // standby too) went unanswered.
    return !s.Answered(Field::kPower);
}

QString CommandFailureText(const QString& projector, const kestrel::pjlink::CommandResult& r) {
    QString why;
    // The first reason that holds wins. A refusal that is neither "unavailable" nor "no answer"
    // reads as refused.
    if (!r.reachable)
        why = CatalogMsg(catalog::kStatusUnreachable);
    else if (r.authError)
        why = CatalogMsg(catalog::kStatusAuthError);
    else if (r.refusal == FieldState::kUnavailable)
        why = CatalogMsg(catalog::kStatusCommandNotNow);
    else if (r.refusal == FieldState::kNoAnswer)
        why = CatalogMsg(catalog::kStatusNoAnswer);
    else
        why = CatalogMsg(catalog::kStatusCommandRefused);
    // The projector fills %1 and the reason %2.
    return CatalogMsg(catalog::kStatusCommandFailed, {projector, why});
}

}  // namespace status
