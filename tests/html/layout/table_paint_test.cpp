#include "table_layout_support.h"

namespace zendra::test {
namespace {

class TablePaint : public TableDocumentTest {};

// Column groups, columns, row groups and rows paint their backgrounds from the bottom up, under
// the cells; a row's only under the cells that start in it.
TEST_F(TablePaint, BackgroundsFromTheBottomUp) {
    const std::string cell = "<td><div style='width:10px;height:10px'></div></td>";
    LayoutTable("<table id=t style='border-spacing:0'><colgroup style='background:red'><col style='background:blue'>"
                "<col></colgroup><thead><tr>" +
                cell + cell + "</tr></thead><tbody style='background:green'><tr id=r style='background:yellow'>" +
                "<td id=x><div style='width:10px;height:10px'></div></td>" +
                "<td id=y><div style='width:10px;height:10px'></div></td></tr></tbody></table>");
    EXPECT_EQ(PaintLog(), "draw t at 0,0; fill 0,0 20x20; fill 0,0 10x20; fill 0,10 20x10; draw r at 0,10; "
                          "draw x at 0,10; draw y at 10,10");
    std::vector<TZendraPosition> under;
    static_cast<const TZendraRenderItem &>(Box("r")).GetInlineBoxes(under); // what the painter reads
    ASSERT_EQ(under.size(), 2u);
    EXPECT_EQ(TRecordingContainer::Rect(under[1]), "10,10 10x10");
}

// With collapsing borders the later cell lies over the earlier one's thicker border.
TEST_F(TablePaint, CollapsedBordersOverlap) {
    LayoutTable("<table style='border-collapse:collapse'><tr><td id=a style='border:3px solid'>"
                "<div style='width:10px;height:10px'></div></td><td id=b style='border:1px solid'>"
                "<div style='width:10px;height:10px'></div></td></tr></table>");
    EXPECT_EQ(PaintLog(), "draw a at 3,3; draw b at 16,1");
    EXPECT_EQ(InTable("b"), "15,0 12x16"); // from 15, inside a's right border
}

TEST_F(TablePaint, ATableWithoutAGridPaintsNothing) {
    LayoutTable("<table id=t><tr><td id=c>x</td></tr></table>");
    TZendraRenderTable table(Element("t"), bkTable);
    Host.Calls.clear();
    table.Paint(nullptr, 0, 0, {}, 1, 0);
    EXPECT_TRUE(Host.Calls.empty());
}

} // namespace
} // namespace zendra::test
