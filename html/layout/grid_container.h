// The box of a grid or inline-grid element. Every layout rebuilds its items, explicit tracks and
// placement from the style, measures the items' contributions, sizes the columns against the
// available width, lays every item out in its columns, sizes the rows from the items' heights
// (once more when an item turns out taller than its rows), spreads free width by justify-content
// and places each item in its area by justify-self and align-self. Placement is row-major with a
// cursor that never moves back, within fixed limits on lines, rows and cell tests.
#pragma once

#include <memory>
#include <vector>

#include "grid_item.h"
#include "grid_occupancy.h"
#include "render_block.h"

namespace zendra {

// A growth limit at or above this is infinite (a flexible track).
constexpr float kInfiniteGrowth = 1e9f;
// Explicit tracks per axis.
constexpr size_t kMaxExplicitTracks = 1000;

struct TZendraGridTrack {
    TZendraCssLength Size; // as written; for minmax a copy of its maximum
    TZendraCssLength MinSizing, MaxSizing;
    bool IsMinMax = false;
    float BaseSize = 0;
    float Position = 0; // from the container's content edge
    float GrowthLimit = 0;
    float FlexFactor = 0;
    bool MinIsIntrinsic = false;
    bool MaxIsIntrinsic = false;

    const TZendraCssLength &Minimum() const { return IsMinMax ? MinSizing : Size; }
    const TZendraCssLength &Maximum() const { return IsMinMax ? MaxSizing : Size; }
};

using TZendraGridTracks = std::vector<TZendraGridTrack>;

class TZendraRenderGrid : public TZendraRenderBlock {
public:
    using TZendraRenderBlock::TZendraRenderBlock;

    std::unique_ptr<std::vector<std::unique_ptr<TZendraGridItem>>> GridItems;
    std::unique_ptr<TZendraGridTracks> Columns;
    std::unique_ptr<TZendraGridTracks> Rows;
    std::unique_ptr<TZendraGridOccupancy> Occupancy;

    std::unique_ptr<TZendraRenderBox> Normalize() override;
    std::unique_ptr<TZendraRenderBox> CreateSame() override;
    float LayoutContent(float x, float y, bool secondPass, const TZendraContainingBlock &cb,
                        TZendraFormattingContext *ctx) override;

    // Placement (called in this order at the start of every layout).
    void BuildItems();
    void BuildTracks();
    void PlaceItems();
    static void EnsureTrackCount(TZendraGridTracks &tracks, int32_t n);

    // Sizing.
    void SizeTracks(bool isColumns, float available, bool definite, bool stretchAuto);
    bool MeasureItems(const TZendraContainingBlock &cb, TZendraFormattingContext *ctx, bool again);
    void LayoutGridItem(TZendraGridItem &item, const TZendraContainingBlock &cb, TZendraFormattingContext *ctx,
                        bool withRows);
    float LayoutItemCached(TZendraGridItem &item, float w, float h, uint32_t mode, bool withHeight,
                           const TZendraContainingBlock &cb, TZendraFormattingContext *ctx);
    void JustifyTracks(float available);
    void PositionItems();
};

// The start of the track at index (0 without tracks; past the last one, its end).
float TrackStart(const TZendraGridTracks &tracks, int32_t index);
// From the start of track start to the end of track end - 1, gaps included; 0 when empty.
float SpanSize(const TZendraGridTracks &tracks, int32_t start, int32_t end);

} // namespace zendra
