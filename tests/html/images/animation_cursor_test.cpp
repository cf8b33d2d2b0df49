#include "animation_clock.h"
#include "animation_cursor.h"

#include <gtest/gtest.h>

namespace zendra::test {
namespace {

TZendraAnimatedImage ThreeFrames(int32_t loops, int32_t delay) {
    TZendraAnimatedImage image;
    image.LoopCount = loops;
    for (uint64_t handle : {101, 102, 103})
        image.AddFrame(handle, delay);
    return image;
}

TEST(AnimatedImage, RaisesShortDelays) {
    TZendraAnimatedImage image;
    for (int32_t delay : {0, 10, 30})
        image.AddFrame(1, delay);
    EXPECT_EQ(image.GetFrame(0).Delay, 20);
    EXPECT_EQ(image.GetFrame(1).Delay, 20);
    EXPECT_EQ(image.GetFrame(2).Delay, 30);
    EXPECT_EQ(image.GetFrame(3).Image, 0u);
}

TEST(AnimationCursor, PlaysItsLoopsAndStaysOnTheLastFrame) {
    TZendraAnimatedImage image = ThreeFrames(2, 100);
    TZendraAnimationCursor cursor(&image, nullptr, 1000);
    std::vector<uint64_t> shown{cursor.GetCurrentImage()};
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
    EXPECT_TRUE(cursor.Advance(600));
    EXPECT_EQ(cursor.FrameIndex, 1);
    EXPECT_EQ(cursor.NextDueTime(), 700);
}

TEST(AnimationCursor, PauseAndResumeShiftTheSchedule) {
    TZendraAnimatedImage image = ThreeFrames(0, 100);
    TZendraAnimationCursor cursor(&image, nullptr, 0);
    cursor.Pause(50);
    cursor.Resume(50);
    EXPECT_EQ(cursor.NextDueTime(), 100);
    cursor.Pause(50);
    cursor.Resume(80);
    EXPECT_EQ(cursor.NextDueTime(), 130);
}

TEST(AnimationCursor, OneFrameNeverChanges) {
    TZendraAnimatedImage image;
    image.AddFrame(7, 50);
    TZendraAnimationCursor cursor(&image, nullptr, 0), none(nullptr, nullptr, 0);
    EXPECT_FALSE(cursor.Advance(1000));
    EXPECT_EQ(cursor.NextDueTime(), -1);
    EXPECT_EQ(cursor.GetCurrentImage(), 7u);
    EXPECT_EQ(none.GetCurrentImage(), 0u);
}

TEST(AnimationClock, TimerInterval) {
    EXPECT_EQ(GetTimerInterval(1000, 1010), 15);
    EXPECT_EQ(GetTimerInterval(1000, 5000), 4000);
    EXPECT_EQ(GetTimerInterval(1000, uint64_t(int64_t(-1))), 2147483647);
    uint64_t a = GetTickMs(), b = GetTickMs();
    EXPECT_LE(a, b);
}

} // namespace
} // namespace zendra::test
