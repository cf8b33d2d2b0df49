// Saved states, clips, opacity groups, masks, transforms and the painting cycle, on exact pixels.
#include "canvas_test_support.h"

#include <cfenv>
#include <cmath>
#include <numbers>

namespace zendra::test {
namespace {

// Draws through a cairo canvas inside window.Paint and then reads pixels back with window.At, so a
// wrong clip, transform or layer shows up as a wrong colour at a known place. SaveState and
// RestoreState bracket the transform and the clips pushed after the save, while LayerDepth counts
// open clips and masks. Pixels can be compared exactly because the filled rects lie on whole
// pixels; expected values are premultiplied and in blue, green, red, alpha order. Rect snapping,
// transform scale and the float guard are checked by the values they return.
TEST(CairoCanvasState, FillsPremultipliedPixelsInRowsTopDown) {
    TZendraCairoCanvas canvas;
    TWindow window(4, 2);
    window.Paint(canvas, [&] {
        // Red goes into row 1 alone, so a picture stored bottom-up would put it at (0, 0), which
        // must stay clear.
        canvas.FillRect(0, 1, 2, 1, kRed);
        // Premultiplying gives 255 * 128 / 255 = 128, so the stored pixel has blue 128 and alpha
        // 128, not blue 255.
        canvas.FillRect(2, 0, 2, 1, TZendraWebColor::Init(0, 0, 255, 128));
        canvas.FillRect(0, 0, 1, 1, TZendraWebColor::Init(255, 255, 255, 0)); // alpha 0 draws nothing
    });
    EXPECT_EQ(window.At(0, 1), kOpaqueRed);
    EXPECT_EQ(window.At(2, 0), Bgra(128, 0, 0, 128));
    EXPECT_EQ(window.At(0, 0), kClear);
}

TEST(CairoCanvasState, ClipLimitsDrawingUntilItsRestore) {
    TZendraCairoCanvas canvas;
    TWindow window(6, 1);
    window.Paint(canvas, [&] {
        canvas.SaveState();
        // The box is x, y, width and height, so it lets through pixels 1 and 2 of the six. The
        // later blue at 4 and 5 needs it gone.
        canvas.PushClipBox({1, 0, 2, 1}, {});
        canvas.FillRect(0, 0, 6, 1, kRed);
        canvas.RestoreState();
        canvas.FillRect(4, 0, 2, 1, kBlue);
    });
    EXPECT_EQ(window.At(0, 0), kClear);
    EXPECT_EQ(window.At(1, 0), kOpaqueRed);
    EXPECT_EQ(window.At(2, 0), kOpaqueRed);
    EXPECT_EQ(window.At(3, 0), kClear);
    EXPECT_EQ(window.At(5, 0), kOpaqueBlue);
}

// The clips are not popped one by one: the single RestoreState has to close the layers opened
// since its SaveState. Three hundred is also more than a byte can count, so a counter that narrow
// would fail the LayerDepth check.
TEST(CairoCanvasState, ThreeHundredNestedClipsAreAllUndoneByOneRestore) {
    TZendraCairoCanvas canvas;
    TWindow window(4, 1);
    window.Paint(canvas, [&] {
        canvas.SaveState();
        for (int i = 0; i < 300; ++i)
            canvas.PushClipBox({1, 0, 1, 1}, {});
        EXPECT_EQ(canvas.LayerDepth(), 300);
        canvas.FillRect(0, 0, 4, 1, kRed);
        canvas.RestoreState();
        EXPECT_EQ(canvas.LayerDepth(), 0);
        canvas.FillRect(3, 0, 1, 1, kBlue);
    });
    EXPECT_EQ(window.At(0, 0), kClear);
    EXPECT_EQ(window.At(1, 0), kOpaqueRed);
    EXPECT_EQ(window.At(3, 0), kOpaqueBlue); // no clip is left
}

TEST(CairoCanvasState, AHundredNestedSavesEachGiveBackTheirClipAndTransform) {
    // Level i is one more pixel of translation and a clip of [i + 1, 201 - i) on the target: depth
    // d keeps [d, 202 - d).
    TZendraCairoCanvas canvas;
    TWindow window(210, 1);
    window.Paint(canvas, [&] {
        for (int i = 0; i < 100; ++i) {
            canvas.SaveState();
            canvas.ConcatTransform(1, 0, 0, 1, 1, 0);
            canvas.PushClipBox({0, 0, float(200 - 2 * i), 1}, {});
        }
        EXPECT_EQ(canvas.StateDepth(), 100);
        // At a translation of 100 the rect spans [-200, 800), far past the window on both sides,
        // so the clip alone decides where the red ends.
        canvas.FillRect(-300, 0, 1000, 1, kRed); // [100, 102), painted over next
        for (int i = 0; i < 50; ++i)
            canvas.RestoreState();
        canvas.FillRect(-300, 0, 1000, 1, kBlue); // [50, 152)
        for (int i = 0; i < 49; ++i)
            canvas.RestoreState();
        // One level is left. Its translation of 1 puts user x 0 on pixel 1, the first pixel of its
        // clip [1, 201).
        canvas.FillRect(0, 0, 1, 1, kRed); // at 1
        canvas.RestoreState();
        EXPECT_EQ(canvas.StateDepth(), 0);
        EXPECT_EQ(canvas.LayerDepth(), 0);
        // Pixel 0 lies outside even the outermost clip, so blue there shows that both that clip
        // and the last translation are gone.
        canvas.FillRect(0, 0, 1, 1, kBlue); // at 0, no clip left
    });
    EXPECT_EQ(window.At(0, 0), kOpaqueBlue);
    EXPECT_EQ(window.At(1, 0), kOpaqueRed);
    EXPECT_EQ(window.At(2, 0), kClear);
    EXPECT_EQ(window.At(49, 0), kClear);
    EXPECT_EQ(window.At(50, 0), kOpaqueBlue);
    EXPECT_EQ(window.At(101, 0), kOpaqueBlue);
    EXPECT_EQ(window.At(151, 0), kOpaqueBlue);
    EXPECT_EQ(window.At(152, 0), kClear);
}

// An unmatched restore must leave the current transform alone: the translation of 2 survives and
// user x 0 lands on pixel 2. A reset to identity would paint pixel 0 instead.
TEST(CairoCanvasState, RestoreWithoutSaveDoesNothing) {
    TZendraCairoCanvas canvas;
    TWindow window(4, 1);
    window.Paint(canvas, [&] {
        canvas.ConcatTransform(1, 0, 0, 1, 2, 0);
        canvas.RestoreState();
        canvas.FillRect(0, 0, 1, 1, kRed);
    });
    EXPECT_EQ(window.At(2, 0), kOpaqueRed);
}

// The matrices holding a NaN or an infinity are dropped whole, which leaves the earlier
// translation of 1. Were the NaN multiplied in, it would spread to later coordinates and the red
// pixel would be lost.
TEST(CairoCanvasState, NonFiniteTransformIsIgnored) {
    TZendraCairoCanvas canvas;
    TWindow window(4, 1);
    window.Paint(canvas, [&] {
        canvas.ConcatTransform(1, 0, 0, 1, 1, 0);
        canvas.ConcatTransform(NAN, 0, 0, 1, 0, 0);
        canvas.ConcatTransform(1, 0, 0, 1, INFINITY, 0);
        canvas.FillRect(0, 0, 1, 1, kRed);
    });
    EXPECT_EQ(window.At(0, 0), kClear);
    EXPECT_EQ(window.At(1, 0), kOpaqueRed);
}

// An all-zero matrix has no inverse, and cairo puts a context that is given one into an error
// state that lasts. The blue pixel after the restore shows that the canvas still draws, and that
// the clip pushed under the singular matrix was undone too.
TEST(CairoCanvasState, SingularTransformDrawsNothingAndRestores) {
    TZendraCairoCanvas canvas;
    TWindow window(2, 1);
    window.Paint(canvas, [&] {
        canvas.SaveState();
        canvas.ConcatTransform(0, 0, 0, 0, 0, 0);
        canvas.FillRect(0, 0, 2, 1, kRed);
        canvas.PushClipBox({0, 0, 2, 1}, {});
        canvas.RestoreState();
        canvas.FillRect(1, 0, 1, 1, kBlue);
    });
    EXPECT_EQ(window.At(0, 0), kClear);
    EXPECT_EQ(window.At(1, 0), kOpaqueBlue);
}

TEST(CairoCanvasState, SnapRectRoundsEdgesToTheDevicePixelGrid) {
    TZendraCairoCanvas canvas;
    canvas.SetScale(1.5f);
    // Edges are rounded, not the width: left is 0.2 * 1.5 = 0.3, which goes to 0, and right is
    // 10.2 * 1.5 = 15.3, which goes to 15 device pixels, or 10 after dividing by 1.5.
    TZendraPosition r = canvas.SnapRect(0.2f, 0.2f, 10, 10);
    EXPECT_FLOAT_EQ(r.X, 0);
    EXPECT_FLOAT_EQ(r.Y, 0);
    EXPECT_FLOAT_EQ(r.Right(), 10);
    EXPECT_FLOAT_EQ(r.Bottom(), 10);
    // Ties go to even: 0.5 device pixels at scale 1 round down to 0, 1.5 up to 2.
    canvas.SetScale(1);
    EXPECT_FLOAT_EQ(canvas.SnapRect(0.5f, 1.5f, 1, 1).X, 0);
    EXPECT_FLOAT_EQ(canvas.SnapRect(0.5f, 1.5f, 1, 1).Y, 2);
}

TEST(CairoCanvasState, TransformScaleUnderRotation) {
    TZendraCairoCanvas canvas;
    TWindow window(1, 1);
    float sx = 0, sy = 0;
    canvas.GetTransformScale(sx, sy);
    EXPECT_EQ(sx, 1);
    EXPECT_EQ(sy, 1);
    window.Paint(canvas, [&] {
        double a = std::numbers::pi / 2;
        // This is a quarter turn with a scale of 2, so the matrix is about (0, 2, -2, 0). The
        // scale has to come from the length of each column, sqrt(0 + 4) = 2, since the diagonal
        // alone would give about 0. The cosine is not exactly 0 in floating point, hence the
        // tolerance below.
        canvas.ConcatTransform(float(2 * std::cos(a)), float(2 * std::sin(a)), float(-2 * std::sin(a)),
                               float(2 * std::cos(a)), 0, 0);
        canvas.GetTransformScale(sx, sy);
    });
    EXPECT_NEAR(sx, 2, 1e-6);
    EXPECT_NEAR(sy, 2, 1e-6);
}

// The last argument of Paint is the scale. At 2 the unit rect at (1, 1) covers device pixels 2 and
// 3 on both axes, so pixel (1, 1) stays clear.
TEST(CairoCanvasState, DrawingScaleIsTheFramesBaseTransform) {
    TZendraCairoCanvas canvas;
    TWindow window(4, 4);
    window.Paint(
        canvas, [&] { canvas.FillRect(1, 1, 1, 1, kRed); }, 2);
    EXPECT_EQ(window.At(1, 1), kClear);
    EXPECT_EQ(window.At(2, 2), kOpaqueRed);
    EXPECT_EQ(window.At(3, 3), kOpaqueRed);
}

TEST(CairoCanvasState, OpacityGroupCompositesOnceOverWhatIsBelow) {
    TZendraCairoCanvas canvas;
    TWindow window(2, 1);
    window.Paint(canvas, [&] {
        canvas.FillRect(0, 0, 2, 1, kBlue);
        // The group is composited as one picture: red is 255 * 0.5, rounded to 128, and the blue
        // below keeps 127. Were each red fill halved on its own, the second would raise red to
        // about 191.
        canvas.BeginOpacity(0.5f);
        canvas.FillRect(0, 0, 1, 1, kRed);
        canvas.FillRect(0, 0, 1, 1, kRed); // drawn twice inside, still half once composited
        canvas.EndOpacity();
    });
    EXPECT_EQ(window.At(0, 0), Bgra(127, 0, 128, 255));
    EXPECT_EQ(window.At(1, 0), kOpaqueBlue);
}

TEST(CairoCanvasState, MaskTakesItsCoverageFromTheRedChannel) {
    struct TCase {
        const char *Name;
        uint8_t Red;
        TPixel Expected;
    } cases[] = {{"red 255 keeps the content", 255, kOpaqueBlue}, {"red 0 removes it", 0, kClear}};
    for (const TCase &c : cases) {
        TZendraCairoCanvas canvas;
        uint8_t maskPixels[2 * 2 * 4];
        for (int i = 0; i < 4; ++i) {
            maskPixels[i * 4 + 0] = 255; // blue and alpha full: only red counts
            maskPixels[i * 4 + 1] = 0;
            maskPixels[i * 4 + 2] = c.Red;
            maskPixels[i * 4 + 3] = 255;
        }
        // The stride of 8 is two pixels of four bytes. The image is drawn at its own size over (1,
        // 1) to (2, 2), and only pixels under it are checked.
        TZendraImageHandle mask = canvas.CreateImage(2, 2, maskPixels, 8);
        ASSERT_NE(mask, 0u);
        TWindow window(4, 4);
        window.Paint(canvas, [&] {
            canvas.BeginMask(mask, 1, 1, 2, 2);
            canvas.FillRect(0, 0, 4, 4, kBlue);
            canvas.EndMask();
        });
        EXPECT_EQ(window.At(1, 1), c.Expected) << c.Name;
        EXPECT_EQ(window.At(2, 2), c.Expected) << c.Name;
        canvas.FreeImage(mask);
    }
}

TEST(CairoCanvasState, MaskWithoutImageLeavesContentUnmaskedAndStaysPaired) {
    TZendraCairoCanvas canvas;
    TWindow window(1, 1);
    window.Paint(canvas, [&] {
        // No image was created with this handle. BeginMask still opens a layer, so the caller can
        // call EndMask regardless without closing someone else's layer.
        canvas.BeginMask(12345, 0, 0, 1, 1);
        EXPECT_EQ(canvas.LayerDepth(), 1);
        canvas.FillRect(0, 0, 1, 1, kRed);
        canvas.EndMask();
        EXPECT_EQ(canvas.LayerDepth(), 0);
    });
    EXPECT_EQ(window.At(0, 0), kOpaqueRed);
}

TEST(CairoCanvasState, RoundedClipCutsTheCorners) {
    TZendraCairoCanvas canvas;
    TWindow window(10, 10);
    window.Paint(canvas, [&] {
        canvas.SaveState();
        // A radius of 5 on a box of 10 makes a circle. The corner pixel's nearest point to the
        // centre is 5.66 away, so it is fully outside, while the farthest point of (1, 5) is 4.12
        // away, so it is fully covered and exact red.
        canvas.PushClipBox({0, 0, 10, 10}, TZendraBorderRadii::Uniform(5));
        canvas.FillRect(0, 0, 10, 10, kRed);
        canvas.RestoreState();
    });
    EXPECT_EQ(window.At(0, 0), kClear);
    EXPECT_EQ(window.At(5, 5), kOpaqueRed);
    EXPECT_EQ(window.At(1, 5), kOpaqueRed);
}

// With horizontal radii of 0 the corners stay square, so (0, 0) is full red. The second clip has
// width 0 and must hide the blue fill, although it has radii and (2, 2) lies on its edge.
TEST(CairoCanvasState, ClipWithOnlyVerticalRadiiIsAxisAlignedAndEmptyBoxShowsNothing) {
    TZendraCairoCanvas canvas;
    TWindow window(4, 4);
    TZendraBorderRadii verticalOnly;
    verticalOnly.TopLeftY = verticalOnly.TopRightY = verticalOnly.BottomLeftY = verticalOnly.BottomRightY = 2;
    window.Paint(canvas, [&] {
        canvas.SaveState();
        canvas.PushClipBox({0, 0, 4, 4}, verticalOnly);
        canvas.FillRect(0, 0, 4, 4, kRed);
        canvas.RestoreState();
        canvas.SaveState();
        canvas.PushClipBox({2, 2, 0, 2}, TZendraBorderRadii::Uniform(1));
        canvas.FillRect(0, 0, 4, 4, kBlue);
        canvas.RestoreState();
    });
    EXPECT_EQ(window.At(0, 0), kOpaqueRed);
    EXPECT_EQ(window.At(2, 2), kOpaqueRed);
}

// A clip and a group are left open on purpose. If the clip of [0, 1) leaked into the next paint,
// pixel 1 would not turn red.
TEST(CairoCanvasState, EndPaintClosesLayersLeftOpen) {
    TZendraCairoCanvas canvas;
    TWindow window(2, 1);
    window.Paint(canvas, [&] {
        canvas.PushClipBox({0, 0, 1, 1}, {});
        canvas.BeginOpacity(1);
    });
    EXPECT_EQ(canvas.LayerDepth(), 0);
    window.Paint(canvas, [&] { canvas.FillRect(0, 0, 2, 1, kRed); });
    EXPECT_EQ(window.At(1, 0), kOpaqueRed);
}

TEST(CairoCanvasState, LostTargetIsMadeAgainAndThePaintGoesOn) {
    struct TCase {
        const char *Name;
        TZendraTargetCall LostAt;
    } cases[] = {{"bind", TZendraTargetCall::Bind}, {"end of frame", TZendraTargetCall::EndDraw}};
    for (const TCase &c : cases) {
        TZendraCairoCanvas canvas;
        int losses = 1;
        // The counter goes down only when the call matches, because && stops early. So the first
        // matching call reports a loss and later ones succeed, which is why exactly one reset is
        // expected for both windows.
        canvas.SetTargetLossHook([&](TZendraTargetCall call) { return call == c.LostAt && losses-- > 0; });
        TWindow first(1, 1), second(1, 1);
        first.Paint(canvas, [&] { canvas.FillRect(0, 0, 1, 1, kRed); });
        second.Paint(canvas, [&] { canvas.FillRect(0, 0, 1, 1, kBlue); });
        EXPECT_EQ(canvas.TargetResets(), 1) << c.Name;
        EXPECT_EQ(first.At(0, 0), kOpaqueRed) << c.Name;
        EXPECT_EQ(second.At(0, 0), kOpaqueBlue) << c.Name;
    }
}

TEST(CairoCanvasState, TargetThatStaysLostSkipsThePaint) {
    TZendraCairoCanvas canvas;
    // Here each bind fails, including the one after a reset, so the canvas must give up on the
    // paint. Retrying until success would never return.
    canvas.SetTargetLossHook([](TZendraTargetCall call) { return call == TZendraTargetCall::Bind; });
    TWindow window(1, 1);
    window.Paint(canvas, [&] { canvas.FillRect(0, 0, 1, 1, kRed); });
    EXPECT_EQ(window.At(0, 0), kClear);
}

TEST(CairoCanvasState, FloatGuardMasksInsideAndRestoresOnlyAtTheOutermostEnd) {
    TZendraFloatGuard guard;
    // Enabling one trap first gives the guard a non-zero state to bring back, so "masked" (0) and
    // "restored" can be told apart.
    feenableexcept(FE_DIVBYZERO);
    guard.Begin();
    guard.Begin();
    guard.End();
    EXPECT_EQ(fegetexcept(), 0) << "still inside the outer Begin";
    guard.End();
    guard.End(); // an End without Begin is ignored
    EXPECT_EQ(fegetexcept(), FE_DIVBYZERO);
    // The trap mask would outlive this test, and a later division by zero on the same thread would
    // then raise a signal.
    fedisableexcept(FE_ALL_EXCEPT);
}

} // namespace
} // namespace zendra::test
