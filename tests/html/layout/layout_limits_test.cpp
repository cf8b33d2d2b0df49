#include "layout_test_support.h"

#include "layout_limits.h"

namespace zendra::test {
namespace {

class LayoutLimits : public LayoutTest {
protected:
    static std::string Nest(const char *open, const char *close, int depth, const char *inside) {
        std::string html;
        for (int i = 0; i < depth; ++i)
            html += open;
        html += inside;
        for (int i = 0; i < depth; ++i)
            html += close;
        return html;
    }
};

TEST_F(LayoutLimits, TwoThousandNestedBlocks) {
    Layout(Nest("<div style='padding-left:1px'>", "</div>", 2000, "<p id=deep>x</p>"));
    // The parser keeps the first 512 levels; what it kept is laid out, indented one pixel a level.
    EXPECT_EQ(Document->ContentHeight, 12);
    PaintLog();
    EXPECT_EQ(HitAt(799, 5), ""); // the anonymous block around the text at the bottom
}

TEST_F(LayoutLimits, BoxesBelowTheBoundAreNeitherLaidOutNorVisited) {
    Layout("<div id=top></div>");
    // Deeper than any parsed page: built by hand below the top div.
    TZendraElement *parent = Element("top");
    for (int i = 0; i < kMaxLayoutDepth + 200; ++i) {
        TZendraElement *child = Document->CreateElement("div", {});
        parent->AppendChild(child);
        parent = child;
    }
    TZendraElement *leaf = Document->CreateElement("div", {{"id", "leaf"}, {"style", "height:10px"}});
    parent->AppendChild(leaf);
    Document->ReapplyStyles();
    RenderDocument(*Document, 800);
    bool cut = false; // some ancestor of the leaf is marked as not rendered
    for (const TZendraRenderItem *up = Box("leaf").Parent; up; up = up->Parent)
        cut = cut || static_cast<const TZendraRenderBox *>(up)->NotRendered;
    EXPECT_TRUE(cut);
    EXPECT_EQ(Box("leaf").Width, 0);
    EXPECT_EQ(Box("leaf").Height, 0);
    EXPECT_EQ(Box("top").Height, 0); // nothing below the bound counts
    PaintLog();
    EXPECT_EQ(HitAt(5, 5), "-");
}

// Every fit-content level lays its content out twice, so 30 levels would take 2^30 passes; the
// budget lets the deep levels go once, and the widths still come out right.
TEST_F(LayoutLimits, NestedWidthLimitsStayWithinTheBudget) {
    Layout(Nest("<div style='width:fit-content'>", "</div>", 30, "<div id=in>aaaaaaaaaa</div>"));
    EXPECT_EQ(BorderRect("in"), "0,0 60x12");
}

TEST_F(LayoutLimits, TwentyNestedTables) {
    Layout(Nest("<table><tr><td>", "</td></tr></table>", 20, "<span id=in>abc</span>"));
    std::vector<TZendraPosition> fragments;
    Box("in").GetInlineBoxes(fragments);
    EXPECT_EQ(fragments.size(), 1u);
    EXPECT_GT(Document->ContentHeight, 0);
}

} // namespace
} // namespace zendra::test
