// What a hint shows: the record the hint query fills and the hint window draws from.
#pragma once

#include "columns.h"
#include "node.h"
#include "tree_events.h"

#include "components/loop/geometry.h"

#include <string>

namespace arbolix {

struct TATHintData {
    PArbolixNode Node = nullptr;
    TColumnIndex Column = NoColumn;
    // Client pixels: the hint stays valid while the mouse is inside.
    tvui::TRect HintRect;
    std::string HintText;
    TBiDiMode BidiMode = TBiDiMode::bdLeftToRight;
    TAlignment Alignment = TAlignment::taLeftJustify;
    TATHintKind HintKind = TATHintKind::hkText;
    TATHintLineBreakStyle LineBreakStyle = TATHintLineBreakStyle::hlbDefault;
    // A node's text in hmTooltip: drawn in the tree's font, at least as wide as the visible cell.
    bool Tooltip = false;
    int32_t CellWidth = 0;
};

} // namespace arbolix
