// The drawing canvas, its text blocks and the offscreen bitmap, through a canvas that records the
// calls it gets (and draws them too).
#include "canvas_test_support.h"
#include "drawing_canvas.h"
#include "zendra_bitmap.h"

#include <cmath>
#include <sstream>

namespace zendra::test {
namespace {

// Checks what a TZendraDrawingCanvas sends to the canvas bound to it. TRecordingCanvas overrides
// the backend's drawing calls and logs them as text lines; some it also passes on to Cairo, others
// stop at the log. Its DeviceScale and BreakerFails switches steer the drawing code into its
// fallbacks. The text tests go through TBlock, which paints one block into a window and returns
// the strings that reached DrawTextAt. Calls grows until a test clears it, so tests clear it or
// look only at its last entry.
struct TRecordingCanvas : TZendraCairoCanvas {
    std::vector<std::string> Calls;
    std::vector<std::string> Texts;
    std::vector<TZendraBorderRadii> Boxes;
    int FontsMade = 0;
    float DeviceScale = 1;

    // Joins the name and arguments with spaces through a default stream, so a float of 11.0 prints
    // as "11" and the expected strings can hold whole numbers.
    template <class... Args> void Log(const char *name, Args... args) {
        std::ostringstream out;
        out << name;
        ((out << ' ' << args), ...);
        Calls.push_back(out.str());
    }
    void DrawLine(float x1, float y1, float x2, float y2, const TZendraWebColor &c, float w, uint8_t style) override {
        // The cast matters: a uint8_t would be streamed as a character, not as a number.
        Log("line", x1, y1, x2, y2, int(style));
        TZendraCairoCanvas::DrawLine(x1, y1, x2, y2, c, w, style);
    }
    void DrawRect(float x, float y, float w, float h, const TZendraWebColor &c, float lw) override {
        Log("rect", x, y, w, h);
    }
    void FillRect(float x, float y, float w, float h, const TZendraWebColor &c) override { Log("fill", x, y, w, h); }
    void FillBox(float x, float y, float w, float h, const TZendraBorderRadii &r, const TZendraWebColor &c) override {
        Log("box", x, y, w, h);
        // The log line holds only the box, so the corner radii are kept here, one entry for each
        // FillBox call.
        Boxes.push_back(r);
    }
    void DrawPolyline(const float *points, int32_t lastIndex, const TZendraWebColor &c, float w) override {
        // lastIndex is the index of the last float, not a point count: three points are six
        // floats, which logs 5.
        Log("polyline", lastIndex);
    }
    void StrokePath(const TZendraWebColor &c, float w) override {
        Log("strokepath");
        TZendraCairoCanvas::StrokePath(c, w);
    }
    void DrawTextAt(std::string_view text, TZendraFontHandle font, const TZendraWebColor &color, float x, float y,
                    bool rightToLeft) override {
        // Copies the bytes, because a string_view may not outlive the call. The text isn't passed
        // on to Cairo, so no glyphs reach the window.
        Texts.emplace_back(text);
        Log("text", x, y);
    }
    TZendraFontHandle CreateFont(const TZendraFontDescription &d, TZendraFontMetrics &m) override {
        ++FontsMade;
        return TZendraCairoCanvas::CreateFont(d, m);
    }
    float GetDeviceScale(TZendraDeviceContext) override { return DeviceScale; }
    // When set, line breaking reports failure with no ends, which makes the drawing canvas wrap
    // the text itself.
    bool BreakerFails = false;
    bool BreakTextLines(std::string_view text, TZendraFontHandle font, float maxWidth, bool rightToLeft,
                        TZendraTextEnds &ends) override {
        if (BreakerFails) {
            ends.clear();
            return false;
        }
        return TZendraCairoCanvas::BreakTextLines(text, font, maxWidth, rightToLeft, ends);
    }
    // Empties the canvas's shared font cache, so that a later font request can be met without
    // CreateFont only by the drawing canvas's own ring.
    void ForgetSharedFonts() { ReleaseSharedFonts(); }
};

TEST(DrawingCanvas, RectangleFillsThenOutlinesAndBrokenPensGoRoundClockwise) {
    TRecordingCanvas canvas;
    TZendraDrawingCanvas d;
    d.BindCanvas(&canvas);
    d.Rectangle(1, 2, 10, 20);
    EXPECT_EQ(canvas.Calls, (std::vector<std::string>{"fill 1 2 10 20", "rect 1 2 10 20"}));
    canvas.Calls.clear();
    // After SetStroke the rectangle has no fill: the log holds just the four sides, from (1,2) to
    // (11,2), (11,22), (1,22) and back. The last number in each line is the pen style.
    d.SetStroke(kRed, 1, kPenDashed);
    d.Rectangle(1, 2, 10, 20);
    EXPECT_EQ(canvas.Calls, (std::vector<std::string>{"line 1 2 11 2 3", "line 11 2 11 22 3", "line 11 22 1 22 3",
                                                      "line 1 22 1 2 3"}));
    canvas.Calls.clear();
    // Once unbound, drawing is a silent no-op and the former canvas gets no more calls.
    d.Unbind();
    d.Rectangle(1, 2, 10, 20);
    EXPECT_TRUE(canvas.Calls.empty());
}

TEST(DrawingCanvas, RoundedCornersAreClampedToHalfTheShorterSideAndOnlyTheChosenOnesRound) {
    TRecordingCanvas canvas;
    TZendraDrawingCanvas d;
    d.BindCanvas(&canvas);
    // Without a pen no outline is logged, so only the fills are compared.
    d.Pen.Style = kPenNone;
    d.RoundRect(0, 0, 10, 40, 8);
    d.RoundRectCorners(0, 0, 40, 40, 6, kCornerTopLeft | kCornerBottomRight);
    d.RoundRect(0, 0, 10, 10, 0);
    d.RoundRectCorners(0, 0, 10, 10, 4, 0);
    // Only the first two shapes reach FillBox. In the first, the radius 8 is cut to 5, half of the
    // shorter side 10; in the second, 6 is below the limit of 20 and stays, with 0 at the two
    // corners not chosen.
    ASSERT_EQ(canvas.Boxes.size(), 2u);
    EXPECT_EQ(canvas.Boxes[0].TopLeftX, 5);
    EXPECT_EQ(canvas.Boxes[0].BottomRightY, 5);
    EXPECT_EQ(canvas.Boxes[1].TopLeftY, 6);
    EXPECT_EQ(canvas.Boxes[1].TopRightX, 0);
    EXPECT_EQ(canvas.Boxes[1].BottomRightX, 6);
    EXPECT_EQ(canvas.Boxes[1].BottomLeftY, 0);
    EXPECT_EQ(canvas.Calls.back(), "fill 0 0 10 10"); // no radius or no corner: a plain rectangle
}

TEST(DrawingCanvas, SolidPolylineIsOneCallAndBrokenPensDrawEachSegment) {
    TRecordingCanvas canvas;
    TZendraDrawingCanvas d;
    d.BindCanvas(&canvas);
    std::vector<TZendraPoint> points = {{0, 0}, {10, 0}, {10, 10}};
    d.Polyline(points);
    d.Pen.Style = kPenDotted;
    d.Polyline(points);
    d.Pen.Style = kPenNone;
    d.Polyline(points);
    d.Pen.Style = kPenSolid;
    // A single point makes no segment, so it adds nothing to the log even with a solid pen.
    d.Polyline({{0, 0}});
    EXPECT_EQ(canvas.Calls, (std::vector<std::string>{"polyline 5", "line 0 0 10 0 2", "line 10 0 10 10 2"}));
}

TEST(DrawingCanvas, FontRingKeepsTheFourLatestFontsAndTheFifthEvictsTheOldest) {
    TRecordingCanvas canvas;
    TZendraDrawingCanvas d;
    d.BindCanvas(&canvas);
    // Asks for a font of the given size; FontsMade then tells whether it came from a cache or had
    // to be created.
    auto realise = [&](float size) {
        d.Font.Size = size;
        EXPECT_NE(d.EnsureFont(), 0u);
    };
    for (float size : {10, 11, 12, 13})
        realise(size);
    EXPECT_EQ(canvas.FontsMade, 4);
    canvas.ForgetSharedFonts(); // from here on only the ring avoids making a font
    realise(10);
    EXPECT_EQ(canvas.FontsMade, 4);
    // The ring evicts by the order in which fonts were added, not by last use: 10 was asked for
    // just before, yet it is the one replaced. 11 is therefore still a hit, and asking for 10
    // again makes the sixth font.
    realise(14); // evicts 10
    EXPECT_EQ(canvas.FontsMade, 5);
    realise(11);
    EXPECT_EQ(canvas.FontsMade, 5);
    realise(10);
    EXPECT_EQ(canvas.FontsMade, 6);
    d.Font.Style = kFontUnderline; // decorations do not change the font
    realise(10);
    EXPECT_EQ(canvas.FontsMade, 6);
}

TEST(DrawingCanvas, BitmapBeginSizesFollowTheDeviceScale) {
    TZendraPixelTarget dc{};
    // A device scale of 1.5 turns 100 by 20 into 150 by 30 pixels. The scales 0, 40 and NaN are
    // not accepted and count as 1, leaving the size as asked.
    struct TCase {
        float Device;
        int Width, Height;
        float Scale;
    } cases[] = {{1.5f, 150, 30, 1.5f}, {0, 100, 20, 1}, {40, 100, 20, 1}, {NAN, 100, 20, 1}};
    for (const TCase &c : cases) {
        TRecordingCanvas canvas;
        canvas.DeviceScale = c.Device;
        TZendraBitmap bitmap(&canvas);
        TZendraDrawingCanvas *d = bitmap.BeginDrawScaled(&dc, 100, 20, kBlue, 1);
        ASSERT_NE(d, nullptr) << c.Device;
        EXPECT_EQ(bitmap.GetWidth(), c.Width) << c.Device;
        EXPECT_EQ(bitmap.GetHeight(), c.Height) << c.Device;
        EXPECT_EQ(d->TargetScale, c.Scale) << c.Device;
        EXPECT_EQ(bitmap.BeginDraw(), nullptr) << "one draw at a time";
        // Ends the open draw first, so that the refusal below comes from the zero width and not
        // from a draw still in progress.
        bitmap.EndDraw();
        EXPECT_EQ(bitmap.BeginDrawScaled(&dc, 0, 20, kBlue, 1), nullptr);
        EXPECT_EQ(bitmap.GetWidth(), c.Width) << "a refused size keeps the surface";
    }
}

TEST(DrawingCanvas, BitmapKeepsItsPixelsAtTheSameSizeAndDoesNothingUnsized) {
    TZendraCairoCanvas canvas;
    TZendraBitmap bitmap(&canvas);
    TWindow window(4, 4);
    // The bitmap has no size yet: painting and drawing it must return without touching a surface,
    // and there are no bits to hand out.
    bitmap.PaintToDC(&window.Target, 0, 0, 4, 4, true);
    bitmap.DrawTo(canvas, 0, 0, 4, 4, 1);
    EXPECT_EQ(bitmap.BeginDraw(), nullptr);
    EXPECT_EQ(bitmap.GetBits(), nullptr);
    bitmap.SetSize(4, 4);
    ASSERT_NE(bitmap.BeginDrawClear(kRed), nullptr);
    bitmap.EndDraw();
    // Setting the same size again keeps the surface. Byte 2 is the red channel of the first BGRA
    // pixel, so it still reads 255; the change to 5 by 4 below starts from cleared pixels.
    bitmap.SetSize(4, 4);
    EXPECT_EQ(bitmap.GetBits()[2], 255);
    bitmap.SetSize(5, 4);
    EXPECT_EQ(bitmap.GetBits()[2], 0);
    bitmap.SetSize(4, 4);
    bitmap.BeginDrawClear(kBlue);
    bitmap.EndDraw();
    bitmap.PaintToDC(&window.Target, 0, 0, 4, 4, true);
    EXPECT_EQ(window.At(3, 3), kOpaqueBlue);
}

// A block laid out with the pinned sans-serif at 13 px.
struct TBlock {
    // Declared before Drawing, so it is built first and destroyed after the object that is bound
    // to it.
    TRecordingCanvas Canvas;
    TZendraDrawingCanvas Drawing;
    TZendraTextBlockMetrics Metrics;
    TWindow Window{200, 200};

