/*
 * Checks a scroll view on its own, without a document: each axis runs from 0 to content size less
 * viewport size, and a scroll call returns the distance really moved. Update takes new sizes and
 * pulls the position back into range.
 */
#include "scroll_view.h"

#include <gtest/gtest.h>

namespace zendra {
namespace {

TZendraPosition Viewport(float width, float height) {
    TZendraPosition p;
    // The origin is not 0, so a range that wrongly included it would show up in the expected
    // numbers.
    p.Init(10, 20, width, height);
    return p;
}

TEST(ScrollView, NarrowContentNeverScrolls) {
    TZendraScrollView view(Viewport(200, 100), 150, 80);
    EXPECT_EQ(view.GetMaxScrollX(), 0);
    EXPECT_EQ(view.GetMaxScrollY(), 0);
    EXPECT_FALSE(view.CanScrollXBy(10));
    EXPECT_FALSE(view.CanScrollYBy(10));
    EXPECT_EQ(view.ScrollXBy(10), 0);
    EXPECT_EQ(view.ScrollYBy(10), 0);
}

TEST(ScrollView, ScrollStopsAtTheEnds) {
    TZendraScrollView view(Viewport(200, 100), 200, 400);
    EXPECT_EQ(view.GetMaxScrollY(), 300);
    EXPECT_FALSE(view.CanScrollYBy(-5)); // at 0 already
    EXPECT_EQ(view.ScrollYBy(-5), 0);
    EXPECT_TRUE(view.CanScrollYBy(250));
    EXPECT_EQ(view.ScrollYBy(250), 250);
    EXPECT_EQ(view.ScrollYBy(100), 50); // only the distance to the end
    EXPECT_EQ(view.ScrollYBy(100), 0);
    EXPECT_FALSE(view.CanScrollYBy(1));
    EXPECT_EQ(view.GetScrollY(), 300);
    // From 300 only 300 can be taken back, so the result is -300 and not -400.
    EXPECT_EQ(view.ScrollYBy(-400), -300);
}

TEST(ScrollView, UpdateClampsAndZeroContentIsInert) {
    TZendraScrollView view(Viewport(100, 100), 500, 500);
    view.ScrollXBy(300);
    view.ScrollYBy(400);
    view.Update(Viewport(100, 100), 250, 500);
    EXPECT_EQ(view.GetScrollX(), 150); // pulled back to the new maximum
    EXPECT_EQ(view.GetScrollY(), 400);
    // A content width of 0 resets only the horizontal axis; the vertical position remains and can
    // still move back.
    view.Update(Viewport(100, 100), 0, 500);
    EXPECT_EQ(view.GetScrollX(), 0);
    EXPECT_FALSE(view.CanScrollXBy(-10));
    EXPECT_FALSE(view.CanScrollXBy(10));
    EXPECT_EQ(view.ScrollXBy(10), 0);
    EXPECT_TRUE(view.CanScrollYBy(-10));
}

} // namespace
} // namespace zendra
