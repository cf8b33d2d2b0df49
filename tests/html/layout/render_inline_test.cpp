/*
 * Lays out small documents and compares the border rectangles that images and controls end up
 * with, then shifts an inline box and its text by hand. Both size tests build a new document for
 * each row of a table and read the box back by its id. The shift test keeps one layout and
 * compares positions before and after.
 */
#include "layout_test_support.h"

#include "render_inline.h"

namespace zendra::test {
namespace {

class RenderInline : public LayoutTest {};

// Without a loaded image there is no ratio to follow, so min-width 5 widens the 0 x 0 box and
// leaves its height at 0.
TEST_F(RenderInline, ImageSizes) {
    struct Row {
        const char *Name, *Size, *Style, *Expected;
    } rows[] = {
        {"intrinsic", "data-w=400 data-h=200", "", "0,0 400x200"},
        {"max-width keeps the ratio", "data-w=400 data-h=200", "max-width:100px", "0,0 100x50"},
        {"then max-height re-derives the width", "data-w=400 data-h=200", "max-width:100px;max-height:30px",
         "0,0 60x30"},
        {"percentage width", "data-w=400 data-h=200", "width:50%", "0,0 150x75"},
        {"a height without an image", "data-w=0 data-h=0", "height:40px", "0,0 0x40"},
        {"percentage height of an auto parent follows the width", "data-w=400 data-h=200", "width:100px;height:50%",
         "0,0 100x50"},
        {"min-width scales the height", "data-w=100 data-h=50", "min-width:200px", "0,0 200x100"},
        {"both given", "data-w=100 data-h=50", "width:30px;height:70px", "0,0 30x70"},
        {"min-width scales a 400 x 200 image up", "data-w=400 data-h=200", "min-width:500px", "0,0 500x250"},
        {"max-height alone keeps the ratio", "data-w=400 data-h=200", "max-height:50px", "0,0 100x50"},
        {"an image not loaded", "data-w=0 data-h=0", "", "0,0 0x0"},
        {"an image not loaded with limits", "data-w=0 data-h=0", "max-width:10px;max-height:10px;min-width:5px",
         "0,0 5x0"},
    };
    for (const Row &r : rows) {
        // The parent is 300 wide, so a width of 50% comes to 150 and the 2:1 ratio gives a height
        // of 75.
        Layout(std::string("<div style='width:300px'><img id=i ") + r.Size + " style='" + r.Style + "'></div>");
        EXPECT_EQ(BorderRect("i"), r.Expected) << r.Name;
    }
}

TEST_F(RenderInline, ShiftMovesFragmentsAndTextPositions) {
    Layout("<div><span id=s>ab</span></div>");
    TZendraRenderBox &span = Box("s");
    TZendraRenderBox &text = span.Child(0);
    const float textY = text.Y;
    std::vector<TZendraPosition> before, after;
    span.GetInlineBoxes(before);
    ASSERT_EQ(before.size(), 1u);
    span.ShiftY(5);
    // The text ends up 5 lower, not 10, so shifting the span does not pass the shift on to its
    // child box.
    text.ShiftY(5);
    span.GetInlineBoxes(after);
    EXPECT_EQ(after[0].Y, before[0].Y + 5);
    EXPECT_EQ(span.Y, 0); // an inline element box moves only its fragments
    EXPECT_EQ(text.Y, textY + 5);
    // The list starts with three entries to show that a box without fragments empties it, rather
    // than just adding nothing.
    std::vector<TZendraPosition> list(3);
    TZendraRenderInline empty(nullptr, bkInline);
    empty.GetInlineBoxes(list);
    EXPECT_TRUE(list.empty());
}

TEST_F(RenderInline, ControlSizes) {
    struct Row {
        const char *Name, *Style, *Expected;
    } rows[] = {
        {"intrinsic", "", "0,0 80x20"},
        {"a border-box height loses its edges",
         "box-sizing:border-box;height:30px;padding-top:2px;padding-bottom:2px;border-top:1px solid;"
         "border-bottom:1px solid",
         "0,0 80x30"},
        {"a given width", "width:50px", "0,0 50x20"},
        {"no limits apply", "max-width:10px;min-height:99px", "0,0 80x20"},
    };
    for (const Row &r : rows) {
        Layout(std::string("<div><input id=c data-w=80 data-h=20 style='") + r.Style + "'></div>");
        EXPECT_EQ(BorderRect("c"), r.Expected) << r.Name;
    }
    // The border box cannot show how the 30 is divided, so the content height is read directly: 30
    // less 4 of padding and 2 of border is 24.
    Layout("<div><input id=c data-w=80 data-h=20 style='box-sizing:border-box;height:30px;padding-top:2px;"
           "padding-bottom:2px;border-top:1px solid;border-bottom:1px solid'></div>");
    EXPECT_EQ(Box("c").Height, 24);
}

} // namespace
} // namespace zendra::test
