/*
 * Paints laid-out documents into a recording host and compares the calls as text, so the order of
 * drawing, clips, layers and transforms is checked along with the coordinates. Layout has to come
 * first; PaintLog then paints the current tree at an optional offset and yields the calls of that
 * one paint. Several tests paint the same layout repeatedly, with another offset or scroll
 * position, which also shows what painting leaves behind in the boxes.
 */
#include "layout_test_support.h"

namespace zendra::test {
namespace {

class RenderPaint : public LayoutTest {};

// Golden call logs of the host and the drawn elements (those with an id) in paint order.
TEST_F(RenderPaint, GoldenLogs) {
    // Coordinates follow from the flow: in the first row p5 is 1 high and puts a at 1, and the 10
    // of a puts f, n and z at 11. In the layer row the float is 5 wide, so ib starts at 5. Boxes
    // without an id take up space but leave no draw entry.
    struct Row {
        const char *Name, *Html, *Expected;
    } rows[] = {
        {"blocks, floats, inline content, then positioned by z-index",
         "<div id=p5 style='position:relative;z-index:5;height:1px'></div>"
         "<div id=a style='height:10px'><span id=s>x</span></div>"
         "<div id=f style='float:left;width:10px;height:10px'></div>"
         "<div id=n style='position:absolute;z-index:-1'></div><div id=z style='position:relative'></div>",
         "draw n at 0,11; draw a at 0,1; draw f at 0,11; draw s at 0,1; draw z at 0,11; draw p5 at 0,0"},
        {"equal z-indexes in document order",
         "<div id=b style='position:absolute;z-index:1'></div><div id=a style='position:absolute;z-index:1'></div>",
         "draw b at 0,0; draw a at 0,0"},
        {"an opacity group once, with its subtree",
         "<div id=g style='opacity:0.5'><div id=k style='height:5px'></div>"
         "<div id=gf style='float:left;width:5px;height:5px'></div><span id=gs>x</span></div>",
         "layer 0.5; draw g at 0,0; draw k at 0,0; draw gf at 0,5; draw gs at 0,5; pop"},
        {"floats and inline-blocks with opacity get their own layer",
         "<div id=f style='float:left;opacity:0.5;width:5px;height:5px'></div>"
         "<div><span id=ib style='display:inline-block;opacity:0.25'>x</span></div>",
         "layer 0.5; draw f at 0,0; pop; layer 0.25; draw ib at 5,0; pop"},
        {"overflow-x hidden clips only sideways, once per layer",
         "<div id=c style='overflow-x:hidden;height:20px'><div id=k style='height:5px'></div></div>",
         "draw c at 0,0; clip 0,-1000000 800x2000020; draw k at 0,0; unclip; clip 0,-1000000 800x2000020; unclip; "
         "clip 0,-1000000 800x2000020; unclip"},
        {"scale(0) paints nothing of the subtree",
         "<div id=z style='transform:scale(0)'><div id=zk style='height:5px'></div></div><div id=after></div>",
         "draw after at 0,5"},
        {"a transform around the element's layers", "<div id=t style='transform:translate(10px,0);height:5px'></div>",
         "save; transform 1 0 0 1 10 0; draw t at 0,0; restore; save; transform 1 0 0 1 10 0; restore; save; "
         "transform 1 0 0 1 10 0; restore"},
        {"an inline-flex box is painted once, as a unit",
         "<div><span id=f style='display:inline-flex'><span id=fi>x</span></span></div>",
         "draw f at 0,0; draw fi at 0,0"},
        {"relative offsets as plain numbers, taken back afterwards",
         "<div style='position:relative'></div><div id=r style='position:relative;left:7px;top:3px;height:5px'></div>",
         "draw r at 7,3"},
    };
    for (const Row &r : rows) {
        Layout(r.Html);
        EXPECT_EQ(PaintLog(), r.Expected) << r.Name;
    }
    Layout("<div id=r style='position:relative;left:7px;top:3px'></div>");
    PaintLog();
    EXPECT_EQ(Box("r").X, 7); // laid out once, painted: the painting shift is undone
}

TEST_F(RenderPaint, BoxesOutsideTheClipAreNotVisitedButShiftedOnesAre) {
    // Both r and t sit at the top of the page in the flow and reach the visible rows only through
    // their offset or transform, so skipping them by their place in the flow would lose them.
    std::string html = "<div id=d0 style='height:100px'><div id=r style='position:relative;top:1200px;height:9px'>"
                       "</div><div id=t style='transform:translate(0,1200px);height:9px'></div></div>";
    for (int i = 1; i < 30; ++i)
        html += "<div id=d" + std::to_string(i) + " style='height:100px'></div>";
    Layout(html);
    // Rows 1000 to 1600 of the page: the boxes there and those within a line of it; the shifted
    // boxes inside d0 are painted wherever they land.
    std::string drawn;
    // The lambda returns the calls by value, and the loop keeps that copy alive. From "draw d9 at
    // 0,-100" only "d9" is kept, the text between position 5 and the next space.
    for (const std::string &call : [&] {
             PaintLog(0, -1000);
             return Host.Calls;
         }())
        if (call.rfind("draw ", 0) == 0)
            drawn += call.substr(5, call.find(' ', 5) - 5) + " ";
    // Both d9, which ends at 1000, and d16, which starts at 1600, only touch the visible rows and
    // are still drawn. As a positioned box, r comes after the blocks, while t keeps its place in
    // the tree order.
    EXPECT_EQ(drawn, "d0 t d9 d10 d11 d12 d13 d14 d15 d16 r ");
}

TEST_F(RenderPaint, OverflowHiddenClipsToThePaddingBoxWithInnerRadii) {
    Layout("<div id=c style='overflow:hidden;padding-left:4px;border-left:2px solid;height:20px'></div>");
    // The radii are written straight into the element's own style after layout, so PaintLog has to
    // come after these two lines.
    Element("c")->OwnCss().Radius.TopLeftX.SetValue(8, cssUnitsPx);
    Element("c")->OwnCss().Radius.TopLeftY.SetValue(8, cssUnitsPx);
    // Content starts at 6, after 2 of border and 4 of padding, but the clip starts at 2, inside
    // the border, and is 800 - 2 = 798 wide.
    EXPECT_EQ(PaintLog(), "draw c at 6,0; clip 2,0 798x20 rounded; unclip; clip 2,0 798x20 rounded; unclip; "
                          "clip 2,0 798x20 rounded; unclip");
}

TEST_F(RenderPaint, StickyBoxesStayInTheViewAndInTheirParent) {
    Layout("<div id=p style='height:400px'><div id=st style='position:sticky;top:0;height:50px'></div></div>");
    // Unshifted, the box would be at -100; an offset of 100 brings it back to the top of the view.
    EXPECT_EQ(PaintLog(0, -100), "draw p at 0,-100; draw st at 0,0");
    EXPECT_EQ(Box("st").StickyOffsetY, 100);
    // The parent now ends at 400 - 380 = 20, so the box of height 50 can start no lower than -30.
    EXPECT_EQ(PaintLog(0, -380), "draw p at 0,-380; draw st at 0,-30"); // the parent's bottom holds it
    // After two paints Y still holds the place from layout, because the sticky shift is kept apart
    // in StickyOffsetY.
    EXPECT_EQ(Box("st").Y, 0);
}

TEST_F(RenderPaint, ScrollThumbs) {
    Layout("<div id=s style='overflow:auto;height:100px'><div id=k style='height:400px'></div></div>");
    // A view of 100 over content of 400 gives a thumb of 100 * 100 / 400 = 25. It is filled after
    // the last unclip, so the content's clip does not cut it.
    EXPECT_EQ(PaintLog(), "draw s at 0,0; clip 0,0 800x100; draw k at 0,0; unclip; clip 0,0 800x100; unclip; "
                          "clip 0,0 800x100; unclip; fill 792,0 6x25 r3/3");
    Box("s").ScrollView->ScrollYBy(300);
    // At the end of the range the thumb starts at 100 - 25 = 75, its lowest place. No new layout
    // is needed after scrolling.
    EXPECT_EQ(PaintLog(), "draw s at 0,0; clip 0,0 800x100; draw k at 0,-300; unclip; clip 0,0 800x100; unclip; "
                          "clip 0,0 800x100; unclip; fill 792,75 6x25 r3/3");
    float pos, len;
    // A thumb in proportion would be no longer than about 11 here, so the minimum length takes
    // over.
    ScrollThumbGeometry(100, 900, 0, pos, len);
    EXPECT_EQ(len, 24); // the shortest thumb
}

} // namespace
} // namespace zendra::test
