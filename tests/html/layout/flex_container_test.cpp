/*
 * Checks flex layout from three sides: where items end up in the document, what painting and hit
 * testing make of them, and the values the flex box keeps, such as its lines, base sizes and
 * baselines. Most tests build their markup with Items and Flex, lay it out, and then either
 * compare border boxes as text or fetch the flex box with FlexBox to look inside. The last tests
 * call the item comparison directly and nest containers deeply to see that layout still ends in
 * reasonable time.
 */
#include "layout_test_support.h"

#include <chrono>

#include "flex_container.h"

namespace zendra::test {
namespace {

class FlexContainer : public LayoutTest {
protected:
    // Gives the laid-out box of the id as a flex box, for tests that read its lines, children or
    // baseline. The reference belongs to the current document, so it has to be fetched again after
    // another Layout.
    TZendraRenderFlex &FlexBox(std::string_view id) {
        // Casting a pointer gives null for a box of another type, where casting a reference would
        // throw.
        auto *flex = dynamic_cast<TZendraRenderFlex *>(&Box(id));
        if (!flex) {
            // Marks the test as failed without leaving it, which is why something still has to be
            // returned.
            ADD_FAILURE() << "#" << id << " is no flex box";
            // Static, so that the reference stays valid after the return. It has no element, and
            // no items were ever laid out in it.
            static TZendraRenderFlex none(nullptr, bkFlex);
            return none;
        }
        return *flex;
    }
};

// Both sizes are fixed, so such an item is not stretched and the free space is easy to work out:
// two of them in 100 px leave 80.
constexpr const char *kTen = "width:10px;height:10px";

// One empty div for each style, with the ids a, b, c and so on in document order, whatever the
// order property says. Five is the most a container from Flex can take: a sixth item would get the
// id f, which the container has already.
std::string Items(std::initializer_list<const char *> styles) {
    std::string html;
    char id = 'a';
    for (const char *style : styles)
        html += std::string("<div id=") + id++ + " style='" + style + "'></div>";
    return html;
}

// The container always has the id f. The style follows display:flex, so it may hold several
// declarations or be empty, and the children may be any markup, for rows that need text or a br.
std::string Flex(const std::string &style, const std::string &children) {
    return "<div id=f style='display:flex;" + style + "'>" + children + "</div>";
}

// Border boxes in document coordinates (a letter is 6 px wide, a line 12 px high).
TEST_F(FlexContainer, BoxRectangles) {
    // Free space in whole pixels: three 10 px items in 101 leave 71 for two gaps, shared as 36 and
    // 35, so b starts at 10 + 36 = 46 and c at 46 + 10 + 35 = 91. Across the lines, heights of 0
    // and 10 in a 100 px container leave 90, so stretch adds 45 to both and the first line is 45
    // high.
    struct Row {
        const char *Name;
        std::string Html;
        // The id often names an item that is not the one with the special style, because a
        // neighbour's position shows how much space was taken before it. In the wrapping rows, 50
        // + 50.005 stays on the line and b is at y 0, while 50 + 50.02 moves b down to y 10.
        const char *Id, *Expected;
    } rows[] = {
        {"items sit in a row", Flex("", Items({kTen, kTen})), "b", "10,0 10x10"},
        {"an auto height stretches to the line", Flex("height:50px", Items({"width:10px"})), "a", "0,0 10x50"},
        {"flex-grow takes the free space", Flex("width:100px", Items({kTen, "flex-grow:1;height:10px"})), "b",
         "10,0 90x10"},
        {"row-reverse starts at the end", Flex("width:100px;flex-direction:row-reverse", Items({kTen, kTen})), "a",
         "90,0 10x10"},
        {"space-between with one item keeps it at the start",
         Flex("width:100px;justify-content:space-between", Items({kTen})), "a", "0,0 10x10"},
        {"space-around with negative free space centres",
         Flex("width:100px;justify-content:space-around",
              Items({"width:80px;flex-shrink:0;height:10px", "width:80px;flex-shrink:0;height:10px"})),
         "a", "-30,0 80x10"},
        {"space-evenly in whole pixels", Flex("width:110px;justify-content:space-evenly", Items({kTen, kTen})), "b",
         "70,0 10x10"},
        {"space-between hands the remainder out a pixel at a time",
         Flex("width:101px;justify-content:space-between", Items({kTen, kTen, kTen})), "b", "46,0 10x10"},
        {"space-between ends at the edge", Flex("width:101px;justify-content:space-between", Items({kTen, kTen, kTen})),
         "c", "91,0 10x10"},
        {"center", Flex("width:100px;justify-content:center", Items({kTen, kTen})), "a", "40,0 10x10"},
        {"auto margins split the free space, justify-content aside",
         Flex("width:100px;justify-content:flex-end",
              Items({"margin-left:auto;width:10px;height:10px", "margin-left:auto;width:10px;height:10px"})),
         "a", "40,0 10x10"},
        {"auto margins stay 0 with negative free space",
         Flex("width:100px", Items({"margin-left:auto;width:80px;flex-shrink:0;height:10px",
                                    "margin-left:auto;width:80px;flex-shrink:0;height:10px"})),
         "b", "80,0 80x10"},
        {"both cross margins auto centre and never stretch",
         Flex("height:50px", Items({"margin-top:auto;margin-bottom:auto;width:10px;height:10px"})), "a", "0,20 10x10"},
        {"a cross-start auto margin pushes to the end", Flex("height:50px", Items({"margin-top:auto;width:10px"})), "a",
         "0,50 10x0"},
        {"align-self self-end stretches", Flex("height:50px", Items({"align-self:self-end;width:10px"})), "a",
         "0,0 10x50"},
        {"align-items center", Flex("height:50px;align-items:center", Items({kTen})), "a", "0,20 10x10"},
        {"a br ends the line under nowrap",
         Flex("", Items({kTen}) + "<br><div id=b style='width:10px;height:10px'></div>"), "b", "0,10 10x10"},
        {"order 2, 1, 1 places the second child first",
         Flex("", Items({"order:2;width:10px;height:10px", "order:1;width:10px;height:10px",
                         "order:1;width:10px;height:10px"})),
         "a", "20,0 10x10"},
        {"equal orders keep document order",
         Flex("", Items({"order:2;width:10px;height:10px", "order:1;width:10px;height:10px",
                         "order:1;width:10px;height:10px"})),
         "c", "10,0 10x10"},
        {"an overflow within 0.01 px stays on the line",
         Flex("width:100px;flex-wrap:wrap", Items({"width:50px;height:10px", "width:50.005px;height:10px"})), "b",
         "50,0 50.0050011x10"},
        {"an overflow beyond 0.01 px wraps",
         Flex("width:100px;flex-wrap:wrap", Items({"width:50px;height:10px", "width:50.02px;height:10px"})), "b",
         "0,10 50.0200005x10"},
        {"align-content center",
         Flex("width:100px;height:100px;flex-wrap:wrap;align-content:center",
              Items({"width:60px;height:10px", "width:60px;height:10px"})),
         "b", "0,50 60x10"},
        {"align-content flex-end",
         Flex("width:100px;height:100px;flex-wrap:wrap;align-content:flex-end",
              Items({"width:60px;height:10px", "width:60px;height:10px"})),
         "a", "0,80 60x10"},
        {"align-content space-between",
         Flex("width:100px;height:100px;flex-wrap:wrap;align-content:space-between",
              Items({"width:60px;height:10px", "width:60px;height:10px"})),
         "b", "0,90 60x10"},
        {"align-content stretch shares the free space among the lines",
         Flex("width:100px;height:100px;flex-wrap:wrap", Items({"width:60px", "width:60px;height:10px"})), "a",
         "0,0 60x45"},
        {"one nowrap line stretches whatever align-content says",
         Flex("height:100px;align-content:center", Items({"width:10px"})), "a", "0,0 10x100"},
        {"wrap-reverse with flex-start puts the lines at the cross end",
         Flex("width:100px;height:100px;flex-wrap:wrap-reverse;align-content:flex-start",
              Items({"width:60px;height:10px", "width:60px;height:10px"})),
         "a", "0,90 60x10"},
        {"wrap-reverse with flex-end puts them at the cross start",
         Flex("width:100px;height:100px;flex-wrap:wrap-reverse;align-content:flex-end",
              Items({"width:60px;height:10px", "width:60px;height:10px"})),
         "b", "0,0 60x10"},
        {"a row line is capped at the container's height",
         Flex("height:100px;align-items:flex-start", Items({"width:10px;height:150px", "width:10px"})), "b",
         "10,0 10x0"},
        {"column items stack", Flex("flex-direction:column", Items({kTen, kTen})), "b", "0,10 10x10"},
        {"a wrapping column of indefinite height is one line",
         Flex("flex-direction:column;flex-wrap:wrap", Items({kTen, kTen})), "b", "0,10 10x10"},
        {"column-reverse in a definite height", Flex("flex-direction:column-reverse;height:100px", Items({kTen})), "a",
         "0,90 10x10"},
        {"column items stretch across", Flex("flex-direction:column;width:100px", Items({"height:10px"})), "a",
         "0,0 100x10"},
        {"a centred border-box column item keeps its paddings",
         Flex("flex-direction:column;align-items:center;width:100px",
              "<div id=a style='box-sizing:border-box;padding:10px'>aaaa</div>"),
         "a", "28,0 44x32"},
        {"a percentage padding survives the measurements",
         Flex("width:200px", "<div id=a style='padding-left:10%;flex-shrink:0'>aa</div>"), "a", "0,0 32x12"},
        {"flex-basis content counts the paddings once",
         Flex("", "<div id=a style='flex-basis:content;padding:0 5px'>aaaa</div>"), "a", "0,0 34x12"},
        {"min-width auto is lowered to max-width",
         Flex("width:20px", "<div id=a style='max-width:30px'>aaaaaaaaaa</div>"), "a", "0,0 30x12"},
        {"gaps between items and lines",
         Flex("width:100px;flex-wrap:wrap;gap:5px 7px",
              Items({"width:40px;height:10px", "width:40px;height:10px", "width:40px;height:10px"})),
         "c", "0,15 40x10"},
        {"a gap between items on the main axis",
         Flex("width:100px;flex-wrap:wrap;gap:5px 7px", Items({"width:40px;height:10px", "width:40px;height:10px"})),
         "b", "47,0 40x10"},
        {"huge grow factors share evenly",
         Flex("width:300px", Items({"flex-grow:3000000;height:10px", "flex-grow:3000000;height:10px",
                                    "flex-grow:3000000;height:10px"})),
         "c", "200,0 100x10"},
        {"an absolutely positioned child is no item",
         Flex("position:relative", Items({"position:absolute;width:50px;height:10px", kTen})), "b", "0,0 10x10"},
        {"the container grows to its items", Flex("width:100px", Items({"width:10px;height:30px"})), "f", "0,0 100x30"},
    };
    // Ids are reused from row to row, so the rectangle must be read before the next Layout
    // replaces the document.
    for (const Row &row : rows) {
        Layout(row.Html);
        EXPECT_EQ(BorderRect(row.Id), row.Expected) << row.Name;
    }
}

// Text runs become anonymous blocks without their outer white space; the b element is an item.
TEST_F(FlexContainer, TextRunsBecomeAnonymousBlocks) {
    Layout("<div id=f style='display:flex'>  one <b id=b>two</b> three </div>");
    TZendraRenderFlex &flex = FlexBox("f");
    // ASSERT, because the lines below index up to the third child; with fewer children the test
    // has to stop here.
    ASSERT_EQ(flex.Children.size(), 3u);
    EXPECT_TRUE(flex.Child(0).Element->Anonymous);
    // Three letters of 6 px: had the spaces around the word been kept, the box would be wider than
    // 18 and push b to the right.
    EXPECT_EQ(TRecordingContainer::Rect(flex.Child(0).GetPos()), "0,0 18x12");
    EXPECT_EQ(BorderRect("b"), "18,0 18x12");
    EXPECT_EQ(TRecordingContainer::Rect(flex.Child(2).GetPos()), "36,0 30x12");
}

// Painting and hit testing find the items where the flex layout put them.
TEST_F(FlexContainer, ItemsArePaintedAndHitWhereTheyAre) {
    // Reversed, the first item takes the right end, 90 to 100, and the second 80 to 90. The points
    // hit are the middles of those boxes; in a plain row nothing would be there, so positions
    // taken from document order would miss.
    Layout("<div style='display:flex;flex-direction:row-reverse;width:100px'><div id=a style='width:10px;"
           "height:10px'></div><div id=b style='width:10px;height:10px'></div></div>");
    EXPECT_EQ(HitAt(95, 5), "a");
    EXPECT_EQ(HitAt(85, 5), "b");
    // Only the positions are reversed: painting still goes through the items in document order, a
    // before b.
    EXPECT_EQ(PaintLog(), "draw a at 90,0; draw b at 80,0");
}

// Items laid out after a flex container's baseline: the baseline of a row line is shared, and
// under wrap-reverse it is measured from the line's cross end.
TEST_F(FlexContainer, BaselineAlignment) {
    // The third item is 40 px high and takes no part in the baseline alignment; it only makes the
    // line higher than the texts, so that the two ends of the line can be told apart. The bottom
    // margin on a matters only when measuring from the lower end.
    const std::string items = "<div id=a style='margin-bottom:10px'>aa</div><div id=b>bb</div>"
                              "<div style='align-self:flex-start;width:10px;height:40px'></div>";
    Layout(Flex("align-items:baseline", items));
    EXPECT_EQ(BorderRect("b"), "12,0 12x12");
    EXPECT_FLOAT_EQ(FlexBox("f").GetFirstBaseline(), 9); // the text's baseline in its 12 px line
    Layout(Flex("align-items:baseline;flex-wrap:wrap-reverse", items));
    // Measured from the bottom of the 40 px line, a needs 12 px of text and 10 of margin, so it
    // starts at 40 - 22 = 18. With no margin b could sit at 28, but sharing the baseline lifts it
    // to 18 as well.
    EXPECT_EQ(BorderRect("a"), "0,18 12x12");
    EXPECT_EQ(BorderRect("b"), "12,18 12x12");
    // The text starts at 18 and its baseline is 9 below that.
    EXPECT_FLOAT_EQ(FlexBox("f").GetFirstBaseline(), 27);
}

// What the container reports when no item is aligned by baseline. Without items it is the height
// plus both paddings, 30 + 5 + 5; otherwise the item's own baseline counts from the container's
// top edge, so the paddings of both boxes are added to the 9 px of the text.
TEST_F(FlexContainer, BaselineFallbacks) {
    Layout(Flex("padding:5px;height:30px", ""));
    EXPECT_FLOAT_EQ(FlexBox("f").GetFirstBaseline(), 40); // no items: the outer height
    Layout(Flex("padding:5px", "<div style='padding-top:3px'>aa</div>"));
    EXPECT_FLOAT_EQ(FlexBox("f").GetFirstBaseline(), 5 + 3 + 9); // the first item's own baseline
}

// A column item's base size when the container's height is indefinite or definite.
TEST_F(FlexContainer, ColumnBaseSizes) {
    // The item holds one 12 px line of text, so a base of 12 means the content decided. A
    // percentage, and even 0, falls back to the content while the container has no height; with
    // 100 px to refer to, 50% gives 50.
    struct Row {
        const char *Name;
        std::string Container, Item;
        float Base;
    } rows[] = {
        {"flex-basis 50% without a height is the content's height", "", "flex-basis:50%", 12},
        {"flex-basis 0 without a height is the content's height", "", "flex-basis:0", 12},
        {"flex-basis 50% of a definite height", "height:100px", "flex-basis:50%", 50},
        {"a column basis in px is rounded", "height:100px", "flex-basis:12.6px", 13},
        {"auto with a height", "height:100px", "height:20px", 20},
    };
    for (const Row &row : rows) {
        Layout(Flex("flex-direction:column;" + row.Container, "<div style='" + row.Item + "'>aa</div>"));
        TZendraRenderFlex &flex = FlexBox("f");
        // Stops before the first line is indexed when there is none, and makes sure a column
        // without wrapping is a single line.
        ASSERT_EQ(flex.Lines.size(), 1u) << row.Name;
        EXPECT_FLOAT_EQ(flex.Lines[0]->Items[0]->FlexBaseSize, row.Base) << row.Name;
    }
    // The same fractional basis as in the column case, now on the horizontal axis: a column turns
    // 12.6 into 13, a row keeps the fraction.
    Layout(Flex("", "<div style='flex-basis:12.6px'>aa</div>"));
    EXPECT_FLOAT_EQ(FlexBox("f").Lines[0]->Items[0]->FlexBaseSize, 12.6f); // a row basis is not
}

// Both rows refer to the same box, so nothing but the two fields set here can decide the result.
// Equal orders fall back to the document index, which gives different items a fixed sequence
// without relying on a stable sort.
TEST_F(FlexContainer, ItemOrder) {
    TZendraRenderBox box(nullptr, bkBlock);
    TZendraFlexItemRow a(box), b(box);
    a.Order = b.Order = 1;
    a.DocumentIndex = 0, b.DocumentIndex = 1;
    EXPECT_EQ(CompareFlexItemOrder(a, b), -1);
    EXPECT_EQ(CompareFlexItemOrder(b, a), 1);
    EXPECT_EQ(CompareFlexItemOrder(a, a), 0);
    // A lower order wins over document position: b now goes first although its index is higher.
    b.Order = 0;
    EXPECT_EQ(CompareFlexItemOrder(a, b), 1);
}

// Every flex or grid level measures and re-lays out its items, so 30 levels would take billions of
// layouts; once the document's layout budget is spent the deep levels are laid out once.
TEST_F(FlexContainer, NestedContainersStayWithinTheBudget) {
    // Rows, columns and grids are tried in turn, since each measures its items in its own way
    // before the final layout.
    for (const char *style : {"display:flex", "display:flex;flex-direction:column", "display:grid"}) {
        std::string html;
        for (int i = 0; i < 30; ++i)
            html += std::string("<div style='") + style + "'>";
        html += "<div id=in>aaaaaaaaaa</div>";
        for (int i = 0; i < 30; ++i)
            html += "</div>";
        // A steady clock, so that a change of the system time during the layout cannot alter the
        // result.
        const auto start = std::chrono::steady_clock::now();
        Layout(html);
        // A loose bound, not a speed measurement: it has to hold on slow machines and only tells a
        // bounded number of layouts from one that multiplies with each level.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << style;
        // Being quick is not enough: the text in the innermost box must still give the document a
        // height, so the deep levels may be laid out fewer times but not skipped.
        EXPECT_GT(Document->ContentHeight, 0) << style;
    }
}

} // namespace
} // namespace zendra::test
