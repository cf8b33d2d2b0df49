// Element painting as the calls a recording host receives: inline fragments over several lines,
// the root and body backgrounds, outlines around rounded corners, gradient layers, decorations
// around replaced children and list markers.
#include "dom_test_support.h"
#include "element_painting.h"
#include "list_marker.h"
#include "render_queries.h"
#include "zendra_render_item.h"

namespace zendra::test {
namespace {

// A box that layout broke over several lines.
class TFragmentedBox : public TZendraRenderItem {
public:
    using TZendraRenderItem::TZendraRenderItem;
    // One rectangle per line, relative to the offset that is passed to the drawing call. They are
    // border boxes already, so the box's borders do not enlarge them.
    std::vector<TZendraPosition> Fragments;
    void GetInlineBoxes(std::vector<TZendraPosition> &boxes) const override { boxes = Fragments; }
};

// An image as decorations see it.
class TReplacedElement : public TZendraHtmlTag {
public:
    using TZendraHtmlTag::TZendraHtmlTag;
    bool IsReplaced() const override { return true; }
};

// Each test builds a document with Element, sets up a box by hand in place of layout, draws it and
// compares the strings in Host.Calls. X, Y, Width and Height describe the content box; paddings
// and borders lie outside it.
class PaintingTest : public DomTest {
protected:
    // Layout's marker texts; a first baseline 16 px below every box's margin-box top.
    static void SetUpTestSuite() {
        DomTest::SetUpTestSuite();
        // Painting reaches the marker texts and baselines through these replaceable functions, so
        // the suite can supply fixed answers without running layout.
        ListMarkerFormatter = [](int64_t index, int32_t style) { return FormatListMarker(index, style); };
        RenderQueries.GetFirstBaseline = [](TZendraRenderItem &) { return 16.0f; };
    }
    static void TearDownTestSuite() { RenderQueries = {}; }
    // A child box of the element at (x, 0) of width w, 16 px high.
    static void AddChildBox(TZendraRenderItem &parent, TZendraElement *element, float x, float w) {
        auto child = std::make_unique<TZendraRenderItem>(element, bkInline);
        child->X = x, child->Width = w, child->Height = 16;
        // The parent takes ownership, so child is empty from here on.
        parent.AddChild(std::move(child));
    }
    // Replaces the fixture's document. Tags obtained from an earlier call belong to the old one
    // and must not be used afterwards, nor boxes that refer to them.
    TZendraHtmlTag *Element(const std::string &css, const std::string &body, const std::string &id) {
        Document = Build("<!DOCTYPE html><style>" + css + "</style><body>" + body,
                         "head{display:none}div,body,html{display:block}");
        // Drops whatever building the document recorded, so that the expected lists hold painting
        // calls only.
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

// The offset of 10,100 moves the first fragment from 50,0 to 60,100. Only the first fragment has
// the left border and the left radii, only the last has the right ones, and the middle one has
// just its top and bottom borders.
TEST_F(PaintingTest, ABorderedSpanOverThreeLines) {
    TZendraHtmlTag *span = Element("#s{border:2px solid red;border-radius:3px;background:rgb(0,0,9)}",
                                   "<div>a <span id=s>b c d</span></div>", "s");
    TFragmentedBox box(span, bkInline);
    box.SetBorders({2, 2, 2, 2});
    box.Fragments = {Rect(50, 0, 50, 14), Rect(0, 20, 100, 14), Rect(0, 40, 30, 14)};
    DrawElementBackground(*span, nullptr, 10, 100, nullptr, box);
    const std::vector<std::string> expected = {
        "solid 60,100,50,14 clip 60,100,50,14 #000009FF",   "borders 60,100,50,14 l2/4 t2/4 r0/0 b2/4 radii 3,0,0,3",
        "solid 10,120,100,14 clip 10,120,100,14 #000009FF", "borders 10,120,100,14 l0/0 t2/4 r0/0 b2/4 radii 0,0,0,0",
        "solid 10,140,30,14 clip 10,140,30,14 #000009FF",   "borders 10,140,30,14 l0/0 t2/4 r2/4 b2/4 radii 0,3,3,0",
    };
    EXPECT_EQ(Host.Calls, expected);
    // A clip that misses a fragment skips it.
    Host.Calls.clear();
    // The clip covers y from 118 to 128. The fragments lie at 100 to 114, 120 to 134 and 140 to
    // 154, so only the second is drawn, with one call for its background and one for its borders.
    const TZendraPosition clip = Rect(0, 118, 200, 10);
    DrawElementBackground(*span, nullptr, 10, 100, &clip, box);
    ASSERT_EQ(Host.Calls.size(), 2u);
    EXPECT_EQ(Host.Calls[0].rfind("solid 10,120", 0), 0u);
}

TEST_F(PaintingTest, TheRootPaintsTheBodysBackgroundOverTheWholeClip) {
    TZendraHtmlTag *body = Element("body{background:rgb(1,1,1)}", "<div>x</div>", "body");
    ASSERT_NE(body, nullptr);
    TZendraHtmlTag *root = AsHtmlTag(Document->Root);
    // A root without a background of its own takes the body's, and the body then reports none, or
    // the colour would be painted twice.
    EXPECT_EQ(ElementBackground(*root, false), body->Css().Background.get());
    EXPECT_EQ(ElementBackground(*body, false), nullptr);
    TZendraRenderItem rootBox(root, bkBlock), bodyBox(body, bkBlock);
    rootBox.Width = 100, rootBox.Height = 50;
    bodyBox.Width = 100, bodyBox.Height = 40;
    const TZendraPosition clip = Rect(0, 0, 800, 600);
    // The root's box is only 100 by 50, yet the fill covers the full 800 by 600 clip. The body's
    // draw after it adds no call, which is why one entry is expected.
    DrawElementBackground(*root, nullptr, 0, 0, &clip, rootBox);
    DrawElementBackground(*body, nullptr, 0, 0, &clip, bodyBox);
    const std::vector<std::string> expected = {"solid 0,0,800,600 clip 0,0,800,600 #010101FF"};
    EXPECT_EQ(Host.Calls, expected);
    // With a background of its own the root keeps it, and the body paints its own.
    Element("html{background:rgb(2,2,2)}body{background:rgb(1,1,1)}", "x", "body");
    // The body has to be looked up again, since the call above built a new document.
    EXPECT_EQ(ElementBackground(*Find(*Document, "body"), false), Find(*Document, "body")->Css().Background.get());
}

// The outline lies outside the border box, 2 px on every side: 10 - 2 = 8, 100 + 4 = 104 and 50 +
// 4 = 54. The radii grow by the same 2, from 4 to 6. In the recorded text the number after the
// slash stands for the line style, 2 for dotted here and 4 for solid elsewhere.
TEST_F(PaintingTest, AnOutlineGrowsTheBoxAndItsRadii) {
    TZendraHtmlTag *div = Element("#d{outline:2px dotted blue;border-radius:4px}", "<div id=d>x</div>", "d");
    TZendraRenderItem box(div, bkBlock);
    box.X = 10, box.Y = 10, box.Width = 100, box.Height = 50;
    DrawElementBackground(*div, nullptr, 0, 0, nullptr, box);
    const std::vector<std::string> expected = {"borders 8,8,104,54 l2/2 t2/2 r2/2 b2/2 radii 6,6,6,6"};
    EXPECT_EQ(Host.Calls, expected);
}

TEST_F(PaintingTest, GradientAndColourLayersPaintBottomFirst) {
    TZendraHtmlTag *div = Element(
        "#d{background:linear-gradient(red,blue) 0 0/50% 100% no-repeat, rgb(3,3,3);border:1px solid;padding:4px}",
        "<div id=d>x</div>", "d");
    TZendraRenderItem box(div, bkBlock);
    // The content box starts at 5,5 because 4 px of padding and 1 px of border come before it,
    // which puts the border box at 0,0 with 110 by 30. The colour fills that box. The gradient is
    // sized by the padding box of 108 by 28, and half its width is 54.
    box.X = 5, box.Y = 5, box.Width = 100, box.Height = 20;
    box.SetPaddings({4, 4, 4, 4});
    box.SetBorders({1, 1, 1, 1});
    DrawElementBackground(*div, nullptr, 0, 0, nullptr, box);
    const std::vector<std::string> expected = {
        "solid 0,0,110,30 clip 0,0,110,30 #030303FF",
        "linear 1,1,54,28 2 points",
        "borders 0,0,110,30 l1/4 t1/4 r1/4 b1/4 radii 0,0,0,0",
    };
    EXPECT_EQ(Host.Calls, expected);
    // Draws the same box a second time, only to see whether the gradient's points are built again.
    DrawElementBackground(*div, nullptr, 0, 0, nullptr, box);
    EXPECT_EQ(div->Css().Background->PointBuilds(), 1); // the second draw reuses the points
}

TEST_F(PaintingTest, AnUnderlineSkipsAnImageInItsLine) {
    TZendraHtmlTag *span = Element("#s{text-decoration:underline red}", "<div><span id=s>a b</span></div>", "s");
    // The document owns the image, but it is not inserted under the span; only the child box below
    // ties it to the line.
    TZendraElement *image = Document->AddElement(std::make_unique<TReplacedElement>(Document.get()));
    TZendraElement *text = span->Children.front();
    struct TCase {
        bool TextAfter;
        std::vector<std::string> Expected;
    };
    // With the line starting at x 10, the image box begins at 10 + 24 = 34, and the underline runs
    // up to there, across the gap after the text. It resumes where the next text begins, at 10 +
    // 36 = 46, and ends at 66. Without text after the image there is no second piece, although the
    // fragment is still 56 wide.
    const TCase cases[] = {
        {true, {"line 10,118-34,118 #FF0000FF w1 s0", "line 46,118-66,118 #FF0000FF w1 s0"}},
        {false, {"line 10,118-34,118 #FF0000FF w1 s0"}}, // the image ends the line
    };
    for (const TCase &c : cases) {
        TFragmentedBox box(span, bkInline);
        box.Fragments = {Rect(0, 0, 56, 16)};
        AddChildBox(box, text, 0, 20);
        AddChildBox(box, image, 24, 10);
        if (c.TextAfter)
            AddChildBox(box, text, 36, 20);
        Host.Calls.clear();
        DrawElementBackground(*span, nullptr, 10, 100, nullptr, box);
        EXPECT_EQ(Host.Calls, c.Expected) << c.TextAfter;
    }
}

// The content box starts at x 40. An outside text marker ends 8 px before it: 'xii.' is four
// bytes, 32 px wide, and starts at 0. An inside marker text or image ends about a third of the 16
// px font size past the edge, near 45.33, so the image of width 12 starts at 33.33. The index
// 2147483648 is one more than a 32-bit signed integer holds and must come out whole.
TEST_F(PaintingTest, ListMarkers) {
    // Fonts of the test host: 16 px, ascent 16, height 20, every byte 8 px wide.
    struct TCase {
        const char *Style;
        // Null leaves the attribute unset, and the host then records index -1 for the disc and
        // square markers.
        const char *Index;
        std::vector<std::string> Expected;
    };
    const TCase cases[] = {
        {"list-style:lower-roman outside", "12", {"text 'xii.' #000000FF 0,10,32,20"}},
        {"list-style:upper-alpha inside", "28", {"text 'AB.' #000000FF 21,10,24,20"}},
        {"list-style:decimal", "x", {"text '0.' #000000FF 16,10,16,20"}}, // no number reads as 0
        {"list-style:decimal inside", "2147483648", {"text '2147483648.' #000000FF -43,10,88,20"}},
        {"list-style:disc inside", nullptr, {"marker 2 40,17.3333,5.33333,5.33333 #000000FF index -1"}},
        {"list-style:square outside;color:blue", nullptr, {"marker 3 24,17.3333,5.33333,5.33333 #0000FFFF index -1"}},
        // An image taller than the line stays inside the content box, at its bottom.
        {"list-style:disc inside url(m.png)", nullptr, {"marker 2 33.3333,0,12,30 #000000FF index -1 image m.png"}},
        {"list-style:disc inside;overflow:hidden;border-radius:6px;padding:2px",
         nullptr,
         {"clip 40,10,200,20 radii 4", "marker 2 40,17.3333,5.33333,5.33333 #000000FF index -1", "unclip"}},
        {"list-style:none", nullptr, {}},
    };
    // Registered before the loop, because the marker's place depends on the image's size: 30 px
    // high, it reaches from 0 down to 30, the bottom of the content box.
    Host.ImageSizes["m.png"] = {12, 30};
    for (const TCase &c : cases) {
        TZendraHtmlTag *li =
            Element(std::string("li{display:list-item}#i{") + c.Style + "}", "<ol><li id=i>x</ol>", "i");
        if (c.Index)
            li->SetAttribute("list_index", c.Index);
        TZendraRenderItem box(li, bkBlock);
        box.X = 40, box.Y = 10, box.Width = 200, box.Height = 20;
        const std::string style = c.Style;
        // No layout runs, so the padding from the style must be put on the box by hand. The clip
        // follows the content box, and its radius is the 6 px corner less the 2 px of padding,
        // which is 4.
        if (style.find("padding") != std::string::npos)
            box.SetPaddings({2, 2, 2, 2});
        // The box has no children, so the marker and its clip are all that can be recorded, and
        // list-style:none leaves nothing.
        PaintElement(*li, nullptr, 0, 0, nullptr, box);
        EXPECT_EQ(Host.Calls, c.Expected) << c.Style;
    }
}

} // namespace
} // namespace zendra::test
