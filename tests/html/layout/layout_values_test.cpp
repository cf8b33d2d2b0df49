// Typed values, the containing block and the float cache.
#include "layout_values.h"

#include <gtest/gtest.h>

namespace zendra {
namespace {

// Kind 1 ends at 1 - 2 = -1 and kind 2 takes the second argument as it is, while kinds 0 and 3
// keep their 5.
TEST(LayoutValues, TypedValueUpdateAndLimitFollowTheKind) {
    for (uint8_t kind : {0, 3}) {
        TZendraTypedValue v = MakeTypedValue(5, kind);
        v.Update(1, 2);
        EXPECT_EQ(v.Value, 5) << int(kind);
    }
    TZendraTypedValue fixed = MakeTypedValue(5, 1);
    fixed.Update(1, 2);
    EXPECT_EQ(fixed.Value, -1);
    TZendraTypedValue replaced = MakeTypedValue(5, 2);
    replaced.Update(1, 2);
    EXPECT_EQ(replaced.Value, 2);

    float limit = 10;
    // Kind 1 leaves the limit at 10; kind 0 lowers it to its own 3.
    MakeTypedValue(3, 1).LimitAuto(limit);
    EXPECT_EQ(limit, 10);
    MakeTypedValue(3, 0).LimitAuto(limit);
    EXPECT_EQ(limit, 3);
    EXPECT_EQ(MakeTypedValue(3, 1).GetOffset(10), 3);
    // Kind 2 counts from the far end: 10 - 3 = 7.
    EXPECT_EQ(MakeTypedValue(3, 2).GetOffset(10), 7);
}

TEST(LayoutValues, ContainingBlockWithWidthKeepsTheInsetAndTheMeasuringFlag) {
    TZendraContainingBlock cb;
    cb.Init();
    EXPECT_EQ(cb.Width.Kind, kTypedIndefinite);
    EXPECT_EQ(cb.MaxHeight.Kind, kTypedNoLimit);
    cb.Width.Value = 300;
    cb.InnerWidth.Value = 280;
    cb.Flags = 5;
    TZendraContainingBlock child;
    // The inset 300 - 280 = 20 carries over, so 200 becomes 180 inside. Of the flags 4 + 1 the 4
    // stays and the argument 2 replaces the 1.
    cb.WithWidth(child, 200, 2);
    EXPECT_EQ(child.Width.Value, 200);
    EXPECT_EQ(child.InnerWidth.Value, 180);
    EXPECT_EQ(child.Flags, 6u);
    // With one object as source and target, the inset of 20 has to be taken before the widths are
    // overwritten: 100 - 20 = 80.
    cb.WithSize(cb, 100, 50, 0); // the source may be the target
    EXPECT_EQ(cb.InnerWidth.Value, 80);
    EXPECT_EQ(cb.Height.Value, 50);
    EXPECT_EQ(cb.Flags, 4u);
}

TEST(LayoutValues, FloatCacheInvalidateKeepsThePosition) {
    TZendraFloatCache cache;
    cache.Open = true;
    // Store sets Valid and leaves Open alone, whereas Invalidate clears both.
    cache.Store(4, 8);
    EXPECT_TRUE(cache.Valid);
    EXPECT_TRUE(cache.Open);
    cache.Invalidate();
    EXPECT_FALSE(cache.Valid);
    EXPECT_FALSE(cache.Open);
    EXPECT_EQ(cache.Y, 4);
    EXPECT_EQ(cache.Edge, 8);
}

TEST(LayoutValues, ClearOrdinalsAreFixed) {
    EXPECT_EQ(ecBoth, 3);
}

} // namespace
} // namespace zendra
