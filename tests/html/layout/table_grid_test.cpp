#include "table_grid.h"

#include "table_test_support.h"

namespace zendra::test {
namespace {

// The boxes of one small grid; the grid only keeps their addresses.
struct Boxes {
    TZendraRenderBox A{nullptr, bkBlock}, B{nullptr, bkBlock}, C{nullptr, bkBlock}, D{nullptr, bkBlock};
};

void Cell(TZendraTableGrid &grid, TZendraRenderBox *box, int32_t colSpan = 1, int32_t rowSpan = 1,
          TZendraCssLength width = Auto()) {
    grid.AddCell(box, colSpan, rowSpan, {}, width, Auto());
}

// The boxes of a row's slots: the letter of each cell's box, '.' for an empty slot.
std::string Slots(TZendraTableGrid &grid, const Boxes &b, int32_t row) {
    std::string text;
    for (int32_t c = 0; c < grid.ColCount; ++c) {
        const TZendraRenderBox *box = grid.GetCell(c, row)->Box;
        text += box == &b.A ? 'a' : box == &b.B ? 'b' : box == &b.C ? 'c' : box == &b.D ? 'd' : '.';
    }
    return text;
}

TEST(TableGrid, SlotsOfSpanningCells) {
    Boxes b;
    {
        TZendraTableGrid grid; // colspan 3 then a cell
        grid.AddRow(nullptr, Auto());
        Cell(grid, &b.A, 3);
        Cell(grid, &b.B);
        grid.Finish();
        EXPECT_EQ(Slots(grid, b, 0), "a..b");
        EXPECT_EQ(grid.GetCell(0, 0)->ColSpan, 3);
    }
    {
        TZendraTableGrid grid; // a rowspan 2 in a two-row group pushes the second row right
        grid.CloseRowGroup();
        grid.AddRow(nullptr, Auto());
        Cell(grid, &b.A, 1, 2);
        Cell(grid, &b.B);
        grid.AddRow(nullptr, Auto());
        Cell(grid, &b.C);
        grid.CloseRowGroup();
        grid.Finish();
        EXPECT_EQ(Slots(grid, b, 0), "ab");
        EXPECT_EQ(Slots(grid, b, 1), ".c");
    }
    {
        TZendraTableGrid grid; // a rowspan 5 is cut at its group's end and does not reach the next
        grid.CloseRowGroup();
        grid.AddRow(nullptr, Auto());
        Cell(grid, &b.A, 1, 5);
        grid.AddRow(nullptr, Auto());
        Cell(grid, &b.B);
        grid.CloseRowGroup();
        grid.CloseRowGroup();
        grid.AddRow(nullptr, Auto());
        Cell(grid, &b.C);
        grid.CloseRowGroup();
        grid.Finish();
        EXPECT_EQ(grid.GetCell(0, 0)->RowSpan, 2);
        EXPECT_EQ(Slots(grid, b, 1), ".b");
        EXPECT_EQ(Slots(grid, b, 2), "c.");
    }
    {
        TZendraTableGrid grid; // rows of 3 and 5 cells: the short one is filled
        grid.AddRow(nullptr, Auto());
        for (int i = 0; i < 3; ++i)
            Cell(grid, &b.A);
        grid.AddRow(nullptr, Auto());
        for (int i = 0; i < 5; ++i)
            Cell(grid, &b.B);
        grid.Finish();
        EXPECT_EQ(grid.ColCount, 5);
        EXPECT_EQ(Slots(grid, b, 0), "aaa..");
        EXPECT_EQ(grid.Columns.size(), 5u);
    }
}

TEST(TableGrid, ColumnWidthsAndBordersFromCells) {
    Boxes b;
    TZendraTableGrid grid;
    grid.AddRow(nullptr, Auto());
    grid.AddCell(&b.A, 1, 1, {3, 1, 2, 2}, Px(50), Auto());
    grid.AddCell(&b.B, 2, 1, {0, 0, 0, 0}, Px(200), Auto());
    grid.AddRow(nullptr, Auto());
    grid.AddCell(&b.C, 1, 1, {0, 4, 1, 0}, Px(80), Auto());
    grid.AddRow(nullptr, Auto());
    grid.AddCell(&b.D, 1, 1, {5, 2, 0, 7}, Auto(), Auto());
    grid.Finish();
    EXPECT_EQ(grid.ColumnAt(0).WidthSpec.Value, 50); // the first cell from the top wins
    EXPECT_TRUE(grid.ColumnAt(1).WidthSpec.IsPredefined);
    EXPECT_TRUE(grid.ColumnAt(2).WidthSpec.IsPredefined); // a spanning cell sets no width
    EXPECT_EQ(grid.ColumnAt(0).BorderLeft, 5);            // 3, 0, 5: a stored 0 is not set yet
    EXPECT_EQ(grid.ColumnAt(0).BorderRight, 1);
    EXPECT_EQ(grid.GetRow(0).BorderTop, 0); // 2 then 0
    EXPECT_EQ(grid.GetRow(2).BorderBottom, 7);
}

TEST(TableGrid, LengthsAndCellLookup) {
    TZendraTableGrid grid;
    TZendraRenderBox box(nullptr, bkBlock);
    TZendraCssLength calc;
    calc.SetCalc(30000000, 50);
    grid.AddRow(nullptr, Px(-20000000));
    grid.AddCell(&box, 1, 1, {}, Pct(20000000), Px(20000000));
    grid.AddCell(&box, 1, 1, {}, Auto(), calc);
    grid.Finish();
    EXPECT_EQ(grid.GetCell(0, 0)->HeightSpec.Value, 10000000);
    EXPECT_EQ(grid.GetCell(0, 0)->WidthSpec.Value, 10000000);
    EXPECT_EQ(grid.GetCell(0, 0)->WidthSpec.Units, cssUnitsPercentage);
    EXPECT_EQ(grid.GetRow(0).HeightSpec.Value, -10000000);
    EXPECT_EQ(grid.GetCell(1, 0)->HeightSpec.Value, 30000000); // calc() as it stands
    EXPECT_EQ(grid.GetCell(-1, 0), nullptr);
    EXPECT_EQ(grid.GetCell(0, 1), nullptr); // row == RowCount
    EXPECT_EQ(grid.GetCell(2, 0), nullptr);
    TZendraTableColumn column;
    TZendraTableGrid::SetColumnValue(column, kColumnUsed, 7);
    TZendraTableGrid::SetColumnValue(column, 9, 8);
    EXPECT_EQ(TZendraTableGrid::GetColumnValue(column, kColumnUsed), 7);
    EXPECT_EQ(TZendraTableGrid::GetColumnValue(column, 9), 0);
}

// Ten rows of 200,000 cells keep 100,000 columns; a cell starting in the last kept column is cut
// to one.
TEST(TableGrid, SlotLimit) {
    TZendraRenderBox box(nullptr, bkBlock), wide(nullptr, bkBlock);
    TZendraTableGrid grid;
    const TZendraCssLength none = Auto();
    for (int r = 0; r < 10; ++r) {
        grid.AddRow(nullptr, none);
        for (int c = 0; c < 200000; ++c)
            grid.AddCell(c == 99999 ? &wide : &box, c == 99999 ? 4 : 1, 1, {}, none, none);
    }
    grid.Finish();
    EXPECT_EQ(grid.RowCount, 10);
    EXPECT_EQ(grid.ColCount, 100000);
    EXPECT_EQ(grid.GetCell(99999, 3)->Box, &wide);
    EXPECT_EQ(grid.GetCell(99999, 3)->ColSpan, 1);
    for (const auto &slots : grid.Cells)
        EXPECT_EQ(slots.size(), 100000u);
}

// 1,000,001 cells of colspan 2: the first million keep their span (though a row keeps only the
// slots the grid can hold: the second row's later cells are left out), the last gets 1.
TEST(TableGrid, ColumnSpansAddAtMostAMillionColumns) {
    TZendraRenderBox box(nullptr, bkBlock);
    TZendraTableGrid grid;
    const TZendraCssLength none = Auto();
    grid.AddRow(nullptr, none);
    grid.AddCell(&box, 2, 1, {}, none, none);
    grid.AddRow(nullptr, none);
    for (int i = 1; i < 1000000; ++i)
        grid.AddCell(&box, 2, 1, {}, none, none);
    EXPECT_EQ(grid.ExtraSpanColumns, 1000000);
    grid.AddRow(nullptr, none);
    grid.AddCell(&box, 2, 1, {}, none, none);
    EXPECT_EQ(grid.ExtraSpanColumns, 1000000);
    EXPECT_EQ(grid.Cells[0][0].ColSpan, 2);
    EXPECT_EQ(grid.Cells[1][499998].ColSpan, 2);
    EXPECT_EQ(grid.Cells[2][0].ColSpan, 1);
    grid.Finish();
    EXPECT_EQ(grid.ColCount, 1000000 / 3);
}

// A first row of cells spanning 500 columns and 65,534 rows, under 65,533 rows of one cell each:
// every later row is covered across half a million columns, yet the grid never holds more slots than
// it can keep (half a million slots a row would be 32 billion), and the result is what the slot limit
// makes of it.
TEST(TableGrid, CoveredRowsStayWithinTheSlotLimit) {
    TZendraRenderBox box(nullptr, bkBlock), late(nullptr, bkBlock);
    TZendraTableGrid grid;
    const TZendraCssLength none = Auto();
    grid.AddRow(nullptr, none);
    for (int i = 0; i < 1000; ++i)
        grid.AddCell(&box, 500, 65534, {}, none, none);
    for (int r = 1; r < 65534; ++r) {
        grid.AddRow(nullptr, none);
        grid.AddCell(&late, 1, 1, {}, none, none);
    }
    grid.Finish();
    EXPECT_EQ(grid.ColCount, 1000000 / 65534);
    EXPECT_EQ(grid.GetCell(0, 0)->ColSpan, grid.ColCount);
    for (int32_t r = 1; r < grid.RowCount; ++r)
        for (int32_t c = 0; c < grid.ColCount; ++c)
            ASSERT_EQ(grid.GetCell(c, r)->Box, nullptr);
}

} // namespace
} // namespace zendra::test
