// Laying out a whole table: every cell measured at its min-content and max-content width, column
// widths from those measures, the cells laid out in their columns, row heights with row spans and
// the table's own height, the cells stretched to their rows, captions above and below the grid,
// and the rectangles of rows, row groups, columns and column groups, all in the table's content
// coordinates. Once the document's layout budget is spent, every cell is laid out once, at the
// table's full width, and only moved and sized into its column afterwards.
#include <algorithm>

#include "layout_limits.h"
#include "table_boxes.h"
#include "zendra_document.h"

namespace zendra {

namespace {

constexpr uint8_t kCaptionBottom = 1;
constexpr uint8_t kTableLayoutFixed = 1;

float HorizontalExtras(const TZendraRenderBox &box) {
    return box.LeftEdges() + box.RightEdges();
}

float VerticalExtras(const TZendraRenderBox &box) {
    return box.TopEdges() + box.BottomEdges();
}

// Index of the last column or row a span reaches, kept inside the grid: from 2 with a span of 3
// and a count of 4 it is 3. The 64-bit sum keeps a huge span from overflowing.
int32_t LastSpanned(int32_t first, int32_t span, int32_t count) {
    return int32_t(std::min<int64_t>(int64_t(first) + span - 1, count - 1));
}

// One layout of one table, made anew each time so that the row span flag and the caption heights
// start empty. The steps hand results on through the grid's records and the cell boxes, so they
// work only in the order Run calls them.
class TTableLayout {
public:
    // The budget is read once, so MeasureCells and LayOutCells follow the same mode even if it
    // runs out in between. The table's Grid must be set.
    TTableLayout(TZendraRenderTable &table, const TZendraContainingBlock &own, TZendraFormattingContext *context)
        : Table(table), Grid(*table.Grid), Own(own), Context(context), Separated(table.Css().BorderCollapse != 0),
          Simple(LayoutBudgetExhausted()) {}

    // Answers the table's outer width.
    float Run(float x, float y, const TZendraContainingBlock &constraints);

private:
    float HorizontalSpacing() const;
    float VerticalSpacing() const;
    void MeasureCells(float hs);
    void MeasureColumns();
    void LayOutCells();
    void SpreadRowSpans();
    float TableHeight(const TZendraContainingBlock &constraints) const;
    float StretchCells();
    void PlaceCaptions(float used, float gridBottom);
    void PlacePartBoxes();

