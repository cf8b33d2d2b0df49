// One child of a grid container while the container lays out: the grid area it is placed on, its
// content contributions to the column tracks, its height for the rows, its resolved alignment and
// the memo of its last layout; and the conversions of the computed grid-line properties into
// line indices.
#pragma once

#include <cstdint>

#include "render_box.h"

namespace zendra {

// Line values before placement: -1 auto, -n a span of n, a line counted from the end below this.
constexpr int32_t kGridLineFromEnd = -100000;
// Placement never goes beyond these lines.
constexpr int32_t kMaxGridLine = 1000;

// The four lines of an item's area; after placement 0-based grid lines, the area covering the
// tracks from its start up to (not including) its end.
struct TZendraGridArea {
    int32_t RowStart = -1, RowEnd = -1, ColumnStart = -1, ColumnEnd = -1;

    void Init() { *this = TZendraGridArea{}; }
};

struct TZendraGridItem {
    TZendraGridItem(TZendraRenderBox &box, int32_t childIndex) : Box(&box), ChildIndex(childIndex) {}

    TZendraRenderBox *Box; // not owned
    TZendraGridArea Area;
    int32_t ChildIndex;
    float MinContribution = 0; // min-content outer width
    float MaxContribution = 0; // max-content outer width
    float OuterHeight = 0;     // after the item's last layout
    bool MinMeasured = false;
    int32_t JustifySelf = 0;
    int32_t AlignSelf = 0;
    bool StretchWidth = false;
    bool StretchHeight = false;
    bool AutoMarginX = false;
    bool AutoMarginY = false;
    bool LayoutCacheValid = false;
    float LayoutCacheWidth = 0, LayoutCacheHeight = 0, LayoutCacheResult = 0;
    int32_t LayoutCacheMode = 0;
};

// One computed line property as a line value (above).
int32_t LineIndex(const TZendraCssLength &length);
// Resolves one axis of an area against the axis's explicit track count: lines counted from the
// end become lines, a span or auto beside a line becomes a line, swapped lines are put in order.
// Both left as they are when neither is a line (the item is auto-placed on this axis).
void NormalizeLines(int32_t &start, int32_t &end, int32_t trackCount);
int32_t SpanOf(int32_t start, int32_t end);

} // namespace zendra
