/*
 * Checks the arithmetic of the table grid alone, without a document or a layout run. The grids are
 * built by hand: rows and cells are added, Finish is called, and only then are widths, borders or
 * specifications filled in. One sizing or placing step follows, and the results are read back from
 * the grid's columns and rows. Sizing fills UsedWidth and UsedHeight; placing turns these into
 * rounded edges, so the placing tests set the used sizes themselves.
 */
#include "table_test_support.h"

namespace zendra::test {
namespace {

// Gathers the used widths in column order, so that a test can compare them as one list.
std::vector<float> Used(const TZendraTableGrid &grid) {
    std::vector<float> used;
    for (const TZendraTableColumn &column : grid.Columns)
        used.push_back(column.UsedWidth);
    return used;
}

// The arguments are the width to hand out and the first and last column, both included. Columns
// take shares in proportion to their max-content widths, so 30 over 10, 20 and 0 gives 10, 20 and
// nothing.
TEST(TableSizing, SpanningCellsShareByMaxContentWidth) {
    TZendraTableGrid grid;
    MakeColumns(grid, {{0, 10}, {0, 20}, {0, 0}});
    grid.DistributeSpanMin(30, 0, 2);
    EXPECT_EQ(grid.ColumnAt(0).MinWidth, 10);
    EXPECT_EQ(grid.ColumnAt(1).MinWidth, 20);
    EXPECT_EQ(grid.ColumnAt(2).MinWidth, 0);

    // With no max-content width anywhere there is no proportion to go by, and the columns share
    // evenly.
    TZendraTableGrid even;
    MakeColumns(even, {{0, 0}, {0, 0}, {0, 0}});
    even.DistributeSpanMin(30, 0, 2);
    for (const TZendraTableColumn &column : even.Columns)
        EXPECT_EQ(column.MinWidth, 10);

    TZendraTableGrid thirds;
    MakeColumns(thirds, {{0, 1}, {0, 1}, {0, 1}});
    // The 10 px are added to what the columns have, not a total to reach: each grows from 1 to
    // about 4.33.
    thirds.DistributeSpanMax(10, 0, 2);
    double grown = 0;
    for (const TZendraTableColumn &column : thirds.Columns) {
        EXPECT_NEAR(column.MaxWidth - 1, 3.3333333, 1e-5);
        grown += column.MaxWidth - 1;
    }
    EXPECT_GE(grown, 10 - 1e-5); // any float shortfall went to the first column

    // Index 3 lies past the last of three columns, and the whole call is dropped rather than
    // applied to columns 1 and 2.
    thirds.DistributeSpanMax(10, 1, 3); // out of range: nothing
    EXPECT_NEAR(thirds.ColumnAt(1).MaxWidth, 4.3333333, 1e-5);
}

// In the third case the minimums take 100 of the 300 px. The remaining 200 are shared by max minus
// min, 50 to 250, so the first column gets 50 + 200 * 50 / 300 = 83.33. When the minimums alone
// exceed the available width, the result is wider than asked: 200 + 100 = 300 for 150.
TEST(TableSizing, AutomaticLayout) {
    struct Row {
        const char *Name;
        std::vector<std::pair<float, float>> Measures;
        std::vector<TZendraCssLength> Specs; // auto when shorter
        float Available;
        // When set, auto columns stop at their max-content widths instead of filling the available
        // width.
        bool NoStretch;
        float Result;
        std::vector<float> Widths;
    } rows[] = {
        {"room for both at max-content, kept", {{50, 100}, {50, 300}}, {}, 500, true, 400, {100, 300}},
        {"room for both, stretched 25/75", {{50, 100}, {50, 300}}, {}, 500, false, 500, {125, 375}},
        {"not enough room: shared by max minus min",
         {{50, 100}, {50, 300}},
         {},
         300,
         false,
         300,
         {83.333336f, 216.66667f}},
        {"a lone percentage column takes the rest", {{100, 100}}, {Pct(50)}, 400, true, 400, {400}},
        {"percentages rescaled when the columns do not fit",
         {{0, 0}, {100, 100}},
         {Px(100), Pct(50)},
         150,
         true,
         200,
         {100, 100}},
        {"wider than available without percentages", {{200, 200}, {100, 100}}, {}, 150, false, 300, {200, 100}},
    };
    for (const Row &r : rows) {
        TZendraTableGrid grid;
        MakeColumns(grid, r.Measures);
        for (size_t i = 0; i < r.Specs.size(); ++i)
            grid.ColumnAt(int32_t(i)).WidthSpec = r.Specs[i];
        // Both totals are outputs of the call; this test only looks at its result and the used
        // widths.
        float minTotal, maxTotal;
        EXPECT_FLOAT_EQ(grid.ComputeColumnWidths(r.Available, r.NoStretch, false, minTotal, maxTotal), r.Result)
            << r.Name;
        const std::vector<float> used = Used(grid);
        ASSERT_EQ(used.size(), r.Widths.size()) << r.Name;
        for (size_t i = 0; i < used.size(); ++i)
            EXPECT_NEAR(used[i], r.Widths[i], 1e-3) << r.Name << " column " << i;
    }
}

// The min and max widths of 300 and 900 must leave no trace. At 500 px the two auto columns share
// 500 - 100 = 400. At 80 px the 100 px column keeps its width, the others get 0, and the reported
// width is still 80, less than the columns add up to.
TEST(TableSizing, FixedLayoutIgnoresTheCells) {
    for (float available : {500.0f, 80.0f}) {
        TZendraTableGrid grid;
        MakeColumns(grid, {{300, 900}, {300, 900}, {300, 900}});
        grid.ColumnAt(0).WidthSpec = Px(100);
        float minTotal, maxTotal;
        EXPECT_EQ(grid.ComputeColumnWidths(available, true, true, minTotal, maxTotal), available);
        const float autoWidth = available == 500 ? 200 : 0;
        EXPECT_EQ(Used(grid), (std::vector<float>{100, autoWidth, autoWidth}));
        EXPECT_EQ(minTotal, available);
    }
}

// Halves go to the even neighbour, so 12.5 becomes 12 and 13.5 becomes 14. Values beyond ten
// million in either direction are cut to that limit.
TEST(TableSizing, RoundTableCoordinate) {
    const std::pair<float, float> cases[] = {{12.5f, 12},        {13.5f, 14},          {-0.5f, 0}, {2.5f, 2},
                                             {2.0e7f, 10000000}, {-3.0e7f, -10000000}, {0.4f, 0}};
    for (auto [value, expected] : cases)
        EXPECT_EQ(RoundTableCoordinate(value), expected) << value;
}

TEST(TableSizing, ColumnEdges) {
    TZendraTableGrid separated;
    MakeColumns(separated, {{0, 0}, {0, 0}});
    separated.ColumnAt(0).UsedWidth = separated.ColumnAt(1).UsedWidth = 10.4f;
    // The running position stays unrounded and only the edges are rounded. Column 1 spans 14.4 to
    // 24.8 and ends at 25; going on from the rounded 12 would give 24.4 and end at 24.
    separated.PlaceColumns({}, true, 2);
    EXPECT_EQ(separated.ColumnAt(0).Left, 2);
    EXPECT_EQ(separated.ColumnAt(0).Right, 12);
    EXPECT_EQ(separated.ColumnAt(1).Left, 14); // 14.4 unrounded
    EXPECT_EQ(separated.ColumnAt(1).Right, 25);

    TZendraTableGrid collapsed;
    MakeColumns(collapsed, {{0, 0}, {0, 0}});
    collapsed.ColumnAt(0).BorderLeft = 1;
    collapsed.ColumnAt(0).BorderRight = 4;
    collapsed.ColumnAt(1).BorderLeft = 2;
    collapsed.ColumnAt(1).BorderRight = 1;
    collapsed.ColumnAt(0).UsedWidth = collapsed.ColumnAt(1).UsedWidth = 20;
    // With collapsing borders a column moves left by the thinner of the two borders that meet:
    // min(3, 1) = 1 at the table's edge and min(4, 2) = 2 between the columns.
    collapsed.PlaceColumns({3, 0, 0, 0}, false, 0);
    EXPECT_EQ(collapsed.ColumnAt(0).Left, -1);
    EXPECT_EQ(collapsed.ColumnAt(0).Right, 19);
    EXPECT_EQ(collapsed.ColumnAt(1).Left, 17); // 2 further left than column 0 ends
}

// Fixed rows are served first, then percentages of the target, then auto rows with what is left.
// In the third case 20 + 30 + 60 + 60 is 70 too much; the last row loses all its 60 and the one
// before it 10.
TEST(TableSizing, RowHeights) {
    struct Row {
        const char *Name;
        std::vector<TZendraCssLength> Specs;
        float Target;
        std::vector<float> Heights;
    } rows[] = {
        {"auto rows share the rest", {Px(20), Auto(), Auto()}, 100, {20, 40, 40}},
        {"a percentage row first", {Px(20), Pct(50), Auto()}, 100, {20, 50, 30}},
        {"percentage rows that take too much give back", {Px(20), Px(30), Pct(60), Pct(60)}, 100, {20, 30, 50, 0}},
        {"fixed rows alone share the rest evenly", {Px(20), Px(30)}, 100, {45, 55}},
        {"rows taller than the target stay", {Px(80), Px(50)}, 100, {80, 50}},
    };
    for (const Row &r : rows) {
        TZendraTableGrid grid;
        for (const TZendraCssLength &spec : r.Specs)
            grid.AddRow(nullptr, spec);
        grid.Finish();
        grid.DistributeHeight(r.Target);
        std::vector<float> heights;
        for (const TZendraTableRow &row : grid.Rows)
            heights.push_back(row.UsedHeight);
        EXPECT_EQ(heights, r.Heights) << r.Name;
    }
}

// Unlike columns, rows continue from the rounded edge: 12 + 2 + 10.5 = 24.5 rounds to 24, whereas
// the unrounded sum would give 25.
TEST(TableSizing, RowEdges) {
    TZendraTableGrid grid;
    grid.AddRow(nullptr, Auto());
    grid.AddRow(nullptr, Auto());
    grid.Finish();
    grid.Rows[0].UsedHeight = grid.Rows[1].UsedHeight = 10.5f;
    grid.PlaceRows({}, true, 2);
    EXPECT_EQ(grid.Rows[0].Top, 2);
    EXPECT_EQ(grid.Rows[0].Bottom, 12); // 12.5 to even
    EXPECT_EQ(grid.Rows[1].Top, 14);    // from the rounded bottom
    EXPECT_EQ(grid.Rows[1].Bottom, 24); // 24.5 to even

    grid.Rows[0].BorderTop = 2;
    grid.Rows[0].BorderBottom = 3;
    grid.Rows[1].BorderTop = 1;
    // The table's top border is the third value here. Row 0 moves up by min(4, 2) = 2, and row 1
    // overlaps it by min(3, 1) = 1.
    grid.PlaceRows({0, 0, 4, 0}, false, 0);
    EXPECT_EQ(grid.Rows[0].Top, -2);
    EXPECT_EQ(grid.Rows[1].Top, grid.Rows[0].Bottom - 1);
}

} // namespace
} // namespace zendra::test
