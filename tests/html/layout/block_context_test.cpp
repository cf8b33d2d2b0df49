/*
 * Lays out small HTML documents and checks where block layout puts one element, named by its id.
 * Most cases are rows of a table: the loop hands a row's markup to Layout, then compares the text
 * BorderRect gives for the id with the expected text. The other tests look at things a row cannot
 * show, such as content moved by a call made by hand or the baseline of a box. Layout has to come
 * first in each test, since Box and BorderRect look at the document it built last.
 */
#include "layout_test_support.h"

#include "render_block.h"

namespace zendra::test {
namespace {

// Adds nothing to LayoutTest; it only gives these tests a suite name. GoogleTest builds a new
// fixture object for each test, but the rows of one table share a single object.
class BlockContext : public LayoutTest {};

// Border boxes in document coordinates of small documents at a width of 800 (body and html have
// no margins; a letter is 6 px wide, a line 12 px high).
TEST_F(BlockContext, BoxRectangles) {
    // Margins in the rows add up like this: bottom 30 meets top 20 after a 10 px block, the larger
    // wins, and the next block starts at 10 + 30 = 40. A negative margin is added instead of
    // compared: 10 + 30 - 10 = 30. An empty block joins the margins around it, so 16, 10, 40 and
    // 16 make one gap of 40 and the next block starts at 50.
    struct Row {
        // Printed only on a mismatch, where it is the one thing that tells which row failed; ids
        // such as b and c occur in many rows.
        const char *Name;
        // A std::string because two rows build a 60-letter word at run time. That word is 60 x 6 =
        // 360 px wide: the float around it shrinks to 360 under max-width:50% but to 300 under
        // max-width:300px.
        std::string Html;
        // Expected is "x,y widthxheight" of the border box, so paddings and borders count and
        // margins do not: a width of 50 with 5 px of padding and a 2 px border is 57 wide, and a
        // height of 10 under 5 px of padding is 15.
        const char *Id, *Expected;
    } rows[] = {
        {"siblings collapse to the larger margin",
         "<div style='margin-bottom:30px;height:10px'></div><div id=b style='margin-top:20px;height:10px'></div>", "b",
         "0,40 800x10"},
        {"negative margin is applied, not collapsed",
         "<div style='margin-bottom:30px;height:10px'></div><div id=b style='margin-top:-10px;height:10px'></div>", "b",
         "0,30 800x10"},
        {"first child's margin goes through the parent",
         "<div id=p style='margin-top:5px'><div id=c style='margin-top:20px;height:10px'></div></div>", "c",
         "0,20 800x10"},
        {"the parent takes the larger margin",
         "<div id=p style='margin-top:5px'><div id=c style='margin-top:20px;height:10px'></div></div>", "p",
         "0,20 800x10"},
        {"overflow hidden stops the collapse",
         "<div id=p style='overflow:hidden'><div id=c style='margin-top:20px;height:10px'></div></div>", "c",
         "0,20 800x10"},
        {"overflow hidden parent encloses the margin",
         "<div id=p style='overflow:hidden'><div id=c style='margin-top:20px;height:10px'></div></div>", "p",
         "0,0 800x30"},
        {"a top border stops the collapse",
         "<div id=p style='border-top:1px solid'><div id=c style='margin-top:20px;height:10px'></div></div>", "c",
         "0,21 800x10"},
        {"an empty block has no height",
         "<div style='height:10px'></div><div id=e style='margin-top:10px;margin-bottom:40px'></div>"
         "<div style='height:10px'></div>",
         "e", "0,20 800x0"},
        {"a negative margin below stays applied before the next top margin",
         "<div style='margin-bottom:-10px;height:10px'></div><div id=b style='margin-top:25px;height:10px'></div>", "b",
         "0,25 800x10"},
        {"an empty block's margins collapse through it with the next sibling's",
         "<div style='height:10px'></div><div style='margin:15px 0'></div>"
         "<div id=b style='margin-top:10px;height:10px'></div>",
         "b", "0,25 800x10"},
        {"the larger margin of an empty block separates its neighbours",
         "<div style='height:10px;margin-bottom:16px'></div><div style='margin:10px 0 40px'></div>"
         "<div id=b style='margin-top:16px;height:10px'></div>",
         "b", "0,50 800x10"},
        {"an empty first block's margins go through the parent",
         "<div id=p><div style='margin:5px 0 15px'></div><div style='height:10px'></div></div>", "p", "0,15 800x10"},
        {"a parent without height takes its children's",
         "<div id=p><div style='height:30px'></div><div style='height:20px'></div></div>", "p", "0,0 800x50"},
        {"height wins over taller children", "<div id=h style='height:100px'><div style='height:300px'></div></div>",
         "h", "0,0 800x100"},
        {"auto margins centre", "<div id=c style='width:200px;margin-left:auto;margin-right:auto;height:10px'></div>",
         "c", "300,0 200x10"},
        {"only margin-left auto", "<div id=c style='width:100px;margin-left:auto;margin-right:30px;height:10px'></div>",
         "c", "670,0 100x10"},
        {"padding and border around the content",
         "<div id=c style='padding-left:5px;padding-top:5px;border-left:2px solid;width:50px;height:10px'></div>", "c",
         "0,0 57x15"},
        {"border-box sizing",
         "<div id=c style='box-sizing:border-box;width:100px;padding-left:10px;height:10px'></div>", "c", "0,0 100x10"},
        {"percentage width", "<div id=c style='width:25%;height:10px'></div>", "c", "0,0 200x10"},
        {"max-width caps", "<div id=c style='max-width:300px;height:10px'></div>", "c", "0,0 300x10"},
        {"min-width wins over max-width", "<div id=c style='max-width:100px;min-width:150px;height:10px'></div>", "c",
         "0,0 150x10"},
        {"max-height caps", "<div id=c style='height:100px;max-height:40px'></div>", "c", "0,0 800x40"},
        {"min-height lifts", "<div id=c style='min-height:40px'></div>", "c", "0,0 800x40"},
        {"aspect-ratio gives the height", "<div id=c style='width:300px;aspect-ratio:2'></div>", "c", "0,0 300x150"},
        {"aspect-ratio then max-height", "<div id=c style='width:300px;aspect-ratio:2;max-height:100px'></div>", "c",
         "0,0 300x100"},
        {"fit-content takes the content width", "<div id=c style='width:fit-content'>aaaaaaaaaaaaaaaaaaaa</div>", "c",
         "0,0 120x12"},
        {"an empty list item is a line high", "<ul><li id=l></li></ul>", "l", "0,0 800x12"},
        {"words fill lines greedily", "<div id=c style='width:60px'>aaaa bbbb cccc</div>", "c", "0,0 60x24"},
        {"left float", "<div id=f style='float:left;width:100px;height:50px'></div>", "f", "0,0 100x50"},
        {"right float", "<div id=f style='float:right;width:100px;height:10px'></div>", "f", "700,0 100x10"},
        {"a float shrinks to its content", "<div id=f style='float:left'>abc def</div>", "f", "0,0 42x12"},
        {"a second left float goes beside the first",
         "<div style='float:left;width:100px;height:50px'></div><div id=f "
         "style='float:left;width:100px;height:10px'></div>",
         "f", "100,0 100x10"},
        {"a float that does not fit moves below",
         "<div style='float:left;width:500px;height:50px'></div><div id=f "
         "style='float:left;width:400px;height:10px'></div>",
         "f", "0,50 400x10"},
        {"clear left goes below the float",
         "<div style='float:left;width:100px;height:50px'></div><div id=c style='clear:left;height:10px'></div>", "c",
         "0,50 800x10"},
        {"a block flows under a float",
         "<div style='float:left;width:100px;height:50px'></div><div id=c style='height:10px'></div>", "c",
         "0,0 800x10"},
        {"a formatting context goes beside a float",
         "<div style='float:left;width:100px;height:50px'></div><div id=o style='overflow:hidden;height:10px'></div>",
         "o", "100,0 700x10"},
        {"a formatting context that does not fit moves below the float",
         "<div style='float:left;width:500px;height:50px'></div>"
         "<div id=o style='overflow:hidden;width:400px;height:10px'></div>",
         "o", "0,50 400x10"},
        {"a table beside a float is laid out beside it, then shrinks to its content",
         "<div style='float:left;width:100px;height:50px'></div><table id=t><tr><td>abc</td></tr></table>", "t",
         "100,0 18x12"},
        {"a formatting context encloses its floats",
         "<div id=o style='overflow:hidden'><div style='float:left;width:10px;height:70px'></div></div>", "o",
         "0,0 800x70"},
        {"max-width 50% caps the width but not the float's shrink",
         "<div id=f style='float:left'><div id=m style='max-width:50%'>" + std::string(60, 'a') + "</div></div>", "f",
         "0,0 360x12"},
        {"max-width 300px caps both",
         "<div id=f style='float:left'><div style='max-width:300px'>" + std::string(60, 'a') + "</div></div>", "f",
         "0,0 300x12"},
        {"relative position moves the box",
         "<div id=c style='position:relative;left:10px;right:20px;top:5px;height:10px'></div>", "c", "10,5 800x10"},
        {"relative position with right only", "<div id=c style='position:relative;right:20px;height:10px'></div>", "c",
         "-20,0 800x10"},
    };
    // The rows do not depend on one another: each brings a whole document, so rows can be added,
    // dropped or moved freely.
    for (const Row &r : rows) {
        Layout(r.Html);
        // EXPECT and not ASSERT, so one wrong row does not hide the rows after it. The comparison
        // is of text, so a difference in a fraction of a pixel counts once it shows in the printed
        // number.
        EXPECT_EQ(BorderRect(r.Id), r.Expected) << r.Name;
    }
}

// The table's fit-content row looks at the outer box only; this looks inside it. The 20 letters
// are 120 px wide, and the inner block has no width of its own, so it takes that of its container.
// Had it kept the size from a pass at the full view width, it would be 800 wide here.
TEST_F(BlockContext, FitContentLaysTheContentOutAgainAtItsWidth) {
    Layout("<div id=c style='width:fit-content'><div id=inner>aaaaaaaaaaaaaaaaaaaa</div></div>");
    EXPECT_EQ(BorderRect("inner"), "0,0 120x12");
}

// The box is 100 high and its content 40, which leaves 60; middle puts half of that, 30, above the
// content.
TEST_F(BlockContext, VerticalAlignShiftsTheContent) {
    Layout("<div id=c style='height:100px;vertical-align:middle'><div id=k style='height:40px'></div></div>");
    // Called by hand once Layout has run, because the shift is worked out from the finished
    // heights of the box and its content.
    Box("c").ApplyVerticalAlign();
    EXPECT_EQ(BorderRect("k"), "0,30 800x40");
}

// The float and the bottom margin are there to be ignored. The box does not enclose its float, so
// its content height is 0; counting the float would give 24, and counting the margin 13.
TEST_F(BlockContext, BaselineFallsBackToTheBorderBoxBottom) {
    Layout("<div id=c style='padding-bottom:4px;margin-bottom:9px'><div style='float:left;height:20px'></div></div>");
    EXPECT_EQ(Box("c").GetFirstBaseline(), 4); // no in-flow child: the height 0 plus the bottom padding
}

} // namespace
} // namespace zendra::test
