/*
 * Checks the parsing, HSL conversion, blending, hex output and comparison of colours against fixed
 * values. The parsing and HSL tests run through tables whose rows label their own failures, and
 * ExpectColor compares the four channels for the parsing and blending tests.
 */
#include "web_color.h"

#include <gtest/gtest.h>

namespace zendra {
namespace {

struct Rgba {
    int r, g, b, a;
};

void ExpectColor(const TZendraWebColor &c, Rgba e, const char *name) {
    EXPECT_EQ(c.R, e.r) << name;
    EXPECT_EQ(c.G, e.g) << name;
    EXPECT_EQ(c.B, e.b) << name;
    EXPECT_EQ(c.A, e.a) << name;
}

TEST(WebColor, ParsesHexNamesAndCurrentColor) {
    // Short forms double each digit: in "#f0c8" the c becomes 0xCC = 204 and the 8 becomes 0x88 =
    // 136.
    struct Row {
        const char *text;
        bool ok;
        Rgba expected;
        bool current = false;
    } rows[] = {
        {" #F0C ", true, {255, 0, 204, 255}},
        {"#f0c8", true, {255, 0, 204, 136}},
        {"#12345", false, {}},
        {"face", true, {255, 170, 204, 238}}, // bare hex digits are a colour
        {"#11223344", true, {0x11, 0x22, 0x33, 0x44}},
        {"#12g", false, {}},
        {"CurrentColor", true, {0, 0, 0, 255}, true},
        {"transparent", true, {0, 0, 0, 0}},
        {"MediumPurple", true, {147, 112, 216, 255}},
        {"palevioletred", true, {216, 112, 147, 255}},
        {"rebeccapurple", true, {102, 51, 153, 255}},
        {"grey", true, {128, 128, 128, 255}},
        {"\t\n", false, {}},
        {"notacolour", false, {}},
    };
    for (const Row &r : rows) {
        // Starting values that match no accepted row, so a write by a rejected text would show.
        TZendraWebColor c = TZendraWebColor::Init(1, 2, 3, 4);
        ASSERT_EQ(ParseWebColor(r.text, c), r.ok) << r.text;
        if (!r.ok) {
            ExpectColor(c, {1, 2, 3, 4}, r.text); // untouched
            continue;
        }
        ExpectColor(c, r.expected, r.text);
        EXPECT_EQ(c.CurrentColor, r.current) << r.text;
    }
}

TEST(WebColor, HslConversion) {
    // The hue of 2e9 would be 200 if wrapped at 360, so the red expected there shows that it is
    // replaced by 0.
    struct Row {
        float h, s, l, r, g, b;
    } rows[] = {
        {120, 100, 50, 0, 1, 0}, {-120, 100, 50, 0, 0, 1}, // as 240
        {240, 150, 50, 0, 0, 1},                           // saturation 150 counts as 100
        {0, 0, 100, 1, 1, 1},    {2e9f, 100, 50, 1, 0, 0}, // an absurd hue counts as 0
    };
    for (const Row &row : rows) {
        float r, g, b;
        // Blue is both returned and stored through b. This call must come first, as it fills the
        // three variables checked below.
        EXPECT_FLOAT_EQ(HslToRgb(row.h, row.s, row.l, r, g, b), row.b);
        EXPECT_FLOAT_EQ(r, row.r) << row.h;
        EXPECT_FLOAT_EQ(g, row.g) << row.h;
        EXPECT_FLOAT_EQ(b, row.b) << row.h;
    }
}

// Halfway between 0 and 255 is 127.5, which goes up to 128, while 2.5 goes down to 2. Together
// they rule out both truncation and rounding halves up. A factor of 2 gives the second colour
// itself.
TEST(WebColor, BlendRoundsHalfToEven) {
    auto mid = TZendraWebColor::Blend(TZendraWebColor::Black(), TZendraWebColor::White(), 0.5f);
    ExpectColor(mid, {128, 128, 128, 255}, "half");
    auto far = TZendraWebColor::Blend(TZendraWebColor::Black(), TZendraWebColor::White(), 2);
    ExpectColor(far, {255, 255, 255, 255}, "factor 2");
    auto odd = TZendraWebColor::Blend(TZendraWebColor::Init(0, 0, 0, 0), TZendraWebColor::Init(5, 0, 0, 0), 0.5f);
    EXPECT_EQ(odd.R, 2); // 2.5 to even
}

TEST(WebColor, HexKeysAndComparisons) {
    // Alpha comes last in the eight digits.
    EXPECT_EQ(TZendraWebColor::Init(255, 0, 0, 255).ToHex(), "FF0000FF");
    EXPECT_EQ(TZendraWebColor::Transparent().ToHex(), "000000");
    EXPECT_TRUE(TZendraWebColor::MakeCurrentColor().Equals(TZendraWebColor::Black()));
    EXPECT_TRUE(TZendraWebColor::White().NotEquals(TZendraWebColor::Black()));
    // Setting an alpha gives a colour that no longer counts as the current colour.
    auto c = TZendraWebColor::MakeCurrentColor().WithAlpha(7);
    EXPECT_FALSE(c.CurrentColor);
    EXPECT_EQ(c.A, 7);
}

} // namespace
} // namespace zendra
