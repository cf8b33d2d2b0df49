// Corner radii fitted, grown and shrunk; computed corners and sides; inset and outset shading.
#include <gtest/gtest.h>

#include <cstring>

#include "border_geometry.h"

namespace zendra {
namespace {

// Checks the arithmetic on border radii and sides, with no canvas involved: structs are filled by
// hand, the functions change them in place, and the fields are compared with worked results. The
// eight radii run x then y for each corner, clockwise from the top left, and the brace lists rely
// on that order.
TZendraBorderRadii Uniform(float x, float y) {
    return {x, y, x, y, x, y, x, y};
}

TEST(BorderGeometryTest, FitKeepsEachCornersRatioWithinHalfTheBox) {
    // Half of 100 by 40 is 50 by 20. For 10 by 30 only y is too long, yet both shrink by 20/30, to
    // 6.6667 and 20. A negative x becomes 0 and leaves y at 5.
    const struct {
        float X, Y, Width, Height, ExpectedX, ExpectedY;
    } rows[] = {
        {60, 60, 100, 40, 20, 20}, {10, 30, 100, 40, 6.6667f, 20}, {10, 10, 100, 40, 10, 10},
        {0, 30, 100, 40, 0, 20},   {-5, 5, 100, 40, 0, 5},
    };
    for (const auto &row : rows) {
        TZendraBorderRadii r = Uniform(row.X, row.Y);
        FitBorderRadii(r, row.Width, row.Height);
        EXPECT_NEAR(r.BottomLeftX, row.ExpectedX, 1e-3) << row.X << "x" << row.Y;
        EXPECT_NEAR(r.BottomLeftY, row.ExpectedY, 1e-3) << row.X << "x" << row.Y;
    }
    // Corners are fitted one by one, not scaled together.
    TZendraBorderRadii mixed{60, 60, 10, 10, 0, 0, 0, 0};
    FitBorderRadii(mixed, 100, 40);
    EXPECT_FLOAT_EQ(mixed.TopLeftX, 20);
    EXPECT_FLOAT_EQ(mixed.TopRightX, 10);
}

TEST(BorderGeometryTest, GrowAndShrinkBySides) {
    TZendraMargins m;
    m.Left = 1, m.Right = 2, m.Top = 3, m.Bottom = 4;
    TZendraBorderRadii r = Uniform(5, 5);
    GrowBorderRadii(r, m);
    // Each x grows by its left or right margin, each y by its top or bottom one: bottom right is 5
    // + 2 and 5 + 4. These sums are exact in float, so the bytes can be compared.
    const TZendraBorderRadii grown{6, 8, 7, 8, 7, 9, 6, 9};
    EXPECT_EQ(std::memcmp(&r, &grown, sizeof r), 0);
    TZendraMargins wide;
    wide.Left = wide.Right = wide.Top = wide.Bottom = 10;
    TZendraBorderRadii s = Uniform(5, 5);
    // 5 less 10 stops at 0 instead of going negative.
    ShrinkBorderRadii(s, wide);
    EXPECT_FALSE(HasBorderRadius(s));
    EXPECT_FLOAT_EQ(s.TopLeftX, 0);
}

TEST(BorderGeometryTest, ComputedCornersResolveAgainstTheBox) {
    TZendraCssCornerRadii c;
    // 50% of the width 200 is 100, just the half that fitting allows, so it stays.
    c.TopLeftX.SetValue(50, cssUnitsPercentage);
    c.TopLeftY.SetValue(10, cssUnitsPx);
    // The halves of the box are 100 and 50, so the smaller factor, 50/200, brings both radii to
    // 50: computing the radii also fits them.
    c.BottomRightX.SetValue(200, cssUnitsPx);
    c.BottomRightY.SetValue(200, cssUnitsPx);
    TZendraBorderRadii r;
    ComputeBorderRadii(c, r, 200, 100);
    EXPECT_FLOAT_EQ(r.TopLeftX, 100);
    EXPECT_FLOAT_EQ(r.TopLeftY, 10);
    EXPECT_FLOAT_EQ(r.BottomRightX, 50);
    EXPECT_FLOAT_EQ(r.BottomRightY, 50);
    EXPECT_TRUE(HasBorderRadius(r));
}

TEST(BorderGeometryTest, SidesFromTheComputedStyle) {
    TZendraCssBorderSides c;
    c.Top.Width.SetValue(3, cssUnitsPx);
    c.Top.Style = bsSolid;
    c.Top.Color = TZendraWebColor::Init(1, 2, 3, 255);
    c.Left.Width.SetPredefined(1);
    EXPECT_TRUE(HasCssBorderWidth(c));
    TZendraBorders b;
    InitBorders(b);
    EXPECT_FALSE(BordersHaveWidth(b));
    // Set beforehand to show that ComputeBorders fills the sides but leaves the radii alone.
    b.Radii.TopLeftX = 4;
    ComputeBorders(b, c);
    EXPECT_FLOAT_EQ(b.Top.Width, 3);
    EXPECT_EQ(b.Top.Style, bsSolid);
    EXPECT_FLOAT_EQ(b.Left.Width, 0); // a keyword counts as 0
    EXPECT_FLOAT_EQ(b.Radii.TopLeftX, 4);
    EXPECT_TRUE(BordersHaveWidth(b));
    // Unlike ComputeBorders, this clears the radii: the 4 set above is gone.
    InitBordersUniform(b, 2, bsDotted, TZendraWebColor::Black());
    EXPECT_FLOAT_EQ(b.Bottom.Width, 2);
    EXPECT_FALSE(HasBorderRadius(b.Radii));
}

TEST(BorderGeometryTest, InsetAndOutsetShading) {
    const TZendraWebColor orange = TZendraWebColor::Init(200, 100, 0, 255);
    // Dark halves each channel; light goes half the way to 255, rounded down: 200 + 55/2 gives
    // 227.
    const TZendraWebColor dark = TZendraWebColor::Init(100, 50, 0, 255),
                          light = TZendraWebColor::Init(227, 177, 127, 255);
    for (uint8_t style : {bsInset, bsOutset}) {
        TZendraBorders b;
        InitBordersUniform(b, 1, style, orange);
        // Set so that the check below can see it cleared once the side has its shaded colour.
        b.Top.Color.CurrentColor = true;
        ApplyBorder3DColors(b);
        const bool inset = style == bsInset;
        EXPECT_TRUE(b.Top.Color.Equals(inset ? dark : light));
        EXPECT_TRUE(b.Left.Color.Equals(inset ? dark : light));
        EXPECT_TRUE(b.Bottom.Color.Equals(inset ? light : dark));
        EXPECT_TRUE(b.Right.Color.Equals(inset ? light : dark));
        EXPECT_FALSE(b.Top.Color.CurrentColor);
        EXPECT_EQ(b.Bottom.Style, bsSolid);
    }
    TZendraBorders solid;
    InitBordersUniform(solid, 1, bsGroove, orange);
    ApplyBorder3DColors(solid);
    EXPECT_EQ(solid.Top.Style, bsGroove);
    EXPECT_TRUE(solid.Top.Color.Equals(orange));
}

} // namespace
} // namespace zendra
