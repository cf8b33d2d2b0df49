/*
 * Checks how a CSS length stores plain values, calc sums, math functions and keywords, and what
 * number each yields. CalcPercent resolves a length against a reference size, and most of the
 * cases go through it. The two helpers build lengths through the public setters, so the rows of
 * the tables stay short. The last test covers the free functions that limit a value and convert
 * absolute units.
 */
#include "css_length.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zendra {
namespace {

TZendraCssLength Length(float value, TZendraCssUnits units) {
    TZendraCssLength l;
    l.SetValue(value, units);
    return l;
}

// Each operand is a pair of pixels and percent, so {0, 5} means 5%. The pairs are split into the
// two parallel arrays that SetMathFunction takes; these have room for three operands, the number
// clamp needs.
TZendraCssLength Math(TZendraMathKind kind, std::initializer_list<std::pair<float, float>> operands) {
    float values[3], percents[3];
    int n = 0;
    for (auto [v, p] : operands) {
        values[n] = v;
        percents[n++] = p;
    }
    TZendraCssLength l;
    l.SetMathFunction(kind, values, percents, n);
    return l;
}

// One object is reused throughout, so each SetCalc must also replace the unit left by the call
// before.
TEST(CssLength, CalcKeepsOnlyThePartsItHas) {
    TZendraCssLength l;
    l.SetCalc(10, 0);
    EXPECT_EQ(l.Units, cssUnitsPx);
    EXPECT_EQ(l.Value, 10);
    l.SetCalc(0, 50);
    EXPECT_EQ(l.Units, cssUnitsPercentage);
    EXPECT_EQ(l.Value, 50);
    l.SetCalc(10, 50);
    EXPECT_TRUE(l.IsCalc());
    // 10 pixels plus 50% of 200 is 110.
    EXPECT_EQ(l.CalcPercent(200), 110);
    l.SetCalc(10, std::numeric_limits<float>::quiet_NaN()); // NaN counts as a percentage part
    EXPECT_EQ(l.Units, cssUnitsCalc);
}

// At 400, 5% is 20, so min gives 10 and max gives 20. Clamp takes minimum, preferred, maximum: 50%
// of 400 is 200, cut to 100, while 50% of 10 is 5, raised to 10. When the bounds cross, the
// minimum wins. Em values come back unconverted, and a huge result is capped at 1e7.
TEST(CssLength, ResolvesAgainstTheReference) {
    struct Row {
        const char *name;
        TZendraCssLength length;
        float reference, expected;
    } rows[] = {
        {"min(10px, 5%)", Math(mkMin, {{10, 0}, {0, 5}}), 400, 10},
        {"max(10px, 5%)", Math(mkMax, {{10, 0}, {0, 5}}), 400, 20},
        {"clamp at 400", Math(mkClamp, {{10, 0}, {0, 50}, {100, 0}}), 400, 100},
        {"clamp at 100", Math(mkClamp, {{10, 0}, {0, 50}, {100, 0}}), 100, 50},
        {"clamp at 10", Math(mkClamp, {{10, 0}, {0, 50}, {100, 0}}), 10, 10},
        {"clamp whose minimum wins", Math(mkClamp, {{100, 0}, {0, 50}, {10, 0}}), 400, 100},
        {"3em whatever the reference", Length(3, cssUnitsEm), 1234, 3},
        {"25%", Length(25, cssUnitsPercentage), 200, 50},
        {"a huge percentage", Length(1e7f, cssUnitsPercentage), 1e7f, 1e7f},
    };
    for (const Row &r : rows)
        EXPECT_EQ(r.length.CalcPercent(r.reference), r.expected) << r.name;
}

TEST(CssLength, KeywordsReadAsZero) {
    TZendraCssLength l = Length(7, cssUnitsPx);
    l.SetPredefined(3);
    EXPECT_EQ(l.GetValue(), 0);
    EXPECT_EQ(l.CalcPercent(100), 0);
    EXPECT_EQ(l.PredefinedIndex(), 3);
    TZendraCssLength five = Length(5, cssUnitsNone);
    MakeCssPredefined(five, 2);
    EXPECT_EQ(five.GetValue(), 0);
    EXPECT_EQ(five.Units, cssUnitsNone);
    EXPECT_EQ(five.Value, 5); // the field is kept
}

// Operands decide, not the kind of length: min of two pixel values has no percentage, and a calc
// without one has already become plain pixels.
TEST(CssLength, HasPercent) {
    TZendraCssLength pixelsCalc;
    pixelsCalc.SetCalc(5, 0);
    struct Row {
        const char *name;
        TZendraCssLength length;
        bool expected;
    } rows[] = {
        {"10px", Length(10, cssUnitsPx), false},
        {"calc stored as px", pixelsCalc, false},
        {"min(10px, 20px)", Math(mkMin, {{10, 0}, {20, 0}}), false},
        {"50%", Length(50, cssUnitsPercentage), true},
        {"min(10px, 50%)", Math(mkMin, {{10, 0}, {0, 50}}), true},
    };
    for (const Row &r : rows)
        EXPECT_EQ(r.length.HasPercent(), r.expected) << r.name;
}

TEST(CssLength, ClampAndAbsoluteUnits) {
    EXPECT_EQ(ClampLengthValue(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(ClampLengthValue(2e7f), 1e7f);
    EXPECT_EQ(ClampLengthValue(-2e7f), -1e7f);
    // Every row is one inch written in another unit, hence 96 pixels for all.
    struct Row {
        float x;
        TZendraCssUnits units;
    } rows[] = {{1, cssUnitsIn}, {2.54f, cssUnitsCm}, {25.4f, cssUnitsMm}, {72, cssUnitsPt}, {6, cssUnitsPc}};
    for (const Row &r : rows) {
        float px = 0;
        EXPECT_TRUE(AbsoluteUnitToPixels(r.x, r.units, px));
        EXPECT_FLOAT_EQ(px, 96) << int(r.units);
    }
    float px = 1;
    // Pixels are not converted here: the call returns false and also overwrites the output with 0,
    // so a caller has to keep its own value.
    EXPECT_FALSE(AbsoluteUnitToPixels(5, cssUnitsPx, px));
    EXPECT_EQ(px, 0);
}

} // namespace
} // namespace zendra
