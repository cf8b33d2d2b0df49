// The header and its columns: width limits, the fixed area's percentages, auto-size and spring
// columns, ResizeColumns, auto-fit, positions, removal, options and scaling.
#include "tree_fixture.h"
#include "treegrid/header.h"

#include <gtest/gtest.h>

#include <vector>

using namespace arbolix;
using arbolix_test::WindowedTree;

namespace {

// Lists widths by column index, not by position, so moving columns doesn't change the order of the
// result.
std::vector<int32_t> Widths(const TATHeader &header) {
    std::vector<int32_t> widths;
    for (TColumnIndex i = 0; i < header.Columns().Count(); ++i)
        widths.push_back(header.Columns()[i].Width());
    return widths;
}

// Adds to the columns already there; SetWidth applies the limits, so a width below 10 would come
// out as 10.
void AddColumns(TATHeader &header, int count, int32_t width) {
    for (int i = 0; i < count; ++i)
        header.Columns().Add().SetWidth(width);
}

TEST(Columns, DefaultsAndWidthLimits) {
    TBaseArbolixTree tree;
    TArbolixTreeColumn &column = tree.Header().Columns().Add();
    EXPECT_EQ(column.Options(), 0x48FF);
    EXPECT_EQ(column.Width(), 50);
    EXPECT_EQ(column.MinWidth(), 10);
    EXPECT_EQ(column.MaxWidth(), 10000);
    EXPECT_EQ(column.Margin(), 4);
    EXPECT_EQ(column.Spacing(), 3);
    EXPECT_EQ(column.ImageIndex, -1);
    EXPECT_EQ(column.GetDisplayName(), "Column 0");
    column.SetText("Size");
    EXPECT_EQ(column.GetDisplayName(), "Size");
    EXPECT_EQ(tree.Header().MainColumn(), 0); // the first column of an empty header
    // Values outside 10 to 10000 are pulled to the nearer limit without an error, negative ones
    // included.
    const struct { int32_t Set, Expected; } cases[] = {{5, 10}, {20000, 10000}, {120, 120}, {-3, 10}};
    for (const auto &c : cases) {
        column.SetWidth(c.Set);
        EXPECT_EQ(column.Width(), c.Expected) << c.Set;
    }
    column.SetMaxWidth(5); // never below the minimum
    EXPECT_EQ(column.MaxWidth(), 10);
    EXPECT_EQ(column.Width(), 10);
    // A negative margin isn't taken over; the default of 4 remains.
    column.SetMargin(-1);
    EXPECT_EQ(column.Margin(), 4);
    // There is one column, so index 3 doesn't exist and the result says so.
    EXPECT_FALSE(tree.Header().Columns().SetColumnWidth(3, 40));
}

TEST(Columns, FixedWidthsKeepTheFixedAreaPercentages) {
    WindowedTree tree;
    // The percentages refer to this width: 20 percent are 100 pixels, 30 are 150 and 10 are 50.
    tree.ClientWidth = 500;
    TATHeader &header = tree.Header();
    AddColumns(header, 3, 40);
    // Two fixed columns of 40 make 80, short of the coming minimum of 100, so they have to grow.
    header.Columns()[0].SetOptions(header.Columns()[0].Options() | coFixed);
    header.Columns()[1].SetOptions(header.Columns()[1].Options() | coFixed);
    header.FixedAreaConstraints().SetMinWidthPercent(20); // recalculates: at least 100 fixed pixels
    EXPECT_GE(header.Columns().GetVisibleFixedWidth(), 100);
    // The missing pixels are taken on by the fixed columns; the free one keeps its width.
    EXPECT_EQ(header.Columns()[2].Width(), 40);
    header.FixedAreaConstraints().SetMaxWidthPercent(30);
    header.Columns()[0].SetWidth(400); // at most 150 together
    EXPECT_LE(header.Columns().GetVisibleFixedWidth(), 150);
    // The minimum stands at 20 percent here, and both limits can't hold with a maximum of 10, so
    // the new maximum wins.
    header.FixedAreaConstraints().SetMaxWidthPercent(10); // a maximum below the minimum lowers it
    EXPECT_EQ(header.FixedAreaConstraints().MinWidthPercent(), 10);
    EXPECT_LE(header.Columns().GetVisibleFixedWidth(), 50);
}

TEST(Columns, AutoSizeColumnTakesTheRest) {
    TBaseArbolixTree tree;
    tree.ClientWidth = 300;
    TATHeader &header = tree.Header();
    AddColumns(header, 3, 100);
    header.SetAutoSizeIndex(1);
    header.SetOptions(header.GetOptions() | hoAutoResize);
    // Three times 100 already fills the 300, so turning the option on changes nothing yet.
    EXPECT_EQ(Widths(header), (std::vector<int32_t>{100, 100, 100}));
    header.Columns()[0].SetWidth(130);
    // 300 - 130 - 100 leaves 70 for column 1.
    EXPECT_EQ(Widths(header), (std::vector<int32_t>{130, 70, 100}));
    header.Columns()[1].SetWidth(200); // only the auto-size sets it
    EXPECT_EQ(header.Columns()[1].Width(), 70);
    header.Columns()[1].SetMinWidth(60);
    // The rest would be 300 - 200 - 100 = 0, so the minimum of 60 holds and the columns are
    // together wider than the client area.
    header.Columns()[0].SetWidth(200); // the auto-size column stops at its minimum
    EXPECT_EQ(header.Columns()[1].Width(), 60);
    // Column 2 takes over the rest and column 1 stays at 60 like an ordinary column.
    header.SetAutoSizeIndex(7); // beyond the count: the last column
    EXPECT_EQ(header.Columns()[2].Width(), 300 - 200 - 60);
    EXPECT_EQ(header.Columns()[1].Left(), 200);
    EXPECT_EQ(header.Columns().TotalWidth(), 300);
}

TEST(Columns, ResizeColumnsDistribution) {
    // Ten pixels over three columns are 3 each with one spare. In the third case column 0 can take
    // 2 and the other 28 are shared as 14 and 14. In the last each column can give 40 down to its
    // minimum, so 120 of the 200 are applied.
    const struct {
        const char *Name;
        int32_t Change;
        std::vector<int32_t> Max; // 0: the default
        std::vector<int32_t> Expected;
        int32_t Applied;
    } cases[] = {
        {"growing: spare pixels from the first", 10, {0, 0, 0}, {54, 53, 53}, 10},
        {"shrinking: spare pixels from the last", -10, {0, 0, 0}, {47, 47, 46}, -10},
        {"a column at its limit", 30, {52, 0, 0}, {52, 64, 64}, 30},
        {"all at their limits", 30, {55, 55, 55}, {55, 55, 55}, 15},
        {"below every minimum", -200, {0, 0, 0}, {10, 10, 10}, -120},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        TBaseArbolixTree tree;
        TATHeader &header = tree.Header();
        AddColumns(header, 3, 50);
        for (size_t i = 0; i < c.Max.size(); ++i)
            if (c.Max[i])
                header.Columns()[static_cast<TColumnIndex>(i)].SetMaxWidth(c.Max[i]);
        // Starts at column 0, and -1 as the last column reaches to the end. The result is the
        // change that found room, which may be less than asked for.
        EXPECT_EQ(header.ResizeColumns(c.Change, 0, -1), c.Applied);
        EXPECT_EQ(Widths(header), c.Expected);
    }
    TBaseArbolixTree tree;
    AddColumns(tree.Header(), 3, 50);
    tree.Header().Columns()[1].SetOptions(tree.Header().Columns()[1].Options() & ~coResizable);
    EXPECT_EQ(tree.Header().ResizeColumns(9, 0, -1), 9); // only columns with the required options
    // Two columns share 9: 4 each, with the spare pixel going to the first. The middle one is
    // passed over.
    EXPECT_EQ(Widths(tree.Header()), (std::vector<int32_t>{55, 50, 54}));
}

TEST(Columns, SpringColumnsShareAResize) {
    TBaseArbolixTree tree;
    TATHeader &header = tree.Header();
    AddColumns(header, 3, 50);
    for (TColumnIndex i : {0, 2})
        header.Columns()[i].SetOptions(header.Columns()[i].Options() | coAutoSpring);
    header.SetOptions(header.GetOptions() | hoAutoSpring);
    // The first update has nothing to compare with, so the widths stay at 50; the following ones
    // spread the difference from the width seen last.
    tree.ClientWidth = 150;
    header.UpdateSpringColumns(); // remembers the width
    tree.ClientWidth = 161;
    header.UpdateSpringColumns();
    // Eleven pixels for two columns are 5.5 each. Whole pixels are applied and the halves are kept
    // for the next resize.
    EXPECT_EQ(Widths(header), (std::vector<int32_t>{55, 50, 55}));
    tree.ClientWidth = 162; // the halves left over add up to a pixel
    header.UpdateSpringColumns();
    // The sum rises from 110 to 111. Which of the two columns gets the pixel is left open.
    EXPECT_EQ(header.Columns()[0].Width() + header.Columns()[2].Width(), 111);
}

TEST(Columns, MovesKeepPositionsAndFixedNeighbours) {
    TBaseArbolixTree tree;
    TATHeader &header = tree.Header();
    AddColumns(header, 4, 50);
    TArbolixTreeColumns &columns = header.Columns();
    columns[3].SetPosition(0);
    EXPECT_EQ(columns.PositionToIndex(), (std::vector<TColumnIndex>{3, 0, 1, 2}));
    // The left edges follow the new positions, not the indexes.
    EXPECT_EQ(columns[0].Left(), 50);
    EXPECT_EQ(columns[3].Left(), 0);
    columns[3].SetPosition(9); // clamped to the last position
    EXPECT_EQ(columns.PositionToIndex(), (std::vector<TColumnIndex>{0, 1, 2, 3}));
    columns[0].SetOptions(columns[0].Options() | coFixed);
    // This gives 0, 2, 1, 3, with the free column 1 on the right of column 2.
    columns[2].SetPosition(1); // next to a fixed column on its left? no: its right neighbour decides
    EXPECT_FALSE(columns[2].Fixed());
    // This gives 2, 0, 1, 3. Column 0 is fixed, and a free column to the left of it would split
    // the fixed area.
    columns[2].SetPosition(0); // its right neighbour is fixed: so is it now
    EXPECT_TRUE(columns[2].Fixed());
    EXPECT_EQ(columns.ColumnFromPosition(0), 2);
    // A position that doesn't exist yields -1, whereas the searches for visible columns and points
    // below yield -2.
    EXPECT_EQ(columns.ColumnFromPosition(7), -1);
    columns[1].SetOptions(columns[1].Options() & ~coVisible);
    // In the order 2, 0, 1, 3 the hidden column 1 is skipped in both directions.
    EXPECT_EQ(columns.GetNextVisibleColumn(0), 3);
    EXPECT_EQ(columns.GetPreviousVisibleColumn(3), 0);
    EXPECT_EQ(columns.GetFirstVisibleColumn(), 2);
    EXPECT_EQ(columns.GetLastVisibleColumn(), 3);
    EXPECT_EQ(columns.GetNextVisibleColumn(3), -2);
    // The hidden column takes no room, so column 3 covers 100 to 150 and 200 is behind the last
    // one.
    EXPECT_EQ(columns.ColumnFromPosition(tvui::TPoint{120, 5}), 3);
    EXPECT_EQ(columns.ColumnFromPosition(tvui::TPoint{200, 5}), -2);
    // Of the three visible columns 2 and 0 are fixed, which leaves the 50 pixels of column 3 to
    // scroll.
    EXPECT_EQ(columns.GetScrollWidth(), 50);
}

TEST(Columns, RemovalMovesTheHeaderIndexes) {
    TBaseArbolixTree tree;
    TATHeader &header = tree.Header();
    AddColumns(header, 4, 50);
    header.SetSortColumn(2);
    header.SetAutoSizeIndex(3);
    header.SetMainColumn(1);
    tree.FocusedColumn = 1;
    // Makes the positions 1, 2, 3, 0, so that they differ from the indexes when the column is
    // deleted.
    header.Columns()[0].SetPosition(3);
    header.Columns().Delete(1);
    // Indexes above the deleted one move down by one: sort 2 to 1, auto-size 3 to 2. The main
    // column was deleted itself and falls back to 0, while the focus is lost.
    EXPECT_EQ(header.SortColumn(), 1);
    EXPECT_EQ(header.AutoSizeIndex(), 2);
    EXPECT_EQ(header.MainColumn(), 0);
    EXPECT_EQ(tree.FocusedColumn, -1);
    // Without column 1 the positions are 2, 3, 0, and renumbering turns them into 1, 2, 0.
    EXPECT_EQ(header.Columns().PositionToIndex(), (std::vector<TColumnIndex>{1, 2, 0}));
    header.Columns().Delete(1);
    // Index 1 is now the sort column itself, so its removal ends the sorting and doesn't pass it
    // to a neighbour.
    EXPECT_EQ(header.SortColumn(), -1);
    header.Columns().Clear();
    EXPECT_EQ(header.MainColumn(), -1);
    EXPECT_EQ(header.AutoSizeIndex(), -1);
    EXPECT_EQ(header.Columns().TotalWidth(), 0);
}

TEST(Header, OptionsHeightsAndScaling) {
    TBaseArbolixTree tree;
    TATHeader &header = tree.Header();
    EXPECT_EQ(header.GetOptions(), 554u);
    EXPECT_EQ(header.GetOptions(), hoColumnResize | hoDrag | hoHotTrack | hoShowSortGlyphs);
    EXPECT_EQ(header.Height(), 25);
    // Switching the group view doubles the height and switching it off halves it again, so a round
    // trip leaves 25.
    header.SetOptions(header.GetOptions() | hoGroupView);
    EXPECT_EQ(header.Height(), 50);
    header.SetOptions(header.GetOptions() & ~hoGroupView);
    EXPECT_EQ(header.Height(), 25);
    header.SetSortColumn(-7);
    EXPECT_EQ(header.SortColumn(), -1);
    AddColumns(header, 2, 60);
    // Too large an index ends at the last column, unlike the negative sort column above, which
    // becomes -1. The focused column goes along with the main column.
    header.SetMainColumn(9);
    EXPECT_EQ(header.MainColumn(), 1);
    EXPECT_EQ(tree.FocusedColumn, 1);
    header.ChangeScale(3, 2);
    // 25 * 3 / 2 is 37.5 and is rounded up.
    EXPECT_EQ(header.Height(), 38);
    EXPECT_EQ(Widths(header), (std::vector<int32_t>{90, 90}));
    header.ScaleBy(2, 1); // only values off their defaults
    EXPECT_EQ(Widths(header), (std::vector<int32_t>{180, 180}));
    // The width of 90 was off its default of 50 and doubled, whereas the margin is still the
    // default and stays at 4.
    EXPECT_EQ(header.Columns()[0].Margin(), 4);
    WindowedTree windowed;
    windowed.ClientHeight = 200;
    windowed.Header().FixedAreaConstraints().SetMaxHeightPercent(10);
    windowed.Header().SetHeight(60); // at most a tenth of client plus header
    // The client area of 200 and the header's 25 make 225, of which ten percent are 22 in whole
    // pixels.
    EXPECT_EQ(windowed.Header().Height(), 22);
    TBaseArbolixTree copy;
    header.PopupMenu = reinterpret_cast<tvui::TPopupMenu *>(0x1000);
    copy.Header().Assign(header);
    EXPECT_TRUE(copy.Header().Columns().Equals(header.Columns()));
    // The copy refers to the same menu; the made-up address is merely compared.
    EXPECT_EQ(copy.Header().PopupMenu, header.PopupMenu);
}

TEST(Header, AutoFitAsksTheTreeAndItsEvents) {
    struct FitTree : TBaseArbolixTree {
        // The two answers can't be confused: 15 without the option, and 70 plus the index with it.
        int32_t GetMaxColumnWidth(TColumnIndex column, bool useOption) override { return useOption ? 70 + column : 15; }
    } tree;
    TATHeader &header = tree.Header();
    AddColumns(header, 3, 50);
    header.Columns()[2].SetOptions(header.Columns()[2].Options() | coArbolixResize);
    std::vector<TColumnIndex> fitted;
    int before = 0, after = 0;
    tree.OnBeforeAutoFitColumns = [&](TATHeader &, uint8_t &) { ++before; };
    tree.OnBeforeAutoFitColumn = [&](TATHeader &, TColumnIndex column, uint8_t &, bool &allowed) {
        // Column 1 is vetoed on its own, which must neither stop the columns after it nor report
        // it as fitted.
        allowed = column != 1;
    };
    tree.OnAfterAutoFitColumn = [&](TATHeader &, TColumnIndex column) { fitted.push_back(column); };
    tree.OnAfterAutoFitColumns = [&](TATHeader &) { ++after; };
    header.AutoFitColumns(TArbolixAutoFitType::axfUseColumnOption);
    // Column 0 lacks coArbolixResize and gets 15, column 2 has it and gets 70 + 2, and the refused
    // column keeps 50.
    EXPECT_EQ(Widths(header), (std::vector<int32_t>{15, 50, 72}));
    EXPECT_EQ(fitted, (std::vector<TColumnIndex>{0, 2}));
    // The events for the whole run come once, however many columns are fitted or refused.
    EXPECT_EQ(before, 1);
    EXPECT_EQ(after, 1);
    header.AutoFitColumns(TArbolixAutoFitType::axfAllColumns, 2, 0); // last before first: nothing
    EXPECT_EQ(before, 1);
    // Brings back the widths from before the fit, here 50 for columns 0 and 2.
    header.RestoreColumns();
    EXPECT_EQ(Widths(header), (std::vector<int32_t>{50, 50, 50}));
}

} // namespace
