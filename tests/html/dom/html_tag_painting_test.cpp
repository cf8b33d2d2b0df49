// Element painting as the calls a recording host receives: inline fragments over several lines,
// the root and body backgrounds, outlines around rounded corners, gradient layers.
#include "dom_test_support.h"
#include "zendra_render_item.h"

namespace zendra::test {
namespace {

// A box that layout broke over several lines.
class TFragmentedBox : public TZendraRenderItem {
public:
    using TZendraRenderItem::TZendraRenderItem;
    // These rectangles are relative to the offset passed to DrawBackground: with an offset of
    // 10,100 the fragment at 50,0 is painted at 60,100.
    std::vector<TZendraPosition> Fragments;
    void GetInlineBoxes(std::vector<TZendraPosition> &boxes) const override { boxes = Fragments; }
};

class PaintingTest : public DomTest {
protected:
    // Replaces Document, which destroys the tree of an earlier call, so element pointers obtained
    // before a second call must not be used after it. The recorded calls are cleared after the
    // build, so that a test compares only its own painting.
    TZendraHtmlTag *Element(const std::string &css, const std::string &body, const std::string &id) {
        Document = Build("<!DOCTYPE html><style>" + css + "</style><body>" + body,
                         "head{display:none}div,body,html{display:block}");
        Host.Calls.clear();
        return Find(*Document, id);
    }
    static TZendraPosition Rect(float x, float y, float w, float h) {
        TZendraPosition r;
        r.Init(x, y, w, h);
        return r;
    }
    std::unique_ptr<TZendraDocument> Document;
};

// Only the outer ends of a broken inline box carry a side border and rounded corners. The first
// fragment keeps its left side and radii 3,0,0,3, the middle one has just top and bottom, and the
// last keeps its right side and radii 0,3,3,0.
TEST_F(PaintingTest, ABorderedSpanOverThreeLines) {
    TZendraHtmlTag *span = Element("#s{border:2px solid red;border-radius:3px;background:rgb(0,0,9)}",
                                   "<div>a <span id=s>b c d</span></div>", "s");
    TFragmentedBox box(span, bkInline);
    // No layout runs here, so the used border widths are set by hand to match the 2px of the
    // style.
    box.Borders.Left = box.Borders.Right = box.Borders.Top = box.Borders.Bottom = 2;
    box.Fragments = {Rect(50, 0, 50, 14), Rect(0, 20, 100, 14), Rect(0, 40, 30, 14)};
    span->DrawBackground(nullptr, 10, 100, nullptr, box);
    // Each fragment is filled before its borders are drawn, and one fragment is finished before
    // the next starts. The second, at 0,20 plus the offset 10,100, comes out at 10,120.
    const std::vector<std::string> expected = {
        "solid 60,100,50,14 clip 60,100,50,14 #000009FF",   "borders 60,100,50,14 l2/4 t2/4 r0/0 b2/4 radii 3,0,0,3",
        "solid 10,120,100,14 clip 10,120,100,14 #000009FF", "borders 10,120,100,14 l0/0 t2/4 r0/0 b2/4 radii 0,0,0,0",
        "solid 10,140,30,14 clip 10,140,30,14 #000009FF",   "borders 10,140,30,14 l0/0 t2/4 r2/4 b2/4 radii 0,3,3,0",
    };
    EXPECT_EQ(Host.Calls, expected);
    // A clip that misses a fragment skips it.
    Host.Calls.clear();
    // The clip is in painted coordinates and spans y 118 to 128. The fragments span 100 to 114,
    // 120 to 134 and 140 to 154, so just the middle one meets it.
    const TZendraPosition clip = Rect(0, 118, 200, 10);
    span->DrawBackground(nullptr, 10, 100, &clip, box);
    ASSERT_EQ(Host.Calls.size(), 2u);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(Host.Calls[0].rfind("solid 10,120", 0), 0u);
}

TEST_F(PaintingTest, TheRootPaintsTheBodysBackgroundOverTheWholeClip) {
    TZendraHtmlTag *body = Element("body{background:rgb(1,1,1)}", "<div>x</div>", "body");
    ASSERT_NE(body, nullptr);
    TZendraHtmlTag *root = AsHtmlTag(Document->Root);
    // The root has no background of its own and takes over the body's layer. The body must then
    // answer null, or the same colour would be painted twice.
    EXPECT_EQ(root->GetBackground(false), body->Css.Background.get());
    EXPECT_EQ(body->GetBackground(false), nullptr);
    TZendraRenderItem rootBox(root, bkBlock), bodyBox(body, bkBlock);
    rootBox.Width = 100, rootBox.Height = 50;
    bodyBox.Width = 100, bodyBox.Height = 40;
    const TZendraPosition clip = Rect(0, 0, 800, 600);
    // The root box is just 100 by 50, yet the fill is expected to cover the 800 by 600 clip. The
    // body's draw that follows adds no call.
    root->DrawBackground(nullptr, 0, 0, &clip, rootBox);
    body->DrawBackground(nullptr, 0, 0, &clip, bodyBox);
    const std::vector<std::string> expected = {"solid 0,0,800,600 clip 0,0,800,600 #010101FF"};
    EXPECT_EQ(Host.Calls, expected);
    // With a background of its own the root keeps it, and the body paints its own.
    Element("html{background:rgb(2,2,2)}body{background:rgb(1,1,1)}", "x", "body");
    // The second Element call freed the tree that body and root point into, so the body is looked
    // up again.
    EXPECT_EQ(Find(*Document, "body")->GetBackground(false), Find(*Document, "body")->Css.Background.get());
}

TEST_F(PaintingTest, AnOutlineGrowsTheBoxAndItsRadii) {
    TZendraHtmlTag *div = Element("#d{outline:2px dotted blue;border-radius:4px}", "<div id=d>x</div>", "d");
    TZendraRenderItem box(div, bkBlock);
    box.X = 10, box.Y = 10, box.Width = 100, box.Height = 50;
    div->DrawBackground(nullptr, 0, 0, nullptr, box);
    // A 2px outline moves 10,10 to 8,8 and adds 2 on both sides, so 100 by 50 becomes 104 by 54.
    // The radii grow by the same 2, from 4 to 6.
    const std::vector<std::string> expected = {"borders 8,8,104,54 l2/2 t2/2 r2/2 b2/2 radii 6,6,6,6"};
    EXPECT_EQ(Host.Calls, expected);
}

TEST_F(PaintingTest, GradientAndColourLayersPaintBottomFirst) {
    TZendraHtmlTag *div = Element(
        "#d{background:linear-gradient(red,blue) 0 0/50% 100% no-repeat, rgb(3,3,3);border:1px solid;padding:4px}",
        "<div id=d>x</div>", "d");
    TZendraRenderItem box(div, bkBlock);
    // Position and size are those of the content box. Padding 4 and border 1 add 5 on every side,
    // which puts the border box at 0,0 with 110 by 30.
    box.X = 5, box.Y = 5, box.Width = 100, box.Height = 20;
    box.Paddings.Left = box.Paddings.Right = box.Paddings.Top = box.Paddings.Bottom = 4;
    box.Borders.Left = box.Borders.Right = box.Borders.Top = box.Borders.Bottom = 1;
    div->DrawBackground(nullptr, 0, 0, nullptr, box);
    // CSS lists the topmost layer first, so the colour comes first here, then the gradient, then
    // the borders. The gradient is placed in the padding box, 108 by 28 at 1,1, and 50% of 108
    // gives its width of 54.
    const std::vector<std::string> expected = {
        "solid 0,0,110,30 clip 0,0,110,30 #030303FF",
        "linear 1,1,54,28 2 points",
        "borders 0,0,110,30 l1/4 t1/4 r1/4 b1/4 radii 0,0,0,0",
    };
    EXPECT_EQ(Host.Calls, expected);
    div->DrawBackground(nullptr, 0, 0, nullptr, box);
    EXPECT_EQ(div->Css.Background->PointBuilds(), 1); // the second draw reuses the points
}

} // namespace
} // namespace zendra::test
