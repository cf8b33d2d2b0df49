/*
 * Lays out small HTML tables inside a whole document and checks where the boxes end up. Each test
 * passes markup to LayoutTable, then looks boxes up by their id attribute and reads either the box
 * or the table's Grid, which holds the rows, columns and captions that layout worked out.
 * BorderRect gives a rectangle in the document, while InTable gives one measured from inside the
 * table's border and padding, so a caption can start at negative coordinates. The expected sizes
 * rest on test text that is 6 px wide per character and 12 px high.
 */
#include "table_layout_support.h"

namespace zendra::test {
namespace {

class TableLayout : public TableDocumentTest {};

// The markup is deliberately out of order: footer, body row b, loose row x, body row y, then the
// header. The grid moves the header to the front and the footer to the end and leaves the others
// in source order, which gives h, b, x, y, f. Captions keep their source order too, and the grid
// points at the caption boxes themselves.
TEST_F(TableLayout, RowGroupsAndCaptionsInTheirOrder) {
    LayoutTable("<table id=t><tfoot><tr id=f><td>f</td></tr></tfoot><caption id=c1>one</caption>"
                "<tbody><tr id=b><td>b</td></tr></tbody><tr id=x><td>x</td></tr><caption id=c2>two</caption>"
                "<tbody><tr id=y><td>y</td></tr></tbody><thead><tr id=h><td>h</td></tr></thead></table>");
    EXPECT_EQ(RowOrder("t"), "hbxyf");
    const auto &captions = Table("t").Grid->Captions;
    ASSERT_EQ(captions.size(), 2u);
    EXPECT_EQ(captions[0], &Box("c1"));
    EXPECT_EQ(captions[1], &Box("c2"));
}

// A span that is zero, negative, missing or not a number reads as 1, and a value above the given
// maximum is cut to it: 5000 becomes 1000 and 70000 becomes 65534. Spaces around the digits do not
// matter, so ' 3 ' reads as 3.
TEST_F(TableLayout, SpanAttributes) {
    LayoutTable("<table><tr><td id=zero colspan=0 rowspan=70000>a</td><td id=neg colspan=-3 rowspan=abc>b</td>"
                "<td id=big colspan=5000 rowspan=' 3 '>c</td><td id=none>d</td></tr></table>");
    struct Row {
        const char *Id, *Name;
        // Max is handed to GetSpanAttribute as the upper limit, because the limit differs between
        // colspan and rowspan.
        int32_t Max, Expected;
    } rows[] = {
        {"zero", "colspan", 1000, 1}, {"zero", "rowspan", 65534, 65534}, {"neg", "colspan", 1000, 1},
        {"neg", "rowspan", 65534, 1}, {"big", "colspan", 1000, 1000},    {"big", "rowspan", 65534, 3},
        {"none", "colspan", 1000, 1},
    };
    for (const Row &r : rows)
        EXPECT_EQ(GetSpanAttribute(*Element(r.Id), r.Name, r.Max), r.Expected) << r.Id << " " << r.Name;
}

// The columns are numbered through groups and loose col elements alike: g covers 0 to 2 by its
// span, a and b inside h are 3 and 4, the col with an empty width is 5 and k is 6.
TEST_F(TableLayout, ColumnElements) {
    LayoutTable("<table id=t style='border-spacing:0'><colgroup id=g span=3 width=30%></colgroup>"
                "<colgroup id=h span=9><col id=a width=120px><col id=b width=abc></colgroup><col width=''>"
                "<col id=k width=100><tr><td>a</td><td>b</td><td>c</td><td>d</td><td>e</td><td>f</td>"
                "<td style='width:50px'>g</td></tr></table>");
    const TZendraTableGrid &grid = *Table("t").Grid;
    // Seven also shows that the span of 9 on h is ignored once the group has col children;
    // counting it would make the grid wider than its seven cells.
    ASSERT_EQ(grid.ColCount, 7);
    for (int32_t c = 0; c < 3; ++c)
        EXPECT_EQ(grid.Columns[size_t(c)].WidthSpec.Units, cssUnitsPercentage) << c;
    EXPECT_EQ(grid.Columns[3].WidthSpec.Value, 120);
    EXPECT_EQ(grid.Columns[3].WidthSpec.Units, cssUnitsPx);
    EXPECT_TRUE(grid.Columns[4].WidthSpec.IsPredefined); // abc
    EXPECT_TRUE(grid.Columns[5].WidthSpec.IsPredefined); // empty
    EXPECT_EQ(grid.Columns[6].WidthSpec.Value, 50);      // the cell's width wins over the attribute
    // The group of two columns covers their columns, not its own span.
    EXPECT_EQ(Box("h").X, grid.Columns[3].Left);
    // The edges come from the placed columns, so a group's box runs from the left of its first
    // column to the right of its last one.
    EXPECT_EQ(Box("h").Width, grid.Columns[4].Right - grid.Columns[3].Left);
    EXPECT_EQ(Box("g").Width, grid.Columns[2].Right - grid.Columns[0].Left);
}

// The numbers can be added up from the markup. Two cells of 50 and 30 px with three spacings of 2
// give 86. A border box 100 px high with 5 px padding and a 2 px border on both sides leaves 100 -
// 14 = 86 for the row. In the collapsed table the first cell is 1 + 20 + 1 = 22 wide, and the
// second starts one shared pixel earlier, at 21.
TEST_F(TableLayout, Widths) {
    struct Row {
        const char *Name;
        std::string Html;
        const char *Id, *Expected;
    } rows[] = {
        {"auto width takes the columns' max-content widths and the spacing",
         "<table id=t style='border-spacing:2px'><tr><td><div style='width:50px'></div></td>"
         "<td><div style='width:30px'></div></td></tr></table>",
         "t", "0,0 86x4"},
        {"width 100% fills the container",
         "<table id=t style='width:100%;border-spacing:2px'><tr><td><div style='width:50px'></div></td>"
         "<td><div style='width:30px'></div></td></tr></table>",
         "t", "0,0 800x4"},
        {"a definite width is the border box's, the margins outside it",
         "<table id=t style='width:300px;margin:0 20px;padding:5px;border:2px solid;border-spacing:0'><tr><td>a</td>"
         "</tr></table>",
         "t", "20,0 300x26"},
        {"a definite height is the border box's, the margins outside it",
         "<table id=t style='height:100px;margin:10px 0;padding:5px;border:2px solid;border-spacing:0'><tr><td>a</td>"
         "</tr></table>",
         "t", "0,10 20x100"},
        {"the rows share the height inside the paddings and borders",
         "<table style='height:100px;margin:10px 0;padding:5px;border:2px solid;border-spacing:0'><tr><td id=c>a</td>"
         "</tr></table>",
         "c", "0,0 6x86"},
        {"no rows: the spacing alone", "<table id=t style='border-spacing:2px'></table>", "t", "0,0 2x2"},
        {"one column of definite width: the content width less two spacings",
         "<table style='width:300px;border-spacing:5px'><tr><td id=c>abc</td></tr></table>", "c", "5,5 290x12"},
        {"fixed layout: the auto column takes the rest whatever it holds",
         "<table style='width:300px;table-layout:fixed;border-spacing:0'><tr><td style='width:100px'>a</td>"
         "<td id=c><div style='width:500px'></div></td></tr></table>",
         "c", "100,0 200x12"},
        {"collapsed borders overlap by the thinner one",
         "<table style='border-collapse:collapse'><tr><td style='border:1px solid'><div style='width:20px'></div>"
         "</td><td id=c style='border:1px solid'><div style='width:20px'></div></td></tr></table>",
         "c", "21,0 22x2"},
        {"an inline table sits on its line after the text, its bottom on the text's baseline",
         "<div>abc<div id=t style='display:inline-table;border-spacing:0'><div style='display:table-cell'>"
         "<div style='width:20px;height:5px'></div></div></div></div>",
         "t", "18,4 20x5"},
    };
    for (const Row &r : rows) {
        LayoutTable(r.Html);
        // The table itself is measured in the document, so its margins show in the position; a
        // cell is measured within its table, so they do not.
        const std::string rect = std::string_view(r.Id) == "t" ? BorderRect(r.Id) : InTable(r.Id);
        EXPECT_EQ(rect, r.Expected) << r.Name;
    }
}

// The doctype decides how a cell's height is read. With it, 50 px is the content height and the
// two 5 px paddings are added, giving 60; without it, or with border-box sizing, the 50 px already
// include the padding.
TEST_F(TableLayout, RowHeights) {
    struct Row {
        const char *Name;
        std::string Html;
        float Expected; // the first row's height
    } rows[] = {
        {"standards: a cell's height plus its padding",
         "<!DOCTYPE html><table id=t style='border-spacing:0'><tr><td style='height:50px;padding:5px 0'>x</td></tr>"
         "</table>",
         60},
        {"quirks: the height alone",
         "<table id=t style='border-spacing:0'><tr><td style='height:50px;padding:5px 0'>x</td></tr></table>", 50},
        {"border-box: the height alone",
         "<!DOCTYPE html><table id=t style='border-spacing:0'><tr><td style='height:50px;padding:5px 0;"
         "box-sizing:border-box'>x</td></tr></table>",
         50},
    };
    for (const Row &r : rows) {
        LayoutTable(r.Html);
        EXPECT_EQ(Table("t").Grid->Rows[0].UsedHeight, r.Expected) << r.Name;
    }
}

// The spanning cell needs 100 px while the two rows it covers have 30 each. The missing 40 are not
// shared out but added to the last spanned row, which becomes 30 + 40 = 70.
TEST_F(TableLayout, RowSpanShortfallGoesToTheLastRow) {
    // Both spacings expect the same row height, since the shortfall is worked out from the row
    // heights alone. With a spacing of 10 the cell therefore ends up 110 high.
    for (float spacing : {0.0f, 10.0f}) {
        LayoutTable("<table id=t style='border-spacing:" + std::to_string(int(spacing)) +
                    "px'><tr><td id=s rowspan=2><div style='height:100px'></div></td>"
                    "<td><div style='height:30px'></div></td></tr><tr><td><div style='height:30px'></div></td></tr>"
                    "<tr><td id=cut rowspan=5>z</td></tr></table>");
        const TZendraTableGrid &grid = *Table("t").Grid;
        EXPECT_EQ(grid.Rows[1].UsedHeight, 70);
        // The spacing between the rows was not counted: the spanning box ends that much taller.
        EXPECT_EQ(Box("s").Height, 100 + spacing);
        EXPECT_EQ(Box("cut").Height, grid.Rows[2].Bottom - grid.Rows[2].Top); // cut at the last row
    }
}

// The content is 40 px wide and the border adds 2 on either side, so both captions are 44 wide.
// The whole box is 20 + 2 + 10 + 2 + 7 = 41 high, with the captions counted in.
TEST_F(TableLayout, Captions) {
    LayoutTable("<table id=t style='border:2px solid;border-spacing:0'><caption id=top>"
                "<div style='height:20px'></div></caption><caption id=bottom style='caption-side:bottom'>"
                "<div style='height:7px'></div></caption><tr id=r><td><div style='width:40px;height:10px'></div>"
                "</td></tr></table>");
    TZendraRenderTable &table = Table("t");
    EXPECT_EQ(InTable("top"), "-2,-2 44x20"); // from the border's edge, as wide as the border box
    // The grid's top and bottom offsets are the heights that the captions take above and below it,
    // without the border.
    EXPECT_EQ(table.GetGridTop(), 20);
    EXPECT_EQ(InTable("r"), "0,20 40x10");
    EXPECT_EQ(InTable("bottom"), "-2,30 44x7");
    EXPECT_EQ(table.GetGridBottom(), 7);
    EXPECT_EQ(BorderRect("t"), "0,0 44x41");
}

// Boxes inside cells are found in the document where their table placed them.
TEST_F(TableLayout, AbsolutePositionsInsideCells) {
    // Row r starts at 100 for the div, 4 for the spacing, 20 for the first row and 4 again, which
    // is 128; across, it is the margin of 10 plus the spacing of 4. The row, the cell and the div
    // inside must agree, so an offset added twice or left out at one level shows up.
    LayoutTable("<div style='height:100px'></div><table style='margin-left:10px;border-spacing:4px'><tbody>"
                "<tr><td><div style='width:30px;height:20px'></div></td></tr><tr id=r><td id=c>"
                "<div id=in style='width:30px;height:20px'></div></td></tr></tbody></table>");
    EXPECT_EQ(BorderRect("r"), "14,128 30x20");
    EXPECT_EQ(BorderRect("c"), "14,128 30x20");
    EXPECT_EQ(BorderRect("in"), "14,128 30x20");
}

// A table box made directly from an element has no grid. Layout, hit testing and the text search
// have to cope with that: they report zero or null, and the box keeps the position it had.
TEST_F(TableLayout, BoxesThatWereNeverNormalised) {
    LayoutTable("<table id=t><tr><td>x</td></tr></table>");
    TZendraRenderTable table(Element("t"), bkTable);
    table.X = 3;
    TZendraContainingBlock cb;
    cb.Init();
    EXPECT_EQ(table.Layout(0, 0, cb, nullptr, false), 0);
    EXPECT_EQ(table.X, 3);
    EXPECT_EQ(table.GetGridTop(), 0);
    EXPECT_EQ(table.HitTestLayer(0, 0, 0, 0, 1, 0, {}), nullptr);
    EXPECT_EQ(table.FindNearestText(0, 0), nullptr);
}

// Twenty levels of each kind of table stay within the layout budget and still place the
// innermost text.
TEST_F(TableLayout, TwentyDeepNestedTablesOfEveryShape) {
    // Each shape ends inside an open cell, so the next level nests there and the same closing tags
    // fit them all. The shapes differ in what may make a table measure its content again, such as
    // percentages, spans, captions or collapsed borders. If each level laid out its content twice,
    // twenty levels would mean 2^20, over a million, passes for the innermost text.
    const char *shapes[] = {
        "<table><tr><td>",
        "<table style='width:300px'><tr><td>",
        "<table style='width:90%;table-layout:fixed'><tr><td>",
        "<table><tr><td colspan=2>a</td></tr><tr><td>b</td><td>",
        "<table><tr><td rowspan=2>a</td><td>",
        "<table><caption>c</caption><tr><td>",
        "<table style='border-collapse:collapse'><tr><td style='border:1px solid'>",
        "<table><tr><td style='width:50%'>a</td><td>",
    };
    for (const char *open : shapes) {
        std::string html;
        for (int i = 0; i < 20; ++i)
            html += open;
        html += "<span id=in>abc</span>";
        for (int i = 0; i < 20; ++i)
            html += "</td></tr></table>";
        LayoutTable(html);
        std::vector<TZendraPosition> fragments;
        // A single fragment means that the innermost text was placed, and on one line.
        Box("in").GetInlineBoxes(fragments);
        EXPECT_EQ(fragments.size(), 1u) << open;
        EXPECT_GT(Document->ContentHeight, 0) << open;
    }
}

} // namespace
} // namespace zendra::test
