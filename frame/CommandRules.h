#pragma once
// Enabled/checked rules of the frame's commands, kept apart from the widgets
// so that each rule can be checked with plain inputs.
#include <array>

namespace frame {

// State of the four still-image slot buttons of the toolbar.
struct SlotButtonsState {
    bool enabled = false;
    std::array<bool, 4> checked{};  // slots 1 to 4
};

// The slot buttons follow the projector pane's selection, but are never
// enabled while the local pane has the keyboard focus: the slot commands act
// on the projector's selected file, which the user cannot see being chosen
// there. The pressed look always tells the selected file's slots, and none
// when nothing that can be in a slot is selected (after a disconnect, say), so
// a disabled button never shows a slot that no longer holds anything shown.
inline SlotButtonsState SlotButtonRule(bool localPaneHasFocus, bool isSlotCandidate,
                                       unsigned slotMask) {
    SlotButtonsState s;
    if (!isSlotCandidate) return s;
    s.enabled = !localPaneHasFocus;
    s.checked = {(slotMask & 1u) != 0, (slotMask & 2u) != 0, (slotMask & 4u) != 0,
                 (slotMask & 8u) != 0};
    return s;
}

}  // namespace frame
