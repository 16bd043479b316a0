#pragma once
// Which still-image slots a delete on the projector freed: a slot whose
// image went with the delete is released (its file removed) by the caller.
#include <string>
#include <vector>

#include "core/slots/SlotRules.h"
#include "core/transfer/RemoteDelete.h"

namespace kestrel {

// The slots (1-based, ascending) whose image went with a delete of `path`:
// when nothing is left at `path`, every slot whose image lies at or below it
// (case ignored, whole path elements: "/DCIM/trip" holds "/dcim/TRIP/a.jpg",
// not "/DCIM/tripod/a.jpg"); otherwise the slots whose image is one of the
// files removed.
std::vector<int> SlotsToRelease(const SlotPaths& slots, const std::string& path,
                                const DeleteOutcome& outcome);

}  // namespace kestrel
