/*
 * Covers boxes taken out of the flow: how offsets, sizes and auto margins settle their position,
 * which block they are measured against, the order they are kept in, and their part in the
 * document extent and in scroll views. Most tests lay out a small document and compare border
 * boxes written as "x,y WxH". Settings of the host's view have to be made before the layout, and
 * changes to an element's style take effect only with another RenderDocument.
 */
#include "layout_test_support.h"

namespace zendra::test {
namespace {

class PositionedLayout : public LayoutTest {};

// Absolute boxes inside a 300 x 300 positioned block at (0, 0): the constraint equations.
TEST_F(PositionedLayout, ConstraintEquations) {
    // The 20 px block ahead of the absolute box puts its static position at (0, 20), which is why
    // y is 20 wherever neither top nor bottom is given.
    struct Row {
        const char *Name, *Style, *Expected;
    } rows[] = {
        {"all auto stays at the static position", "height:10px;width:50px", "0,20 50x10"},
        {"left and right give the width", "left:10px;right:10px;height:10px", "10,20 280x10"},
        {"left, right, width and two auto margins centre",
         "left:0;right:0;width:100px;margin-left:auto;margin-right:auto;height:10px", "100,20 100x10"},
        {"a too wide box puts the overflow into the right margin",
         "left:0;right:0;width:400px;margin-left:auto;margin-right:auto;height:10px", "0,20 400x10"},
        {"top, bottom, height and auto margins share the rest, also below 0",
         "top:0;bottom:0;height:400px;margin-top:auto;margin-bottom:auto;width:10px", "0,-50 10x400"},
        {"bottom and height", "bottom:10px;height:40px;width:10px", "0,250 10x40"},
        {"right and width", "right:10px;width:40px;height:10px", "250,20 40x10"},
        {"top only keeps the flow height", "top:7px;width:10px", "0,7 10x0"},
        {"percentages of the padding box", "left:10%;top:50%;width:50%;height:10%", "30,150 150x30"},
        {"top and bottom with max-height and auto margins",
         "top:0;bottom:0;max-height:50px;margin-top:auto;margin-bottom:auto;width:10px", "0,125 10x50"},
        {"max-width clamps a given width", "left:0;width:200px;max-width:80px;height:10px", "0,20 80x10"},
        {"min-width wins over max-width", "left:0;width:200px;max-width:80px;min-width:90px;height:10px", "0,20 90x10"},
        {"border-box width", "left:0;width:100px;padding-left:10px;box-sizing:border-box;height:10px", "0,20 100x10"},
    };
    // Each equation shares out the 300 px. Left and right of 10 leave 280, and a width of 100
    // leaves two margins of 100. A width of 400 is 100 too much: horizontally the left margin
    // stays 0, but vertically both margins take half, giving y = -50. With max-height 50 the
    // margins are (300 - 50) / 2 = 125.
    for (const Row &r : rows) {
        Layout(std::string("<div id=cb style='position:relative;width:300px;height:300px'>"
                           "<div style='height:20px'></div><div id=a style='position:absolute;") +
               r.Style + "'></div></div>");
        EXPECT_EQ(BorderRect("a"), r.Expected) << r.Name;
    }
}

TEST_F(PositionedLayout, ReplacedBoxesKeepTheirWidth) {
    struct Row {
        const char *Name, *Size, *Style, *Expected;
    } rows[] = {
        {"free width goes to the auto margins", "data-w=100 data-h=50",
         "left:0;right:0;margin-left:auto;margin-right:auto", "100,0 100x50"},
        {"negative free width too", "data-w=400 data-h=50", "left:0;right:0;margin-left:auto", "-100,0 400x50"},
        {"vertically free space above 0", "data-w=100 data-h=50", "top:0;bottom:0;margin-top:auto;margin-bottom:auto",
         "0,125 100x50"},
        {"vertically not below 0", "data-w=100 data-h=400", "top:0;bottom:0;margin-top:auto;margin-bottom:auto",
         "0,0 100x400"},
    };
    // Images take their size from data-w and data-h, so left and right together do not stretch
    // them. The single auto margin absorbs all of 300 - 400 = -100 and moves the box left of its
    // container. Vertically the margins stop at 0, so y is 0 where the ordinary box above went to
    // -50.
    for (const Row &r : rows) {
        Layout(std::string("<div id=cb style='position:relative;width:300px;height:300px'>"
                           "<img id=a ") +
               r.Size + " style='position:absolute;" + r.Style + "'></div>");
        EXPECT_EQ(BorderRect("a"), r.Expected) << r.Name;
    }
}

TEST_F(PositionedLayout, ContainingBlocks) {
    Host.ViewWidth = 640;
    Host.ViewHeight = 480;
    // The absolute box ignores both the 50 px block and the 30 px margin around it. The fixed box
    // ignores its positioned, scrolling parent and sits at 640 - 20 = 620 and 480 - 20 = 460 in
    // the view.
    Layout("<div style='height:50px'></div>"
           "<div style='margin-left:30px'><div id=a style='position:absolute;left:5px;top:6px;width:10px;height:10px'>"
           "</div></div>"
           "<div id=s style='overflow:auto;height:100px;position:relative'>"
           "<div id=f style='position:fixed;right:0;bottom:0;width:20px;height:20px'></div></div>");
    EXPECT_EQ(BorderRect("a"), "5,6 10x10");                                  // no positioned ancestor: the view
    EXPECT_EQ(TRecordingContainer::Rect(Box("f").GetPos()), "620,460 20x20"); // view coordinates
    ASSERT_EQ(Document->FixedBoxes.size(), 1u);
    EXPECT_EQ(TRecordingContainer::Rect(Document->FixedBoxes[0]), "620,460 20x20");
}

TEST_F(PositionedLayout, OnlyRelativeBoxesSkipPositionedLayout) {
    Layout("<div style='position:relative;top:5px'></div>");
    // The planted entry tells whether positioned layout ran: with nothing but a relative box in
    // the document, the list is not touched.
    Document->FixedBoxes.push_back({});
    RenderDocument(*Document, 800);
    EXPECT_EQ(Document->FixedBoxes.size(), 1u); // left as it was
}

TEST_F(PositionedLayout, ZOrderIsStable) {
    Layout("<div id=h style='position:relative'><div id=a style='position:absolute;z-index:2'></div>"
           "<div id=b style='position:relative'></div><div id=c style='position:absolute;z-index:-1'></div>"
           "<div id=d style='position:absolute;z-index:2'></div><div id=e style='position:absolute'></div></div>");
    std::string order;
    // Sorted by z-index with ties in document order: c at -1, then b and e without one, then a and
    // d at 2. An unstable sort could swap either pair.
    for (TZendraRenderBox *box : *Box("h").PositionedBoxes)
        order += box->Element->GetAttribute("id", "?");
    EXPECT_EQ(order, "cbead");
}

TEST_F(PositionedLayout, OverflowExtentAndScrollViews) {
    Host.ViewHeight = 100;
    // The 2000 x 500 child is clipped by its hidden parent and adds nothing to the document
    // extent. Clipping alone creates no scroll view either.
    Layout("<div id=h style='overflow:hidden;height:50px'><div style='height:500px;width:2000px'></div></div>"
           "<div id=s style='overflow:auto;height:20px'></div>"
           "<div id=f style='position:fixed;top:0;left:0;width:3000px;height:10px'>"
           "<div style='width:1500px;height:900px'></div></div>");
    EXPECT_EQ(Document->ContentWidth, 1500); // the fixed box's children count, not the box
    EXPECT_EQ(Document->ContentHeight, 900);
    EXPECT_FALSE(Box("h").ScrollView);
    ASSERT_TRUE(Box("s").ScrollView); // overflow auto gets a view even when nothing overflows
    EXPECT_EQ(Box("s").ScrollView->GetMaxScrollY(), 0);
}

TEST_F(PositionedLayout, ScrollViewsKeepTheirOffsetClampedOverRelayouts) {
    Layout("<div id=s style='overflow:scroll;height:100px'><div id=k style='height:400px'></div></div>");
    // The box owns the view; this plain pointer is kept to show that a new layout reuses the same
    // object.
    TZendraScrollView *view = Box("s").ScrollView.get();
    ASSERT_TRUE(view);
    // The content is 400 high in a box of 100, so the range is 300 and the 250 is taken in full.
    EXPECT_EQ(view->ScrollYBy(250), 250);
    Element("k")->OwnCss().Height.SetValue(200, cssUnitsPx);
    // The content is now 200 high, which cuts the range to 100, so the offset of 250 is pulled
    // back to 100 instead of being reset to 0.
    RenderDocument(*Document, 800);
    EXPECT_EQ(Box("s").ScrollView.get(), view);
    EXPECT_EQ(view->GetScrollY(), 100);
}

} // namespace
} // namespace zendra::test