    TBlock() { Drawing.BindCanvas(&Canvas); }
    // Lays out and paints one block at the origin and returns its drawn lines in order. Only Texts
    // is cleared; Calls still holds the earlier draws.
    std::vector<std::string> Draw(std::string_view text, float w, float h, TZendraTextFormat format = {}) {
        Canvas.Texts.clear();
        Window.Paint(Canvas, [&] { Drawing.DrawText(Metrics, 0, 0, w, h, text, format); });
        return Canvas.Texts;
    }
};

TEST(DrawingCanvasText, ParagraphsEndAtCrLfOrCrLfOnceAndAFinalBreakAddsNothing) {
    TBlock b;
    using TLines = std::vector<std::string>;
    EXPECT_EQ(b.Draw("a\r\nb\rc\nd", 200, 200), (TLines{"a", "b", "c", "d"}));
    // An empty paragraph between breaks is still drawn, as an empty string. Two breaks alone give
    // two empty lines, not three, since the last one opens no new paragraph.
    EXPECT_EQ(b.Draw("a\n\nb", 200, 200), (TLines{"a", "", "b"}));
    EXPECT_EQ(b.Draw("\n\n", 200, 200), (TLines{"", ""}));
    EXPECT_EQ(b.Draw("a  \r\n", 200, 200), (TLines{"a"}));
    EXPECT_EQ(b.Metrics.LineCount, 1);
    b.Drawing.MeasureText(b.Metrics, "a", 200, 0, TZendraTextFormat{});
    EXPECT_TRUE(b.Metrics.Overflows) << "no height limit";
}

TEST(DrawingCanvasText, TruncatedBlockEndsInAnEllipsis) {
    TBlock b;
    TZendraTextFormat format;
    format.Ellipsis = true;
    float line = b.Drawing.TextHeight();
    // The box is exactly two lines high, so "third" is dropped and the last line that fits takes
    // the ellipsis.
    std::vector<std::string> lines = b.Draw("first\nsecond\nthird", 200, line * 2, format);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "first");
    EXPECT_EQ(lines[1], "second\xE2\x80\xA6");
    EXPECT_TRUE(b.Metrics.Truncated);
    EXPECT_EQ(b.Metrics.LineCount, 2);
    // Not wrapping: a line too wide is shortened to fit with its ellipsis.
    format.WordWrap = false;
    lines = b.Draw("a rather long line of text", 60, line * 3, format);
    ASSERT_EQ(lines.size(), 1u);
    // The returned line already includes its ellipsis, so this checks the whole drawn width
    // against the box.
    EXPECT_LE(b.Drawing.TextWidth(lines[0]), 60);
    // The ellipsis is one character but three bytes in UTF-8, hence the last three bytes.
    EXPECT_EQ(lines[0].substr(lines[0].size() - 3), "\xE2\x80\xA6");
    // A fitting text in a box with both limits does not overflow.
    b.Draw("fits", 200, line * 3);
    EXPECT_FALSE(b.Metrics.Overflows);
    EXPECT_FALSE(b.Metrics.Truncated);
}

TEST(DrawingCanvasText, LongWordsSplitAtTheWidestPrefixAndNarrowBoxesTakeOneGraphemeALine) {
    TBlock b;
    // The boxes below are half a pixel wider than this, so that rounding can't push the fourth
    // letter onto the next line.
    float wide = b.Drawing.TextWidth("abcd");
    std::vector<std::string> lines = b.Draw("abcdefgh", wide + 0.5f, 200);
    // Only a lower bound, because where the backend's breaker splits the word is its own choice;
    // the greedy wrap further down is checked exactly.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_LE(b.Drawing.TextWidth(lines[0]), wide + 0.5f) << "the canvas's own breaker";
    b.Canvas.BreakerFails = true; // the greedy wrap
    lines = b.Draw("abcdefgh", wide + 0.5f, 200);
    EXPECT_EQ(lines, (std::vector<std::string>{"abcd", "efgh"}));
    lines = b.Draw("ab cd efgh", b.Drawing.TextWidth("ab cd") + 0.5f, 200);
    EXPECT_EQ(lines, (std::vector<std::string>{"ab cd", "efgh"}));
    // No letter fits in one pixel, yet each line still takes one grapheme, so the wrap always
    // moves forward.
    EXPECT_EQ(b.Draw("abc", 1, 200), (std::vector<std::string>{"a", "b", "c"}));
    // A grapheme of several code points stays whole: e + combining acute.
    EXPECT_EQ(b.Draw("e\xCC\x81x", 1, 200), (std::vector<std::string>{"e\xCC\x81", "x"}));
}

TEST(DrawingCanvasText, ClippedBlockOfZeroWidthDrawsNothingButMeasures) {
    TBlock b;
    // Clipping is on by default, so a box of zero width has nothing visible to draw, though the
    // line is still counted and measured. With clipping off the same box draws its line.
    EXPECT_TRUE(b.Draw("text", 0, 50).empty());
    EXPECT_EQ(b.Metrics.LineCount, 1);
    EXPECT_GT(b.Metrics.Width, 0);
    TZendraTextFormat noClip;
    noClip.Clip = false;
    EXPECT_EQ(b.Draw("text", 0, 50, noClip).size(), 1u);
}

TEST(DrawingCanvasText, LinesAlignInTheBox) {
    TBlock b;
    TZendraTextFormat format;
    // With these two values the line touches the right and bottom edges: its origin is the box
    // size 100 less the text's own width and height.
    format.HorzAlign = 1;
    format.VertAlign = 6;
    b.Draw("ab", 100, 100, format);
    float w = b.Drawing.TextWidth("ab"), h = b.Drawing.TextHeight();
    // Built with the same default stream formatting as Log, so fractions are rounded alike and the
    // strings can be compared.
    std::ostringstream expected;
    expected << "text " << 100 - w << ' ' << 100 - h;
    EXPECT_EQ(b.Canvas.Calls.back(), expected.str());
}

TEST(DrawingCanvasText, WordStartsAndIdeographsBreakWords) {
    // Results are byte offsets of the next place to break: after "ab " that is 3, a run of two
    // spaces is skipped whole to give 4, and an ideograph takes three bytes. With no further break
    // the end of the text is returned.
    EXPECT_EQ(NextWordBreak("ab cd", 0), 3u);
    EXPECT_EQ(NextWordBreak("ab  cd", 0), 4u);
    EXPECT_EQ(NextWordBreak("\xE4\xB8\x80\xE4\xBA\x8C", 0), 3u); // 一二: ideographs break anywhere
    EXPECT_EQ(NextWordBreak("abc", 0), 3u);
}

} // namespace
} // namespace zendra::test
