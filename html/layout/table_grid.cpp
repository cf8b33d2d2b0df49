/*
 * Collects a table's cells row by row and turns them into a full rectangle of slots. AddRow opens
 * a slot list, AddCell puts a cell into the next free slot of the last list, and CloseRowGroup
 * cuts the row spans at the end of a group, with RowSpanEnd carrying covered columns from row to
 * row. Finish has to follow the last cell: it sets the counts, brings the lists to one length and
 * derives the column records and row borders that later lookups depend on.
 */
#include "table_grid.h"

#include <algorithm>
#include <limits>

namespace zendra {

namespace {

TZendraCssLength AutoLength() {
    TZendraCssLength length;
    MakeCssPredefined(length, 0);
    return length;
}

// The slots the finished grid can keep per row once it has rows rows: it never has fewer.
int32_t SlotsPerRowBound(size_t rows) {
    // Building only adds rows, so the bound can only shrink, and a slot beyond it now is beyond it
    // at Finish too. With 4 rows it is 250,000.
    return std::max<int32_t>(1, int32_t(kMaxTableSlots / int64_t(std::max<size_t>(rows, 1))));
}

int32_t SpanEnd(int32_t start, int32_t span) {
    return int32_t(std::min<int64_t>(int64_t(start) + span, std::numeric_limits<int32_t>::max()));
}

// A stored 0 counts as not set yet, so a zero border met later does not stick.
void KeepThinner(float &stored, float border) {
    // Borders of 3, 0 and 5, met in that order, leave 5.
    stored = stored == 0 ? border : std::min(stored, border);
}

} // namespace

// Finish gives a column a cell's width only while the column is still auto, so it has to start
// that way.
TZendraTableColumn::TZendraTableColumn() : WidthSpec(AutoLength()) {}

TZendraCssLength ClampTableLength(const TZendraCssLength &length) {
    TZendraCssLength result = length;
    if (length.IsPredefined || length.IsCalc() || length.IsMathFunction())
        return result;
    if (length.Value >= kTableLengthLimit)
        MakeCssLength(result, kTableLengthLimit, length.Units);
    else if (length.Value < -kTableLengthLimit)
        MakeCssLength(result, -kTableLengthLimit, length.Units);
    return result;
}

void TZendraTableGrid::AddRow(TZendraRenderBox *box, const TZendraCssLength &heightSpec) {
    Cells.emplace_back();
    TZendraTableRow row;
    row.Box = box;
    row.HeightSpec = ClampTableLength(heightSpec);
    Rows.push_back(row);
    LastRowFull = false;
}

void TZendraTableGrid::AddCell(TZendraRenderBox *box, int32_t colSpan, int32_t rowSpan, const TZendraMargins &borders,
                               const TZendraCssLength &widthSpec, const TZendraCssLength &heightSpec) {
    if (Cells.empty())
        return;
    // Spans may add kMaxTableSpanColumns columns in all: a span that would go beyond gets 1.
    const int32_t budget = kMaxTableSpanColumns - ExtraSpanColumns;
    // The cell's own column costs nothing, hence the 1: with 10 columns left, a span of 20 becomes
    // 11 and uses them up, and later spans become 1. Spans below 1 become 1 as well.
    colSpan = std::max(1, std::min(colSpan, budget + 1));
    ExtraSpanColumns += colSpan - 1;
    if (LastRowFull)
        return;
    const int32_t r = int32_t(Cells.size()) - 1;
    std::vector<TZendraTableCell> &slots = Cells.back();
    // Slots at or beyond this bound would be cut by Finish: they are never made, and a cell that
    // would start there, like every later one of its row, is left out at once.
    const int32_t bound = SlotsPerRowBound(Cells.size());
    // A cell in row 0 with a row span of 2 set its column's end to 2, so row 1 skips that column
    // and row 2 does not.
    int32_t c = int32_t(slots.size());
    const int32_t tracked = int32_t(std::min(RowSpanEnd.size(), size_t(bound)));
    const int32_t *ends = RowSpanEnd.data();
    while (c < tracked && ends[c] > r) // IsSlotCovered, column by column
        ++c;
    if (c >= bound) {
        LastRowFull = true;
        return;
    }
    if (slots.capacity() == 0 && Cells.size() > 1) // rows are mostly as long as the one before
        slots.reserve(std::min(Cells[Cells.size() - 2].size(), size_t(bound)));
    slots.resize(size_t(c)); // the covered slots stay empty
    // The reference holds only until the resize below, which may move the slots.
    TZendraTableCell &cell = slots.emplace_back();
    cell.Box = box;
    cell.ColSpan = colSpan;
    cell.RowSpan = rowSpan;
    cell.Borders = borders;
    cell.WidthSpec = ClampTableLength(widthSpec);
    cell.HeightSpec = ClampTableLength(heightSpec);
    const int32_t end = std::min(SpanEnd(c, colSpan), bound);
    slots.resize(size_t(end));
    if (rowSpan > 1) {
        if (RowSpanEnd.size() < size_t(end))
            RowSpanEnd.resize(size_t(end), 0);
        // An earlier row span may reach further down in one of these columns, so the later end
        // wins.
        for (int32_t k = c; k < end; ++k)
            RowSpanEnd[size_t(k)] = std::max(RowSpanEnd[size_t(k)], SpanEnd(r, rowSpan));
    }
}

bool TZendraTableGrid::IsSlotCovered(int32_t row, int32_t column) const {
    if (column < 0 || size_t(column) >= RowSpanEnd.size())
        return false;
    return RowSpanEnd[size_t(column)] > row;
}

void TZendraTableGrid::CloseRowGroup() {
    const int32_t n = int32_t(Cells.size());
    // Rows from n on then find no column covered by this group.
    for (int32_t &end : RowSpanEnd)
        end = std::min(end, n);
    // Earlier groups are already cut. With n at 5, a span of 6 starting in row 3 becomes 2.
    for (int32_t r = GroupStartRow; r < n; ++r)
        for (TZendraTableCell &slot : Cells[size_t(r)])
            if (int64_t(slot.RowSpan) + r > n)
                slot.RowSpan = n - r;
    GroupStartRow = n;
}

void TZendraTableGrid::Finish() {
    RowCount = int32_t(Cells.size());
    ColCount = 0;
    for (const auto &slots : Cells)
        ColCount = std::max(ColCount, int32_t(slots.size()));
    // Dividing avoids an overflowing product: 3 rows of 400,000 slots are cut to 333,333 columns.
    if (RowCount > 0 && kMaxTableSlots / RowCount < ColCount)
        ColCount = std::max(1, kMaxTableSlots / RowCount);
    for (auto &slots : Cells) {
        const int32_t kept = std::min(ColCount, int32_t(slots.size()));
        for (int32_t j = 0; j < kept; ++j)
            if (int64_t(slots[size_t(j)].ColSpan) + j > ColCount)
                slots[size_t(j)].ColSpan = ColCount - j;
        slots.resize(size_t(ColCount));
    }
    Columns.assign(size_t(ColCount), TZendraTableColumn());
    // Columns are walked downwards, so the topmost one-column cell with a width decides the
    // column's width. A spanning cell counts both side borders for the column it starts in.
    for (int32_t c = 0; c < ColCount; ++c) {
        TZendraTableColumn &column = Columns[size_t(c)];
        for (int32_t r = 0; r < RowCount; ++r) {
            const TZendraTableCell &cell = Cells[size_t(r)][size_t(c)];
            if (!cell.Box)
                continue;
            TZendraTableRow &row = Rows[size_t(r)];
            KeepThinner(column.BorderLeft, cell.Borders.Left);
            KeepThinner(column.BorderRight, cell.Borders.Right);
            KeepThinner(row.BorderTop, cell.Borders.Top);
            KeepThinner(row.BorderBottom, cell.Borders.Bottom);
            if (cell.ColSpan <= 1 && !cell.WidthSpec.IsPredefined && column.WidthSpec.IsPredefined)
                column.WidthSpec = cell.WidthSpec;
        }
    }
}

TZendraTableCell *TZendraTableGrid::GetCell(int32_t column, int32_t row) {
    // The counts are 0 until Finish, so earlier lookups find nothing.
    if (column < 0 || column >= ColCount || row < 0 || row >= RowCount)
        return nullptr;
    return &Cells[size_t(row)][size_t(column)];
}

float TZendraTableGrid::GetColumnValue(const TZendraTableColumn &column, uint8_t which) {
    switch (which) {
    case kColumnMin:
        return column.MinWidth;
    case kColumnMax:
        return column.MaxWidth;
    case kColumnUsed:
        return column.UsedWidth;
    default:
        return 0;
    }
}

void TZendraTableGrid::SetColumnValue(TZendraTableColumn &column, uint8_t which, float value) {
    switch (which) {
    case kColumnMin:
        column.MinWidth = value;
        break;
    case kColumnMax:
        column.MaxWidth = value;
        break;
    case kColumnUsed:
        column.UsedWidth = value;
        break;
    default:
        break;
    }
}

bool TZendraTableGrid::InRange(int32_t first, int32_t last) const {
    return first >= 0 && first < ColCount && last >= 0 && last < ColCount;
}

} // namespace zendra
