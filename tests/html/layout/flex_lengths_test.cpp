/*
 * Checks how a flex line shares out its main size and how flex factors become integers, without
 * laying out any HTML. The fixture turns plain numbers into items with limits, factors and a
 * clamped starting size, and adds those sizes up in the line. ResolveFlexibleLengths then rewrites
 * MainSize in place, so each table row builds a fixture of its own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "flex_line.h"

namespace zendra {
namespace {

struct ItemSpec {
    float Base;
    float Min = 0;
    float Max = -1; // none
    float Grow = 0, Shrink = 1;
};

// A line of items with no box edges: the hypothetical size is the base size clamped to the limits.
struct LineFixture {
    // Declared before Line so that it is destroyed after it: the items go before the boxes they
    // were built on. Holding pointers keeps a box at its address while the vector grows.
    std::vector<std::unique_ptr<TZendraRenderBox>> Boxes;
    TZendraFlexLine Line{false, false};

    explicit LineFixture(const std::vector<ItemSpec> &specs) {
        for (const ItemSpec &spec : specs) {
            Boxes.push_back(std::make_unique<TZendraRenderBox>(nullptr, bkBlock));
            auto item = std::make_unique<TZendraFlexItemRow>(*Boxes.back());
            item->FlexBaseSize = spec.Base;
            item->MinMainSize = spec.Min;
            if (spec.Max >= 0 || std::isinf(spec.Max))
                item->MaxMainSize.Init(spec.Max, 0);
            item->GrowFactor = FlexFactor(spec.Grow, 0);
            item->ShrinkFactor = FlexFactor(spec.Shrink, 1000);
            item->ScaledShrinkFactor = float(item->ShrinkFactor) * spec.Base;
            // The minimum is applied last, so it beats a smaller maximum. A base of 150 with a
            // maximum of 100 starts at 100.
            item->MainSize = std::max(spec.Min, item->HasMaximum() ? std::min(spec.Base, spec.Max) : spec.Base);
            Line.MainSize += item->MainSize;
            Line.Items.push_back(std::move(item));
        }
    }
};

TEST(FlexLengths, FreezeLoop) {
    struct Row {
        const char *Name;
        float Available;
        std::vector<ItemSpec> Items;
        // Final main sizes in item order. With two bases of 100 in 400, equal shares would give
        // 200 each; a maximum of 150 stops the first there and the second takes the remaining 250.
        // Shrinking 300 and 100 into 300 splits the overflow of 100 by weight, 75 to 25.
        std::vector<float> Expected;
    } rows[] = {
        {"three items of flex-grow 0.2 share 60% of the free space",
         400,
         {{100, 0, -1, 0.2f}, {100, 0, -1, 0.2f}, {100, 0, -1, 0.2f}},
         {120, 120, 120}},
        {"one item of flex-grow 0.5 takes half", 300, {{100, 0, -1, 0.5f}}, {200}},
        {"growing shares by factor", 400, {{100, 0, -1, 1}, {100, 0, -1, 3}}, {150, 250}},
        {"a base above its maximum is frozen at the maximum before growing",
         400,
         {{150, 0, 100, 1}, {100, 0, -1, 1}},
         {100, 300}},
        {"the maximum clamps while growing, the rest grows on", 400, {{100, 0, 150, 1}, {100, 0, -1, 1}}, {150, 250}},
        {"shrinking follows shrink factor times base size", 300, {{300}, {100}}, {225, 75}},
        {"the minimum clamps while shrinking, the rest shrinks on", 300, {{200, 180}, {200}}, {180, 120}},
        {"inflexible items keep their sizes when growing", 500, {{100, 0, -1, 0, 0}, {100, 0, -1, 0, 0}}, {100, 100}},
        {"inflexible items keep their sizes when shrinking", 100, {{100, 0, -1, 0, 0}, {100, 0, -1, 0, 0}}, {100, 100}},
        {"equal sizes shrink", 200, {{100}, {100}}, {100, 100}},
    };
    for (const Row &row : rows) {
        LineFixture f(row.Items);
        f.Line.ResolveFlexibleLengths(row.Available);
        for (size_t i = 0; i < row.Expected.size(); ++i)
            EXPECT_NEAR(f.Line.Items[i]->MainSize, row.Expected[i], 0.01) << row.Name << ", item " << i;
    }
}

// Limits at the ends of arithmetic make the clamping total NaN: the loop still ends, every item
// frozen.
TEST(FlexLengths, UndefinedTotalFreezesAndEnds) {
    const float inf = std::numeric_limits<float>::infinity();
    LineFixture f({{100, 0, -1, 1}, {100, 0, -1, 1}});
    // Set after the fixture is built, so the starting sizes stay at 100 and their total at 200; an
    // infinite minimum in the spec would make both infinite before the loop begins.
    f.Line.Items[0]->MinMainSize = inf;
    f.Line.Items[1]->MaxMainSize.Init(-inf, 0);
    f.Line.ResolveFlexibleLengths(400);
    for (auto &item : f.Line.Items)
        EXPECT_TRUE(item->Frozen);
}

TEST(FlexLengths, Factors) {
    // Factors are held in thousandths, rounded to nearest: 0.0016 is 1.6 and becomes 2. Negative
    // and NaN values take the fallback. The cap is needed because 3e6 would become 3e9, more than
    // an int32_t holds.
    struct Row {
        float Value;
        int32_t Fallback, Expected;
    } rows[] = {
        {0, 0, 0},
        {1, 0, 1000},
        {0.0004f, 0, 0},
        {0.0016f, 0, 2},
        {-1, 0, 0},
        {-1, 1000, 1000},
        {1.5f, 0, 1500},
        {3e6f, 0, kMaxFlexFactor},
        {1e38f, 0, kMaxFlexFactor},
        {std::nanf(""), 1000, 1000},
    };
    for (const Row &row : rows)
        EXPECT_EQ(FlexFactor(row.Value, row.Fallback), row.Expected) << row.Value;
}

TEST(FlexLengths, SumsOfLargeFactorsShareEvenly) {
    LineFixture f({{0, 0, -1, 3e6f}, {0, 0, -1, 3e6f}, {0, 0, -1, 3e6f}, {0, 0, -1, 3e6f}});
    f.Line.ResolveFlexibleLengths(400);
    for (auto &item : f.Line.Items)
        EXPECT_FLOAT_EQ(item->MainSize, 100);
}

} // namespace
} // namespace zendra
