// The ids of the tree's window timers, one per job.
#pragma once

#include <cstdint>

namespace arbolix {

constexpr uintptr_t ExpandTimer = 1;          // a drag hovering over a collapsed node
constexpr uintptr_t AutoScrollTimer = 4;      // scrolling while the pointer is near an edge
constexpr uintptr_t ChangeTimer = 5;          // the delayed change report
constexpr uintptr_t StructureChangeTimer = 6; // the delayed structure-change report
constexpr uintptr_t SearchTimer = 7;          // the incremental search's timeout
constexpr uintptr_t ToggleAnimationTimer = 9; // the toggle animation's frames

} // namespace arbolix
