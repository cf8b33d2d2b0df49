/*
 * Checks how an animation is played: cursors step through the frames of a shared animated image,
 * and the clock helper turns a due time into a timer interval. The time is passed in as a plain
 * number of milliseconds, so nothing waits and each result can be worked out by hand. A numbered
 * image maker stands in for real images and records which are alive, which shows both the frame on
 * display and whether its image was freed. The animation owns the image of frame 0, while each
 * cursor owns the image of the later frame it shows.
 */
#include "animation_clock.h"
#include "animation_cursor.h"

#include <gtest/gtest.h>

namespace zendra::test {
namespace {

// Images named 100 + the blue byte of a 1 x 1 frame; every image made is freed again.
struct TNumberedImages : TZendraFrameImageMaker {
    // Kept in order of creation, and the tests compare that order too.
    std::vector<uint64_t> Live;
    uint64_t MakeImage(int32_t, int32_t, const TZendraFrameBuffer &pixels) override {
        Live.push_back(100 + pixels[0]);
        return Live.back();
    }
    // std::erase removes each entry with this number. Two cursors showing the same later frame
    // would share a number, so a test that checks Live must keep them on different frames.
    void FreeImage(uint64_t image) override { std::erase(Live, image); }
};

// 1 x 1 frames of blue 1, 2, ... with the delays; frame 0's image is 101.
TZendraAnimatedImage Frames(std::shared_ptr<TNumberedImages> images, int32_t loops, std::vector<int32_t> delays) {
    // Each frame is opaque and covers the whole canvas, so what a cursor composes is simply that
    // frame: blue 3 gives image 103.
    TZendraRawAnimation raw;
    raw.Width = raw.Height = 1;
    raw.LoopCount = loops;
    for (size_t i = 0; i < delays.size(); ++i)
        raw.Frames.push_back({0, 0, 1, 1, {uint8_t(1 + i), 0, 0, 255}, delays[i]});
    // Frame 0's image is made here and handed over together with its maker, so 101 is in Live
    // before any cursor exists.
    return TZendraAnimatedImage(std::move(raw), images->MakeImage(1, 1, {1}), images);
}

TZendraAnimatedImage ThreeFrames(int32_t loops, int32_t delay) {
    return Frames(std::make_shared<TNumberedImages>(), loops, {delay, delay, delay});
}

TEST(AnimatedImage, RaisesShortDelays) {
    // Delays under 20 ms are raised to 20, longer ones are kept, and an index past the last frame
    // gives 0.
    TZendraAnimatedImage image = Frames(std::make_shared<TNumberedImages>(), 0, {0, 10, 30});
    EXPECT_EQ(image.GetDelay(0), 20);
    EXPECT_EQ(image.GetDelay(1), 20);
    EXPECT_EQ(image.GetDelay(2), 30);
    EXPECT_EQ(image.GetDelay(3), 0);
}

// Each cursor composes what it shows and frees its image when it moves on or goes.
TEST(AnimationCursor, CursorsComposeTheirOwnFramesAndFreeTheirImages) {
    auto images = std::make_shared<TNumberedImages>();
    {
        TZendraAnimatedImage image = Frames(images, 0, {100, 100, 100});
        {
            // The cursors start at 0 and 50, so their first changes are due at 100 and 150: they
            // share the animation but not a schedule.
            TZendraAnimationCursor a(&image, nullptr, 0), b(&image, nullptr, 50);
            EXPECT_EQ(a.GetCurrentImage(), 101u) << "frame 0 is the animation's own image";
            ASSERT_TRUE(a.Advance(100) && a.Advance(200));
            ASSERT_TRUE(b.Advance(150));
            EXPECT_EQ(a.GetCurrentImage(), 103u);
            EXPECT_EQ(b.GetCurrentImage(), 102u);
            // a has passed through frame 1 to frame 2, so only its 103 is left; the 102 after it
            // belongs to b.
            EXPECT_EQ(images->Live, (std::vector<uint64_t>{101, 103, 102}));
            ASSERT_TRUE(a.Advance(300));
            EXPECT_EQ(a.GetCurrentImage(), 101u) << "back to the start";
            EXPECT_EQ(images->Live, (std::vector<uint64_t>{101, 102}));
        }
        // The inner block has ended and b's image went with it. 101 belongs to the animation and
        // lives until Clear.
        EXPECT_EQ(images->Live, (std::vector<uint64_t>{101}));
        image.Clear();
    }
    EXPECT_TRUE(images->Live.empty());
}

TEST(AnimationCursor, PlaysItsLoopsAndStaysOnTheLastFrame) {
    TZendraAnimatedImage image = ThreeFrames(2, 100);
    TZendraAnimationCursor cursor(&image, nullptr, 1000);
    std::vector<uint64_t> shown{cursor.GetCurrentImage()};
    // A loop count of 2 means two plays in all. Of the ten calls only the first five, up to 1500,
    // change the picture; the rest must return false.
    for (uint64_t now = 1100; now <= 2000; now += 100)
        if (cursor.Advance(now))
            shown.push_back(cursor.GetCurrentImage());
    EXPECT_EQ(shown, (std::vector<uint64_t>{101, 102, 103, 101, 102, 103}));
    EXPECT_TRUE(cursor.Finished);
    EXPECT_EQ(cursor.GetCurrentImage(), 103u);
    EXPECT_EQ(cursor.NextDueTime(), -1);
}

TEST(AnimationCursor, LateTimerAdvancesOneFrame) {
    TZendraAnimatedImage image = ThreeFrames(0, 100);
    TZendraAnimationCursor cursor(&image, nullptr, 0);
    EXPECT_FALSE(cursor.Advance(99));
    // The frame was due at 100. Coming 500 ms late, the call still moves on by one frame and
    // counts the next delay from the actual time: 600 + 100 = 700.
    EXPECT_TRUE(cursor.Advance(600));
    EXPECT_EQ(cursor.FrameIndex, 1);
    EXPECT_EQ(cursor.NextDueTime(), 700);
}

TEST(AnimationCursor, PauseAndResumeShiftTheSchedule) {
    TZendraAnimatedImage image = ThreeFrames(0, 100);
    TZendraAnimationCursor cursor(&image, nullptr, 0);
    // A pause of no length leaves the due time at 100. The second pause lasts from 50 to 80, so
    // the due time moves by 30 to 130.
    cursor.Pause(50);
    cursor.Resume(50);
    EXPECT_EQ(cursor.NextDueTime(), 100);
    cursor.Pause(50);
    cursor.Resume(80);
    EXPECT_EQ(cursor.NextDueTime(), 130);
}

TEST(AnimationCursor, OneFrameNeverChanges) {
    TZendraAnimatedImage image = Frames(std::make_shared<TNumberedImages>(), 0, {50});
    // A cursor without an animation is allowed and shows image 0.
    TZendraAnimationCursor cursor(&image, nullptr, 0), none(nullptr, nullptr, 0);
    EXPECT_FALSE(cursor.Advance(1000));
    EXPECT_EQ(cursor.NextDueTime(), -1);
    EXPECT_EQ(cursor.GetCurrentImage(), 101u);
    EXPECT_EQ(none.GetCurrentImage(), 0u);
}

TEST(AnimationClock, TimerInterval) {
    // A gap of 10 ms is raised to 15, and a longer one is passed on as it is.
    EXPECT_EQ(GetTimerInterval(1000, 1010), 15);
    EXPECT_EQ(GetTimerInterval(1000, 5000), 4000);
    // A due time of -1, which a cursor gives when nothing more is due, becomes the largest
    // unsigned value here. The interval must be capped at the largest 32-bit signed number and not
    // wrap round.
    EXPECT_EQ(GetTimerInterval(1000, uint64_t(int64_t(-1))), 2147483647);
    // Both readings may fall within the same millisecond, so equal values pass.
    uint64_t a = GetTickMs(), b = GetTickMs();
    EXPECT_LE(a, b);
}

} // namespace
} // namespace zendra::test
