// Grid items and their placement: the items with their lines and alignment, the explicit tracks
// from grid-template-columns and grid-template-rows, and the placement passes (both lines given,
// a row given, then row-major auto-placement with a cursor that never moves back). A budget of
// cell tests bounds every search; once it is spent searches stop where they stand.
#include <algorithm>

#include "css_style.h"
#include "grid_container.h"

namespace zendra {

namespace {

constexpr int64_t kPlacementBudget = 10000000;
// Bounds of the row limit that PlaceItems derives from the number of columns.
constexpr int32_t kMinAutoRows = 1000, kMaxAutoRows = 100000;

bool IsLine(int32_t v) {
    return v >= 0;
}

// The cell tests left to placement.
class TPlacementBudget {
public:
    // Fails when a x b cells exceed what is left; otherwise spends them.
    bool Take(int64_t a, int64_t b) {
        // A request that does not fit spends nothing, so a smaller one may still succeed
        // afterwards. The product is taken in 64 bits.
        const int64_t cells = a * b;
        if (cells > Left)
            return false;
        Left -= cells;
        return true;
    }

private:
    int64_t Left = kPlacementBudget;
};

// The resolved self-alignment: auto takes the container's, normal is stretch.
int32_t SelfAlignment(int32_t own, int32_t container) {
    const int32_t value = own != 0 ? own : container;
    return value == 1 ? 2 : value;
}

// Auto margins on an axis align the item: both centre, only the start one pushes it to the end.
int32_t AutoMarginAlignment(bool startAuto, bool endAuto, int32_t value) {
    // These are the numbers grid_layout.cpp names gaCenter, gaStart and gaEnd; AreaOffset reads
    // the result, so the two lists must agree.
    enum { kCenter = 4, kStart = 5, kEnd = 6 };
    if (startAuto && endAuto)
        return kCenter;
    return startAuto ? kEnd : endAuto ? kStart : value;
}

void ReadTracks(const TZendraCssLengthList *list, TZendraGridTracks &tracks) {
    if (!list)
        return;
    for (size_t i = 0; i < list->size() && tracks.size() < kMaxExplicitTracks;) {
        const TZendraCssLength &entry = (*list)[i];
        TZendraGridTrack track;
        // A minmax track takes three list entries: the marker, the minimum and the maximum. The
        // loop therefore steps by three here, and the limit counts tracks, not entries.
        if (entry.IsPredefined && entry.KeywordIndex == kGridMinMaxMarker && i + 2 < list->size()) {
            track.IsMinMax = true;
            track.MinSizing = (*list)[i + 1];
            track.MaxSizing = (*list)[i + 2];
            track.Size = track.MaxSizing;
            i += 3;
        } else {
            track.Size = entry;
            i += 1;
        }
        tracks.push_back(track);
    }
}

} // namespace

void TZendraRenderGrid::BuildItems() {
    if (!GridItems)
        GridItems = std::make_unique<std::vector<std::unique_ptr<TZendraGridItem>>>();
    GridItems->clear();
    const TZendraCssProperties &container = Css();
    for (size_t i = 0; i < Children.size(); ++i) {
        TZendraRenderBox &child = Child(i);
        if (child.Display() == cdNone || !child.Element)
            continue;
        const TZendraCssProperties &css = child.Css();
        auto item = std::make_unique<TZendraGridItem>(child, int32_t(i));
        item->Area = {LineIndex(css.GridRowStart), LineIndex(css.GridRowEnd), LineIndex(css.GridColumnStart),
                      LineIndex(css.GridColumnEnd)};
        item->JustifySelf = SelfAlignment(css.JustifySelf, container.JustifyItems);
        item->AlignSelf = SelfAlignment(css.AlignSelf, container.AlignItems);
        const bool left = css.Margin.Left.IsPredefined, right = css.Margin.Right.IsPredefined;
        const bool top = css.Margin.Top.IsPredefined, bottom = css.Margin.Bottom.IsPredefined;
        item->AutoMarginX = left || right;
        item->AutoMarginY = top || bottom;
        constexpr int32_t kStretch = 2;
        // Width and height differ here: StretchWidth ignores the item's own width, which
        // LayoutGridItem checks itself, while StretchHeight already requires an auto height.
        item->StretchWidth = item->JustifySelf == kStretch && !item->AutoMarginX;
        item->StretchHeight = css.Height.IsPredefined && item->AlignSelf == kStretch && !item->AutoMarginY;
        item->AlignSelf = AutoMarginAlignment(top, bottom, item->AlignSelf);
        item->JustifySelf = AutoMarginAlignment(left, right, item->JustifySelf);
        GridItems->push_back(std::move(item));
    }
}

void TZendraRenderGrid::BuildTracks() {
    for (auto *tracks : {&Columns, &Rows}) {
        if (!*tracks)
            *tracks = std::make_unique<TZendraGridTracks>();
        (*tracks)->clear();
    }
    ReadTracks(Css().GridTemplateColumns.get(), *Columns);
    ReadTracks(Css().GridTemplateRows.get(), *Rows);
}

// Adds implicit tracks, all auto, up to n; it never shortens the list.
void TZendraRenderGrid::EnsureTrackCount(TZendraGridTracks &tracks, int32_t n) {
    if (n > int32_t(tracks.size())) {
        TZendraGridTrack track;
        track.Size.SetPredefined(0); // auto
        tracks.resize(size_t(n), track);
    }
}

void TZendraRenderGrid::PlaceItems() {
    if (!Occupancy)
        Occupancy = std::make_unique<TZendraGridOccupancy>();
    Occupancy->Clear();
    // All lines are resolved before the first commit, because commit adds implicit tracks and
    // lines counted from the end refer to the explicit ones. With three explicit columns, line -1
    // becomes index 3. Afterwards a start that is a line always has an end beyond it, so testing
    // the start is enough.
    for (auto &item : *GridItems) {
        NormalizeLines(item->Area.ColumnStart, item->Area.ColumnEnd, int32_t(Columns->size()));
        NormalizeLines(item->Area.RowStart, item->Area.RowEnd, int32_t(Rows->size()));
    }
    TPlacementBudget budget;
    auto commit = [&](const TZendraGridArea &a) {
        EnsureTrackCount(*Columns, a.ColumnEnd);
        EnsureTrackCount(*Rows, a.RowEnd);
        const int64_t rows = std::max(Occupancy->RowCount, a.RowEnd);
        const int64_t columns = std::max(Occupancy->ColumnCount, a.ColumnEnd);
        // Marking is skipped when the matrix would pass the limit, as 100000 rows by 200 columns
        // would, or when the budget is spent. The item keeps its area and tracks, but later
        // searches see its cells as free.
        if (rows * columns <= kPlacementBudget && budget.Take(a.RowEnd - a.RowStart, a.ColumnEnd - a.ColumnStart))
            Occupancy->Mark(a.RowStart, a.ColumnStart, a.RowEnd, a.ColumnEnd);
    };
    // Items with both lines given go first and are not tested against each other, so they may
    // overlap; the searches below then work around them.
    for (auto &item : *GridItems)
        if (IsLine(item->Area.RowStart) && IsLine(item->Area.ColumnStart))
            commit(item->Area);
    int32_t columns = std::max<int32_t>(1, int32_t(Columns->size()));
    for (auto &item : *GridItems) {
        TZendraGridArea &a = item->Area;
        if (!IsLine(a.RowStart) || IsLine(a.ColumnStart))
            continue;
        const int32_t span = SpanOf(a.ColumnStart, a.ColumnEnd), rowSpan = a.RowEnd - a.RowStart;
        int32_t column = 0;
        // Looks for the leftmost free place in the given rows. If both of two columns are taken,
        // column ends at 2 and commit adds a third track.
        while (column < columns && budget.Take(rowSpan, span) &&
               Occupancy->IsOccupied(a.RowStart, column, a.RowEnd, column + span))
            ++column;
        // Keeps the end within kMaxGridLine: a span of 3 starts at 997 at the latest. A span is at
        // most 1000, so the start cannot become negative.
        column = std::min(column, kMaxGridLine - span);
        a.ColumnStart = column;
        a.ColumnEnd = column + span;
        commit(a);
        columns = std::max(columns, int32_t(Columns->size()));
    }
    int32_t cursorRow = 0, cursorColumn = 0;
    for (auto &item : *GridItems) {
        TZendraGridArea &a = item->Area;
        if (IsLine(a.RowStart))
            continue;
        const int32_t span = SpanOf(a.ColumnStart, a.ColumnEnd), rowSpan = SpanOf(a.RowStart, a.RowEnd);
        // Without room for the widest span the test column + span <= columns could never hold, and
        // the search would run down to the row limit.
        columns = std::max(columns, span);
        // More columns allow fewer rows: up to 100 columns give 100000 rows, 200 give 50000.
        const int32_t rowLimit = std::clamp(int32_t(kPlacementBudget / columns), kMinAutoRows, kMaxAutoRows);
        int32_t row = cursorRow, column;
        if (!IsLine(a.ColumnStart)) {
            column = cursorColumn;
            while (row + rowSpan < rowLimit) {
                // Tries the rest of the row, then the next row from column 0. With three columns
                // and a span of 2, column 2 is already too far. When the budget runs out the inner
                // loop ends at a column that still fits, which also ends the outer one.
                while (column + span <= columns && budget.Take(rowSpan, span) &&
                       Occupancy->IsOccupied(row, column, row + rowSpan, column + span))
                    ++column;
                if (column + span <= columns)
                    break;
                ++row;
                column = 0;
            }
            if (column + span > columns)
                column = 0;
        } else {
            column = a.ColumnStart;
            // A column left of the cursor can only be filled from the next row on, or the cursor
            // would move back. With the cursor at row 2, column 3, an item on column 1 starts its
            // search at row 3.
            if (column < cursorColumn)
                row = cursorRow + 1;
            while (row + rowSpan < rowLimit && budget.Take(rowSpan, span) &&
                   Occupancy->IsOccupied(row, column, row + rowSpan, column + span))
                ++row;
        }
        // The span is at most 1000 and the limit at least that, so the row stays at 0 or above.
        if (row + rowSpan > rowLimit)
            row = rowLimit - rowSpan;
        a.RowStart = row;
        a.RowEnd = row + rowSpan;
        a.ColumnStart = column;
        a.ColumnEnd = column + span;
        commit(a);
        columns = std::max(columns, int32_t(Columns->size()));
        // The cursor stays on the item's own first cell; once that cell is marked, the next search
        // steps past it.
        cursorRow = row;
        cursorColumn = column;
    }
}

} // namespace zendra
