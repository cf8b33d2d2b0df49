// Borders by pixel probes: rings, corner joins, hidden sides, double, groove and dotted patterns.
#include "canvas_test_support.h"

namespace zendra::test {
namespace {

// Draws borders into a small window through the Cairo canvas and reads single pixels back. Most
// tests build the sides with the helpers, paint them with a fresh canvas, and compare chosen
// points with exact colours; others count inked pixels or the runs along a row. Pixel coordinates
// start at 0 in the window, not in the box, so a box at 10 that is 100 wide covers columns 10 to
// 109.
TZendraBorderSide Side(float width, uint8_t style, TZendraWebColor color) {
    return {width, style, color};
}

TZendraBorders AllSides(TZendraBorderSide side) {
    TZendraBorders b;
    b.Left = b.Top = b.Right = b.Bottom = side;
    return b;
}

const TZendraWebColor kBlack = TZendraWebColor::Init(0, 0, 0, 255);
const TPixel kOpaqueBlack = {0, 0, 0, 255};

// The canvas lives only for this call, so no drawing state passes from one picture to the next. A
// test that needs such state to carry over has to keep a canvas of its own.
TWindow Draw(const TZendraBorders &borders, TZendraPosition box, int width, int height) {
    TZendraCairoCanvas canvas;
    TWindow window(width, height);
    window.Paint(canvas, [&] { canvas.DrawBorders(borders, box, false); });
    return window;
}

struct TProbe {
    int X, Y;
    TPixel Expected;
};

// A wrong pixel does not stop the loop, so one run reports every probe that differs, with its
// place.
void ExpectProbes(const TWindow &window, std::initializer_list<TProbe> probes, const char *name) {
    for (const TProbe &p : probes)
        EXPECT_EQ(window.At(p.X, p.Y), p.Expected) << name << " at " << p.X << "," << p.Y;
}

TEST(CairoCanvasBorders, UniformSidesAreOneRingAroundAnUntouchedInside) {
    TWindow w = Draw(AllSides(Side(1, bsSolid, kBlack)), {10, 10, 100, 50}, 120, 70);
    ExpectProbes(w,
                 {{10, 10, kOpaqueBlack},
                  {109, 59, kOpaqueBlack},
                  {60, 10, kOpaqueBlack},
                  {10, 35, kOpaqueBlack},
                  {11, 11, kClear},
                  {60, 35, kClear},
                  {108, 58, kClear},
                  {9, 9, kClear},
                  {110, 60, kClear}},
                 "ring");
    // Two full rows of 100, and two columns of 48 because the rows already hold their end pixels:
    // 296 in all. A corner painted outside the box or a stray inner pixel would change the count.
    EXPECT_EQ(w.CountWhere([](TPixel p) { return p[3] != 0; }), 2 * 100 + 2 * 48);
}

TEST(CairoCanvasBorders, SidesOfDifferentColoursMeetAlongTheCornerDiagonals) {
    TZendraBorders b = AllSides(Side(10, bsSolid, kBlue));
    b.Top.Color = kRed;
    TWindow w = Draw(b, {0, 0, 100, 100}, 100, 100);
    // A corner pixel belongs to the side whose outer edge is nearer: 6,2 is 2 from the top and 6
    // from the left, so it is red, and 2,6 is the reverse. The probes keep off the diagonal
    // itself, where the two colours may blend.
    ExpectProbes(w,
                 {{6, 2, kOpaqueRed},
                  {2, 6, kOpaqueBlue},
                  {50, 5, kOpaqueRed},
                  {93, 2, kOpaqueRed},
                  {97, 6, kOpaqueBlue},
                  {5, 50, kOpaqueBlue},
                  {50, 95, kOpaqueBlue},
                  {50, 50, kClear}},
                 "diagonals");
}

TEST(CairoCanvasBorders, HiddenOrZeroSideLetsItsNeighboursRunToTheOuterEdge) {
    TZendraBorders alike = AllSides(Side(10, bsSolid, kBlue));
    // The width stays 10, so the style alone has to remove this side.
    alike.Left.Style = bsHidden;
    TZendraBorders differing = alike;
    differing.Top.Color = kRed;
    // Here the style is solid and the width alone removes the side; the red top also makes the
    // remaining sides differ in colour.
    differing.Left = Side(0, bsSolid, kBlue);
    for (const TZendraBorders &b : {alike, differing}) {
        TWindow w = Draw(b, {0, 0, 100, 100}, 100, 100);
        TPixel top = b.Top.Color.Equals(kRed) ? kOpaqueRed : kOpaqueBlue;
        // Pixels 1,5 and 1,95 are nearer to the left edge than to the top or bottom, so a left
        // side that was present would own them. They must take the colour of the top and bottom
        // instead of leaving a slanted notch.
        ExpectProbes(w, {{1, 5, top}, {5, 50, kClear}, {1, 95, kOpaqueBlue}, {95, 50, kOpaqueBlue}}, "hidden left");
    }
}

TEST(CairoCanvasBorders, DoubleOfSixIsTwoRingsOfTwoWithAGapOfTwoAndNarrowDoubleIsSolid) {
    TWindow wide = Draw(AllSides(Side(6, bsDouble, kBlack)), {0, 0, 60, 60}, 60, 60);
    ExpectProbes(wide,
                 {{0, 30, kOpaqueBlack},
                  {1, 30, kOpaqueBlack},
                  {2, 30, kClear},
                  {3, 30, kClear},
                  {4, 30, kOpaqueBlack},
                  {5, 30, kOpaqueBlack},
                  {6, 30, kClear},
                  {30, 3, kClear},
                  {30, 5, kOpaqueBlack}},
                 "double 6");
    // Two pixels cannot hold two lines and a gap, so both are inked.
    TWindow narrow = Draw(AllSides(Side(2, bsDouble, kBlack)), {0, 0, 60, 60}, 60, 60);
    ExpectProbes(narrow, {{0, 30, kOpaqueBlack}, {1, 30, kOpaqueBlack}, {2, 30, kClear}}, "double 2");
}

TEST(CairoCanvasBorders, GrooveIsAnInsetOuterHalfAndAnOutsetInnerHalf) {
    TZendraBorders groove = AllSides(Side(4, bsGroove, TZendraWebColor::Init(128, 128, 128, 255)));
    // One canvas paints both windows, so that anything the groove left set on it would show in the
    // second picture.
    TZendraCairoCanvas canvas;
    TWindow w(60, 60);
    TWindow after(60, 60);
    w.Paint(canvas, [&] { canvas.DrawBorders(groove, {0, 0, 60, 60}, false); });
    // Half of 128 is 64, and half the way from 128 to 255 is 191, rounded down. Each half of the
    // groove is 2 pixels wide.
    const TPixel dark = {64, 64, 64, 255}, light = {191, 191, 191, 255};
    // Top: inset outside (darker), outset inside (lighter); bottom the other way round.
    ExpectProbes(w,
                 {{30, 0, dark},
                  {30, 1, dark},
                  {30, 2, light},
                  {30, 3, light},
                  {30, 4, kClear},
                  {30, 59, light},
                  {30, 57, dark}},
                 "groove");
    // The halves are over: a double border afterwards is drawn whole again.
    after.Paint(canvas, [&] { canvas.DrawBorders(AllSides(Side(6, bsDouble, kBlack)), {0, 0, 60, 60}, false); });
    // Row 3 lies in the gap and row 5 in the inner line, so a border still limited to one half
    // would fail here.
    ExpectProbes(after, {{30, 0, kOpaqueBlack}, {30, 3, kClear}, {30, 5, kOpaqueBlack}}, "after groove");
}

// The ink runs along one row: where the alpha rises above half and where it falls again.
std::vector<int> RunStarts(const TWindow &w, int row) {
    std::vector<int> starts;
    bool inside = false;
    for (int x = 0; x < w.Width; ++x) {
        // Only pixels more than half covered count, so faint smoothed edges neither start a run
        // nor join two.
        bool inked = w.At(x, row)[3] > 127;
        if (inked && !inside)
            starts.push_back(x);
        // Only the change from blank to ink is recorded, so a dot 2 pixels wide gives one start;
        // ink in column 0 counts too.
        inside = inked;
    }
    return starts;
}

TEST(CairoCanvasBorders, DottedAndDashedPatternsFitTheLength) {
    // Only the top side: its middle line runs from x 5 to 105, 100 long, at y 1.
    TZendraBorders dotted;
    dotted.Top = Side(2, bsDotted, kBlack);
    TWindow w = Draw(dotted, {5, 0, 100, 20}, 120, 20);
    std::vector<int> dots = RunStarts(w, 0);
    // 25 periods of 4: dots on both ends, so 26 dots 4 pixels apart, each 2 across.
    ASSERT_EQ(dots.size(), 26u);
    // The dots are centred on the ends of the line, so the first covers columns 4 and 5, one pixel
    // outside the box, and the last starts at 4 + 4 * 25 = 104.
    for (size_t k = 0; k < dots.size(); ++k)
        EXPECT_EQ(dots[k], 4 + 4 * int(k)) << k;
    TZendraBorders dashed;
    dashed.Top = Side(2, bsDashed, kBlack);
    TWindow d = Draw(dashed, {5, 0, 100, 20}, 120, 20);
    // 17 periods of 100/17 starting mid-dash: half a dash at each end and 16 whole ones between.
    EXPECT_EQ(RunStarts(d, 0).size(), 18u);
    // The half dashes reach both ends of the line: column 5 is its first pixel and 104 its last.
    EXPECT_EQ(d.At(5, 0)[3], 255);
    EXPECT_EQ(d.At(104, 0)[3], 255);
}

TEST(CairoCanvasBorders, NothingIsDrawnWithoutWidthOrOutsideAPaint) {
    TZendraCairoCanvas canvas;
    // There is no check on this call; it passes by returning without a crash.
    canvas.DrawBorders(AllSides(Side(4, bsSolid, kBlack)), {0, 0, 10, 10}, false); // no target
    TWindow w = Draw(AllSides(Side(0, bsSolid, kBlack)), {0, 0, 10, 10}, 10, 10);
    EXPECT_EQ(w.CountWhere([](TPixel p) { return p[3] != 0; }), 0);
}

TEST(CairoCanvasBorders, RoundedDottedBorderKeepsItsDotsInsideTheBox) {
    TZendraBorders b = AllSides(Side(4, bsDotted, kBlack));
    b.Radii = TZendraBorderRadii::Uniform(20);
    TWindow w = Draw(b, {10, 10, 80, 80}, 100, 100);
    // A loose floor: a solid ring of this size would cover about 1090 pixels, and the dots only
    // part of that.
    EXPECT_GT(w.CountWhere([](TPixel p) { return p[3] != 0; }), 200);
    // Pixel 10,10 is cut off by the rounded corner, and 9,50 is just left of the box, where a dot
    // that stuck out would show.
    ExpectProbes(w, {{10, 10, kClear}, {50, 50, kClear}, {9, 50, kClear}}, "rounded dotted");
}

} // namespace
} // namespace zendra::test
