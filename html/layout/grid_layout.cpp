// The grid container's layout: placement, the items' column contributions, the column and row
// passes with the items laid out in their areas (each layout memoized per constraint), the free
// width spread by justify-content, and every item's place in its area.
#include <algorithm>

#include "flex_container.h"
#include "grid_container.h"
#include "item_allowance.h"
#include "layout_limits.h"

namespace zendra {

namespace {

// justify-content keyword indices the columns react to.
enum {
    // Numbers missing from this list belong to keywords that JustifyTracks handles in its default
    // branch, which leaves the columns where SizeTracks put them.
    gjNormal = 0,
    gjFlexStart = 1,
    gjFlexEnd = 2,
    gjCenter = 3,
    gjSpaceBetween = 4,
    gjSpaceAround = 5,
    gjEnd = 7,
    gjRight = 9,
    gjSpaceEvenly = 10,
};
// Self-alignment indices that place an item at the end or the centre of its area.
enum { gaCenter = 4, gaStart = 5, gaEnd = 6, gaSelfEnd = 8, gaFlexEnd = 10 };
// Stands for "no height given" in an item's layout memo. It lies far below zero so that a layout
// against a real row area, even one of height 0, is not mistaken for a layout made without a
// height.
constexpr float kNoHeight = -1e9f;

// Distance from the start of the area to the item's outer box. For an area of 100 and an outer
// size of 60, centre gives 20, the end values 40, and everything else, stretch included, 0. An
// item larger than its area gets a negative offset: centred it sticks out on both sides,
// end-aligned it sticks out before the start.
float AreaOffset(int32_t align, float area, float outer) {
    switch (align) {
    case gaCenter:
        return (area - outer) * 0.5f;
    case gaEnd:
    case gaSelfEnd:
    case gaFlexEnd:
        return area - outer;
    default:
        return 0;
    }
}

} // namespace

float TrackStart(const TZendraGridTracks &tracks, int32_t index) {
    if (tracks.empty())
        return 0;
    if (index >= int32_t(tracks.size()))
        return tracks.back().Position + tracks.back().BaseSize;
    return tracks[size_t(std::max(index, 0))].Position;
}

// Measures between track positions instead of adding up sizes, so space put between tracks counts
// too: tracks of 100 at positions 0 and 120 span 220. The positions must therefore be set before
// anyone asks.
float SpanSize(const TZendraGridTracks &tracks, int32_t start, int32_t end) {
    start = std::max(start, 0);
    end = std::min(end, int32_t(tracks.size()));
    if (start >= end)
        return 0;
    const TZendraGridTrack &last = tracks[size_t(end - 1)];
    return last.Position + last.BaseSize - tracks[size_t(start)].Position;
}

std::unique_ptr<TZendraRenderBox> TZendraRenderGrid::CreateSame() {
    return std::make_unique<TZendraRenderGrid>(Element, Kind);
}

std::unique_ptr<TZendraRenderBox> TZendraRenderGrid::Normalize() {
    NormalizeItemChildren(*this);
    return nullptr;
}

// Lays the item out at 0, 0 unless its last layout had the same width, height and mode. One entry
// is enough, because the box itself holds the geometry of its last layout: on a hit, box and
// stored result still belong together. cb and ctx are not compared; the memo lives in the item,
// and BuildItems makes new items at the start of each LayoutContent.
float TZendraRenderGrid::LayoutItemCached(TZendraGridItem &item, float w, float h, uint32_t mode, bool withHeight,
                                          const TZendraContainingBlock &cb, TZendraFormattingContext *ctx) {
    if (!withHeight)
        h = kNoHeight;
    if (item.LayoutCacheValid && item.LayoutCacheWidth == w && item.LayoutCacheHeight == h &&
        item.LayoutCacheMode == int32_t(mode))
        return item.LayoutCacheResult;
    TZendraContainingBlock constraints;
    if (withHeight) {
        // The row area is a definite height, whatever the container's own height is.
        cb.WithSize(constraints, w, h, mode);
        constraints.Height.Kind = kTypedDefinite;
    } else {
        cb.WithWidth(constraints, w, mode);
    }
    const float result = item.Box->LayoutAt(0, 0, constraints, ctx, false);
    item.LayoutCacheValid = true;
    item.LayoutCacheWidth = w;
    item.LayoutCacheHeight = h;
    item.LayoutCacheMode = int32_t(mode);
    item.LayoutCacheResult = result;
    return result;
}

// Two passes share this method. The first sets both contributions of every item from the kinds of
// track it spans; the second (again) runs only when the columns overflow, and measures the minimum
// of items that had just their maximum taken. The result tells whether anything was measured, so
// whether sizing the columns again can change them.
bool TZendraRenderGrid::MeasureItems(const TZendraContainingBlock &cb, TZendraFormattingContext *ctx, bool again) {
    bool measured = false;
    for (auto &slot : *GridItems) {
        TZendraGridItem &item = *slot;
        if (again) {
            if (item.MinMeasured || !(item.MaxContribution > 0) || LayoutBudgetExhausted())
                continue;
            const float r = LayoutItemCached(item, 0, 0, kCbMeasuring, false, cb, ctx);
            item.MinContribution = std::min(item.MaxContribution, r);
            item.MinMeasured = measured = true;
            continue;
        }
        // Zero contributions with MinMeasured set are the state of an item that spans only fixed
        // tracks, and of one reached after the layout budget ran out. The second pass skips both.
        item.MinContribution = item.MaxContribution = 0;
        item.MinMeasured = true;
        if (LayoutBudgetExhausted())
            continue; // contributes nothing
        bool hasAuto = false, hasFr = false, intrinsicMin = false;
        const int32_t end = std::min(item.Area.ColumnEnd, int32_t(Columns->size()));
        for (int32_t i = std::max(item.Area.ColumnStart, 0); i < end; ++i) {
            const TZendraGridTrack &track = (*Columns)[size_t(i)];
            const TZendraCssLength &maximum = track.Maximum(), &minimum = track.Minimum();
            hasAuto = hasAuto || maximum.IsPredefined;
            hasFr = hasFr || (!maximum.IsPredefined && maximum.Units == cssUnitsFr);
            intrinsicMin = intrinsicMin || minimum.IsPredefined || minimum.Units == cssUnitsFr;
        }
        // With an auto maximum the item is measured at the container's full inner width. Its
        // minimum starts out equal to that maximum and MinMeasured is cleared, which saves the
        // narrow layout unless the columns turn out too wide.
        if (hasAuto) {
            const float w = cb.InnerWidth.Value - HorizontalAllowance(*item.Box);
            LayoutItemCached(item, w, 0, kCbMeasuring, false, cb, ctx);
            item.MaxContribution = item.MinContribution = item.Box->OuterWidth();
            item.MinMeasured = false;
            measured = true;
        }
        // The layout at width 0 is needed now when a flexible track takes part or no auto maximum
        // supplied a size. For auto tracks the minimum is capped at the maximum, so
        // MinContribution never exceeds MaxContribution.
        if (intrinsicMin && (hasFr || !hasAuto)) {
            const float r = LayoutItemCached(item, 0, 0, kCbMeasuring, false, cb, ctx);
            item.MinContribution = hasAuto ? std::min(r, item.MaxContribution) : r;
            if (!hasAuto)
                item.MaxContribution = r;
            item.MinMeasured = measured = true;
        }
    }
    return measured;
}

// Called first without rows, to learn the item's height, then with rows once these are sized. An
// auto width is imposed when the item stretches and only measured otherwise. The height is passed
// on just for a stretched item or one whose height is not in pixels; other items get the same
// constraints in both calls, so the second is answered from the memo.
void TZendraRenderGrid::LayoutGridItem(TZendraGridItem &item, const TZendraContainingBlock &cb,
                                       TZendraFormattingContext *ctx, bool withRows) {
    const TZendraRenderBox &box = *item.Box;
    const TZendraCssProperties &css = box.Css();
    const float w = SpanSize(*Columns, item.Area.ColumnStart, item.Area.ColumnEnd) - HorizontalAllowance(box);
    const float h = SpanSize(*Rows, item.Area.RowStart, item.Area.RowEnd) - VerticalAllowance(box);
    uint32_t mode = withRows && item.StretchHeight ? kCbHeightImposed : 0;
    if (css.Width.IsPredefined)
        mode |= item.StretchWidth ? kCbWidthImposed : kCbMeasuring;
    // A percentage height resolves against the row area.
    const bool withHeight =
        withRows && (item.StretchHeight || (!css.Height.IsPredefined && css.Height.Units != cssUnitsPx));
    LayoutItemCached(item, w, h, mode, withHeight, cb, ctx);
}

// Moves the columns without resizing them. With three columns and 60 free, space-between steps by
// 30, space-around by 20 after an offset of 10, space-evenly by 15 after 15. An item spanning
// several columns gains the space between them through SpanSize, so this has to run before the
// items are laid out.
void TZendraRenderGrid::JustifyTracks(float available) {
    const size_t n = Columns->size();
    const float free = available - SpanSize(*Columns, 0, int32_t(n));
    if (n == 0 || !(free > 0))
        return;
    float offset = 0, step = 0;
    switch (Css().JustifyContent) {
    case gjFlexEnd:
    case gjEnd:
    case gjRight:
        offset = free;
        break;
    case gjCenter:
        offset = free * 0.5f;
        break;
    case gjSpaceBetween:
        step = n > 1 ? free / float(n - 1) : 0;
        break;
    case gjSpaceAround:
        step = free / float(n);
        offset = step * 0.5f;
        break;
    case gjSpaceEvenly:
        step = free / float(n + 1);
        offset = step;
        break;
    default: // normal, flex-start, start, left, stretch
        return;
    }
    for (size_t i = 0; i < n; ++i)
        (*Columns)[i].Position += offset + float(i) * step;
}

void TZendraRenderGrid::PositionItems() {
    for (auto &slot : *GridItems) {
        TZendraGridItem &item = *slot;
        TZendraRenderBox &box = *item.Box;
        const TZendraGridArea &a = item.Area;
        const float areaW = SpanSize(*Columns, a.ColumnStart, a.ColumnEnd);
        const float areaH = SpanSize(*Rows, a.RowStart, a.RowEnd);
        const float outerW = box.OuterWidth(), outerH = box.OuterHeight();
        // An item with an auto margin that is larger than its area goes to the start, so it
        // overflows at the end only instead of getting a negative offset.
        const int32_t align = item.AutoMarginY && areaH < outerH ? int32_t(gaStart) : item.AlignSelf;
        const int32_t justify = item.AutoMarginX && areaW < outerW ? int32_t(gaStart) : item.JustifySelf;
        box.Y = TrackStart(*Rows, a.RowStart) + AreaOffset(align, areaH, outerH) + box.TopEdges();
        box.X = TrackStart(*Columns, a.ColumnStart) + AreaOffset(justify, areaW, outerW) + box.LeftEdges();
    }
}

float TZendraRenderGrid::LayoutContent(float, float, bool, const TZendraContainingBlock &cb,
                                       TZendraFormattingContext *ctx) {
    const float availableWidth = cb.InnerWidth.Value;
    // The rows' size: the height when it is definite, else the minimum height (already a
    // content-box size), else none.
    float availableHeight = 0;
    // The height of a border-box container includes padding and borders, which the rows cannot
    // use: 200 with 10 of each on both sides leaves 160.
    if (cb.Height.Kind != kTypedIndefinite)
        availableHeight = cb.Height.Value - (IsBorderBox(*this) ? Paddings().Height() + Borders().Height() : 0);
    else if (cb.MinHeight.Kind != kTypedNoLimit)
        availableHeight = cb.MinHeight.Value;
    const bool heightDefinite = cb.Height.Kind != kTypedIndefinite || cb.MinHeight.Kind != kTypedNoLimit;

    BuildItems();
    BuildTracks();
    PlaceItems();
    const bool measuring = cb.Flags & kCbMeasuring;
    const int32_t justify = Css().JustifyContent;
    const bool stretchAuto = !measuring && (justify == gjNormal || justify == gjFlexStart);
    MeasureItems(cb, ctx, false);
    SizeTracks(true, availableWidth, true, stretchAuto);
    // The half pixel of tolerance keeps rounding from starting a second measurement. MeasureItems
    // comes last in the condition because it lays items out, which is wasted when the columns
    // already fit.
    if (availableWidth + 0.5f < SpanSize(*Columns, 0, int32_t(Columns->size())) && MeasureItems(cb, ctx, true))
        SizeTracks(true, availableWidth, true, stretchAuto);
    if (!measuring)
        JustifyTracks(availableWidth);
    // Row sizes depend on item heights, and these on the final column widths, so the items are
    // laid out without rows first.
    for (auto &item : *GridItems) {
        LayoutGridItem(*item, cb, ctx, false);
        item->OuterHeight = item->Box->OuterHeight();
    }
    SizeTracks(false, availableHeight, heightDefinite, false);
    bool again = false;
    for (auto &item : *GridItems) {
        if (LayoutBudgetExhausted())
            break; // the items keep their first layout
        LayoutGridItem(*item, cb, ctx, true);
        // An item can come out taller than its rows once it is laid out against them. Its new
        // height is recorded and the rows are sized once more; there is no third round, so the
        // work stays bounded.
        if (SpanSize(*Rows, item->Area.RowStart, item->Area.RowEnd) + 0.01f < item->Box->OuterHeight()) {
            item->OuterHeight = item->Box->OuterHeight();
            again = true;
        }
    }
    if (again) {
        SizeTracks(false, availableHeight, heightDefinite, false);
        for (auto &item : *GridItems)
            LayoutGridItem(*item, cb, ctx, true);
    }
    PositionItems();
    // The height reaches to the end of the last row, while the returned width leaves out the
    // offset JustifyTracks put before the first column.
    Height = Rows->empty() ? 0 : Rows->back().Position + Rows->back().BaseSize;
    return SpanSize(*Columns, 0, int32_t(Columns->size()));
}

} // namespace zendra
