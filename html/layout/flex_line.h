// One line of a flex container: its items in placement order and its measurements. The line
// resolves its items' flexible lengths (the freeze loop, factors in thousandths), lays every item
// out at its resolved main size, measures its cross size and shared baseline, gives positive free
// space to main-axis auto margins and places its items by justify-content.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "flex_item.h"

namespace zendra {

// justify-content keyword indices.
enum : int32_t {
    fjNormal = 0,
    fjFlexStart = 1,
    fjFlexEnd = 2,
    fjCenter = 3,
    fjSpaceBetween = 4,
    fjSpaceAround = 5,
    fjStart = 6,
    fjEnd = 7,
    fjLeft = 8,
    fjRight = 9,
    fjSpaceEvenly = 10,
    fjStretch = 11,
};

class TZendraFlexLine {
public:
    TZendraFlexLine(bool mainReverse, bool wrapReverse) : MainReverse(mainReverse), WrapReverse(wrapReverse) {}

    std::vector<std::unique_ptr<TZendraFlexItem>> Items; // in placement order
    float CrossPosition = 0;
    // Building: hypothetical sizes plus gaps. After LayoutItems: outer main sizes, no gaps.
    float MainSize = 0;
    float CrossSize = 0;
    float BaseSizeSum = 0; // flex base sizes plus gaps
    int32_t MainStartAutoCount = 0;
    int32_t MainEndAutoCount = 0;
    // Kind 1: distance from the cross-start edge; 2: from the cross-end edge; 0: no baseline item.
    TZendraTypedValue Baseline{0, 0};
    bool MainReverse;
    bool WrapReverse;
    float Gap = 0;

    float GapTotal() const;
    // available: the space for the items, gaps already taken off.
    void ResolveFlexibleLengths(float available);
    void LayoutItems(float available, bool skipFlex, bool isRow, const TZendraContainingBlock &cb,
                     TZendraFormattingContext *ctx);
    bool DistributeAutoMargins(float free);
    // Answers the lowest bottom of an item's margin box in the container's content coordinates.
    float PlaceItems(float available, int32_t justify, bool isRow, const TZendraContainingBlock &cb,
                     TZendraFormattingContext *ctx);

private:
    void LayoutRowItems(const TZendraContainingBlock &cb, TZendraFormattingContext *ctx);
    void LayoutColumnItems(const TZendraContainingBlock &cb, TZendraFormattingContext *ctx);
    // Clamps the unfrozen items to their limits and freezes the violators; true when all are frozen.
    bool FixViolations();
};

} // namespace zendra
