/*
 * Lays out small pages at the default 800 px width and checks which element the render tree
 * reports under a point. Most checks go through HitAt, which gives the element's id, its tag name
 * when it has no id, or "-" when nothing is hit; the last test asks the root box directly for
 * text. Layout replaces the fixture's document, so it has to run before any probe, and box
 * references from an earlier layout must not be kept.
 */
#include "layout_test_support.h"

namespace zendra::test {
namespace {

class HitTest : public LayoutTest {};

TEST_F(HitTest, Table) {
    struct Probe {
        float X, Y;
        const char *Expected;
    };
    // The rotated row turns a 100x20 box about its centre (50,60), so it covers x 40 to 60 and y
    // 10 to 110: (50,100) hits it, while (90,60), inside the unrotated outline, falls to the body.
    struct Row {
        const char *Name, *Html;
        std::vector<Probe> Probes;
    } rows[] = {
        {"the higher z-index wins in the overlap, the later one of equal z-index",
         "<div id=z2 style='position:absolute;z-index:2;width:50px;height:50px'></div>"
         "<div id=z1 style='position:absolute;z-index:1;width:100px;height:100px'></div>"
         "<div id=e1 style='position:absolute;left:200px;width:50px;height:50px'></div>"
         "<div id=e2 style='position:absolute;left:200px;width:50px;height:50px'></div>",
         {{10, 10, "z2"}, {70, 70, "z1"}, {210, 10, "e2"}, {400, 10, "-"}}},
        {"overflow hidden: inside the border only the box itself",
         "<div id=c style='overflow:hidden;border-left:10px solid;width:50px;height:50px'>"
         "<div id=k style='width:300px;height:300px'></div></div>",
         {{5, 5, "c"}, {20, 20, "k"}, {100, 20, "body"}}},
        {"scrolled content is hit where it is painted",
         "<div id=s style='overflow:scroll;height:100px'><div id=a style='height:50px'></div>"
         "<div id=b style='height:50px'></div><div id=c style='height:50px'></div></div>",
         {{10, 10, "a"}, {10, 60, "b"}}},
        {"a rotated box inside its rotated outline",
         "<div id=r style='transform:rotate(90deg);margin-top:50px;width:100px;height:20px'></div>",
         {{50, 100, "r"}, {90, 60, "body"}}},
        {"scale(0) is never hit",
         "<div id=z style='transform:scale(0);width:100px;height:20px'><div id=zk style='height:20px'>"
         "</div></div>",
         {{10, 10, "body"}}},
        {"a float over a block",
         "<div id=f style='float:left;width:30px;height:30px'></div><div id=b style='height:50px'></div>",
         {{10, 10, "f"}, {40, 10, "b"}}},
        {"inline content by its fragments", "<div id=d><span id=s>abc</span></div>", {{5, 5, "s"}, {30, 5, "d"}}},
    };
    for (const Row &r : rows) {
        Layout(r.Html);
        for (const Probe &p : r.Probes)
            EXPECT_EQ(HitAt(p.X, p.Y), p.Expected) << r.Name << " at " << p.X << "," << p.Y;
    }
}

TEST_F(HitTest, ScrollingMovesTheHit) {
    Layout("<div id=s style='overflow:scroll;height:100px'><div id=a style='height:50px'></div>"
           "<div id=b style='height:50px'></div><div id=c style='height:50px'></div></div>");
    // The three 50 px children overflow the 100 px box by 50, so this scrolls to the end: "b" now
    // covers y 0 to 50 and "c" 50 to 100. No layout runs in between, so the hit test has to take
    // the scroll offset into account itself.
    Box("s").ScrollView->ScrollYBy(50);
    EXPECT_EQ(HitAt(10, 10), "b");
    EXPECT_EQ(HitAt(10, 60), "c");
}

TEST_F(HitTest, FixedBoxesAreFoundInViewCoordinates) {
    Layout(
        "<div style='height:2000px'></div><div id=f style='position:fixed;left:10px;top:10px;width:20px;height:20px'>"
        "</div>");
    EXPECT_EQ(HitAt(15, 15, 15, 15), "f");
    EXPECT_EQ(HitAt(15, 515, 15, 15), "f");    // the document scrolled by 500
    // The view point (15,115) lies below the fixed box, which ends at y 30, so the document point
    // decides; the block has no id, hence the tag name.
    EXPECT_EQ(HitAt(15, 515, 15, 115), "div"); // the tall block under it
}

TEST_F(HitTest, NearestTextAndTextUnderThePoint) {
    // At 6 px a letter and 12 px a line, "aaaa" covers x 0 to 24 and y 0 to 12, "bbbb" x 100 to
    // 124 and y 20 to 32.
    Layout("<div style='height:20px'>aaaa</div><div style='margin-left:100px'>bbbb</div>");
    auto &root = static_cast<TZendraRenderBox &>(*Document->RenderRoot);
    std::string text;
    // A text 10 px to the left on the same height beats one 1 px above.
    TZendraElement *nearest = root.FindNearestText(134, 25);
    ASSERT_TRUE(nearest);
    nearest->GetText(text);
    EXPECT_EQ(text, "bbbb");
    text.clear();
    TZendraElement *under = root.HitTestChildren(5, 5);
    ASSERT_TRUE(under);
    under->GetText(text);
    EXPECT_EQ(text, "aaaa");
    // Still inside the 20 px high div, but below its 12 px text line.
    EXPECT_FALSE(root.HitTestChildren(5, 15));
}

} // namespace
} // namespace zendra::test
