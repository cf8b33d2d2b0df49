/*
 * Checks the sizes and offsets a single box works out for itself: the constraints it derives from
 * its parent's, its relative offset and its auto margins. The tests first lay out a document, so
 * that boxes with computed styles exist, and then call the box's methods directly with sizes of
 * their own choosing.
 */
#include "layout_test_support.h"

namespace zendra::test {
namespace {

class BoxLayout : public LayoutTest {
protected:
    // The constraints the box of the id derives from a parent's of width 500 and the height.
    TZendraContainingBlock Own(std::string_view id, float height = 300, uint8_t heightKind = kTypedDefinite) {
        // Init comes before the fields are set, so the parent holds its defaults except for the
        // two widths and the height. The other block is handed over without Init, so the box has
        // to fill in whatever the tests read from it.
        TZendraContainingBlock parent, own;
        parent.Init();
        parent.Width.Init(500, kTypedIndefinite);
        parent.InnerWidth = parent.Width;
        parent.Height.Init(height, heightKind);
        Box(id).ComputeContainingBlock(own, parent);
        return own;
    }
    // Value and kind go into one text, so a single comparison checks both: "100/0" and "100/1"
    // differ. Nine significant digits tell any two floats apart.
    static std::string Typed(const TZendraTypedValue &v) {
        char text[48];
        std::snprintf(text, sizeof text, "%.9g/%d", v.Value, v.Kind);
        return text;
    }
};

// The box bb is 100 wide with 20 of padding: its width stays 100 while the inner width is 80 and
// the minimum 50 - 20 = 30. The aspect ratio turns a width of 200 into a height of 100, and a zero
// flex-basis replaces the 120 px given on the main axis.
TEST_F(BoxLayout, ContainingBlocks) {
    Layout("<div id=pct style='height:50%;min-height:10%'></div>"
           "<div id=ratio style='width:200px;aspect-ratio:2'></div>"
           "<div id=bb "
           "style='box-sizing:border-box;width:100px;padding-left:10px;padding-right:10px;min-width:50px'></div>"
           "<div style='display:flex'><div id=item style='flex-basis:0;width:120px'></div></div>"
           "<div style='display:flex;flex-direction:column'><div id=col style='flex-basis:0;height:120px'></div></div>"
           "<table><tr><td id=cell style='height:50px;padding-top:5px;padding-bottom:5px'>x</td></tr></table>");
    EXPECT_EQ(Typed(Own("pct", 300, kTypedIndefinite).Height), "300/2"); // unset: stays the available height
    // A percentage minimum has nothing to refer to when the parent's height is indefinite, so its
    // value is 0 and not 30.
    EXPECT_EQ(Typed(Own("pct", 300, kTypedIndefinite).MinHeight), "0/3");
    EXPECT_EQ(Typed(Own("pct", 300).Height), "150/1");
    EXPECT_EQ(Typed(Own("ratio").Height), "100/0");
    EXPECT_EQ(Typed(Own("bb").Width), "100/0");
    EXPECT_EQ(Typed(Own("bb").InnerWidth), "80/0");
    EXPECT_EQ(Typed(Own("bb").MinWidth), "30/0");
    EXPECT_EQ(Typed(Own("item").Width), "0/2");
    EXPECT_EQ(Typed(Own("col").Height), "0/2");
    EXPECT_EQ(Document->QuirksMode, 1); // no doctype
    EXPECT_EQ(Typed(Own("cell").Height), "40/0");
    EXPECT_EQ(Own("cell").Depth, 1);
}

// The same cell as above with a doctype: the paddings, 5 + 5, are no longer taken off, so 50 stays
// 50 where quirks mode gives 40.
TEST_F(BoxLayout, StandardsModeCellsKeepTheirHeight) {
    Layout("<!DOCTYPE html><table><tr><td id=cell style='height:50px;padding-top:5px;padding-bottom:5px'>x</td></tr>"
           "</table>");
    EXPECT_EQ(Typed(Own("cell").Height), "50/0");
}

TEST_F(BoxLayout, RelativeOffsetIsAppliedOncePerLayout) {
    Layout("<div id=r style='position:relative;left:10px;top:10%;height:10px'></div>");
    TZendraRenderBox &r = Box("r");
    EXPECT_EQ(r.X, 10);
    EXPECT_EQ(r.Y, 60); // 10% of the 600 px view
    // Layout has already moved the box, so this second call must change nothing; adding the offset
    // again would make X 20.
    TZendraContainingBlock cb;
    cb.Init();
    r.ApplyRelativeOffset(cb);
    EXPECT_EQ(r.X, 10);
}

// With 500 available and a 100 px box, 400 is left to share: 200 on both sides when centred, or
// 400 - 30 = 370 on the one auto side. In the 600 px row the later width declaration overrides the
// 100 from the loop, and with no space left both margins are 0.
TEST_F(BoxLayout, AutoMargins) {
    struct Row {
        const char *Name, *ParentStyle, *Style;
        float Available, ExpectedLeft, ExpectedRight;
    } rows[] = {
        {"centred", "", "margin-left:auto;margin-right:auto", 500, 200, 200},
        {"too wide for centring", "", "margin-left:auto;margin-right:auto;width:600px", 500, 0, 0},
        {"-webkit-center centres fixed margins", "text-align:-webkit-center", "margin-left:5px", 500, 200, 200},
        {"-webkit-right", "text-align:-webkit-right", "", 500, 400, 0},
        {"only the left one", "", "margin-left:auto;margin-right:30px", 500, 370, 30},
        {"only the right one", "", "margin-left:30px;margin-right:auto", 500, 30, 370},
    };
    for (const Row &r : rows) {
        Layout(std::string("<div style='") + r.ParentStyle + "'><div id=b style='width:100px;" + r.Style +
               "'></div></div>");
        TZendraRenderBox &b = Box("b");
        // The width is set from the style again, so the margins are resolved for the declared 100
        // or 600 whatever the layout before left in the box.
        b.Width = Element("b")->Css().Width.GetValue();
        b.ResolveAutoMargins(r.Available);
        EXPECT_EQ(b.Margins().Left, r.ExpectedLeft) << r.Name;
        EXPECT_EQ(b.Margins().Right, r.ExpectedRight) << r.Name;
    }
}

} // namespace
} // namespace zendra::test
