/*
 * Checks where grid items land, from the numeric form of a line value up to whole areas in a
 * laid-out grid. LineIndex turns a CSS value into an integer code, NormalizeLines resolves a pair
 * of codes against the number of explicit tracks, and auto-placement settles what is still open.
 * The first test calls these functions directly; the others lay out HTML and read the areas and
 * tracks from the grid box. Areas are zero-based and their end is exclusive, so CSS column 1 reads
 * as "columns 0-1".
 */
#include "layout_test_support.h"

#include <chrono>
#include <cmath>

#include "grid_container.h"

namespace zendra::test {
namespace {

class GridPlacement : public LayoutTest {
protected:
    // Falls back to a static empty grid after recording the failure, because a reference has to be
    // returned and must outlive the call. The reference belongs to the current layout, so it is
    // fetched again after each Layout.
    TZendraRenderGrid &GridBox(std::string_view id = "g") {
        auto *grid = dynamic_cast<TZendraRenderGrid *>(&Box(id));
        if (!grid) {
            ADD_FAILURE() << "#" << id << " is no grid box";
            static TZendraRenderGrid none(nullptr, bkGrid);
            return none;
        }
        return *grid;
    }
    // The placed area of the item of that id: "rows r0-r1 columns c0-c1".
    std::string AreaOf(std::string_view id) {
        // Items made from bare text may have no element, hence the null test before the id is
        // read. An unknown id gives "no item", which matches no expected area and so fails the row
        // with a readable message.
        for (auto &item : *GridBox().GridItems)
            if (item->Box->Element && item->Box->Element->GetAttribute("id", {}) == id) {
                const TZendraGridArea &a = item->Area;
                return "rows " + std::to_string(a.RowStart) + "-" + std::to_string(a.RowEnd) + " columns " +
                       std::to_string(a.ColumnStart) + "-" + std::to_string(a.ColumnEnd);
            }
        return "no item";
    }
};

TEST(GridLines, LineIndexAndNormalizing) {
    struct Row {
        const char *Name;
        int32_t Start, End, Tracks;
        int32_t ExpectedStart, ExpectedEnd;
    } rows[] = {
        {"1 / -1 spans every explicit column", 0, -100001, 3, 0, 3},
        {"an end of -5 over three columns is line 0; auto before it gives the first column", -1, -100005, 3, 0, 1},
        {"3 / 1 is swapped", 2, 0, 3, 0, 2},
        {"a start line with a span end", 1, -3, 3, 1, 4},
        {"a span before an end line", -2, 3, 3, 1, 3},
        {"a span that does not fit before its end starts at 0", -3, 1, 3, 0, 1},
        {"start 2000 is clamped to 999 and its end to 1000", 1000, -1, 3, 999, 1000},
        {"equal lines take one track", 2, 2, 3, 2, 3},
        {"two spans stay for auto-placement", -2, -1, 3, -2, -1},
    };
    for (const Row &row : rows) {
        // NormalizeLines changes both values in place, so the constant row is copied first.
        int32_t start = row.Start, end = row.End;
        NormalizeLines(start, end, row.Tracks);
        EXPECT_EQ(start, row.ExpectedStart) << row.Name;
        EXPECT_EQ(end, row.ExpectedEnd) << row.Name;
    }
    // The unit tells two kinds of negative number apart: without a unit it is a span, with
    // cssUnitsFr a line counted from the end. So -2 gives the span code -2, while -1 in fr gives
    // -100001.
    auto line = [](float value, TZendraCssUnits units) {
        TZendraCssLength l;
        l.SetValue(value, units);
        return LineIndex(l);
    };
    TZendraCssLength autoLine;
    autoLine.SetPredefined(0);
    EXPECT_EQ(LineIndex(autoLine), -1);
    EXPECT_EQ(line(1, cssUnitsNone), 0);
    EXPECT_EQ(line(2000, cssUnitsNone), 1000);
    EXPECT_EQ(line(0, cssUnitsNone), -1);
    EXPECT_EQ(line(-2, cssUnitsNone), -2); // span 2
    EXPECT_EQ(line(-1, cssUnitsNone), -1); // span 1 is auto
    EXPECT_EQ(line(-5000, cssUnitsNone), -1000);
    EXPECT_EQ(line(-1, cssUnitsFr), -100001);
    EXPECT_EQ(line(-5000, cssUnitsFr), -101001);
    EXPECT_EQ(line(-0.5f, cssUnitsFr), -1);
    EXPECT_EQ(line(NAN, cssUnitsNone), -1);
    // Two lines give their distance, 5 - 2 = 3. Two spans give the larger one, with auto counting
    // as 1.
    EXPECT_EQ(SpanOf(2, 5), 3);
    EXPECT_EQ(SpanOf(-3, -1), 3);
    EXPECT_EQ(SpanOf(-1, -4), 4);
    EXPECT_EQ(SpanOf(-1, -1), 1);
}

// The style sits in single quotes, so it must not contain any itself; the children bring their own
// quoting.
std::string Grid(const std::string &style, const std::string &children) {
    return "<div id=g style='display:grid;" + style + "'>" + children + "</div>";
}

TEST_F(GridPlacement, Areas) {
    const std::string three = "grid-template-columns:10px 10px 10px;";
    struct Row {
        const char *Name;
        std::string Html;
        // In the sparse rows, a takes column 0 of row 0. The two-column b does not fit in the one
        // column left and goes to row 1, and c follows in row 2, leaving the hole beside a
        // unfilled.
        const char *Id, *Expected;
    } rows[] = {
        {"grid-column 1 / -1", Grid(three, "<div id=a style='grid-column:1 / -1'></div>"), "a", "rows 0-1 columns 0-3"},
        {"grid-column-end -5 with an auto start", Grid(three, "<div id=a style='grid-column-end:-5'></div>"), "a",
         "rows 0-1 columns 0-1"},
        {"grid-column 3 / 1 swapped", Grid(three, "<div id=a style='grid-column:3 / 1'></div>"), "a",
         "rows 0-1 columns 0-2"},
        {"grid-row span 2 is auto-placed with two rows", Grid(three, "<div id=a style='grid-row:span 2'></div>"), "a",
         "rows 0-2 columns 0-1"},
        {"span 1 is auto", Grid(three, "<div></div><div id=a style='grid-row:span 1'></div>"), "a",
         "rows 0-1 columns 1-2"},
        {"grid-column-start 2000", Grid(three, "<div id=a style='grid-column-start:2000'></div>"), "a",
         "rows 0-1 columns 999-1000"},
        {"auto items fill rows", Grid(three, "<div></div><div></div><div></div><div id=a></div>"), "a",
         "rows 1-2 columns 0-1"},
        {"a given row takes the first free column",
         Grid(three, "<div style='grid-row:1;grid-column:1'></div><div id=a style='grid-row:1'></div>"), "a",
         "rows 0-1 columns 1-2"},
        {"sparse: a span that does not fit goes to the next row",
         Grid("grid-template-columns:10px 10px;",
              "<div id=a></div><div id=b style='grid-column:span 2'></div><div id=c></div>"),
         "b", "rows 1-2 columns 0-2"},
        {"sparse: the cursor never moves back",
         Grid("grid-template-columns:10px 10px;",
              "<div id=a></div><div id=b style='grid-column:span 2'></div><div id=c></div>"),
         "c", "rows 2-3 columns 0-1"},
        {"a column line left of the cursor goes to the next row",
         Grid(three, "<div></div><div></div><div id=a style='grid-column:1'></div>"), "a", "rows 1-2 columns 0-1"},
        {"placed items are skipped",
         Grid(three, "<div style='grid-row:1;grid-column:2'></div><div id=a></div><div id=b></div>"), "b",
         "rows 0-1 columns 2-3"},
    };
    for (const Row &row : rows) {
        Layout(row.Html);
        EXPECT_EQ(AreaOf(row.Id), row.Expected) << row.Name;
    }
}

TEST_F(GridPlacement, TrackLimits) {
    Layout(Grid("grid-template-columns:repeat(1200, 1px)", ""));
    EXPECT_EQ(GridBox().Columns->size(), kMaxExplicitTracks);
    Layout(Grid("grid-template-columns:minmax(10px, 1fr) 20px", ""));
    ASSERT_EQ(GridBox().Columns->size(), 2u);
    EXPECT_TRUE((*GridBox().Columns)[0].IsMinMax);
    EXPECT_EQ((*GridBox().Columns)[0].Size.Units, cssUnitsFr); // a copy of the maximum
    Layout(Grid("", "<div id=a style='grid-column-start:2000'></div>"));
    // The item occupies columns 999-1000 and nothing is explicit, so 1000 columns have to be
    // created to reach it.
    EXPECT_EQ(GridBox().Columns->size(), 1000u); // implicit auto columns up to the clamped line
}

// Items with huge spans exhaust the cell-test budget: placement still ends quickly and every
// area stays within the limits.
TEST_F(GridPlacement, BudgetBoundsHostileSpans) {
    std::string items;
    // One such item covers a million cells, and 300 of them stacked would need 300000 rows, three
    // times the row limit checked below. Testing cell by cell without a budget would take far too
    // long.
    for (int i = 0; i < 300; ++i)
        items += "<div style='grid-row:span 1000;grid-column:span 1000'></div>";
    // A steady clock is not affected by changes of the system time. The limit is generous so that
    // slow machines pass.
    const auto start = std::chrono::steady_clock::now();
    Layout(Grid("", items));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    for (auto &item : *GridBox().GridItems) {
        EXPECT_GE(item->Area.RowStart, 0);
        EXPECT_LE(item->Area.RowEnd, 100000);
        EXPECT_LE(item->Area.ColumnEnd, 1000);
    }
}

} // namespace
} // namespace zendra::test
