// The flex container's layout: the available main size, lines built and laid out, the cross
// sizes and positions of the lines by align-content, the items placed in every line, the
// absolutely positioned children laid out at the origin, and the baselines the parent asks for.
#include "flex_container.h"

#include <algorithm>

#include "item_allowance.h"

namespace zendra {

namespace {

enum { fdRow = 0, fdRowReverse = 1, fdColumn = 2, fdColumnReverse = 3 };
enum { fwNowrap = 0, fwWrap = 1, fwWrapReverse = 2 };
// align-content keyword indices.
enum {
    acFlexStart = 0,
    acStart = 1,
    acFlexEnd = 2,
    acEnd = 3,
    acCenter = 4,
    acSpaceBetween = 5,
    acSpaceAround = 6,
    acStretch = 7,
    acSpaceEvenly = 8,
};

int32_t Direction(const TZendraCssProperties &css) {
    // A value past column-reverse counts as row, so callers can rely on one of the four
    // directions.
    return css.FlexDirection <= fdColumnReverse ? int32_t(css.FlexDirection) : fdRow;
}

// What to take off a specified height to get the content height: a border-box height of 100 with
// 10 of padding above and below and no border leaves 80. A content-box height already is the
// content height, hence 0.
float VerticalBoxSizing(const TZendraRenderBox &box) {
    return IsBorderBox(box) ? box.Paddings().Height() + box.Borders().Height() : 0;
}

} // namespace

float GapValue(const TZendraCssLength &gap) {
    return gap.IsPredefined || !(gap.Value > 0) ? 0 : gap.Value;
}

float ClampToHeightLimits(float v, const TZendraContainingBlock &cb) {
    if (cb.MaxHeight.Kind != kTypedNoLimit)
        v = std::min(v, cb.MaxHeight.Value);
    if (cb.MinHeight.Kind != kTypedNoLimit)
        v = std::max(v, cb.MinHeight.Value);
    return v;
}

std::unique_ptr<TZendraRenderBox> TZendraRenderFlex::CreateSame() {
    return std::make_unique<TZendraRenderFlex>(Element, Kind);
}

std::unique_ptr<TZendraRenderBox> TZendraRenderFlex::Normalize() {
    NormalizeItemChildren(*this);
    return nullptr;
}

// Works in two passes: first every in-flow child becomes an initialized item and the items are put
// in order, then they are dealt into lines by their hypothetical main sizes. Sorting has to come
// first, since order decides which items share a line.
std::vector<std::unique_ptr<TZendraFlexLine>> TZendraRenderFlex::BuildLines(const TZendraContainingBlock &cb,
                                                                            TZendraFormattingContext *ctx, bool isRow,
                                                                            float available, bool singleLine) {
    const TZendraCssProperties &css = Css();
    const int32_t direction = Direction(css);
    const bool mainReverse = direction == (isRow ? fdRowReverse : fdColumnReverse);
    const bool wrapReverse = css.FlexWrap == fwWrapReverse;
    const float gap = GapValue(isRow ? css.ColumnGap : css.RowGap);
    std::vector<std::unique_ptr<TZendraFlexItem>> items;
    int32_t index = 0;
    bool reordered = false;
    for (size_t i = 0; i < Children.size(); ++i) {
        TZendraRenderBox &child = Child(i);
        if (child.IsAbsoluteOrFixed())
            continue;
        std::unique_ptr<TZendraFlexItem> item;
        if (isRow)
            item = std::make_unique<TZendraFlexItemRow>(child);
        else
            item = std::make_unique<TZendraFlexItemColumn>(child);
        item->Initialize(cb, ctx, css.AlignItems);
        item->DocumentIndex = index++;
        // Comparing with the first item alone is enough: if none differs from it, all orders are
        // equal and the sort can be skipped.
        reordered = reordered || (!items.empty() && item->Order != items.front()->Order);
        items.push_back(std::move(item));
    }
    if (reordered)
        std::stable_sort(items.begin(), items.end(),
                         [](const auto &a, const auto &b) { return CompareFlexItemOrder(*a, *b) < 0; });
    std::vector<std::unique_ptr<TZendraFlexLine>> lines;
    auto line = std::make_unique<TZendraFlexLine>(mainReverse, wrapReverse);
    line->Gap = gap;
    auto newLine = [&] {
        lines.push_back(std::move(line));
        line = std::make_unique<TZendraFlexLine>(mainReverse, wrapReverse);
        line->Gap = gap;
    };
    for (auto &item : items) {
        const bool hasItems = !line->Items.empty();
        if (item->Box->Element && item->Box->Element->IsBreak()) {
            // A break closes only a line that has items, so breaks in a row leave no empty lines.
            // It does so even when singleLine is set, which is why a nowrap container can still
            // end up with several lines.
            if (hasItems)
                newLine();
            continue; // a forced break makes no item
        }
        // The first item of a line is accepted however wide it is, so each line makes progress.
        // With 300 available and a gap of 20, two items of 140 fill the line exactly and stay
        // together; the 0.01 keeps rounding errors from splitting them.
        if (hasItems && !singleLine && available + 0.01f < gap + line->MainSize + item->MainSize) {
            newLine();
        } else if (hasItems) {
            // The gap is added only in front of a second or later item, so a line's sums hold one
            // gap fewer than it has items.
            line->BaseSizeSum += gap;
            line->MainSize += gap;
        }
        line->BaseSizeSum += item->FlexBaseSize;
        line->MainSize += item->MainSize;
        // Kind 0 marks an auto margin, so each comparison adds 1 for an auto margin and 0
        // otherwise.
        line->MainStartAutoCount += item->MainStartMargin.Kind == 0;
        line->MainEndAutoCount += item->MainEndMargin.Kind == 0;
        line->Items.push_back(std::move(item));
    }
    if (!line->Items.empty())
        lines.push_back(std::move(line));
    return lines;
}

// Returns a width: for a row the sum of the lines' flex base sizes with their gaps, for a column
// the sum of the line widths with the gaps between them. Height, WidthOverride and Lines are set
// on the way.
float TZendraRenderFlex::LayoutContent(float, float, bool, const TZendraContainingBlock &cb,
                                       TZendraFormattingContext *ctx) {
    const TZendraCssProperties &css = Css();
    const int32_t direction = Direction(css);
    const bool isRow = direction <= fdRowReverse;
    const bool reverse = direction == fdRowReverse || direction == fdColumnReverse;
    bool singleLine = css.FlexWrap == fwNowrap, autoMain = false;
    float available;
    if (isRow) {
        available = cb.InnerWidth.Value;
    } else if (cb.Height.Kind == kTypedIndefinite) {
        autoMain = true;
        // A column of automatic height has nothing to wrap against unless a maximum height is set,
        // so without one it stays on one line, and the 0 is replaced once the lines are known.
        if (singleLine || cb.MaxHeight.Kind == kTypedNoLimit) {
            available = 0;
            singleLine = true;
        } else {
            available = ClampToHeightLimits(cb.MaxHeight.Value, cb);
        }
    } else {
        available = ClampToHeightLimits(cb.Height.Value - VerticalBoxSizing(*this), cb);
    }

    Height = 0; // a second pass starts over
    WidthOverride = 0;
    Lines = BuildLines(cb, ctx, isRow, available, singleLine);
    if (autoMain) {
        // The longest line sets the automatic height, within the limits: lines of 120 and 200
        // under a maximum of 150 give 150.
        float longest = 0;
        for (auto &line : Lines)
            longest = std::max(longest, line->MainSize);
        available = ClampToHeightLimits(longest, cb);
    }
    float result = 0, crossSum = 0, mainMax = 0;
    for (auto &line : Lines) {
        if (isRow) {
            result += line->BaseSizeSum;
            // The narrowest width the row can take. On a single line the minimums and gaps add up:
            // 50, 80 and 30 with gaps of 10 need 180. When wrapping, each item may stand alone, so
            // the largest minimum, 80, is enough.
            float minimum = singleLine ? line->GapTotal() : 0;
            for (auto &item : line->Items)
                minimum = singleLine ? minimum + item->MinMainSize : std::max(minimum, item->MinMainSize);
            WidthOverride = std::max(WidthOverride, minimum);
        }
        // The exact float comparison works because available may be a plain copy of this line's
        // MainSize; it holds when the height is automatic and the limits did not change that size.
        line->LayoutItems(available, autoMain && available == line->MainSize, isRow, cb, ctx);
        crossSum += line->CrossSize;
        mainMax = std::max(mainMax, line->MainSize);
        // Reversed only after breaking and sizing, so a reversed direction breaks its lines at the
        // same items as the forward one.
        if (reverse)
            std::reverse(line->Items.begin(), line->Items.end());
    }
    if (available == 0)
        available = mainMax;

    const float crossGap = GapValue(isRow ? css.RowGap : css.ColumnGap);
    const size_t count = Lines.size();
    if (count > 1)
        crossSum += float(count - 1) * crossGap;
    float free;
    if (!isRow) {
        free = cb.InnerWidth.Value - crossSum;
        result = crossSum;
    } else if (cb.Height.Kind != kTypedIndefinite) {
        free = ClampToHeightLimits(cb.Height.Value - VerticalBoxSizing(*this), cb) - crossSum;
    } else {
        // A row of automatic height has spare cross space only where the minimum height exceeds
        // the lines: a minimum of 100 over lines totalling 60 leaves 40.
        free = cb.MinHeight.Kind != kTypedNoLimit && cb.MinHeight.Value > crossSum ? cb.MinHeight.Value - crossSum : 0;
    }

    int32_t alignContent = css.AlignContent;
    // The only line of a single-line container takes up all the free cross space, whatever
    // align-content says.
    if (singleLine && count == 1)
        alignContent = acStretch;
    // With one line, or lines that overflow, there is nothing to distribute between them, so the
    // spacing keywords fall back to packing at flex-start or to centring.
    if ((count == 1 || free < 0) && alignContent == acSpaceBetween)
        alignContent = acFlexStart;
    else if ((count == 1 || free < 0) && (alignContent == acSpaceAround || alignContent == acSpaceEvenly))
        alignContent = acCenter;
    // The free space is shared equally, 60 over three lines giving 20 each. It is then zeroed
    // because the default case below would otherwise still shift wrap-reverse lines by it.
    if (alignContent == acStretch && free > 0 && count > 0) {
        for (auto &line : Lines)
            line->CrossSize += free / float(count);
        free = 0;
    }
    const bool wrapReverse = css.FlexWrap == fwWrapReverse;
    // With the lines in reverse order, positions can still be handed out from the top or left. The
    // flex-start and flex-end cases below swap sides to match, while start and end do not.
    if (wrapReverse)
        std::reverse(Lines.begin(), Lines.end());
    float leading = 0, before = 0, after = 0;
    switch (alignContent) {
    case acFlexEnd:
        leading = wrapReverse ? 0 : free;
        break;
    case acEnd:
        leading = free;
        break;
    case acCenter:
        leading = free * 0.5f;
        break;
    case acSpaceBetween:
        after = count >= 2 ? free / float(count - 1) : 0;
        break;
    // With 60 free and three lines, space-around puts 10 on both sides of each line, so 20 between
    // neighbours. Space-evenly puts 15 before each line and leaves 15 after the last;
    // space-between puts 30 between neighbours.
    case acSpaceAround:
        before = after = count > 0 ? free / (2 * float(count)) : 0;
        break;
    case acSpaceEvenly:
        before = free / (float(count) + 1);
        break;
    default: // flex-start, start, stretch
        leading = wrapReverse ? free : 0;
        break;
    }
    float pos = leading;
    for (size_t i = 0; i < count; ++i) {
        TZendraFlexLine &line = *Lines[i];
        pos += before;
        // The gap comes on top of the distributed space; crossSum already counted it, so free does
        // not include it.
        if (i > 0 && crossGap > 0)
            pos += crossGap;
        line.CrossPosition = pos;
        pos += line.CrossSize + after;
    }
    // Items are placed only now because alignment needs each line's final cross size and position.
    for (auto &line : Lines)
        Height = std::max(Height, line->PlaceItems(available, css.JustifyContent, isRow, cb, ctx));
    for (size_t i = 0; i < Children.size(); ++i)
        if (Child(i).IsAbsoluteOrFixed())
            Child(i).LayoutAt(0, 0, cb, ctx, false); // sized here, placed by positioned layout
    return result;
}

// The front line is the one nearest the cross start, as wrap-reverse has already reversed the
// list. A row uses that line's shared baseline if it has one; otherwise the front item's own
// baseline serves, and only there does first matter. Without lines the bottom of the box's outer
// height stands in. The result counts from the top margin edge.
float TZendraRenderFlex::Baseline(bool first) {
    // A box without an element is treated as a row, which avoids asking for its style.
    const int32_t direction = Element ? Direction(Css()) : fdRow;
    if (!Lines.empty()) {
        const TZendraFlexLine &line = *Lines.front();
        if (direction <= fdRowReverse && line.Baseline.Kind != 0)
            return TopEdges() + line.CrossPosition + line.Baseline.GetOffset(line.CrossSize);
        if (!line.Items.empty()) {
            TZendraRenderBox &box = *line.Items.front()->Box;
            return TopEdges() + (first ? box.GetFirstBaseline() : box.GetLastBaseline());
        }
    }
    return OuterHeight();
}

float TZendraRenderFlex::GetFirstBaseline() {
    return Baseline(true);
}

float TZendraRenderFlex::GetLastBaseline() {
    return Baseline(false);
}

} // namespace zendra
