#pragma once
// Enabled/checked rules of the frame's commands, kept apart from the widgets
// so that each rule can be checked with plain inputs.
#include <array>
#include <optional>

namespace frame {

// State of the four still-image slot buttons of the toolbar.
struct SlotButtonsState {
    bool enabled = false;
    // Checked states of slots 1 to 4; empty when the rule leaves them as
    // they are (a disabled button keeps its last look).
    std::optional<std::array<bool, 4>> checked;
};

// The slot buttons follow the projector pane's selection, but never while
// the local pane has the keyboard focus: the slot commands act on the
// projector's selected file, which the user cannot see being chosen there.
inline SlotButtonsState SlotButtonRule(bool localPaneHasFocus, bool isSlotCandidate,
                                       unsigned slotMask) {
    SlotButtonsState s;
    if (localPaneHasFocus || !isSlotCandidate) return s;
    s.enabled = true;
    s.checked = std::array<bool, 4>{(slotMask & 1u) != 0, (slotMask & 2u) != 0,
                                    (slotMask & 4u) != 0, (slotMask & 8u) != 0};
    return s;
}

}  // namespace frame
