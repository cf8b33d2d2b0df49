// Paths, fill rules, dashes, gradients and the primitive shapes, probed at chosen pixels.
#include "canvas_test_support.h"

namespace zendra::test {
namespace {

// Adds one closed square to the current path without starting or filling it, so several calls
// build one path. The corners run in the same direction each time, which makes the windings of
// nested squares add up.
void Square(TZendraCanvas &canvas, float x, float y, float size) {
    canvas.MoveTo(x, y);
    canvas.LineTo(x + size, y);
    canvas.LineTo(x + size, y + size);
    canvas.LineTo(x, y + size);
    canvas.ClosePath();
}

// The centre lies inside both squares, so its winding number is 2: even, hence a hole under
// even-odd, but not zero, hence filled under non-zero. The pixel (1, 1) is inside the outer square
// alone and is red under both rules.
TEST(CairoCanvasShapes, FillRulesOnNestedSquaresDrawnTheSameWay) {
    struct TCase {
        const char *Name;
        bool EvenOdd;
        TPixel Centre;
    } cases[] = {{"even-odd leaves a hole", true, kClear}, {"non-zero fills both", false, kOpaqueRed}};
    for (const TCase &c : cases) {
        TZendraCairoCanvas canvas;
        TWindow window(10, 10);
        window.Paint(canvas, [&] {
            canvas.BeginPath();
            Square(canvas, 0, 0, 10);
            Square(canvas, 3, 3, 4);
            canvas.FillPath(kRed, c.EvenOdd);
        });
        EXPECT_EQ(window.At(5, 5), c.Centre) << c.Name;
        EXPECT_EQ(window.At(1, 1), kOpaqueRed) << c.Name;
    }
}

TEST(CairoCanvasShapes, PathIsBuiltUnderTheTransformAtItsFill) {
    TZendraCairoCanvas canvas;
    TWindow window(8, 8);
    window.Paint(canvas, [&] {
        canvas.MoveTo(0, 0); // starts a path by itself
        canvas.LineTo(4, 0);
        canvas.LineTo(0, 4);
        canvas.ClosePath();
        canvas.FillRect(7, 7, 1, 1, kBlue); // other drawing leaves the path alone
        // Set after the points are given and before the fill, and it still doubles the triangle.
        // Its slanted edge moves from x + y = 4 to x + y = 8, so the pixel centre (5.5, 1.5), with
        // sum 7, is now inside.
        canvas.ConcatTransform(2, 0, 0, 2, 0, 0);
        canvas.FillPath(kRed, false);
    });
    EXPECT_EQ(window.At(1, 1), kOpaqueRed);
    EXPECT_EQ(window.At(5, 1), kOpaqueRed); // inside the doubled triangle
    EXPECT_EQ(window.At(6, 6), kClear);
    EXPECT_EQ(window.At(7, 7), kOpaqueBlue);
}

TEST(CairoCanvasShapes, LineAfterCloseStartsAtTheLastMovePoint) {
    TZendraCairoCanvas canvas;
    TWindow window(10, 4);
    window.Paint(canvas, [&] {
        canvas.BeginPath();
        canvas.MoveTo(0, 2);
        canvas.LineTo(2, 2);
        canvas.ClosePath();
        canvas.LineTo(10, 2); // from (0, 2)
        // A width of 2 centred on y = 2 covers rows 1 and 2 completely, so both probes are fully
        // red without blending at the edges.
        canvas.StrokePath(kRed, 2);
    });
    EXPECT_EQ(window.At(5, 1), kOpaqueRed);
    EXPECT_EQ(window.At(5, 2), kOpaqueRed);
}

TEST(CairoCanvasShapes, DashPatternRunsOnAndOff) {
    TZendraCairoCanvas canvas;
    TWindow window(12, 2);
    // Four on and two off, starting at 0: x 0 to 3 is painted, 4 and 5 are not, 6 to 9 is painted,
    // 10 and 11 are not. The pattern is set before the paint begins and has to last into it.
    canvas.SetDashPattern({4, 2}, 0);
    window.Paint(canvas, [&] {
        canvas.BeginPath();
        canvas.MoveTo(0, 1);
        canvas.LineTo(12, 1);
        canvas.StrokePath(kRed, 2);
    });
    std::string runs;
    // A partly covered pixel would show as '?', so the string also checks that the dashes end
    // exactly on pixel edges.
    for (int x = 0; x < 12; ++x)
        runs += window.At(x, 0) == kOpaqueRed ? '#' : window.At(x, 0) == kClear ? '.' : '?';
    EXPECT_EQ(runs, "####..####..");
}

TEST(CairoCanvasShapes, DashListCairoWouldRefuseStrokesSolid) {
    TZendraCairoCanvas canvas;
    TWindow window(6, 2);
    // cairo rejects a dash list whose entries are all zero and puts its context into a lasting
    // error state, in which later drawing is ignored. The canvas has to catch the list before
    // cairo sees it.
    canvas.SetDashPattern({0, 0}, 0);
    window.Paint(canvas, [&] {
        canvas.BeginPath();
        canvas.MoveTo(0, 1);
        canvas.LineTo(6, 1);
        canvas.StrokePath(kRed, 2);
        canvas.FillRect(5, 0, 1, 1, kBlue); // the canvas still draws afterwards
    });
    EXPECT_EQ(window.At(2, 0), kOpaqueRed);
    EXPECT_EQ(window.At(5, 0), kOpaqueBlue);
    EXPECT_EQ(canvas.TargetResets(), 0);
}

TEST(CairoCanvasShapes, PolylineNeedsTwoWholePoints) {
    TZendraCairoCanvas canvas;
    TWindow window(10, 4);
    // The count passed to DrawPolyline is the index of the last float, not the number of points: 2
    // means three floats, and 3 means all four, which is two points.
    const float points[] = {1, 2, 9, 2};
    window.Paint(canvas, [&] {
        canvas.DrawPolyline(points, 2, kRed, 2); // one and a half points
    });
    EXPECT_EQ(window.CountWhere([](TPixel p) { return p[3] != 0; }), 0);
    window.Paint(canvas, [&] { canvas.DrawPolyline(points, 3, kRed, 2); });
    EXPECT_EQ(window.At(5, 1), kOpaqueRed);
    // The line starts at x = 1 with a cap of radius 1. The centre of this pixel, (0.5, 1.5), is
    // about 0.71 from the end point, so the cap covers part of it.
    EXPECT_NE(window.At(0, 1)[3], 0) << "round caps reach past the end points";
}

TEST(CairoCanvasShapes, ClipToPathWithoutPathPushesNothing) {
    TZendraCairoCanvas canvas;
    TWindow window(4, 4);
    window.Paint(canvas, [&] {
        canvas.SaveState();
        canvas.ClipToPath(false);
        // The depth must not change when there is no path. The second half of the paint shows that
        // the same call with a path does clip.
        EXPECT_EQ(canvas.LayerDepth(), 0);
        canvas.RestoreState();
        canvas.SaveState();
        canvas.BeginPath();
        Square(canvas, 0, 0, 2);
        canvas.ClipToPath(false);
        canvas.FillRect(0, 0, 4, 4, kRed);
        canvas.RestoreState();
    });
    EXPECT_EQ(window.At(1, 1), kOpaqueRed);
    EXPECT_EQ(window.At(3, 3), kClear);
}

TEST(CairoCanvasShapes, LinearAndRadialGradientsReachTheirEndColours) {
    TZendraCairoCanvas canvas;
    TWindow window(100, 100);
    TZendraLinearGradientLayer linear;
    // Gradient points are in canvas coordinates, not relative to the filled box: the radial centre
    // at y = 75 is the middle of a box that starts at y = 50.
    linear.StartPoint.X = 10, linear.EndPoint.X = 90;
    linear.Points = {InitColorPoint(0, kRed), InitColorPoint(1, kBlue)};
    TZendraRadialGradientLayer radial;
    radial.Center.X = 50, radial.Center.Y = 75, radial.RadiusX = 40, radial.RadiusY = 20;
    radial.Points = {InitColorPoint(0, kGreen), InitColorPoint(1, kBlue)};
    window.Paint(canvas, [&] {
        canvas.FillLinearGradient(0, 0, 100, 50, {}, linear);
        canvas.FillRadialGradient(0, 50, 100, 50, {}, radial);
    });
    EXPECT_EQ(window.At(2, 10), kOpaqueRed) << "before the start the first colour continues";
    EXPECT_EQ(window.At(97, 10), kOpaqueBlue);
    // The pixel centre 50.5 is (50.5 - 10) / 80 = 0.506 of the way, so red and blue are both close
    // to half.
    TPixel middle = window.At(50, 10);
    EXPECT_NEAR(middle[2], 128, 3);
    EXPECT_NEAR(middle[0], 128, 3);
    EXPECT_GT(window.At(50, 75)[1], 240) << "at the centre";
    EXPECT_EQ(window.At(95, 75), kOpaqueBlue) << "past the x radius";
    // The centre of this pixel is 22.5 below the gradient's centre, past the y radius of 20 but
    // well within 40. A circle using the x radius alone would still show some green here.
    EXPECT_EQ(window.At(50, 97), kOpaqueBlue) << "past the smaller y radius";
}

// Fewer than two colour points must paint nothing at all, not a flat area of the single colour.
TEST(CairoCanvasShapes, GradientWithOneColourPointDrawsNothing) {
    TZendraCairoCanvas canvas;
    TWindow window(4, 4);
    TZendraLinearGradientLayer linear;
    linear.EndPoint.X = 4;
    linear.Points = {InitColorPoint(0, kRed)};
    TZendraConicGradientLayer conic;
    conic.Points = {InitColorPoint(0, kRed)};
    window.Paint(canvas, [&] {
        canvas.FillLinearGradient(0, 0, 4, 4, {}, linear);
        canvas.FillConicGradient(0, 0, 4, 4, {}, conic);
    });
    EXPECT_EQ(window.CountWhere([](TPixel p) { return p[3] != 0; }), 0);
}

TEST(CairoCanvasShapes, ConicGradientStartsUpAndTurnsClockwise) {
    TZendraCairoCanvas canvas;
    TWindow window(101, 101);
    TZendraConicGradientLayer conic;
    conic.Center.X = 50.7f, conic.Center.Y = 50.7f; // no probe's pixel centre lies on a sector edge
    conic.Points = {InitColorPoint(0, kRed), InitColorPoint(1, kBlue)};
    window.Paint(canvas, [&] { canvas.FillConicGradient(0, 0, 101, 101, {}, conic); });
    // Sector i has colour i / 360 of the way: straight up is sector 0, just left of it sector 359.
    TPixel up = window.At(51, 2), left = window.At(50, 2), right = window.At(98, 51), down = window.At(50, 98);
    EXPECT_EQ(up, kOpaqueRed);
    EXPECT_EQ(left, Bgra(254, 0, 1, 255));
    EXPECT_EQ(right, Bgra(64, 0, 191, 255)) << "a quarter turn: sector 90";
    EXPECT_EQ(down, Bgra(128, 0, 128, 255)) << "half a turn: sector 180, ties to even";
}

TEST(CairoCanvasShapes, PathGradientFillUsesTheLayersOwnTransform) {
    TZendraCairoCanvas canvas;
    TWindow window(10, 10);
    TZendraLinearGradientLayer layer; // from (0, 0) to (1, 0) in the unit box, stretched over 10 px
    layer.EndPoint.X = 1;
    layer.Points = {InitColorPoint(0, kRed), InitColorPoint(1, kBlue)};
    layer.HasTransform = true;
    // Scales the unit box by 10. Without it the gradient would end at x = 1 and the rest of the
    // square would be plain blue.
    layer.Transform = {10, 0, 0, 10, 0, 0};
    window.Paint(canvas, [&] {
        canvas.BeginPath();
        Square(canvas, 0, 0, 10);
        canvas.FillPathLinearGradient(layer, false);
    });
    EXPECT_GT(window.At(0, 5)[2], 230);
    EXPECT_GT(window.At(9, 5)[0], 230);
    // The pixel centre 5.5 is 0.55 of the way, which leaves a red of 0.45 * 255 = 115.
    EXPECT_NEAR(window.At(5, 5)[2], 115, 20);
}

TEST(CairoCanvasShapes, StrokeGradientFallbacksOfTheBaseDropThePath) {
    // The base bodies draw nothing; the backend's draw the stroke.
    TZendraCairoCanvas canvas;
    TWindow window(10, 4);
    TZendraLinearGradientLayer layer;
    layer.EndPoint.X = 10;
    layer.Points = {InitColorPoint(0, kRed), InitColorPoint(1, kRed)};
    window.Paint(canvas, [&] {
        canvas.BeginPath();
        canvas.MoveTo(0, 2);
        canvas.LineTo(10, 2);
        // The qualified name bypasses the virtual call, so the base body runs even though the
        // canvas has its own version. The unqualified call in the second paint reaches that one.
        canvas.TZendraCanvas::StrokePathLinearGradient(layer, 2);
        canvas.StrokePath(kBlue, 2); // the path is gone: nothing to stroke
    });
    EXPECT_EQ(window.CountWhere([](TPixel p) { return p[3] != 0; }), 0);
    window.Paint(canvas, [&] {
        canvas.BeginPath();
        canvas.MoveTo(0, 2);
        canvas.LineTo(10, 2);
        canvas.StrokePathLinearGradient(layer, 2);
    });
    EXPECT_EQ(window.At(5, 1), kOpaqueRed);
}

TEST(CairoCanvasShapes, PrimitiveShapesAtProbePoints) {
    TZendraCairoCanvas canvas;
    TWindow window(40, 40);
    window.Paint(canvas, [&] {
        canvas.FillEllipse(0, 0, 20, 10, kRed);
        canvas.DrawRect(21, 1, 18, 18, kBlue, 2);
        canvas.DrawLine(0, 30, 40, 30, kGreen, 2, 3);
        canvas.FillRoundedRect(0, 12, 10, 10, 4, kBlue);
    });
    EXPECT_EQ(window.At(10, 5), kOpaqueRed);
    EXPECT_EQ(window.At(0, 0), kClear) << "outside the ellipse";
    EXPECT_EQ(window.At(21, 10), kOpaqueBlue) << "the rectangle's outline";
    EXPECT_EQ(window.At(30, 10), kClear) << "its inside";
    EXPECT_EQ(window.At(5, 17), kOpaqueBlue);
    // The corner arc has its centre at (4, 16) and a radius of 4. Even the nearest corner of this
    // pixel, (1, 13), is about 4.24 away, so the pixel is not touched at all.
    EXPECT_EQ(window.At(0, 12), kClear) << "the rounded corner";
    // A solid line would make all 40 pixels of the row green. The wide bounds leave open where the
    // dashes start and how their ends are drawn.
    int dashed = 0;
    for (int x = 0; x < 40; ++x)
        dashed += window.At(x, 30)[1] == 255 ? 1 : 0;
    EXPECT_GT(dashed, 10);
    EXPECT_LT(dashed, 30) << "dashed, not solid";
}

} // namespace
} // namespace zendra::test
