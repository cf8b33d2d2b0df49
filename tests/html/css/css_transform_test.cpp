// Transform lists and origins read from the property text.
#include <gtest/gtest.h>

#include "css_transform.h"
#include "css_value_test_support.h"

namespace zendra {
namespace {

// "t(10px,0px)", "s(2,2)", "r(45)", "k(10,0)", "m(1,0,0,1,10,20)".
std::string Describe(const TZendraTransformOps &ops) {
    std::string out;
    for (const TZendraTransformOp &op : ops) {
        char b[160];
        const float *v = op.Values;
        switch (op.Kind) {
        case tokTranslate:
            // Translations are kept as lengths with their units, because a percentage or em has no
            // pixel value yet. The other kinds are plain numbers in Values.
            out += "t(" + DescribeLength(op.TranslateX) + "," + DescribeLength(op.TranslateY) + ")";
            // Skips the append below, since b has not been filled for this kind.
            continue;
        case tokScale:
            std::snprintf(b, sizeof b, "s(%g,%g)", v[0], v[1]);
            break;
        case tokRotate:
            // Four digits hide the rounding of radians: 3.14159rad is about 179.9998 degrees and
            // prints as 180.
            std::snprintf(b, sizeof b, "r(%.4g)", v[0]);
            break;
        case tokSkew:
            std::snprintf(b, sizeof b, "k(%g,%g)", v[0], v[1]);
            break;
        default:
            std::snprintf(b, sizeof b, "m(%g,%g,%g,%g,%g,%g)", v[0], v[1], v[2], v[3], v[4], v[5]);
        }
        out += b;
    }
    return out;
}

// A missing second argument is 0 for translate but repeats the first for scale, and a single-axis
// scale leaves the other axis at 1. 3D forms are flattened: rotate3d counts only about the z axis,
// with its sign, rotateX(60deg) becomes a vertical scale by cos 60 = 0.5, and matrix3d keeps six
// of its sixteen values, the 13th and 14th being the offsets. An unknown function or a matrix with
// too few values is left out and the rest of the list still counts. An unreadable translate
// argument reads as 0, an unknown unit as pixels.
TEST(CssTransformTest, TransformListText) {
    const struct {
        const char *Text, *Expected;
    } rows[] = {
        {"translate(10px)", "t(10px,0px)"},
        {"translateY(2em)", "t(0px,2em)"},
        {"translateX(50%)", "t(50%,0px)"},
        {"translate(5)", "t(5px,0px)"},
        {"translate(5foo)", "t(5px,0px)"},
        {"translate(x)", "t(0px,0px)"},
        {"translate3d(1px, 2px, 3px)", "t(1px,2px)"},
        {"scale(2)", "s(2,2)"},
        {"scaleX(3)", "s(3,1)"},
        {"scale(2, 0.5)", "s(2,0.5)"},
        {"scaley(.5)", "s(1,0.5)"},
        {"rotate(0.5turn)", "r(180)"},
        {"rotate(3.14159rad)", "r(180)"},
        {"rotate(100grad)", "r(90)"},
        {"rotate(45)", "r(45)"},
        {"rotate()", "r(0)"},
        {"rotate3d(0, 0, -1, 30deg)", "r(-30)"},
        {"rotate3d(1, 0, 0, 30deg)", ""},
        {"rotate3d(0, 0, 1)", ""},
        {"rotateX(60deg)", "s(1,0.5)"},
        {"skew(10deg, 20deg) skewy(5deg)", "k(10,20)k(0,5)"},
        {"matrix(1, 0, 0, 1, 10, 20)", "m(1,0,0,1,10,20)"},
        {"matrix(1, 2, 3)", ""},
        {"matrix3d(1,0,0,0, 0,1,0,0, 0,0,1,0, 7,8,0,1)", "m(1,0,0,1,7,8)"},
        {"translateX(10px) foo(3) scale(2)", "t(10px,0px)s(2,2)"},
        {"TRANSLATEX(10PX)", "t(10px,0px)"},
        {"scale(2) , rotate(1e1deg)", "s(2,2)r(10)"},
        {"translate(calc(1px), 2px", "t(0px,2px)"}, // unclosed: the arguments run to the end
        {"none", ""},
        {"", ""},
    };
    for (const auto &row : rows)
        EXPECT_EQ(Describe(ParseTransformList(row.Text)), row.Expected) << row.Text;
}

TEST(CssTransformTest, NumbersAndUnits) {
    const struct {
        const char *Text;
        bool Ok;
        float Value;
    } numbers[] = {{" .5 ", true, 0.5f}, {"-.5", true, -0.5f}, {"+.5", true, 0.5f}, {"1e3", true, 1000},
                   {"1e", false, 0},     {"", false, 0},       {"5px", false, 0},   {"-", false, 0}};
    for (const auto &row : numbers) {
        float value = 0;
        EXPECT_EQ(ParseCssNumber(row.Text, value), row.Ok) << row.Text;
        // The value is compared only on success, so the table says nothing about what a refused
        // text leaves in it.
        if (row.Ok) {
            EXPECT_FLOAT_EQ(value, row.Value) << row.Text;
        }
    }
    std::string number, unit;
    // Surrounding spaces go and the unit comes back in lower case. In "3e-x" no digit follows the
    // sign, so the "e" starts the unit instead of an exponent.
    SplitNumberUnit(" -1.5e2PX ", number, unit);
    EXPECT_EQ(number + "|" + unit, "-1.5e2|px");
    SplitNumberUnit("2em", number, unit);
    EXPECT_EQ(number + "|" + unit, "2|em");
    SplitNumberUnit("3e-x", number, unit);
    EXPECT_EQ(number + "|" + unit, "3|e-x");
    // The comma inside f(b, c) does not split. Blank text gives no arguments at all, but a
    // trailing comma adds an empty one, so "a," gives two.
    EXPECT_EQ(SplitTransformArgs("a, f(b, c), d").size(), 3u);
    EXPECT_TRUE(SplitTransformArgs("  ").empty());
    EXPECT_EQ(SplitTransformArgs("a,").size(), 2u);
}

// Keywords find their own axis, so "top left" and "left top" agree. An axis that is not named is
// 50%, and a third value is ignored: "right 10px 5px" gives 100% 10px.
TEST(CssTransformTest, Origins) {
    const struct {
        const char *Text, *Expected;
    } rows[] = {
        {"top", "50% 0%"},
        {"left", "0% 50%"},
        {"top left", "0% 0%"},
        {"left top", "0% 0%"},
        {"10px 20%", "10px 20%"},
        {"center bottom", "50% 100%"},
        {"bottom right", "100% 100%"},
        {"", "50% 50%"},
        {"1em", "1em 50%"},
        {"right 10px 5px", "100% 10px"},
    };
    for (const auto &row : rows) {
        TZendraCssLength x, y;
        ParseTransformOrigin(row.Text, x, y);
        EXPECT_EQ(DescribeLength(x) + " " + DescribeLength(y), row.Expected) << row.Text;
    }
}

} // namespace
} // namespace zendra
