// The value types of the tree's published properties (the members the control uses).
#pragma once

#include <cstdint>

namespace arbolix {

enum class TATCheckImageKind : uint8_t { ckLight, ckDark, ckSystem };
enum class TATLineMode : uint8_t { lmNormal, lmBands };
enum class TATDrawSelectionMode : uint8_t { smDottedRectangle, smBlendedRectangle };
enum class TATHintMode : uint8_t { hmDefault, hmHint, hmHintAndDefault, hmTooltip };
enum class TATIncrementalSearch : uint8_t { isAll, isNone, isInitializedOnly, isVisibleOnly };
enum class TATSearchDirection : uint8_t { sdForward, sdBackward };
enum class TATSearchStart : uint8_t { ssAlwaysStartOver, ssLastHit, ssFocusedNode };
enum class TATOperationKind : uint8_t { okAutoFitColumns, okGetMaxColumnWidth, okSortNode, okSortTree };
enum class TATAddMode : uint8_t { amNoWhere, amInsertBefore, amInsertAfter, amAddChildFirst, amAddChildLast };
using TATNodeAttachMode = TATAddMode;
// The component library's drag settings: a drag starts on its own from a press (automatic) or
// when OnDragAllowed says so (manual); a docking drag moves the control itself.
enum class TDragMode : uint8_t { dmManual, dmAutomatic };
enum class TDragKind : uint8_t { dkDrag, dkDock };
// The standard edit actions a tree carries out when nothing else took them.
enum class TATStandardAction : uint8_t { saEditSelectAll, saEditDelete };

} // namespace arbolix
