// A flex line's layout: every item laid out at its resolved main size, the line's cross size and
// shared baseline, auto margins on the main axis, and the items placed by justify-content.
#include <algorithm>
#include <cmath>

#include "flex_line.h"
#include "item_allowance.h"
#include "layout_limits.h"

namespace zendra {

namespace {

// A cross-size limit from the container's constraints, if there is one.
struct TCrossLimit {
    // While this is false Value means nothing, so a limit of 0 can be told from no limit.
    bool Set = false;
    float Value = 0;

    // The first value is taken as it is and later ones can only tighten it: 100 and then 80 gives
    // 80.
    void Lower(float v) {
        Value = Set ? std::min(Value, v) : v;
        Set = true;
    }
    float Apply(float size) const { return Set && size > Value ? Value : size; }
};

} // namespace

// Three items with a gap of 10 give 20. The size test also keeps an empty line from computing
// size() - 1, which would wrap round to a huge unsigned number.
float TZendraFlexLine::GapTotal() const {
    return Gap > 0 && Items.size() >= 2 ? Gap * float(Items.size() - 1) : 0;
}

void TZendraFlexLine::LayoutItems(float available, bool skipFlex, bool isRow, const TZendraContainingBlock &cb,
                                  TZendraFormattingContext *ctx) {
    // This must run before the sums are cleared: ResolveFlexibleLengths still reads MainSize as
    // the hypothetical total with gaps. With skipFlex the items keep the main sizes they have.
    if (!skipFlex)
        ResolveFlexibleLengths(available - GapTotal());
    CrossSize = 0;
    MainSize = 0;
    Baseline.Clear();
    if (isRow)
        LayoutRowItems(cb, ctx);
    else
        LayoutColumnItems(cb, ctx);
}

void TZendraFlexLine::LayoutRowItems(const TZendraContainingBlock &cb, TZendraFormattingContext *ctx) {
    TCrossLimit limit;
    if (cb.Height.Kind != kTypedIndefinite)
        limit.Lower(cb.Height.Value);
    if (cb.MaxHeight.Kind != kTypedNoLimit)
        limit.Lower(cb.MaxHeight.Value);
    // The minimum wins over the height and the maximum: 100, 80 and a minimum of 90 give a limit
    // of 90. It only raises an existing limit and does not make a short line taller.
    if (limit.Set && cb.MinHeight.Kind != kTypedNoLimit)
        limit.Value = std::max(limit.Value, cb.MinHeight.Value);
    float ascent = 0, descent = 0, other = 0;
    for (auto &item : Items) {
        TZendraRenderBox &box = *item->Box;
        // The resolved main size is an outer one. An item of 200 with margins of 10 and 22 of
        // borders and paddings is laid out at 168, or at 190 when it is a border box.
        const float w = item->MainSize - box.Margins().Width() -
                        (IsBorderBox(box) ? 0 : box.Borders().Width() + box.Paddings().Width());
        TZendraContainingBlock imposed;
        cb.WithWidth(imposed, w, kCbWidthImposed);
        box.LayoutAt(0, 0, imposed, ctx, false);
        if (item->AlignSelf == faBaseline) {
            Baseline.Kind = WrapReverse ? 2 : 1;
            const float a = box.GetFirstBaseline();
            // Height above and below the baseline is collected separately, as the tallest parts
            // can come from different items. Items 30 high with baseline 20 and 40 high with
            // baseline 10 need 20 + 30 = 50, more than either alone.
            ascent = std::max(ascent, a);
            descent = std::max(descent, box.OuterHeight() - a);
        } else {
            other = std::max(other, box.OuterHeight());
        }
        MainSize += box.OuterWidth();
    }
    CrossSize = limit.Apply(std::max(ascent + descent, other));
    Baseline.Update(-ascent, descent);
}

void TZendraFlexLine::LayoutColumnItems(const TZendraContainingBlock &cb, TZendraFormattingContext *ctx) {
    TCrossLimit limit;
    if (cb.Width.Kind != kTypedIndefinite)
        limit.Lower(cb.Width.Value);
    if (cb.MaxWidth.Kind != kTypedNoLimit)
        limit.Lower(cb.MaxWidth.Value);
    for (auto &item : Items) {
        TZendraRenderBox &box = *item->Box;
        // The first layout is for finding the outer width the content needs; the second imposes
        // that width together with the resolved height.
        const float r = box.LayoutAt(0, 0, cb, ctx, false);
        // With the budget used up there is no second layout, and the item counts with the size the
        // first one gave it.
        if (LayoutBudgetExhausted()) {
            MainSize += box.OuterHeight();
            CrossSize = std::max(CrossSize, box.OuterWidth());
            continue;
        }
        // The width shrinks to what the content needs; the height is the resolved main size. A
        // border-box size holds the paddings and borders.
        const bool borderBox = IsBorderBox(box);
        const float w = r - (box.Margins().Width() + box.Paddings().Width() + box.Borders().Width()) +
                        (borderBox ? box.Paddings().Width() + box.Borders().Width() : 0);
        const float h = item->MainSize - (box.Margins().Height() + box.Paddings().Height() + box.Borders().Height()) +
                        (borderBox ? box.Paddings().Height() + box.Borders().Height() : 0);
        TZendraContainingBlock imposed;
        cb.WithSize(imposed, w, h, kCbWidthImposed | kCbHeightImposed);
        box.LayoutAt(0, 0, imposed, ctx, false);
        MainSize += box.OuterHeight();
        CrossSize = std::max(CrossSize, box.OuterWidth());
    }
    CrossSize = limit.Apply(CrossSize);
}

bool TZendraFlexLine::DistributeAutoMargins(float free) {
    const int32_t autos = MainStartAutoCount + MainEndAutoCount;
    // Written as a negated comparison so that a NaN also ends here, as do zero and negative space.
    if (!(free > 0) || autos == 0)
        return false;
    // The two counts must match the items' Kind 0 margins, since MainSize grows by the whole of
    // free below. With 60 free and three auto margins each takes 20, and the item's main size
    // grows with it so that its successor is placed past the margin.
    const float share = free / float(autos);
    for (auto &item : Items) {
        if (item->MainStartMargin.Kind == 0) {
            item->MainStartMargin.Value = share;
            item->MainSize += share;
        }
        if (item->MainEndMargin.Kind == 0) {
            item->MainEndMargin.Value = share;
            item->MainSize += share;
        }
    }
    MainSize += free;
    return true;
}

float TZendraFlexLine::PlaceItems(float available, int32_t justify, bool isRow, const TZendraContainingBlock &cb,
                                  TZendraFormattingContext *ctx) {
    float free = available - MainSize - GapTotal();
    DistributeAutoMargins(free);
    // Taken again because auto margins may have used up the space, which leaves justify-content
    // nothing to hand out.
    free = available - MainSize - GapTotal();
    const size_t n = Items.size();
    // A single item has no neighbour to be spaced from, and negative space cannot be shared out as
    // gaps. Space-between then falls back to the start, the other two to the centre, where an
    // overflow sticks out equally on both sides.
    const bool noSpacing = n == 1 || free < 0;
    if (justify == fjSpaceBetween && noSpacing)
        justify = fjFlexStart;
    else if ((justify == fjSpaceAround || justify == fjSpaceEvenly) && noSpacing)
        justify = fjCenter;
    else if ((justify == fjLeft || justify == fjRight) && !isRow)
        justify = fjStart;
    // Spacing shares are whole pixels; what is left over goes out a pixel at a time.
    float leading = 0, before = 0, between = 0, remainder = 0;
    const float count = float(n);
    switch (justify) {
    case fjFlexEnd:
        // The items are in placement order, so under a reversed main axis the flex end is where
        // placing begins and needs no offset.
        leading = MainReverse ? 0 : free;
        break;
    case fjCenter:
        leading = free * 0.5f;
        break;
    case fjSpaceBetween:
        // With 100 free and four items each gap is 33 and one pixel remains; the loop adds it
        // after the first item.
        between = n > 1 ? std::floor(free / (count - 1)) : 0;
        remainder = free - (count - 1) * between;
        break;
    case fjSpaceAround:
        // Each item has a share on both sides. With 100 free and three items the share is 16 and 4
        // pixels remain, which go before and after the first two items.
        before = between = std::floor(free / (2 * count));
        remainder = free - 2 * count * between;
        break;
    case fjStart:
    case fjLeft:
        break;
    case fjEnd:
    case fjRight:
        leading = free;
        break;
    case fjSpaceEvenly:
        before = std::floor(free / (count + 1));
        remainder = free - (count + 1) * before;
        break;
    default: // normal, flex-start, stretch
        leading = MainReverse ? free : 0;
        break;
    }
    float pos = leading, bottom = 0;
    for (size_t i = 0; i < n; ++i) {
        TZendraFlexItem &item = *Items[i];
        pos += before;
        if (i > 0 && Gap > 0)
            pos += Gap;
        if (before > 0 && remainder > 0) {
            pos += 1;
            remainder -= 1;
        }
        item.PlaceInLine(*this, pos, cb, ctx);
        // Read after PlaceInLine, so that a size changed by the placement counts for the next
        // item's position.
        pos += item.GetOuterMainSize() + between;
        const TZendraRenderBox &box = *item.Box;
        // Y less the top edges is the top of the margin box; adding the outer height gives its
        // bottom, margin included.
        bottom = std::max(bottom, box.Y - box.TopEdges() + box.OuterHeight());
        if (between > 0 && remainder > 0) {
            pos += 1;
            remainder -= 1;
        }
    }
    return bottom;
}

} // namespace zendra
