#include "layout_test_support.h"

#include "line_box.h"

namespace zendra::test {
namespace {

class LineVertical : public LayoutTest {
protected:
    static std::vector<TZendraPosition> Fragments(TZendraRenderBox &box) {
        std::vector<TZendraPosition> fragments;
        box.GetInlineBoxes(fragments);
        return fragments;
    }
    static std::string Rects(const std::vector<TZendraPosition> &list) {
        std::string text;
        for (const TZendraPosition &r : list)
            text += (text.empty() ? "" : "; ") + TRecordingContainer::Rect(r);
        return text;
    }
};

// Text of 20 px with the extent -15..5 and a line-height of 30 px: half leading 5, so the line is
// 30 high with its baseline 20 below the top; an image 50 high on the baseline raises the line by
// the 30 it reaches above that.
TEST_F(LineVertical, LineHeightAndAnImageTallerThanTheLeading) {
    Layout("<div id=d style='line-height:30px'>x<i id=img style='display:inline-block;width:10px;height:50px'></i>"
           "</div>");
    TZendraRenderBox &text = TextBox("x");
    TZendraFontMetrics metrics;
    metrics.Height = 20, metrics.Ascent = 15, metrics.Descent = 5;
    text.Element->OwnCss().FontMetrics = metrics;
    text.Height = 20;
    const TZendraCssProperties &css = Element("d")->Css();
    TZendraContainingBlock cb;
    cb.Init();
    for (bool image : {false, true}) {
        TZendraLineBox line(0, 0, 400, {css.LineHeightValue, css.LineHeightPx}, metrics, 0, false);
        line.AddItem(std::make_unique<TZendraLineBoxItem>(text));
        if (image)
            line.AddItem(std::make_unique<TZendraLineBoxItem>(Box("img")));
        line.Finish(true, cb);
        const float baseline = line.GetHeight() - line.GetDescent();
        EXPECT_EQ(line.GetHeight(), image ? 60 : 30) << image;
        EXPECT_EQ(baseline, image ? 50 : 20) << image;
        EXPECT_EQ(line.GetDescent(), 10) << image;
        EXPECT_EQ(text.Y, baseline - 15) << image;
        if (image) {
            EXPECT_EQ(Box("img").Y, 0);
        }
    }
}

TEST_F(LineVertical, LinesFromTheirItemsExtent) {
    struct Row {
        const char *Name, *Html;
        float Height;
        const char *Id, *Expected; // the border box of one element
    } rows[] = {
        // Text of 10 px reaches 9 above and 3 below its baseline.
        {"text alone", "<div id=d>x</div>", 12, "d", "0,0 800x12"},
        {"middle centres an image's border box half an x-height above the baseline",
         "<div id=d style='font-size:20px'>x<img id=m data-w=10 data-h=30 style='vertical-align:middle'></div>", 30,
         "m", "12,0 10x30"},
        {"top puts an image at the line's top",
         "<div id=d>x<img id=m data-w=10 data-h=30 style='vertical-align:top'></div>", 30, "m", "6,0 10x30"},
        {"bottom puts an image at the line's bottom",
         "<div id=d style='font-size:40px'>x<img id=m data-w=10 data-h=30 style='vertical-align:bottom'></div>", 48,
         "m", "24,18 10x30"},
        {"a top-aligned box of taller text starts at the line's top",
         "<div id=d>x<span id=s style='vertical-align:top;font-size:20px'>y</span></div>", 24, "d", "0,0 800x24"},
    };
    for (const Row &r : rows) {
        Layout(r.Html);
        EXPECT_EQ(Box("d").Height, r.Height) << r.Name;
        EXPECT_EQ(BorderRect(r.Id), r.Expected) << r.Name;
    }
    EXPECT_EQ(Placed("y").Y, 0);
    EXPECT_EQ(Placed("x").Y, 0);
}

TEST_F(LineVertical, SuperRaisesTheBoxByItsParentsShift) {
    Layout("<div style='font-size:20px'>x<span style='vertical-align:super'>y</span><sub>z</sub></div>");
    // 20 px text has an ascent of 18: super 0.35 of it, sub 0.25.
    EXPECT_FLOAT_EQ(Placed("x").Y - Placed("y").Y, 6.3f);
}

TEST_F(LineVertical, ALinkOverThreeLinesHasThreeFragments) {
    // Words of 24 px and spaces of 6 px in 60 px.
    Layout("<div style='width:60px'>aaaa <a id=l>bbbb cccc dddd eeee</a></div>");
    EXPECT_EQ(Rects(Fragments(Box("l"))), "30,0 24x12; 0,12 54x12; 0,24 24x12");
}

TEST_F(LineVertical, ARelativeSpanMovesOncePerLayout) {
    Layout("<div style='width:60px'><span id=s style='position:relative;left:5px;top:3px;padding-left:2px'>aaaa "
           "bbbb cccc</span></div>");
    for (int pass = 0; pass < 2; ++pass) {
        TZendraRenderBox &span = Box("s");
        EXPECT_EQ(span.X, 5);
        EXPECT_EQ(span.Y, 3);
        // The fragments move by the offset; the text moves with the span alone.
        EXPECT_EQ(Rects(Fragments(span)), "5,3 56x12; 5,15 24x12");
        EXPECT_EQ(Placed("aaaa").X, 2);
        EXPECT_EQ(Placed("cccc").Y, 12);
        RenderDocument(*Document, 60);
    }
}

} // namespace
} // namespace zendra::test
