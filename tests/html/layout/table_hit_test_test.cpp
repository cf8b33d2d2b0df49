#include "table_layout_support.h"

namespace zendra::test {
namespace {

class TableHitTest : public TableDocumentTest {};

TEST_F(TableHitTest, CellsSpacingAndCollapsedBorders) {
    struct Probe {
        float X, Y;
        const char *Expected;
    };
    struct Row {
        const char *Name;
        std::string Html;
        std::vector<Probe> Probes;
    } rows[] = {
        {"the spacing between cells belongs to the table",
         "<table id=t style='border-spacing:10px'><tr><td id=a style='width:20px;height:20px'></td>"
         "<td id=b style='width:20px;height:20px'></td></tr></table>",
         {{15, 15, "a"}, {35, 15, "t"}, {45, 15, "b"}, {45, 5, "t"}}},
        {"a shared collapsed border hits the later column, then the later row",
         "<table style='border-collapse:collapse'><tr><td id=a style='border:2px solid;width:20px;height:20px'>"
         "</td><td id=b style='border:2px solid;width:20px;height:20px'></td></tr><tr>"
         "<td id=c style='border:2px solid;width:20px;height:20px'></td><td id=d style='border:2px solid;"
         "width:20px;height:20px'></td></tr></table>",
         {{10, 10, "a"}, {23, 10, "b"}, {10, 23, "c"}, {23, 23, "d"}}},
        {"captions are found above the grid",
         "<table id=t style='border-spacing:0'><caption id=cap><div style='height:10px'></div></caption><tr>"
         "<td id=a style='width:20px;height:20px'></td></tr></table>",
         {{5, 5, "div"}, {5, 15, "a"}}},
    };
    for (const Row &r : rows) {
        LayoutTable(r.Html);
        for (const Probe &p : r.Probes)
            EXPECT_EQ(HitAt(p.X, p.Y), p.Expected) << r.Name << " at " << p.X << "," << p.Y;
    }
}

// The text nearest to a point between two rows is the vertically nearer one; at equal distance
// the horizontally nearer, and at a tie the earlier one.
TEST_F(TableHitTest, NearestText) {
    LayoutTable("<table id=t style='border-spacing:0'><tr><td id=a>aaa</td><td id=b>bbb</td></tr>"
                "<tr><td style='height:20px'></td></tr><tr><td id=c>ccc</td></tr></table>");
    TZendraRenderTable &table = Table("t");
    auto nearest = [&](float x, float y) {
        TZendraElement *text = table.FindNearestText(x, y);
        return text && text->GetParent() ? text->GetParent()->GetAttribute("id", "?") : std::string("-");
    };
    EXPECT_EQ(nearest(5, 15), "a");  // 3 below the first row, 17 above the last
    EXPECT_EQ(nearest(5, 30), "c");  // 2 above the last row
    EXPECT_EQ(nearest(30, 15), "b"); // same height as a and b: b is nearer sideways
    EXPECT_EQ(nearest(18, 12), "a"); // on the shared edge: a tie keeps the earlier text
}

// The document's search reaches the texts of a table where they are painted.
TEST_F(TableHitTest, NearestTextFromTheDocument) {
    LayoutTable("<div style='height:100px'></div><table id=t style='border-spacing:0'><tr><td id=a>aaa</td></tr>"
                "<tr><td id=b>bbb</td></tr></table>");
    auto &root = static_cast<TZendraRenderBox &>(*Document->RenderRoot);
    TZendraElement *text = root.FindNearestText(5, 115);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->GetParent()->GetAttribute("id", "?"), "b");
}

} // namespace
} // namespace zendra::test
