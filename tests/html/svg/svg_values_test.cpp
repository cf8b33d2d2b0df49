/*
 * Pins down how SVG attribute text turns into numbers, lengths, colours, lists, transforms and
 * font settings. Most tests walk a table of input and expected result, and pass the input text as
 * the failure message so that a broken row can be found. List and Apply turn lists and matrices
 * into short strings, which lets one comparison cover several numbers. The parsers return values
 * or fill output arguments, and no state passes from one test to another.
 */
#include "svg_values.h"

#include <gtest/gtest.h>

#include <cmath>

#include "recording_sink.h"
#include "svg_state.h"
#include "svg_transform.h"

namespace zendra {
namespace {

using svgtest::FormatNumber;

// Joins the values with single spaces through FormatNumber, so an empty list becomes an empty
// string.
std::string List(const TZendraSingleArray &list) {
    std::string out;
    for (float v : list) {
        if (!out.empty())
            out += ' ';
        out += FormatNumber(v);
    }
    return out;
}

TEST(SvgValues, Numbers) {
    // The whole text must be a number apart from outer spaces: "12px", "1.2.3" and "1e" all give 0
    // rather than their valid start. Values beyond the range are held at 1e15 with their sign
    // kept, and 1e-70 falls to 0.
    struct Case {
        const char *text;
        float expected;
    } cases[] = {
        {"12", 12},
        {" -3.5 ", -3.5f},
        {"+4", 4},
        {".5", 0.5f},
        {"1e3", 1000},
        {"2.5E-2", 0.025f},
        {"1e40", 1e15f},
        {"-1e40", -1e15f},
        {"1e-70", 0},
        {"0e99", 0},
        {"12px", 0},
        {"abc", 0},
        {"", 0},
        {"1.2.3", 0},
        {"9999999999999999", 1e15f},
        {"nan", 0},
        {"0000000000000000000000000000000000002.5", 2.5f},
        {"inf", 0},
        {"-", 0},
        {"1e", 0},
        {"1e+", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ParseSvgNumber(c.text), c.expected) << c.text;
}

TEST(SvgValues, Lengths) {
    // Absolute units convert at 96 pixels an inch, so 3pt is 3 * 96 / 72 = 4. A percentage comes
    // back as a fraction, 50% as 0.5, and em or rem as the bare number, because no reference size
    // is passed in. An unknown unit such as ex gives 0.
    struct Case {
        const char *text;
        float expected;
    } cases[] = {
        {"10", 10}, {"10px", 10}, {"1in", 96}, {"2.54cm", 96},    {"25.4mm", 96},
        {"3pt", 4}, {"1pc", 16},  {"2EM", 2},  {"3rem", 3},       {"50%", 0.5f},
        {"%", 0},   {" 7px ", 7}, {"5ex", 0},  {"1e40in", 1e15f}, {"-1.5e1px", -15},
    };
    for (const Case &c : cases)
        EXPECT_FLOAT_EQ(ParseSvgLength(c.text), c.expected) << c.text;
    // With a reference, 25% of 200 is 50, while a plain 25 ignores the reference.
    EXPECT_FLOAT_EQ(ParseSvgLengthRef("25%", 200), 50);
    EXPECT_FLOAT_EQ(ParseSvgLengthRef("25", 200), 25);
    // The -1 shows that a failed parse leaves the output alone, so a caller can set a default
    // beforehand.
    float v = -1;
    EXPECT_FALSE(TryParseSvgLength("px", v));
    EXPECT_FALSE(TryParseSvgLength("", v));
    EXPECT_EQ(v, -1);
    EXPECT_TRUE(TryParseSvgLength("\t.5", v));
    EXPECT_FLOAT_EQ(v, 0.5f);
    // Here percent, em and rem all multiply the size passed in: 1.5rem at 20 gives 30. Absolute
    // units ignore it, and 12pt is 16.
    EXPECT_FLOAT_EQ(ParseFontSizeValue("150%", 20), 30);
    EXPECT_FLOAT_EQ(ParseFontSizeValue("2em", 20), 40);
    EXPECT_FLOAT_EQ(ParseFontSizeValue("2EM ", 20), 40);
    EXPECT_FLOAT_EQ(ParseFontSizeValue("1.5rem", 20), 30);
    EXPECT_FLOAT_EQ(ParseFontSizeValue("12pt", 20), 16);
}

TEST(SvgValues, Colors) {
    // Channels are clamped, so 300 becomes 255 and -5 becomes 0. Alpha is scaled by 255: 0.25
    // gives 63.75, stored as 64. The two exact halves land on the even neighbour, 127.5 on 128 and
    // 12.5 on 12. A var() yields its fallback, nested ones too, and fails without one.
    struct Case {
        const char *text;
        bool ok;
        TZendraWebColor expected;
    } cases[] = {
        {"red", true, {255, 0, 0, 255}},
        {"#0f0", true, {0, 255, 0, 255}},
        {"#11223344", true, {0x11, 0x22, 0x33, 0x44}},
        {"rgb(100%, 0%, 0%)", true, {255, 0, 0, 255}},
        {"rgb(10 20 30)", true, {10, 20, 30, 255}},
        {"rgba(10,20,30,50%)", true, {10, 20, 30, 128}},
        {"rgba(10,20,30,0.5)", true, {10, 20, 30, 128}},
        {"rgb(10 20 30 / 0.25)", true, {10, 20, 30, 64}},
        {"rgb(300,-5,12.5)", true, {255, 0, 12, 255}},
        {"rgb(1,2)", false, {}},
        {"rgb(", false, {}},
        {"none", false, {}},
        {"", false, {}},
        {"nocolor", false, {}},
        {"var(--x, blue)", true, {0, 0, 255, 255}},
        {"var(--x, var(--y, rgb(1,2,3)))", true, {1, 2, 3, 255}},
        {"var(--x)", false, {}},
        {"  RED  ", true, {255, 0, 0, 255}},
    };
    for (const Case &c : cases) {
        // An unlikely colour is set first, so that the failing rows can prove the output was not
        // written.
        TZendraWebColor color = TZendraWebColor::Init(9, 9, 9, 9);
        EXPECT_EQ(ParseSvgColor(c.text, color), c.ok) << c.text;
        if (c.ok)
            EXPECT_TRUE(color.Equals(c.expected)) << c.text << " gave " << int(color.R) << "," << int(color.G) << ","
                                                  << int(color.B) << "," << int(color.A);
        else
            EXPECT_TRUE(color.Equals(TZendraWebColor::Init(9, 9, 9, 9))) << c.text;
    }
}

TEST(SvgValues, ListsAndReferences) {
    // A number list needs no separator where a sign or a second point starts a new number, so
    // "1e2-3.5.5" holds three. A dash array with an odd count is repeated to make it even; a
    // negative entry or a sum of zero empties it. Unlike ParseSvgNumber, the list keeps the 1 of
    // "1e".
    struct Case {
        const char *text;
        const char *numbers, *dashes;
    } cases[] = {
        {"1,2 3", "1 2 3", "1 2 3 1 2 3"},
        {"5", "5", "5 5"},
        {"1e2-3.5.5", "100 -3.5 0.5", ""},
        {"1e2 3.5.5", "100 3.5 0.5", "100 3.5 0.5 100 3.5 0.5"},
        {"4px 2", "4 2", "4 2"},
        {"0 0", "0 0", ""},
        {"5 -1", "5 -1", ""},
        {"+ - . 7", "7", "7 7"},
        {"1e", "1", "1 1"},
        {"", "", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(List(ParseNumberList(c.text)), c.numbers) << c.text;
        EXPECT_EQ(List(ParseDashArray(c.text)), c.dashes) << c.text;
    }
    float x = 9, y = 9, w = 9, h = 9;
    ParseViewBox("0,10  200\t100", x, y, w, h);
    EXPECT_EQ(List({x, y, w, h}), "0 10 200 100");
    // Missing entries are written as 0, not left at the values of the call before.
    ParseViewBox("5", x, y, w, h);
    EXPECT_EQ(List({x, y, w, h}), "5 0 0 0");

    EXPECT_EQ(ExtractUrlId("url(#grad)"), "grad");
    EXPECT_EQ(ExtractUrlId("url( #g2 ) red"), "g2");
    EXPECT_EQ(ExtractUrlId("url('#q')"), "q'"); // the quote before "#" stays outside
    EXPECT_EQ(ExtractUrlId("url(#'q')"), "q");
    // Without a "#" there is no id to extract, and the result is empty.
    EXPECT_EQ(ExtractUrlId("url(grad)"), "");
    EXPECT_EQ(FirstFontFamily("'Open Sans', Arial"), "Open Sans");
    EXPECT_EQ(FirstFontFamily(" \"Mono\" "), "Mono");
}

// Maps one point through the parsed matrix, which checks the effect of a transform and not its six
// stored values.
std::string Apply(const char *transform, float x, float y) {
    TZendraMatrix m = ParseSvgTransform(transform);
    float ox, oy;
    AffineTransformPoint(m, x, y, ox, oy);
    return FormatNumber(ox) + " " + FormatNumber(oy);
}

TEST(SvgValues, Transforms) {
    // The rightmost transform acts on the point first: "translate(10) scale(2)" takes 1 to 2 and
    // then to 12, the reverse order takes it to 11 and then to 22. A function with an unknown name
    // or a wrong argument count is skipped and the others still apply. A missing closing bracket
    // at the end is accepted.
    struct Case {
        const char *text;
        const char *mapped; // of the point (1, 1)
    } cases[] = {
        {"translate(10) scale(2)", "12 2"},
        {"scale(2) translate(10)", "22 2"},
        {"translate(10,5)", "11 6"},
        {"scale(2,3)", "2 3"},
        {"rotate(90)", "-1 1"},
        {"rotate(90 1 0)", "0 0"},
        {"rotate(90, 1)", "-1 1"}, // two arguments: around the origin
        {"skewX(45)", "2 1"},
        {"skewY(45)", "1 2"},
        {"matrix(1 0 0 1 5 6)", "6 7"},
        {"matrix(1 0 0 1 5)", "1 1"},
        {"TRANSLATE(1e1,-1e1)", "11 -9"},
        {"translate(1)bogus(3)scale(2)", "3 2"},
        {"translate(1", "2 1"},
        {"", "1 1"},
        {"garbage", "1 1"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Apply(c.text, 1, 1), c.mapped) << c.text;
    // Three factors of 1e15 would multiply to 1e45, past the float range, so the result must stay
    // at the limit instead of becoming infinite.
    std::string limit = FormatNumber(kSvgNumberLimit);
    EXPECT_EQ(Apply("scale(1e40) scale(1e40) scale(1e40)", 1, 1), limit + " " + limit);
}

TEST(SvgValues, FontShorthand) {
    struct Case {
        const char *text;
        bool italic;
        int weight;
        float size;
        const char *family;
    } cases[] = {
        {"italic bold 12px/30px Georgia, serif", true, 700, 12, "Georgia"},
        {"600 2em 'Open Sans'", false, 600, 40, "Open Sans"},
        {"bold", false, 700, 20, "sans-serif"},
        {"oblique lighter 10pt", true, 300, 40 / 3.0f, "sans-serif"},
        {"normal  14px   Mono", false, 400, 14, "Mono"},
    };
    for (const Case &c : cases) {
        TZendraSvgState state;
        // The inherited size is the base for em, so 2em gives 40, and it remains in force when the
        // shorthand names no size, as in "bold".
        state.FontSize = 20;
        ParseFontShorthand(c.text, state);
        EXPECT_EQ(state.Italic, c.italic) << c.text;
        EXPECT_EQ(state.FontWeight, c.weight) << c.text;
        EXPECT_FLOAT_EQ(state.FontSize, c.size) << c.text;
        EXPECT_EQ(state.FontFamily, c.family) << c.text;
    }
}

} // namespace
} // namespace zendra
