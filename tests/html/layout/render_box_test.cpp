#include "layout_test_support.h"

#include <functional>

#include "render_block.h"
#include "inline_context.h"
#include "render_inline.h"

namespace zendra::test {
namespace {

class RenderBox : public LayoutTest {
protected:
    // The tree below the box as text: "tag[child child]", text runs as their text, anonymous
    // blocks as "anon".
    static std::string Shape(const TZendraRenderBox &box) {
        std::string text;
        if (!box.Element) {
            text = "?";
        } else if (box.Element->IsText()) {
            box.Element->GetText(text);
        } else {
            text = box.Element->Anonymous ? "anon" : box.Element->GetTagName();
        }
        if (!box.Children.empty()) {
            text += "[";
            for (size_t i = 0; i < box.Children.size(); ++i)
                text += (i ? " " : "") + Shape(box.Child(i));
            text += "]";
        }
        return text;
    }
};

TEST_F(RenderBox, TableInternalBoxesHaveNoMargins) {
    Layout("<table><tr id=r style='margin:10px'><td id=c style='margin:7px;margin-top:10%'>x</td></tr></table>");
    for (const char *id : {"r", "c"}) {
        TZendraRenderBox &b = Box(id);
        EXPECT_EQ(b.Margins().Left + b.Margins().Right + b.Margins().Top + b.Margins().Bottom, 0) << id;
        b.ResolveBoxMetrics(400);
        EXPECT_EQ(b.Margins().Left + b.Margins().Right + b.Margins().Top + b.Margins().Bottom, 0) << id;
    }
}

TEST_F(RenderBox, PercentageMarginsResolveAgainstTheWidthBasis) {
    Layout("<div id=d style='margin-top:10%;padding-bottom:5%;border-left:3px solid'></div>");
    TZendraRenderBox fresh(Element("d"), bkBlock);
    EXPECT_EQ(fresh.Margins().Top, 0); // against 0 when made
    EXPECT_EQ(fresh.Borders().Left, 3);
    fresh.ResolveBoxMetrics(400);
    EXPECT_EQ(fresh.Margins().Top, 40); // vertical margins use the width too
    EXPECT_EQ(fresh.Paddings().Bottom, 20);
    EXPECT_EQ(Box("d").Margins().Top, 80); // laid out in 800
}

TEST_F(RenderBox, EffectiveWidthAndAbsolutePosition) {
    Layout("<div style='padding-left:7px'><div id=d style='margin-top:5px;height:3px'></div></div>");
    TZendraRenderBox &d = Box("d");
    EXPECT_EQ(d.GetEffectiveWidth(), 793);
    d.WidthOverride = -1;
    EXPECT_EQ(d.GetEffectiveWidth(), 793);
    d.WidthOverride = 50;
    EXPECT_EQ(d.GetEffectiveWidth(), 50);
    const TZendraPosition p = d.GetAbsolutePosition();
    EXPECT_EQ(TRecordingContainer::Rect(p), "7,5 793x3");
}

// The nested split hands every child to exactly one part and frees the inner inline box with its
// list empty: under LeakSanitizer a lost or twice-freed box fails the test program.
TEST_F(RenderBox, SplitAroundANestedBlock) {
    Layout("<div id=top><span id=s>A<em id=e>B<div id=k>K</div>C</em>D</span></div>");
    EXPECT_EQ(Shape(Box("top")), "div[anon[span[A em[B]]] div[K] anon[span[em[C] D]]]");
    // Both parts of the em are boxes of it; the em that held them is gone.
    EXPECT_EQ(Element("e")->RenderItems.size(), 2u);
    EXPECT_EQ(Element("s")->RenderItems.size(), 2u);
}

TEST_F(RenderBox, SplitDirectlyAroundABlock) {
    Layout("<div id=top><span>A<div>K</div>D</span></div>");
    EXPECT_EQ(Shape(Box("top")), "div[anon[span[A]] div[K] anon[span[D]]]");
}

TEST_F(RenderBox, InlineRunsAroundBlocksGetAnonymousBlocks) {
    Layout("<div id=top>one <p>two</p> three</div><div id=ws> <p>x</p> <p>y</p> </div><div id=i>a <b>b</b></div>");
    EXPECT_EQ(Shape(Box("top")), "div[anon[one ] p[two] anon[  three]]"); // "one " is one run
    EXPECT_EQ(Shape(Box("ws")), "div[p[x] p[y]]");                        // white space alone makes no box
    EXPECT_TRUE(dynamic_cast<TZendraRenderBlockContext *>(&Box("top")));
    EXPECT_TRUE(dynamic_cast<TZendraRenderInlineContext *>(&Box("i")));
}

TEST_F(RenderBox, ListNumbering) {
    Layout("<ol start=5><li id=a style='list-style-type:decimal'></li><li id=b></li>"
           "<li id=c style='list-style-type:lower-roman'></li></ol>"
           "<ol start=x><li id=d style='list-style-type:decimal'></li></ol>"
           "<ol start=9223372036854775806><li id=e style='list-style-type:decimal'></li>"
           "<li id=f style='list-style-type:decimal'></li><li id=g style='list-style-type:decimal'></li></ol>"
           "<ol start=2147483647><li id=h style='list-style-type:decimal'></li>"
           "<li id=i style='list-style-type:decimal'></li></ol>");
    struct Row {
        const char *Id, *Expected;
    } rows[] = {{"a", "5"},
                {"b", ""},
                {"c", "7"}, // the disc item is skipped but consumes 6
                {"d", "1"},
                {"e", "9223372036854775806"},
                {"f", "9223372036854775807"},
                {"g", "9223372036854775807"}, // held at the largest number
                {"h", "2147483647"},
                {"i", "2147483648"}};
    for (const Row &r : rows)
        EXPECT_EQ(Element(r.Id)->GetAttribute("list_index", ""), r.Expected) << r.Id;
}

TEST_F(RenderBox, NormalizeReplacesOnlyTheReplacedChild) {
    Layout("<div id=p><div id=a></div><div id=b></div></div>");
    TZendraRenderBox &p = Box("p");
    ASSERT_EQ(p.Children.size(), 2u);
    EXPECT_EQ(&p.Child(0), &Box("a"));
    EXPECT_EQ(&p.Child(1), &Box("b"));
    EXPECT_EQ(Box("a").Parent, &p);
    EXPECT_EQ(Element("a")->RenderItems.size(), 1u); // the plain block that was replaced unregistered
}

TEST_F(RenderBox, TheDocumentListsTheTableBoxesOfTheNormalisedTree) {
    Layout("<table id=t><tr id=r><td id=c>x</td></tr></table>");
    std::vector<TZendraRenderItem *> expected{&Box("t"), Box("r").Parent, &Box("r"), &Box("c")}; // with the row group
    EXPECT_EQ(Document->TableBoxes, expected);
}

} // namespace
} // namespace zendra::test
