#include "frame_assembly.h"

#include <gtest/gtest.h>

namespace zendra::test {
namespace {

using TPixel = std::vector<uint8_t>; // B, G, R, A

TEST(FrameAssembly, BlendsOnStraightAlpha) {
    struct TCase {
        const char *Name;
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
    ClearFrameRect(canvas, 3, 2, -1, 1, 3, 5);
    EXPECT_EQ(Markers(canvas), (std::vector<int>{10, 11, 12, 0, 0, 15}));
}

TEST(FrameAssembly, AllocatesWithinTheCap) {
    TZendraFrameBuffer b;
    EXPECT_FALSE(AllocFrameBuffer(b, 0, 5));
    EXPECT_FALSE(AllocFrameBuffer(b, 16385, 4096));
    ASSERT_TRUE(AllocFrameBuffer(b, 3, 2));
    EXPECT_EQ(b, TZendraFrameBuffer(24, 0));
    TZendraFrameBuffer saved = Numbered(), other(8, 1);
    RestoreFrameBytes(b, saved);
    EXPECT_EQ(b, saved);
    RestoreFrameBytes(b, other);
    EXPECT_EQ(b, saved);
}

TEST(FrameAssembly, AppendStopsAtTheFrameCountAndTheBudget) {
    TZendraRawAnimFrameArray frames;
    TZendraFrameBuffer tiny(4, 7);
    for (size_t i = 0; i < kMaxAnimationFrames; ++i)
        ASSERT_TRUE(AppendRawFrame(tiny, 30, frames));
    EXPECT_FALSE(AppendRawFrame(tiny, 30, frames));
    EXPECT_EQ(frames.size(), kMaxAnimationFrames);
    EXPECT_EQ(frames.back().Delay, 30);

    // A quarter of the budget a frame: four fit, the fifth is refused.
    frames.clear();
    TZendraFrameBuffer quarter(kAnimationFrameBudget / 4, 0);
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(AppendRawFrame(quarter, 0, frames)) << i;
    EXPECT_FALSE(AppendRawFrame(quarter, 0, frames));
    EXPECT_EQ(frames.size(), 4u);

    // Handing the pixels over obeys the same budget and leaves them empty either way.
    TZendraFrameBuffer handed = quarter;
    EXPECT_FALSE(AppendRawFrame(std::move(handed), 0, frames));
    EXPECT_TRUE(handed.empty());
    frames.clear();
    handed = tiny;
    ASSERT_TRUE(AppendRawFrame(std::move(handed), 40, frames));
    EXPECT_TRUE(handed.empty());
    EXPECT_EQ(frames[0].Pixels, tiny);
}

} // namespace
} // namespace zendra::test
