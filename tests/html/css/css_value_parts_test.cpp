/*
 * These tests cover the parsers for the pieces that longhand and shorthand properties share:
 * colours, positions and sizes, borders and boxes, font parts and image urls. A small helper or
 * loop tokenizes the row's text, calls one parser and turns its outputs into a string, with "fail"
 * for a refusal. Parsers that read from the middle of a value take an index and move it past what
 * they used, and the rows check that index as "@n". Most values are stripped of whitespace first,
 * so the index counts only meaningful tokens.
 */
#include "css_value_parts.h"

#include <gtest/gtest.h>

#include "css_value_test_support.h"
#include "dom_startup.h"

namespace zendra {
namespace {

// Gives "R,G,B,A" in 0 to 255, with "current " in front when the result is the element's own
// colour.
std::string Color(std::string_view text) {
    TZendraCssTokenList list = CssValue(text);
    TZendraWebColor c;
    // The size is tested first so that list[0] exists, and so that text with more than one
    // component value is refused.
    if (list.size() != 1 || !ParseCssColor(&list[0], c))
        return "fail";
    return (c.CurrentColor ? "current " : "") + std::to_string(c.R) + "," + std::to_string(c.G) + "," +
           std::to_string(c.B) + "," + std::to_string(c.A);
}

// Channels are clamped, so 300 becomes 255 and -5 becomes 0, and fractions are rounded: an alpha
// of 0.25 is 63.75 and gives 64. Short hex forms double each digit, so "a" is 0xAA = 170, and five
// digits are refused. Hues wrap, so -120 is the same blue as 240, and hsl also takes bare numbers
// in place of percentages.
TEST(CssValueParts, Colours) {
    struct Row {
        const char *text, *expected;
    } rows[] = {
        {"rgb(255 0 0 / 50%)", "255,0,0,128"},
        {"rgba(255, 0, 0, 0.5)", "255,0,0,128"}, // 127.5 to even
        {"rgb(300, -5, 0)", "255,0,0,255"},
        {"rgb(50%, 100%, 0%)", "128,255,0,255"},
        {"RGB(1 2 3)", "1,2,3,255"},
        {"rgba(1, 2, 3, 2)", "1,2,3,255"},
        {"rgb(1, 2)", "fail"},
        {"rgb(1, 2, 3, 4, 5)", "fail"},
        {"rgb(1px, 2, 3)", "fail"},
        {"rgb(1, 2, 3, 4px)", "fail"},
        {"rgb()", "fail"},
        {"rgb(a, 2, 3)", "fail"},
        {"hsl(120, 100%, 50%)", "0,255,0,255"},
        {"hsl(0.5turn 100% 50%)", "0,255,255,255"},
        {"hsla(240deg, 100, 50, 0.25)", "0,0,255,64"},
        {"hsl(-120, 100%, 50%)", "0,0,255,255"},
        {"hsl(120, 100%)", "fail"},
        {"hsl(1px, 100%, 50%)", "fail"},
        {"#abc", "170,187,204,255"},
        {"#abcd", "170,187,204,221"},
        {"#abcde", "fail"},
        {"currentColor", "current 0,0,0,255"},
        {"Red", "255,0,0,255"},
        {"transparent", "0,0,0,0"},
        {"blurple", "fail"},
        {"'red'", "fail"},
        {"hwb(0 0% 0%)", "fail"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(Color(r.text), r.expected) << r.text;
    TZendraCssTokenList list = CssValue("auto");
    TZendraWebColor c;
    // The keyword auto has no colour of its own and is reported through the CurrentColor flag.
    EXPECT_TRUE(ParseColorOrAuto(&list[0], c));
    EXPECT_TRUE(c.CurrentColor);
}

// Runs one of two parsers on the text and describes the position, the index reached and, with
// withSize, the size after the slash. The resolve flag reaches only the parser without a size.
std::string Position(std::string_view text, bool resolve, bool withSize = false) {
    TZendraCssTokenList list = CssStripped(text);
    auto refs = TokenRefs(list);
    TZendraCssLength x, y;
    TZendraCssSize size;
    int index = 0;
    bool ok = withSize ? ParseBackgroundPositionSize(refs, index, x, y, size)
                       : ParseBackgroundPosition(refs, index, x, y, resolve);
    if (!ok)
        return "fail";
    std::string out = DescribeLength(x) + " " + DescribeLength(y) + " @" + std::to_string(index);
    if (withSize) {
        out += ' ';
        out += DescribeLength(size.Width);
        out += ' ';
        out += DescribeLength(size.Height);
    }
    return out;
}

// With resolve set, keywords turn into percentages; without it they stay as keyword indices, still
// sorted into x and y: "center left" gives kw0 (left) for x and kw4 (center) for y. After a
// vertical keyword only a horizontal one may follow, so "top 10px" fails. A token that cannot
// belong to the position is left for the caller: "10px red" stops at index 1 with y at 50%.
TEST(CssValueParts, Positions) {
    struct Row {
        const char *text;
        bool resolve;
        const char *expected;
    } rows[] = {
        {"top", true, "50% 0% @1"},
        {"top left", true, "0% 0% @2"},
        {"left top", true, "0% 0% @2"},
        {"top 10px", true, "fail"},
        {"left left", true, "fail"},
        {"right", true, "100% 50% @1"},
        {"bottom center", true, "50% 100% @2"},
        {"10px 20%", true, "10px 20% @2"},
        {"10px bottom", true, "10px 100% @2"},
        {"top", false, "kw4 kw2 @1"},
        {"center left", false, "kw0 kw4 @2"},
        {"10px red", true, "10px 50% @1"},
        {"auto", true, "fail"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(Position(r.text, r.resolve), r.expected) << r.text;
    // The index of 3 counts the slash. A size that is missing or half given is filled with kw0,
    // which is auto, but a slash with no size after it refuses the whole value.
    EXPECT_EQ(Position("center / 50%", true, true), "50% 50% @3 50% kw0");
    EXPECT_EQ(Position("center", true, true), "50% 50% @1 kw0 kw0");
    EXPECT_EQ(Position("center / red", true, true), "fail");
}

// Both cover and contain fill width and height alike and end the size, so in "contain 10px" the
// length is not consumed. A single length leaves the height at auto, and negative lengths are
// refused.
TEST(CssValueParts, Sizes) {
    struct Row {
        const char *text, *expected;
    } rows[] = {
        {"cover", "kw1 kw1 @1"}, {"contain 10px", "kw2 kw2 @1"}, {"10px", "10px kw0 @1"}, {"auto 20%", "kw0 20% @2"},
        {"-1px", "fail"},        {"10px cover", "10px kw0 @1"},
    };
    for (const Row &r : rows) {
        TZendraCssTokenList list = CssStripped(r.text);
        auto refs = TokenRefs(list);
        TZendraCssSize size;
        int index = 0;
        std::string got =
            ParseBackgroundSize(refs, index, size)
                ? DescribeLength(size.Width) + " " + DescribeLength(size.Height) + " @" + std::to_string(index)
                : "fail";
        EXPECT_EQ(got, r.expected) << r.text;
    }
}

// The three parts may come in any order, but each at most once. None of the outputs is given a
// value here, so on success the parser has to fill in the parts the text leaves out: a 3px width,
// style 0 and the current colour.
std::string BorderParts(std::string_view text) {
    TZendraCssTokenList list = CssStripped(text);
    TZendraCssLength width;
    int32_t style;
    TZendraWebColor c;
    if (!ParseBorderParts(TokenRefs(list), width, style, c))
        return "fail";
    return DescribeLength(width) + " " + std::to_string(style) + " " + (c.CurrentColor ? "current" : c.ToHex());
}

TEST(CssValueParts, BordersAndBoxes) {
    EXPECT_EQ(BorderParts("red solid 1px"), "1px 4 FF0000FF");
    EXPECT_EQ(BorderParts("1px solid red"), "1px 4 FF0000FF");
    EXPECT_EQ(BorderParts("1px 2px"), "fail");
    EXPECT_EQ(BorderParts("solid"), "3px 4 current");
    EXPECT_EQ(BorderParts("thick"), "5px 0 current");
    EXPECT_EQ(BorderParts("10%"), "fail"); // no percentages in widths
    struct Row {
        const char *text;
        int count;
    } rows[] = {{"1px", 1}, {"1px 2px 3px 4px", 4}, {"1px 2px 3px 4px 5px", 0}, {"1px red", 0}, {"", 0}};
    for (const Row &r : rows) {
        TZendraCssTokenList list = CssStripped(r.text);
        TZendraCssLength box[4];
        // The result is the number of values read, from 1 to 4, and it does not expand them to
        // four sides. One bad value, a fifth value or an empty list gives 0.
        EXPECT_EQ(ParseLengthBox(TokenRefs(list), box, 3), r.count) << r.text;
    }
    TZendraCssTokenList list = CssStripped("thin medium");
    TZendraCssLength widths[4];
    ASSERT_EQ(ParseBorderWidthBox(TokenRefs(list), widths), 2);
    EXPECT_EQ(DescribeLength(widths[1]), "3px");
    list = CssStripped("dotted NONE");
    int32_t styles[4];
    // Each keyword is stored as its index in kBorderStyleKeywords, whatever its letter case, so
    // dotted gives 2 and none gives 0.
    ASSERT_EQ(ParseKeywordBox(TokenRefs(list), styles, kBorderStyleKeywords), 2);
    EXPECT_EQ(styles[0], 2);
    EXPECT_EQ(styles[1], 0);
    list = CssStripped("red #00f lime");
    TZendraWebColor colors[4];
    ASSERT_EQ(ParseColorBox(TokenRefs(list), colors), 3);
    EXPECT_EQ(colors[1].ToHex(), "0000FFFF");
    TZendraCssLength a, b;
    list = CssStripped("4px");
    // A single length is used for both halves of the pair.
    ASSERT_TRUE(ParseLengthPair(TokenRefs(list), a, b, 17));
    EXPECT_EQ(DescribeLength(b), "4px");
}

TEST(CssValueParts, FontParts) {
    ZendraDomStartup();
    // Numeric weights must lie between 1 and 1000 and carry no unit. Keywords are kept as indices,
    // because lighter has no number until the inherited weight is known.
    struct Weight {
        const char *text, *expected;
    } weights[] = {{"0", "fail"},   {"1001", "fail"},   {"1000", "1000"}, {"1", "1"},
                   {"bold", "kw1"}, {"LIGHTER", "kw3"}, {"500px", "fail"}};
    for (const Weight &w : weights) {
        TZendraCssTokenList list = CssValue(w.text);
        TZendraCssLength l;
        EXPECT_EQ(ParseFontWeight(&list[0], l) ? DescribeLength(l) : "fail", w.expected) << w.text;
    }
    // Names come back joined by commas alone. Quotes are dropped where the name reads the same
    // without them and kept where it holds a comma or quotes, with inner quotes doubled. The word
    // inherit is refused at any place in the list, and so is an empty entry after a trailing
    // comma.
    struct Family {
        const char *text, *expected;
    } families[] = {
        {"Times New Roman, serif", "Times New Roman,serif"},
        {"\"a,b\", serif", "\"a,b\",serif"},
        {"'say \"hi\"'", "\"say \"\"hi\"\"\""},
        {"'Open Sans'", "Open Sans"},
        {"inherit", "fail"},
        {"Arial, inherit", "fail"},
        {"Arial,", "fail"},
        {"12px", "fail"},
    };
    for (const Family &f : families) {
        TZendraCssTokenList list = CssStripped(f.text);
        std::string text;
        EXPECT_EQ(ParseFontFamilyList(TokenRefs(list), 0, text) ? text : "fail", f.expected) << f.text;
    }
    // Style, variant and weight may come in any order and each may be normal, so at most three
    // tokens are taken. Of four normals the last one is left for the caller.
    struct Prefix {
        const char *text;
        int consumed, style, variant;
        const char *weight;
    } prefixes[] = {
        {"bold italic 12px", 2, 1, 0, "kw1"},
        {"oblique small-caps 300 12px", 3, 1, 1, "300"},
        {"normal normal normal normal", 3, 0, 0, "kw0"},
        {"all-small-caps 12px", 1, 0, 1, "kw0"},
        {"12px serif", 0, 0, 0, "kw0"},
    };
    for (const Prefix &p : prefixes) {
        TZendraCssTokenList list = CssStripped(p.text);
        auto refs = TokenRefs(list);
        // Starting at -1 shows that the parser itself writes the defaults: for "12px serif" it
        // returns false and leaves the index at 0, yet style and variant are expected to be 0.
        int index = 0, style = -1, variant = -1;
        TZendraCssLength weight;
        EXPECT_EQ(ParseFontPrefix(refs, index, style, variant, weight), p.consumed > 0) << p.text;
        EXPECT_EQ(index, p.consumed) << p.text;
        EXPECT_EQ(style, p.style) << p.text;
        EXPECT_EQ(variant, p.variant) << p.text;
        EXPECT_EQ(DescribeLength(weight), p.weight) << p.text;
    }
}

// Spaces around the address are trimmed even inside quotes, and src() works like url(). The
// unquoted "a, b" contains a space, which makes it a bad url token.
TEST(CssValueParts, Urls) {
    struct Row {
        const char *text, *expected;
    } rows[] = {
        {"url( a.png )", "a.png"}, {"url(' a.png ')", "a.png"}, {"SRC(\"b\")", "b"}, {"none", ""},
        {"url(a, b)", "fail"},     {"image('a')", "fail"},      {"'a.png'", "fail"},
    };
    for (const Row &r : rows) {
        TZendraCssTokenList list = CssValue(r.text);
        // The "?" shows that none succeeds by clearing the string, not by leaving it alone.
        std::string url = "?";
        EXPECT_EQ(ParseImageUrl(&list[0], url) ? url : "fail", r.expected) << r.text;
    }
    TZendraCssTokenList list = CssValue("none");
    std::string url;
    // Unlike ParseImageUrl, this parser takes no keyword, so none is refused.
    EXPECT_FALSE(ParseUrlToken(&list[0], url));
}

} // namespace
} // namespace zendra
