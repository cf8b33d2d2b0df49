// Background-image values: none, URLs and the six gradient functions as parsed.
#include <gtest/gtest.h>

#include "css_gradient.h"
#include "css_value_test_support.h"
#include "dom_startup.h"
#include "string_id.h"

namespace zendra {
namespace {

// Each helper parses one value from text and hands back an owned object, or null when the text is
// refused, so a test checks for null before reading several fields.
class CssGradientTest : public ::testing::Test {
protected:
    // gtest calls this once before the first test of the suite, so all cases share one startup.
    static void SetUpTestSuite() { ZendraDomStartup(); }

    // Parse is reached only when the text strips down to exactly one token, and a whole function
    // with its arguments counts as one. Empty text or two values side by side give null here
    // already.
    static std::unique_ptr<TZendraImage> Image(std::string_view text) {
        TZendraCssTokenList list = CssStripped(text);
        return list.size() == 1 ? TZendraImage::Parse(list[0]) : nullptr;
    }
    // Moves the gradient out of a temporary image that dies on return. Null therefore means either
    // that the text was refused or that it parsed to an image without a gradient, such as a URL.
    static std::unique_ptr<TZendraGradient> Gradient(std::string_view text) {
        auto image = Image(text);
        return image && image->Gradient ? std::move(image->Gradient) : nullptr;
    }
};

// A gradient needs two colours: red 10% 20% alone is refused although it gives two positions. A
// hint must stand between colours, so a trailing 30% or two hints in a row fail. A circle takes
// one length and no percentage, an ellipse takes two sizes, and conic stops refuse lengths.
TEST_F(CssGradientTest, WhatIsAnImage) {
    const struct {
        const char *Text;
        bool Image;
    } rows[] = {
        {"linear-gradient(red, blue)", true},
        {"linear-gradient(red)", false},
        {"linear-gradient(red 10% 20%)", false},
        {"linear-gradient(to top top, red, blue)", false},
        {"linear-gradient(to left right, red, blue)", false},
        {"linear-gradient(left, red, blue)", false},
        {"linear-gradient(in srgb longer hue, red, blue)", false},
        {"linear-gradient(in hsl longer, red, blue)", false},
        {"linear-gradient(red, 30%)", false},
        {"linear-gradient(red, 10%, 20%, blue)", false},
        {"linear-gradient(red, blue 1px 2px 3px)", false},
        {"radial-gradient(circle 10px 20px, red, blue)", false},
        {"radial-gradient(ellipse 10px, red, blue)", false},
        {"radial-gradient(circle 10%, red, blue)", false},
        {"conic-gradient(red 10px, blue)", false},
        {"-webkit-linear-gradient(red, blue)", false},
        {"repeating-conic-gradient(red, blue 10%)", true},
        {"NONE", true},
        {"nonE", true},
        {"url(a.png)", true},
        {"rgb(1,2,3)", false},
        {"7px", false},
    };
    for (const auto &row : rows)
        EXPECT_EQ(Image(row.Text) != nullptr, row.Image) << row.Text;
    EXPECT_EQ(Image("NONE")->Kind, ikNone);
    EXPECT_TRUE(Image("NONE")->IsEmpty());
    // An empty address still parses: the kind stays ikUrl, and only IsEmpty tells it from a usable
    // URL.
    auto url = Image("url()");
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(url->Kind, ikUrl);
    EXPECT_TRUE(url->IsEmpty());
    EXPECT_EQ(Image("url( a.png )")->Url, "a.png");
    EXPECT_FALSE(Image("linear-gradient(red, blue)")->IsEmpty());
}

TEST_F(CssGradientTest, LinearPreludes) {
    auto plain = Gradient("linear-gradient(red, blue)");
    ASSERT_NE(plain, nullptr);
    // With no direction given the line runs to the bottom, which is 180 degrees.
    EXPECT_EQ(plain->Angle, 180);
    EXPECT_EQ(plain->Stops.size(), 2u);
    EXPECT_FALSE(plain->Stops[0].HasLength);
    EXPECT_EQ(plain->ColorSpace, kGradientSpaceOklab);
    // A corner is kept as two flags, in whichever order it was written, because its real angle
    // depends on the proportions of the box. A single side has a fixed angle, so left becomes 270
    // with no flags.
    EXPECT_EQ(Gradient("linear-gradient(to left top, red, blue)")->Flags, gfLeft | gfTop);
    EXPECT_EQ(Gradient("linear-gradient(to top left, red, blue)")->Flags, gfLeft | gfTop);
    EXPECT_EQ(Gradient("linear-gradient(to left, red, blue)")->Angle, 270);
    EXPECT_EQ(Gradient("linear-gradient(to left, red, blue)")->Flags, 0u);
    // The angle and the interpolation clause may come in either order and must give the same
    // result.
    for (const char *text : {"linear-gradient(in hsl longer hue 45deg, red, blue)",
                             "linear-gradient(45deg in hsl longer hue, red, blue)"}) {
        auto g = Gradient(text);
        ASSERT_NE(g, nullptr) << text;
        EXPECT_EQ(g->Angle, 45);
        EXPECT_EQ(g->ColorSpace, 12);
        EXPECT_EQ(g->HueMethod, ghLonger);
    }
    auto hint = Gradient("linear-gradient(red, 30%, blue)");
    ASSERT_NE(hint, nullptr);
    ASSERT_EQ(hint->Stops.size(), 3u);
    // The hint takes an entry of its own in Stops, so two colours give a size of 3.
    EXPECT_TRUE(hint->Stops[1].IsHint);
    auto twice = Gradient("linear-gradient(red 10% 20%, blue)");
    ASSERT_EQ(twice->Stops.size(), 3u);
    // Two positions on one colour expand to two stops, red at 10% and red at 20%, so index 1 is
    // the second red and blue moves to index 2.
    EXPECT_EQ(DescribeLength(twice->Stops[1].Length), "20%");
}

TEST_F(CssGradientTest, RadialAndConicPreludes) {
    // Without a shape word the number of sizes decides: one length makes a circle, two make an
    // ellipse.
    EXPECT_EQ(Gradient("radial-gradient(10px, red, blue)")->Shape, gsCircle);
    EXPECT_EQ(Gradient("radial-gradient(10px 20%, red, blue)")->Shape, gsEllipse);
    EXPECT_EQ(Gradient("radial-gradient(red, blue)")->Flags, gfCenterX | gfCenterY);
    auto g = Gradient("radial-gradient(farthest-side circle at left 30%, red, blue)");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->Shape, gsCircle);
    EXPECT_EQ(g->Extent, geFarthestSide);
    // The axes are recorded separately: left is a flag, while 30% sets gfLengthY and keeps its
    // value in PositionY.
    EXPECT_EQ(g->Flags, gfLeft | gfLengthY);
    EXPECT_EQ(DescribeLength(g->PositionY), "30%");
    auto explicitRadii = Gradient("radial-gradient(ellipse 10px 20% at 1px 2px in lab, red, blue)");
    ASSERT_NE(explicitRadii, nullptr);
    EXPECT_EQ(explicitRadii->Extent, geExplicit);
    EXPECT_EQ(DescribeLength(explicitRadii->RadiusY), "20%");
    EXPECT_EQ(explicitRadii->Flags, gfLengthX | gfLengthY);
    EXPECT_EQ(explicitRadii->ColorSpace, 7);
    auto conic = Gradient("conic-gradient(from 90deg at 25% 50%, red, blue 50%)");
    ASSERT_NE(conic, nullptr);
    EXPECT_EQ(conic->FromAngle, 90);
    EXPECT_EQ(conic->Flags, gfLengthX | gfLengthY);
    ASSERT_EQ(conic->Stops.size(), 2u);
    EXPECT_TRUE(conic->Stops[1].HasAngle);
    // Conic percentages are turned into degrees of a full turn while parsing: 50% of 360 is 180.
    EXPECT_FLOAT_EQ(conic->Stops[1].Angle, 180);
    EXPECT_EQ(Gradient("repeating-radial-gradient(red, blue)")->FunctionId, zsid_repeating_radial_gradient);
}

} // namespace
} // namespace zendra
