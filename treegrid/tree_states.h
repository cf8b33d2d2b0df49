// The tree state set: 48 bits kept in the tree and changed only through DoStateChange.
#pragma once

#include <cstdint>

namespace arbolix {

using TArbolixTreeStates = uint64_t;

constexpr TArbolixTreeStates TreeState(int bit) {
    return TArbolixTreeStates(1) << bit;
}

enum : TArbolixTreeStates {
    tsChangePending = TreeState(1),
    tsCheckPropagation = TreeState(2),
    tsCollapsing = TreeState(3),
    tsToggleFocusedSelection = TreeState(4),
    tsClearPending = TreeState(5),
    tsDrawSelPending = TreeState(6),
    tsDrawSelecting = TreeState(7),
    tsExpanding = TreeState(8),
    tsNodeHeightTracking = TreeState(9),
    tsNodeHeightTrackPending = TreeState(10),
    tsHint = TreeState(11),
    tsInAnimation = TreeState(12),
    tsIncrementalSearching = TreeState(13),
    tsIncrementalSearchPending = TreeState(14),
    tsKeyCheckPending = TreeState(16),
    tsLeftButtonDown = TreeState(17),
    tsLeftDblClick = TreeState(18),
    tsMouseCheckPending = TreeState(19),
    tsMiddleButtonDown = TreeState(20),
    tsMiddleDblClick = TreeState(21),
    tsNeedRootCountUpdate = TreeState(22),
    tsPainting = TreeState(23),
    tsRightButtonDown = TreeState(24),
    tsRightDblClick = TreeState(25),
    tsPopupMenuShown = TreeState(26),
    tsScrolling = TreeState(27),
    tsScrollPending = TreeState(28),
    tsSizing = TreeState(29),
    tsStopValidation = TreeState(30),
    tsStructureChangePending = TreeState(31),
    tsSynchMode = TreeState(32), // a node is being deleted: changes are reported at once
    tsThumbTracking = TreeState(33),
    tsMouseWheelPanning = TreeState(34),
    tsToggling = TreeState(35),
    tsUpdateHiddenChildrenNeeded = TreeState(36),
    tsUpdating = TreeState(37),
    tsUseCache = TreeState(38),
    tsUserDragObject = TreeState(39),
    tsUseThemes = TreeState(40),
    tsValidating = TreeState(41),
    tsValidationNeeded = TreeState(43),
    tsVCLDragging = TreeState(44),
    tsVCLDragPending = TreeState(45),
    tsVCLDragFinished = TreeState(46),
    tsWindowCreating = TreeState(47),
};

// The window message through which the validation worker reports state changes: two 4-bit sets,
// the states to enter and those to leave.
constexpr uint32_t WM_CHANGESTATE = 0x8020;
enum : uint8_t {
    csStopValidation = 1,
    csUseCache = 2,
    csValidating = 4,
    csValidationNeeded = 8,
};
TArbolixTreeStates ChangeStatesToTreeStates(uint8_t set);

} // namespace arbolix
