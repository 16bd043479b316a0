#pragma once
// What the projector status view says of one projector's last status round:
// the text of every column, and whether the row is one with a problem. Kept
// apart from the model so that each rule reads on its own.
#include <QString>

#include "core/pjlink/PjlinkClient.h"

namespace status {

enum Column {
    kColProjector,
    kColPower,
    kColInput,
    kColMute,
    kColLamps,
    kColErrors,
    kColClass,
    kColIdentity,  // name / maker / model
    kColAnswered,  // time of the last answer
    kColumnCount
};

// The column's heading (catalog text).
QString ColumnHeading(int column);

// The cell text of `column` for a projector whose last round gave `s`
// (kColProjector is the caller's: the registered name).
QString CellText(int column, const kestrel::pjlink::ProjectorStatus& s);

// Warnings and errors by component name, the worst first ("Error: lamp;
// Warning: fan"); the "no errors" text when there are none.
QString ErrorsText(const kestrel::pjlink::ProjectorStatus& s);

// Unreachable, a refused password, a warning or an error of any component,
// or a projector that took the connection but left its power unanswered.
bool HasProblem(const kestrel::pjlink::ProjectorStatus& s);

// The text a command's failure is told with (%1 the projector).
QString CommandFailureText(const QString& projector, const kestrel::pjlink::CommandResult& r);

}  // namespace status