    TZendraRenderTable &Table;
    TZendraTableGrid &Grid;
    const TZendraContainingBlock &Own;
    TZendraFormattingContext *const Context;
    const bool Separated;
    const bool Simple; // the budget is spent: one layout a cell
    bool HasRowSpans = false;
    float CapTop = 0, CapBottom = 0;
};

// The width the grid needs beyond the sum of its columns. Separated, 3 columns with a spacing of 2
// need 8. Collapsed, neighbours overlap by the thinner of their borders, so it is negative: two
// columns with borders of 1 in a table with borders of 2 give -3.
float TTableLayout::HorizontalSpacing() const {
    if (Separated)
        return float((double(Grid.ColCount) + 1) * Table.BorderSpacingX);
    float hs = 0;
    if (Grid.ColCount > 0) {
        hs -= std::min(Table.Borders().Left, Grid.Columns.front().BorderLeft);
        hs -= std::min(Table.Borders().Right, Grid.Columns.back().BorderRight);
    }
    for (int32_t i = 1; i < Grid.ColCount; ++i)
        hs -= std::min(Grid.ColumnAt(i - 1).BorderRight, Grid.ColumnAt(i).BorderLeft);
    return hs;
}

float TTableLayout::VerticalSpacing() const {
    if (Separated)
        return float((double(Grid.RowCount) + 1) * Table.BorderSpacingY);
    float vs = 0;
    if (Grid.RowCount > 0) {
        vs -= std::min(Table.Borders().Top, Grid.Rows.front().BorderTop);
        vs -= std::min(Table.Borders().Bottom, Grid.Rows.back().BorderBottom);
    }
    for (size_t i = 1; i < Grid.Rows.size(); ++i)
        vs -= std::min(Grid.Rows[i - 1].BorderBottom, Grid.Rows[i].BorderTop);
    return vs;
}

void TTableLayout::MeasureCells(float hs) {
    TZendraContainingBlock band;
    const float available = Own.InnerWidth.Value - hs;
    // Minimum and maximum are then one value. With the budget spent, this is the cell's only
    // layout and LayOutCells merely moves the box; otherwise LayOutCells lays it out again.
    if ((Grid.ColCount == 1 && Own.Width.Kind != kTypedIndefinite) || Simple) {
        // One layout a cell, at the whole width.
        Own.WithWidth(band, available, 0);
        for (int32_t r = 0; r < Grid.RowCount; ++r)
            for (int32_t c = 0; c < Grid.ColCount; ++c) {
                TZendraTableCell &cell = *Grid.GetCell(c, r);
                if (!cell.Box)
                    continue;
                const float w = cell.Box->LayoutAt(0, 0, band, Context, false);
                cell.MinWidth = cell.MaxWidth = w;
                cell.Box->Width = w - HorizontalExtras(*cell.Box);
            }
        return;
    }
    for (int32_t r = 0; r < Grid.RowCount; ++r)
        for (int32_t c = 0; c < Grid.ColCount; ++c) {
            TZendraTableCell &cell = *Grid.GetCell(c, r);
            if (!cell.Box)
                continue;
            TZendraRenderBox &box = *cell.Box;
            // The column's width counts here, not the cell's own, so a cell that gives none
            // follows its column.
            const TZendraCssLength &spec = Grid.ColumnAt(c).WidthSpec;
            if (IsFixedTableLength(spec)) {
                const float w = spec.CalcPercent(Own.Width.Value);
                Own.WithWidth(band, w, 0);
                const float m = box.LayoutAt(0, 0, band, Context, false);
                // Content may push past the fixed width: with 100 specified, a cell that needs 130
                // measures 130, and one that needs 80 measures 100.
                cell.MinWidth = cell.MaxWidth = std::max(w, m);
                box.Width = cell.MaxWidth - HorizontalExtras(box);
                continue;
            }
            // With no room for content, then with the whole width, both measuring passes.
            Own.WithWidth(band, HorizontalExtras(box), kCbMeasuring);
            cell.MinWidth = box.LayoutAt(0, 0, band, Context, false);
            Own.WithWidth(band, available, kCbMeasuring);
            cell.MaxWidth = box.LayoutAt(0, 0, band, Context, false);
        }
}

void TTableLayout::MeasureColumns() {
    for (int32_t c = 0; c < Grid.ColCount; ++c) {
        TZendraTableColumn &column = Grid.ColumnAt(c);
        // The loops below only raise these values, so the results of an earlier layout must be
        // cleared first.
        column.MinWidth = column.MaxWidth = 0;
        for (int32_t r = 0; r < Grid.RowCount; ++r) {
            const TZendraTableCell &cell = *Grid.GetCell(c, r);
            if (cell.Box && cell.ColSpan <= 1) {
                column.MinWidth = std::max(column.MinWidth, cell.MinWidth);
                column.MaxWidth = std::max(column.MaxWidth, cell.MaxWidth);
            }
        }
    }
    // Spanning cells widen the columns they cover; the spacing between them does not count.
    for (int32_t c = 0; c < Grid.ColCount; ++c)
        for (int32_t r = 0; r < Grid.RowCount; ++r) {
            const TZendraTableCell &cell = *Grid.GetCell(c, r);
            if (!cell.Box || cell.ColSpan <= 1)
                continue;
            // One-column cells are all counted by now, and what one spanning cell adds already
            // counts for the next. Columns of 30 and 20 under a cell that needs 80 have 30 more to
            // share.
            const int32_t last = LastSpanned(c, cell.ColSpan, Grid.ColCount);
            float minSum = 0, maxSum = 0;
            for (int32_t k = c; k <= last; ++k) {
                minSum = float(double(minSum) + Grid.ColumnAt(k).MinWidth);
                maxSum = float(double(maxSum) + Grid.ColumnAt(k).MaxWidth);
            }
            if (minSum < cell.MinWidth)
                Grid.DistributeSpanMin(float(double(cell.MinWidth) - minSum), c, last);
            if (maxSum < cell.MaxWidth)
                Grid.DistributeSpanMax(float(double(cell.MaxWidth) - maxSum), c, last);
        }
}

// Gives each cell its final width and each row its first height, that of its tallest one-row cell.
// PlaceColumns has to run before it, as the widths come from the columns' edges.
void TTableLayout::LayOutCells() {
    TZendraDocument *document = Table.Element ? Table.Element->GetDocument() : nullptr;
    const bool quirks = document && document->QuirksMode == 1;
    TZendraContainingBlock band;
    for (int32_t r = 0; r < Grid.RowCount; ++r) {
        TZendraTableRow &row = Grid.Rows[size_t(r)];
        row.UsedHeight = 0;
        for (int32_t c = 0; c < Grid.ColCount; ++c) {
            const TZendraTableCell &cell = *Grid.GetCell(c, r);
            if (!cell.Box)
                continue;
            TZendraRenderBox &box = *cell.Box;
            const int32_t last = LastSpanned(c, cell.ColSpan, Grid.ColCount);
            const float left = Grid.ColumnAt(c).Left;
            const float spanWidth = Grid.ColumnAt(last).Right - left;
            // Rounded edges may leave the unrounded width up to 1 px wider: only then is it kept.
            double sum = double(last - c) * Table.BorderSpacingX;
            for (int32_t k = c; k <= last; ++k)
                sum += Grid.ColumnAt(k).UsedWidth;
            // With 100.4 used and edges 100 apart, the cell is laid out at 100.4, since at 100 a
            // line that just fitted could break. Edges 101 or 99 apart win instead. The box still
            // gets the width between the edges.
            float w = float(sum);
            if (spanWidth > w || w - spanWidth >= 1.0f)
                w = spanWidth;
            if (Simple) {
                box.X = left + box.LeftEdges();
                box.Y = box.TopEdges();
            } else {
                Own.WithWidth(band, w, 0);
                box.LayoutAt(left, 0, band, Context, true);
            }
            box.Width = spanWidth - HorizontalExtras(box);
            float minHeight = 0;
            // A specified height is a minimum; percentages are ignored here. In quirks mode the
            // height already includes the edges. Otherwise a height of 40 with vertical edges of 6
            // asks for 46, unless BoxSizing is 1.
            if (IsFixedTableLength(cell.HeightSpec)) {
                minHeight = cell.HeightSpec.Value;
                if (!quirks && box.Css().BoxSizing != 1)
                    minHeight += VerticalExtras(box);
            }
            // A cell over several rows would make its first row too tall, so it is left to
            // SpreadRowSpans.
            if (cell.RowSpan > 1)
                HasRowSpans = true;
            else
                row.UsedHeight = std::max({row.UsedHeight, box.OuterHeight(), minHeight});
        }
    }
}

void TTableLayout::SpreadRowSpans() {
    // The whole shortfall goes to the last spanned row; the spacing between the rows and the
    // cell's minimum height do not count.
    for (int32_t c = 0; c < Grid.ColCount; ++c)
        for (int32_t r = 0; r < Grid.RowCount; ++r) {
            const TZendraTableCell &cell = *Grid.GetCell(c, r);
            if (!cell.Box)
                continue;
            const int32_t last = LastSpanned(r, cell.RowSpan, Grid.RowCount);
            if (last == r)
                continue;
            double sum = 0;
            for (int32_t k = r; k <= last; ++k)
                sum += Grid.Rows[size_t(k)].UsedHeight;
            const float outer = cell.Box->OuterHeight();
            // Heights change in place, so a cell sees what earlier ones added. Under a cell 70
            // high, rows of 20 and 30 become 20 and 50; a later cell of 60 over them adds nothing.
            if (outer > sum) {
                float &height = Grid.Rows[size_t(last)].UsedHeight;
                height = float(double(height) + (outer - sum));
            }
        }
}

// The larger of the height and the minimum height the style asks for, or 0 without either. A
// percentage minimum is taken of the surrounding block's height, hence the outer constraints.
float TTableLayout::TableHeight(const TZendraContainingBlock &constraints) const {
    // The own constraints already hold the height inside the table's paddings and borders.
    const float h1 = Own.Height.Kind != kTypedIndefinite && Own.Height.Value > 0 ? Own.Height.Value : 0;
    const TZendraCssLength &minHeight = Table.Css().MinHeight;
    const float h2 = minHeight.IsPredefined                  ? 0
                     : minHeight.Units == cssUnitsPercentage ? minHeight.CalcPercent(constraints.Height.Value)
                                                             : minHeight.Value;
    return std::max(h1, h2);
}

float TTableLayout::StretchCells() {
    float gridBottom = 0;
    for (int32_t c = 0; c < Grid.ColCount; ++c)
        for (int32_t r = 0; r < Grid.RowCount; ++r) {
            const TZendraTableCell &cell = *Grid.GetCell(c, r);
            if (!cell.Box)
                continue;
            TZendraRenderBox &box = *cell.Box;
            const int32_t last = LastSpanned(r, cell.RowSpan, Grid.RowCount);
            const TZendraTableRow &top = Grid.Rows[size_t(r)], &bottom = Grid.Rows[size_t(last)];
            box.Y = top.Top + box.TopEdges();
            // From the first row's top to the last spanned row's bottom, gaps between them
            // included: 10 to 50 with edges of 4 gives 36.
            box.Height = bottom.Bottom - top.Top - VerticalExtras(box);
            gridBottom = std::max(gridBottom, bottom.Bottom);
            box.ApplyVerticalAlign();
        }
    // Collapsed, the last row's border lies over the table's: with a bottom at 100 and borders of
    // 1 and 2 the grid ends at 99. Separated, one more spacing follows the last row, even in an
    // empty grid.
    if (!Separated && Grid.RowCount > 0)
        gridBottom -= std::min(Table.Borders().Bottom, Grid.Rows.back().BorderBottom);
    else if (Separated)
        gridBottom += Table.BorderSpacingY;
    return gridBottom;
}

void TTableLayout::PlaceCaptions(float used, float gridBottom) {
    // Captions span the content and the table's left and right borders, from the border's edge.
    TZendraContainingBlock band;
    Own.WithWidth(band, Table.Borders().Left + used + Table.Borders().Right, 0);
    // Top captions go first, since the bottom ones need their full height. Each adds to CapTop, so
    // captions of 20 and 30 start 0 and 20 below the border's edge.
    for (TZendraRenderBox *caption : Grid.Captions)
        if (caption->Css().CaptionSide != kCaptionBottom) {
            caption->LayoutAt(-Table.Borders().Left, CapTop - Table.Borders().Top, band, Context, false);
            CapTop += caption->OuterHeight();
        }
    Grid.TopCaptionHeight = CapTop;
    // StretchCells placed the cells as if there were no captions. Only the boxes move: Top and
    // Bottom in the row records stay without CapTop, so code that reads them has to add it.
    if (CapTop != 0)
        for (auto &slots : Grid.Cells)
            for (TZendraTableCell &cell : slots)
                if (cell.Box)
                    cell.Box->Y += CapTop;
    for (TZendraRenderBox *caption : Grid.Captions)
        if (caption->Css().CaptionSide == kCaptionBottom) {
            caption->LayoutAt(-Table.Borders().Left, gridBottom + CapTop + CapBottom, band, Context, false);
            CapBottom += caption->OuterHeight();
        }
    Grid.BottomCaptionHeight = CapBottom;
}

void TTableLayout::PlacePartBoxes() {
    // Rows come before the groups, which take their rectangles from them. An empty grid has no
    // front or back to read.
    if (Grid.ColCount > 0 && Grid.RowCount > 0) {
        const float left = Grid.Columns.front().Left, width = Grid.Columns.back().Right - left;
        for (const TZendraTableRow &row : Grid.Rows) {
            row.Box->X = left;
            row.Box->Y = row.Top + CapTop;
            row.Box->Width = width;
            row.Box->Height = row.Bottom - row.Top;
        }
    }
    for (size_t i = 0; i < Table.Children.size(); ++i) {
        TZendraRenderBox &group = Table.Child(i);
        const int32_t display = group.Display();
        if (!IsRowGroupDisplay(display))
            continue;
        TZendraRenderBox *first = nullptr, *last = nullptr;
        for (size_t k = 0; k < group.Children.size(); ++k)
            if (group.Child(k).Display() == cdTableRow) {
                last = &group.Child(k);
                if (!first)
                    first = last;
            }
        if (!first)
            continue; // a group without rows keeps its rectangle
        group.X = first->X;
        group.Y = first->Y;
        group.Width = first->Width;
        group.Height = last->Y + last->Height - first->Y;
    }
    Table.ForEachColumn(kColumnsPlace, CapTop, nullptr, 0, 0, {});
}

// Columns are settled before row heights, because a cell's height depends on its width. Rows are
// then sized, grown to the table's height and placed before cells and captions can be fitted to
// them.
float TTableLayout::Run(float x, float y, const TZendraContainingBlock &constraints) {
    const float hs = HorizontalSpacing();
    MeasureCells(hs);
    MeasureColumns();
    float minTotal = 0, maxTotal = 0;
    float used = Grid.ComputeColumnWidths(Own.InnerWidth.Value - hs, Own.Width.Kind == kTypedIndefinite,
                                          Table.Css().TableLayout == kTableLayoutFixed, minTotal, maxTotal);
    // The columns were sized without the spacing, so it is added back: 300 of room with a spacing
    // of 8 leaves 292 to the columns and gives 300 again when they fill it.
    used += hs;
    maxTotal += hs;
    Grid.PlaceColumns(Table.Borders(), Separated, Table.BorderSpacingX);
    LayOutCells();
    if (HasRowSpans)
        SpreadRowSpans();
    Grid.DistributeHeight(TableHeight(constraints) - VerticalSpacing());
    Grid.PlaceRows(Table.Borders(), Separated, Table.BorderSpacingY);
    const float gridBottom = StretchCells();
    PlaceCaptions(used, gridBottom);
    PlacePartBoxes();
    Table.X = x + Table.LeftEdges();
    Table.Y = y + Table.TopEdges();
    Table.Width = used;
    Table.Height = gridBottom + CapTop + CapBottom;
    // A table with neither a definite width nor percentage columns answers no more than its
    // columns' maximum: with 300 used and a maximum of 180 it answers 180 plus its edges, while
    // Table.Width stays 300.
    const bool stretched = Own.Width.Kind == kTypedDefinite || Grid.HasPercentColumns;
    return HorizontalExtras(Table) + (stretched ? used : std::min(used, maxTotal));
}

} // namespace

float TZendraRenderTable::Layout(float x, float y, const TZendraContainingBlock &constraints,
                                 TZendraFormattingContext *context, bool) {
    // Without a grid or an element nothing is laid out and the box keeps its values.
    if (!Grid || !Element)
        return 0;
    TZendraContainingBlock own;
    ComputeContainingBlock(own, constraints);
    return TTableLayout(*this, own, context).Run(x, y, constraints);
}

} // namespace zendra
