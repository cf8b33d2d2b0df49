// What a flex item does the same on either axis: its factors, its preparation before line
// breaking, its placement in a line, and the order items are placed in.
#include "flex_item.h"

#include <algorithm>
#include <cmath>

#include "flex_line.h"
#include "layout_limits.h"

namespace zendra {

int32_t FlexFactor(float value, int32_t fallback) {
    const double scaled = double(value) * 1000;
    if (!(scaled >= 0)) // negative or NaN
        return fallback;
    // The cap is applied before the conversion, so a huge or infinite factor cannot overflow the
    // integer. 1.5 becomes 1500, and 0.0004 rounds to 0.
    return int32_t(std::nearbyint(std::min(scaled, double(kMaxFlexFactor))));
}

TZendraFlexItem::TZendraFlexItem(TZendraRenderBox &box) : Box(&box) {}

float TZendraFlexItem::Measure(const TZendraContainingBlock &cb, TZendraFormattingContext *ctx, float width) {
    if (LayoutBudgetExhausted()) {
        Empty();
        // With no content the edges alone make up the outer width.
        return Box->LeftEdges() + Box->RightEdges();
    }
    TZendraContainingBlock measuring;
    cb.WithWidth(measuring, width, kCbMeasuring);
    const float result = Box->LayoutAt(0, 0, measuring, ctx, false);
    Box->ResolveBoxMetrics(cb.InnerWidth.Value);
    return result;
}

void TZendraFlexItem::Initialize(const TZendraContainingBlock &cb, TZendraFormattingContext *ctx,
                                 int32_t containerAlignItems) {
    // An anonymous box has no style of its own and gets the initial values: no growing, a shrink
    // factor of 1, order 0 and the container's alignment.
    const TZendraCssProperties *css = Box->Element ? &Box->Css() : nullptr;
    GrowFactor = FlexFactor(css ? css->FlexGrow : 0, 0);
    ShrinkFactor = FlexFactor(css ? css->FlexShrink : 1, 1000);
    // The edges are resolved before the base sizes are computed, because outer sizes include them.
    Box->ResolveBoxMetrics(cb.InnerWidth.Value);
    Order = css ? css->Order : 0;
    ComputeBaseSizes(cb, ctx);
    const int32_t alignSelf = css ? int32_t(css->AlignSelf) : int32_t(faAuto);
    AlignSelf = alignSelf != faAuto ? alignSelf : containerAlignItems;
    if (MinMainSize > FlexBaseSize)
        MainSize = MinMainSize;
    else if (HasMaximum() && MaxMainSize.Value < FlexBaseSize)
        MainSize = MaxMainSize.Value;
    else
        MainSize = FlexBaseSize;
    Frozen = false;
}

void TZendraFlexItem::PlaceInLine(const TZendraFlexLine &line, float mainPos, const TZendraContainingBlock &cb,
                                  TZendraFormattingContext *ctx) {
    // Auto margins get their share of the free space before the item is positioned, since they are
    // part of its outer size.
    ApplyMainAutoMargins();
    SetMainPosition(mainPos);
    if (ApplyCrossAutoMargins(line.CrossPosition, line.CrossSize))
        return; // auto cross margins win over alignment
    // These alignments keep the item's own cross size, so the layout at the resolved main size
    // must come before the outer cross size is read below. A row item inherits the empty version
    // and is not laid out again here. Stretch is left out because it does its own sizing later.
    switch (AlignSelf) {
    case faBaseline:
    case faCenter:
    case faStart:
    case faEnd:
    case faFlexStart:
    case faFlexEnd:
        RelayoutAtMainSize(line, cb, ctx);
        break;
    default:
        break;
    }
    const float pos = line.CrossPosition, size = line.CrossSize, outer = GetOuterCrossSize();
    const float end = pos + size - outer;
    switch (AlignSelf) {
    case faBaseline:
        AlignToBaseline(line);
        break;
    case faCenter:
        // For a line at 10 with cross size 100 and an item of outer size 40, centring gives 10 +
        // 50 - 20 = 40, and the end position is 70.
        SetCrossPosition(pos + size * 0.5f - outer * 0.5f);
        break;
    case faStart:
        SetCrossPosition(pos);
        break;
    case faEnd:
        SetCrossPosition(end);
        break;
    case faFlexStart:
        // Wrap-reverse swaps the cross-start and cross-end sides, which moves flex-start and
        // flex-end but not start and end.
        SetCrossPosition(line.WrapReverse ? end : pos);
        break;
    case faFlexEnd:
        SetCrossPosition(line.WrapReverse ? pos : end);
        break;
    default: // auto, normal, stretch, self-start, self-end
        Stretch(line, cb, ctx);
        break;
    }
}

// Comparing instead of subtracting keeps extreme order values from overflowing. The index settles
// ties, so 0 comes back only when both order and index are equal.
int CompareFlexItemOrder(const TZendraFlexItem &a, const TZendraFlexItem &b) {
    if (a.Order != b.Order)
        return a.Order < b.Order ? -1 : 1;
    if (a.DocumentIndex != b.DocumentIndex)
        return a.DocumentIndex < b.DocumentIndex ? -1 : 1;
    return 0;
}

} // namespace zendra
