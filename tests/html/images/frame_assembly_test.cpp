/*
 * Checks the buffer work beneath the animation decoders: drawing a frame onto a canvas, clearing
 * and restoring parts of it, recording the frames and composing them again. Most tests put a
 * numbered marker in each pixel's blue byte, so a whole canvas can be compared as a short list of
 * numbers. The recorder does not look for changes itself: whoever draws has to call Touch for each
 * changed area before Add. The composer later rebuilds a full picture from those stored
 * rectangles.
 */
#include "frame_assembly.h"

#include <gtest/gtest.h>

namespace zendra::test {
namespace {

using TPixel = std::vector<uint8_t>; // B, G, R, A

TEST(FrameAssembly, BlendsOnStraightAlpha) {
    struct TCase {
        const char *Name;
        // Half red over blue gives 255 * 127 / 255 = 127 blue and 128 red. Over an empty canvas
        // the red stays 255 with alpha 128, because the colour is not multiplied by alpha.
        TPixel Source, Canvas, Expected;
        bool Blend;
    } cases[] = {
        {"half red over opaque blue", {0, 0, 255, 128}, {255, 0, 0, 255}, {127, 0, 128, 255}, true},
        {"half red over nothing keeps its colour", {0, 0, 255, 128}, {0, 0, 0, 0}, {0, 0, 255, 128}, true},
        {"opaque source replaces", {1, 2, 3, 255}, {9, 9, 9, 9}, {1, 2, 3, 255}, true},
        {"transparent source leaves the canvas", {1, 2, 3, 0}, {9, 9, 9, 9}, {9, 9, 9, 9}, true},
        {"copy replaces with transparency", {1, 2, 3, 0}, {9, 9, 9, 9}, {1, 2, 3, 0}, false},
    };
    for (const TCase &c : cases) {
        TZendraFrameBuffer canvas = c.Canvas;
        CompositeFrame(canvas, 1, c.Source.data(), c.Source.size(), 0, 0, 1, 1, c.Blend);
        EXPECT_EQ(canvas, c.Expected) << c.Name;
    }
}

// A 3 x 2 canvas with a numbered marker in each pixel's blue byte.
TZendraFrameBuffer Numbered() {
    TZendraFrameBuffer b(3 * 2 * 4, 0);
    // The markers run from 10 to 15 row by row. The alpha must be set as well, since Markers shows
    // a transparent pixel as 0.
    for (int i = 0; i < 6; ++i)
        b[size_t(i) * 4] = uint8_t(10 + i), b[size_t(i) * 4 + 3] = 255;
    return b;
}

std::vector<int> Markers(const TZendraFrameBuffer &b) {
    std::vector<int> m;
    for (size_t i = 0; i < b.size(); i += 4)
        m.push_back(b[i + 3] ? b[i] : 0);
    return m;
}

TEST(FrameAssembly, ClipsToTheCanvas) {
    TZendraFrameBuffer source(2 * 2 * 4, 0);
    for (int i = 0; i < 4; ++i)
        source[size_t(i) * 4] = uint8_t(1 + i), source[size_t(i) * 4 + 3] = 255;
    // The source holds 1, 2 in its top row and 3, 4 below. At (2, 1) only its 1 still lands on the
    // canvas, in the last pixel; at (-1, -1) only its 4 does, in the first.
    struct TCase {
        const char *Name;
        int32_t X, Y;
        std::vector<int> Expected;
    } cases[] = {
        {"inside", 1, 0, {10, 1, 2, 13, 3, 4}},
        {"past the right and bottom", 2, 1, {10, 11, 12, 13, 14, 1}},
        {"before the left and top", -1, -1, {4, 11, 12, 13, 14, 15}},
        {"wholly outside", 3, 0, {10, 11, 12, 13, 14, 15}},
        {"wholly left", -2, 0, {10, 11, 12, 13, 14, 15}},
    };
    for (const TCase &c : cases) {
        TZendraFrameBuffer canvas = Numbered();
        CompositeFrame(canvas, 3, source.data(), source.size(), c.X, c.Y, 2, 2, false);
        EXPECT_EQ(Markers(canvas), c.Expected) << c.Name;
    }
    TZendraFrameBuffer canvas = Numbered();
    // The rectangle spans x from -1 to 1 and y from 1 to 5. Clipped, that leaves the first two
    // pixels of the second row, so 13 and 14 go and 15 stays.
    ClearFrameRect(canvas, 3, 2, -1, 1, 3, 5);
    EXPECT_EQ(Markers(canvas), (std::vector<int>{10, 11, 12, 0, 0, 15}));
}

TEST(FrameAssembly, AllocatesWithinTheCap) {
    TZendraFrameBuffer b;
    EXPECT_FALSE(AllocFrameBuffer(b, 0, 5));
    EXPECT_FALSE(AllocFrameBuffer(b, 16385, 4096));
    ASSERT_TRUE(AllocFrameBuffer(b, 3, 2));
    // 3 * 2 pixels of four bytes, all zero, which is a transparent canvas.
    EXPECT_EQ(b, TZendraFrameBuffer(24, 0));
    TZendraFrameBuffer saved = Numbered(), other(8, 1);
    RestoreFrameBytes(b, saved);
    EXPECT_EQ(b, saved);
    // The sizes differ, 8 bytes against 24, so the restore must leave the buffer alone.
    RestoreFrameBytes(b, other);
    EXPECT_EQ(b, saved);
}

// Three frames on a 3 x 2 canvas: a pixel drawn, the canvas untouched, then a row cleared and
// another pixel drawn. Each keeps only what it touched; composed in turn they give the canvases back.
TEST(FrameAssembly, FramesKeepTheirChangedRectanglesAndComposeBack) {
    TZendraFrameRecorder recorder;
    TZendraFrameBuffer canvas;
    ASSERT_TRUE(recorder.Start(canvas, 3, 2));
    std::vector<TZendraFrameBuffer> expected;
    // Draws one opaque pixel and reports it. Without the Touch call the recorder would leave the
    // pixel out of the frame's rectangle.
    auto put = [&](int32_t x, int32_t y, uint8_t marker) {
        uint8_t *p = canvas.data() + (size_t(y) * 3 + size_t(x)) * 4;
        p[0] = marker, p[3] = 255;
        recorder.Touch(x, y, 1, 1);
    };
    put(1, 0, 50);
    ASSERT_TRUE(recorder.Add(canvas, 10));
    expected.push_back(canvas);
    // Nothing was touched since the last Add, so this frame stores an empty rectangle and no
    // pixels, yet still counts as a frame with its own delay.
    ASSERT_TRUE(recorder.Add(canvas, 20));
    expected.push_back(canvas);
    recorder.Touch(-5, 0, 20, 1); // clipped to the canvas
    ClearFrameRect(canvas, 3, 2, 0, 0, 3, 1);
    // The recorder joins the touched areas into one rectangle: row 0 and the pixel at (2, 1)
    // together make the full 3 x 2.
    put(2, 1, 60);
    ASSERT_TRUE(recorder.Add(canvas, 30));
    expected.push_back(canvas);
    TZendraRawAnimation raw;
    recorder.Finish(raw, 2);
    ASSERT_EQ(raw.Frames.size(), 3u);
    EXPECT_EQ(raw.LoopCount, 2);
    const std::vector<std::vector<int32_t>> rects = {{1, 0, 1, 1}, {0, 0, 0, 0}, {0, 0, 3, 2}};
    for (size_t i = 0; i < 3; ++i) {
        const TZendraRawAnimFrame &f = raw.Frames[i];
        EXPECT_EQ((std::vector<int32_t>{f.X, f.Y, f.Width, f.Height}), rects[i]) << i;
        EXPECT_EQ(f.Pixels.size(), size_t(f.Width) * size_t(f.Height) * 4) << i;
    }
    // One pixel for the first frame, nothing for the second and six pixels for the third.
    EXPECT_EQ(raw.Bytes, 4u + 24u);
    TZendraFrameComposer composer;
    // The composer keeps its canvas between calls. Going from 0 to 2 skips a frame that must still
    // be applied, and from 2 to 1 it has to go back, where the cleared row must reappear.
    for (int32_t i : {0, 1, 2, 0, 2, 1}) // forward, and back to the start
        EXPECT_EQ(Markers(composer.Show(raw, i)), Markers(expected[size_t(i)])) << i;
    EXPECT_TRUE(composer.Show(raw, 3).empty());
}

TEST(FrameAssembly, RecordingStopsAtTheFrameCountAndFailsPastTheBudget) {
    TZendraFrameRecorder recorder;
    TZendraFrameBuffer canvas;
    ASSERT_TRUE(recorder.Start(canvas, 1, 1));
    for (size_t i = 0; i < kMaxAnimationFrames; ++i) {
        recorder.Touch(0, 0, 1, 1);
        ASSERT_TRUE(recorder.Add(canvas, 30));
    }
    recorder.Touch(0, 0, 1, 1);
    // Reaching the frame limit only ends the recording: Add refuses, but the animation is not
    // marked as failed.
    EXPECT_FALSE(recorder.Add(canvas, 30));
    EXPECT_FALSE(recorder.OverBudget()) << "the frames so far stand";

    // A budget of the canvas and two whole frames: the third fails the animation.
    ASSERT_TRUE(recorder.Start(canvas, 4, 4, 3 * 64));
    // The canvas takes 4 * 4 * 4 = 64 bytes and so does each whole frame, which uses up the 192
    // exactly. The single pixel after that needs 4 bytes more and fails.
    for (int i = 0; i < 2; ++i) {
        recorder.Touch(0, 0, 4, 4);
        ASSERT_TRUE(recorder.Add(canvas, 0)) << i;
    }
    recorder.Touch(0, 0, 1, 1);
    EXPECT_FALSE(recorder.Add(canvas, 0));
    EXPECT_TRUE(recorder.OverBudget());
    EXPECT_EQ(recorder.Failure(), TZendraFrameFailure::OverBudget);

    EXPECT_FALSE(recorder.Start(canvas, 16385, 4096));
    EXPECT_EQ(recorder.Failure(), TZendraFrameFailure::TooLarge);
    // 8 * 8 * 4 is 256 bytes, one more than the budget.
    EXPECT_FALSE(recorder.Start(canvas, 8, 8, 255));
    EXPECT_EQ(recorder.Failure(), TZendraFrameFailure::OverBudget) << "the canvas alone passes the budget";
}

} // namespace
} // namespace zendra::test
