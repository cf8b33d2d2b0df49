/*
 * Checks the store of floats that block layout asks for free edges, fitting positions and
 * clearance. Floats go in through AddFloat, and queries answer relative to an origin that EnterBox
 * moves and LeaveBox moves back by the same offsets. Edge answers are cached, so several tests
 * repeat a query with another limit, origin or float position to show that no stale value comes
 * back. The floats here are added while the origin is at zero, so their rectangles can be read as
 * absolute coordinates.
 */
#include "formatting_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

#include "zendra_render_item.h"

namespace zendra {
namespace {

// Builds a float whose Extra equals its width. The depth goes into Sequence, the value that the
// minimum-width queries and ClearFloats select by; the box serves as identity for the calls that
// work on a subtree.
TZendraFloatedBox Float(TZendraElementFloat side, float x, float y, float width, float height, int32_t depth = 0,
                        TZendraElementClear clear = ecNone, TZendraRenderItem *box = nullptr) {
    TZendraFloatedBox f;
    f.Rect.Init(x, y, width, height);
    f.Float = side;
    f.Clear = clear;
    f.Sequence = depth;
    f.Extra = width;
    f.Box = box;
    return f;
}

TEST(FormattingContext, EmptyContextAnswersTheDefaults) {
    TZendraFormattingContext c;
    EXPECT_EQ(c.GetLeftEdge(5), 0);
    EXPECT_EQ(c.GetRightEdge(5, 300), 300);
    EXPECT_EQ(c.FindFitY(7, 100, 300), 7);
    EXPECT_EQ(c.GetClearance(ecBoth, efNone, 9), 9);
    EXPECT_EQ(c.GetClearance(ecNone, efLeft, 9), 9);
}

TEST(FormattingContext, EdgesAreRelativeToTheCurrentBox) {
    TZendraFormattingContext c;
    c.AddFloat(Float(efLeft, 0, 0, 100, 50));
    c.AddFloat(Float(efRight, 400, 0, 100, 80));
    EXPECT_EQ(c.GetLeftEdge(10), 100);
    EXPECT_EQ(c.GetRightEdge(10, 500), 400);
    EXPECT_EQ(c.GetLeftEdge(50), 0); // the bottom edge is outside
    EXPECT_EQ(c.GetRightEdge(79, 500), 400);
    // The origin is now 150,20, so local y 0 is 20 in the context and still beside both floats.
    // The left float's edge becomes 100 - 150 = -50 and is raised to 0, the right one 400 - 150 =
    // 250. The bottoms drop by 20, from 50 to 30 and from 80 to 60.
    c.EnterBox(150, 20);            // a box beside and below the left float's top
    EXPECT_EQ(c.GetLeftEdge(0), 0); // never negative
    EXPECT_EQ(c.GetRightEdge(0, 350), 250);
    EXPECT_EQ(c.GetLeftFloatsBottom(), 30);
    EXPECT_EQ(c.GetRightFloatsBottom(), 60);
    c.LeaveBox(150, 20);
    EXPECT_EQ(c.GetOriginX(), 0);
}

TEST(FormattingContext, ListOrderKeepsInsertionOrderForTies) {
    TZendraFormattingContext c;
    TZendraRenderItem a(nullptr, bkBlock), b(nullptr, bkBlock), w(nullptr, bkBlock);
    // Left floats are sorted by right edge, farthest first. Here a ends at 50, b at 10 + 40 = 50
    // and w at 80, so w moves to the front although it came last, and a stays ahead of b.
    c.AddFloat(Float(efLeft, 0, 0, 50, 10, 0, ecNone, &a));
    c.AddFloat(Float(efLeft, 10, 0, 40, 10, 0, ecNone, &b)); // same right edge
    c.AddFloat(Float(efLeft, 0, 0, 80, 10, 0, ecNone, &w));  // wider: first
    ASSERT_EQ(c.GetLeftFloats().size(), 3u);
    EXPECT_EQ(c.GetLeftFloats()[0].Box, &w);
    EXPECT_EQ(c.GetLeftFloats()[1].Box, &a);
    EXPECT_EQ(c.GetLeftFloats()[2].Box, &b);
    c.AddFloat(Float(efNone, 0, 0, 80, 10)); // dropped
    EXPECT_EQ(c.GetLeftFloats().size() + c.GetRightFloats().size(), 3u);
}

TEST(FormattingContext, RightEdgeCacheFollowsANewRightLimit) {
    TZendraFormattingContext c;
    c.AddFloat(Float(efRight, 300, 0, 100, 50));
    // The answer is the smaller of limit and float edge, but the cache must keep the float's own
    // edge of 300. If it kept the clamped 200, the next query at this y would wrongly return 200
    // for a limit of 500.
    EXPECT_EQ(c.GetRightEdge(10, 200), 200); // the limit is left of the float
    EXPECT_EQ(c.GetRightEdge(10, 500), 300); // a cache hit at the same y, larger limit
    EXPECT_EQ(c.GetRightEdge(10, 250), 250);
    EXPECT_EQ(c.GetRightEdge(60, 500), 500); // no float there
    EXPECT_EQ(c.GetRightEdge(60, 120), 120); // a hit without a float: the limit itself
}

// Cached answers equal fresh ones whatever the order of queries, limits and origins.
TEST(FormattingContext, CachedEdgesEqualUncachedOnRandomFloats) {
    std::mt19937 random(39);
    std::uniform_real_distribution<float> coordinate(0, 400);
    std::uniform_int_distribution<int> small(0, 7);
    for (int round = 0; round < 200; ++round) {
        TZendraFormattingContext cached;
        std::vector<TZendraFloatedBox> floats;
        // Counts down to and including zero, so a round has one to eight floats.
        for (int i = small(random); i >= 0; --i) {
            // Whole numbers keep the sums exact, which lets the comparison use EXPECT_EQ. Tops are
            // multiples of 4, as are the queried positions below, so queries often land exactly on
            // a float's top edge.
            TZendraFloatedBox f = Float(small(random) % 2 ? efLeft : efRight, std::floor(coordinate(random)),
                                        std::floor(coordinate(random) / 4) * 4, 10 + std::floor(coordinate(random) / 4),
                                        4 + std::floor(coordinate(random) / 8));
            floats.push_back(f);
            cached.AddFloat(f);
        }
        for (int q = 0; q < 40; ++q) {
            float dx = float(small(random) * 10), dy = float(small(random) * 4);
            float y = float(small(random) * 16), right = std::floor(coordinate(random) + 50);
            // Rebuilt for each query so that it starts with an empty cache, while the other
            // context carries its cache through all 40 queries of the round.
            TZendraFormattingContext fresh;
            for (const TZendraFloatedBox &f : floats)
                fresh.AddFloat(f);
            cached.EnterBox(dx, dy);
            fresh.EnterBox(dx, dy);
            EXPECT_EQ(cached.GetRightEdge(y, right), fresh.GetRightEdge(y, right)) << round << "/" << q;
            EXPECT_EQ(cached.GetLeftEdge(y), fresh.GetLeftEdge(y)) << round << "/" << q;
            // Brings the origin back to zero for the next query; without it the offsets would add
            // up and the two contexts would no longer match.
            cached.LeaveBox(dx, dy);
        }
    }
}

TEST(FormattingContext, FindFitYTakesTheFirstEdgeWithRoom) {
    TZendraFormattingContext c;
    c.AddFloat(Float(efLeft, 0, 0, 200, 40));
    c.AddFloat(Float(efLeft, 0, 40, 100, 40));
    c.AddFloat(Float(efRight, 350, 20, 150, 100));
    // Bands: at 0 200..500, at 20 200..350, at 40 100..350, at 80 0..350, at 120 all of 500.
    EXPECT_EQ(c.FindFitY(0, 240, 500), 0);
    // The candidates are the start when it is a float edge, then the edges below it. From 10 these
    // are 20 with 150 px of room, too narrow for 240, and 40 with 250 px, which fits.
    EXPECT_EQ(c.FindFitY(10, 240, 500), 40); // 10 itself is no float edge
    EXPECT_EQ(c.FindFitY(0, 320, 500), 80);
    EXPECT_EQ(c.FindFitY(0, 400, 500), 120);
    EXPECT_EQ(c.FindFitY(0, 900, 500), 120); // no room anywhere: the lowest edge
    EXPECT_EQ(c.FindFitY(200, 100, 500), 200);
}

TEST(FormattingContext, ClearanceAndFloatsBottom) {
    TZendraFormattingContext c;
    c.AddFloat(Float(efLeft, 0, 0, 100, 60, 0, ecNone));
    c.AddFloat(Float(efRight, 400, 10, 100, 90, 0, ecRight));
    EXPECT_EQ(c.GetClearance(ecLeft, efNone, 5), 60);
    EXPECT_EQ(c.GetClearance(ecRight, efNone, 5), 100);
    EXPECT_EQ(c.GetClearance(ecBoth, efNone, 5), 100);
    EXPECT_EQ(c.GetClearance(ecBoth, efNone, 150), 150);
    // A new right float may not go above the top of an earlier one that clears right.
    EXPECT_EQ(c.GetClearance(ecNone, efRight, 0), 10);
    EXPECT_EQ(c.GetClearance(ecNone, efLeft, 0), 0);
    // The lower bottom is 100, which is -100 from the new origin, so clearance leaves the given y
    // of 0 alone.
    c.EnterBox(0, 200); // every float ends above the origin
    EXPECT_EQ(c.GetClearance(ecLeft, efNone, 0), 0);
}

TEST(FormattingContext, MinimumWidthsCountOneNestingLevel) {
    TZendraFormattingContext c;
    c.AddFloat(Float(efLeft, 0, 0, 100, 50, 2));
    c.AddFloat(Float(efLeft, 100, 0, 30, 50, 2));
    c.AddFloat(Float(efLeft, 130, 0, 70, 50, 3));
    c.AddFloat(Float(efRight, 450, 0, 50, 50, 2));
    // Adds up the widths of the floats of that depth which cover y: 100 + 30 = 130 at depth 2,
    // leaving out the 70 of depth 3. On the right the sum is taken off the limit, 500 - 50 = 450,
    // and 20 - 50 is raised to 0.
    EXPECT_EQ(c.GetMinLeft(10, 2), 130);
    EXPECT_EQ(c.GetMinLeft(10, 3), 70);
    EXPECT_EQ(c.GetMinLeft(60, 2), 0);
    EXPECT_EQ(c.GetMinRight(10, 500, 2), 450);
    EXPECT_EQ(c.GetMinRight(10, 20, 2), 0);
}

TEST(FormattingContext, RemovalAndShiftByDepthAndSubtree) {
    TZendraRenderItem outer(nullptr, bkBlock);
    auto inner = std::make_unique<TZendraRenderItem>(nullptr, bkBlock);
    // Taken before the move below, which leaves inner empty; outer holds the box from then on.
    TZendraRenderItem *innerBox = inner.get();
    outer.AddChild(std::move(inner));
    TZendraFormattingContext c;
    c.AddFloat(Float(efLeft, 0, 0, 100, 50, 1, ecNone, &outer));
    c.AddFloat(Float(efRight, 400, 0, 100, 50, 2, ecNone, innerBox));
    c.ShiftFloatsOf(10, &outer); // only the inner box lies inside outer
    EXPECT_EQ(c.GetRightFloats()[0].Rect.Y, 10);
    EXPECT_EQ(c.GetLeftFloats()[0].Rect.Y, 0);
    // The shifted float covers 10 to 60, so y 55 now meets it; at its old place it ended at 50 and
    // the answer would have been 500.
    EXPECT_EQ(c.GetRightEdge(55, 500), 400); // the cache saw the move
    // Drops the float of depth 2 and keeps the one of depth 1; the call with -1 further down
    // empties the list.
    c.ClearFloats(2);
    EXPECT_TRUE(c.GetRightFloats().empty());
    EXPECT_EQ(c.GetLeftFloats().size(), 1u);
    c.RemoveFloatsOf(&outer); // the float of outer itself stays
    EXPECT_EQ(c.GetLeftFloats().size(), 1u);
    c.ClearFloats(-1);
    EXPECT_TRUE(c.GetLeftFloats().empty());
    EXPECT_EQ(c.GetLeftEdge(10), 0);
}

} // namespace
} // namespace zendra
