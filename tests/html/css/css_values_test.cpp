/*
 * These tests cover single CSS values: lengths under different flags, calc() and the other math
 * functions, angles, keyword indices and small token helpers. Length tokenizes a row's text,
 * passes its one component value to ParseCssLength and describes the result, so plain lengths,
 * keywords and math share one text form. Relative units inside calc() are resolved through the
 * global ActiveCalcContext, which one test sets and must clear again. The other calc rows count on
 * it being null.
 */
#include "css_values.h"

#include <gtest/gtest.h>

#include <cmath>

#include "css_value_test_support.h"

namespace zendra {
namespace {

// The length of the one component value of text, described; "fail" when refused.
std::string Length(std::string_view text, uint32_t flags, std::string_view keywords = {}) {
    TZendraCssTokenList list = CssValue(text);
    TZendraCssLength l;
    // Requiring exactly one component value keeps list[0] valid and refuses text with something
    // left over.
    if (list.size() != 1 || !ParseCssLength(&list[0], l, flags, keywords))
        return "fail";
    return DescribeLength(l);
}

// The flags decide which forms pass. Compared with 3, the value 19 also refuses negative values,
// and 7 also takes plain numbers. A zero without a unit counts as a length and becomes 0px. Under
// 8 the spelling counts, so "0.0" and "1e2" fail although their values are whole. Oversized values
// are clamped instead of refused, lengths and percentages to 1e7 in either direction.
TEST(CssValues, LengthsByFlags) {
    struct Row {
        const char *text;
        uint32_t flags;
        const char *expected;
        const char *keywords = "";
    } rows[] = {
        {"10PX", 3, "10px"},
        {"5Q", 3, "fail"}, // an unlisted unit
        {"0", 3, "0px"},
        {"2", 3, "fail"},
        {"2", 23, "2"},
        {"-1px", 19, "fail"},
        {"-1px", 3, "-1px"},
        {"50%", 1, "fail"},
        {"-5%", 19, "fail"},
        {"3.5", 8, "fail"}, // integers only
        {"1e2", 8, "fail"},
        {"7", 8, "7"},
        {"0.0", 8, "fail"},
        {"2e9", 7, "1e+09"}, // plain numbers clamp at 1e9
        {"3e8px", 3, "1e+07px"},
        {"-3e8%", 3, "-1e+07%"},
        {"1cqmax", 3, "1cqmax"},
        {"2in", 3, "2in"},
        {"1fr", 3, "1fr"},
        {"auto", 3, "fail"},
        {"AUTO", 3, "kw1", "none;auto"},
        {"normal", 3, "fail", "none;auto"},
        {"foo(1px)", 3, "fail"},
        {"calc(1px)", 4, "fail"}, // math needs length or percentage
        {"'x'", 3, "fail"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(Length(r.text, r.flags, r.keywords), r.expected) << r.text << " flags " << r.flags;
}

// A sum is carried as a pixel part and a percentage part, and it collapses to a plain length when
// only one of them is used. Absolute units become pixels: 1in + 1pt is 96 + 1.3333 = 97.3333px. A
// zero may be added to a length, any other plain number may not. Under 19 a purely negative result
// becomes 0, but a mixed one stays, since its sign depends on what the percentage refers to.
TEST(CssValues, Calc) {
    struct Row {
        const char *text;
        uint32_t flags;
        const char *expected;
    } rows[] = {
        {"calc(100% - 20px)", 3, "calc(-20px+100%)"},
        {"calc(50%)", 3, "50%"},
        {"calc(10px * 2)", 3, "20px"},
        {"calc(2 * 10px)", 3, "20px"},
        {"calc(10px * 2px)", 3, "fail"},
        {"calc(10px / 0)", 3, "fail"}, // division by zero
        {"calc(10px / 4)", 3, "2.5px"},
        {"calc(10px / 2px)", 3, "fail"}, // the divisor must be a number
        {"calc(1 + 2px)", 3, "fail"},    // number and length mixed
        {"calc(0 + 2px)", 3, "2px"},
        {"calc(2px - 0)", 3, "2px"},
        {"calc(10px 5px)", 3, "10px"}, // what follows a complete sum is not read
        {"calc(1in + 1pt)", 3, "97.3333px"},
        {"calc((1px + 2px) * 3)", 3, "9px"},
        {"calc(calc(1px + 1%) * 2)", 3, "calc(2px+2%)"},
        {"CALC(1px)", 3, "1px"},
        {"calc(-5px)", 19, "0px"},                     // not negative: both parts to 0
        {"calc(50% - 100px)", 19, "calc(-100px+50%)"}, // mixed stays
        {"calc(3)", 3, "fail"},
        {"calc(3)", 7, "3"},
        {"calc(2 * 3)", 7, "6"},
        {"calc(0)", 3, "0px"},
        {"calc()", 3, "fail"},
        {"calc(1em)", 3, "fail"}, // no context
        {"calc(min(1px, 2px))", 3, "fail"},
        {"calc(1e30px * 1e30)", 3, "1e+07px"},
        {"calc(1px +)", 3, "fail"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(Length(r.text, r.flags), r.expected) << r.text << " flags " << r.flags;
}

TEST(CssValues, CalcWithContext) {
    // The rows show the meaning of the numbers: 1em is 16, 1rem + 1ch is 20 + 8 = 28, and the
    // viewport is 1000 by 500, so 10vmin + 10vmax is 50 + 100. The third number is the ex size,
    // and at 0 it makes calc(1ex) fail.
    TZendraCalcContext context{16, 20, 0, 8, 1000, 500};
    ActiveCalcContext = &context;
    struct Row {
        const char *text, *expected;
    } rows[] = {
        {"calc(1em)", "16px"},
        {"calc(1rem + 1ch)", "28px"},
        {"calc(1ex)", "fail"},
        {"calc(10vw)", "100px"},
        {"calc(10vh)", "50px"},
        {"calc(10vmin + 10vmax)", "150px"},
        {"calc(1em + 10%)", "calc(16px+10%)"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(Length(r.text, 3), r.expected) << r.text;
    // The context is a local object, so the global pointer has to be cleared before it goes out of
    // scope. Rows elsewhere also expect calc(1em) to fail with no context.
    ActiveCalcContext = nullptr;
}

// Operands of min and max that are purely pixels are merged into one, and so are pure percentages:
// max(10px, 20px, 5%, 7%) leaves 20px and 7%. Operands mixing both are not merged, and more than
// three left over is a refusal. The three arguments of clamp have different roles, so they stay
// apart and exactly three are required.
TEST(CssValues, MathFunctions) {
    struct Row {
        const char *text, *expected;
    } rows[] = {
        {"min(10px, 20px, 5%)", "min(10px+0%,0px+5%)"},
        {"max(10px, 20px, 5%, 7%)", "max(20px+0%,0px+7%)"},
        {"min(10px + 5%, 20px + 5%, 30px + 5%, 1px)", "fail"}, // four operands remain
        {"min(10px + 5%, 1px, 2px, 3px, 4px)", "min(10px+5%,1px+0%)"},
        {"clamp(1px, 2px)", "fail"},
        {"clamp(1px, 50%, 3px)", "clamp(1px+0%,0px+50%,3px+0%)"},
        {"clamp(1px, 2px, 3px, 4px)", "fail"},
        {"min(5)", "min(5px+0%)"}, // plain numbers count as pixels
        {"min()", "fail"},
        {"min(1px 2px)", "fail"},
        {"min(1px,)", "fail"},
        {"max(1e30px)", "max(1e+30px+0%)"}, // not clamped here
    };
    for (const Row &r : rows)
        EXPECT_EQ(Length(r.text, 3), r.expected) << r.text;
}

// A percentage is a share of the full circle, 25% being 90 degrees, and counts only where the
// caller allows it. Zero needs no unit, any other number does.
TEST(CssValues, AnglesAndKeywordIndices) {
    struct Row {
        const char *text;
        bool percent;
        float degrees; // NaN: refused
    } rows[] = {
        {"90deg", false, 90}, {"100grad", false, 90}, {"0.5turn", false, 180}, {"3.14159265358979rad", false, 180},
        {"25%", true, 90},    {"25%", false, NAN},    {"0", false, 0},         {"5", false, NAN},
        {"1px", false, NAN},  {"1DEG", false, 1},
    };
    for (const Row &r : rows) {
        TZendraCssTokenList list = CssValue(r.text);
        float d = -1;
        bool ok = ParseCssAngle(&list[0], d, r.percent);
        // NaN is not equal to itself, so a refused row has to be recognised with isnan.
        EXPECT_EQ(ok, !std::isnan(r.degrees)) << r.text;
        if (ok) {
            EXPECT_NEAR(d, r.degrees, 1e-4) << r.text;
        }
    }
    TZendraCssTokenList list = CssValue("Fixed 3");
    int32_t index = -1;
    EXPECT_TRUE(ParseKeywordIndex(&list[0], index, "scroll;fixed", 0));
    EXPECT_EQ(index, 1);
    // The last argument is added to the position found: fixed is at 1, so a base of 10 gives 11.
    EXPECT_TRUE(ParseKeywordIndex(&list[0], index, "scroll;fixed", 10));
    EXPECT_EQ(index, 11);
    // Index 2 is the number 3, after the ident and a whitespace token. It is no keyword, and a
    // null token is refused in the same way.
    EXPECT_FALSE(ParseKeywordIndex(&list[2], index, "scroll;fixed", 0));
    EXPECT_FALSE(ParseKeywordIndex(nullptr, index, "scroll;fixed", 0));
}

TEST(CssValues, TokenUtilities) {
    // Whitespace is kept, so the comma tested below is at index 8.
    TZendraCssTokenList list = CssValue("a (calc(1em)) VAR(--x) 10vmax , 2px");
    EXPECT_TRUE(ContainsVar(list));
    EXPECT_TRUE(ContainsRelativeUnit(list));
    // The search goes into nested blocks, here to calc(1em) within parentheses. The relative unit
    // must stand inside the math function: in the next check 1em is beside calc(1px) and does not
    // count.
    EXPECT_TRUE(ContainsRelativeMath(list));
    EXPECT_FALSE(ContainsRelativeMath(CssValue("calc(1px) 1em")));
    EXPECT_FALSE(ContainsVar(CssValue("variable(--x)")));
    EXPECT_EQ(SafeTokenAt(list, -1), nullptr);
    EXPECT_EQ(SafeTokenAt(list, 100), nullptr);
    EXPECT_EQ(TokenKeywordOrEmpty(&list[0]), "a");
    EXPECT_EQ(TokenKeywordOrEmpty(nullptr), "");
    EXPECT_EQ(TokenDelimiter(&list[8]), ',');
    EXPECT_EQ(TokenDelimiter(&list[0]), 0);
    EXPECT_EQ(ClampMagnitude(5, 2), 2);
    EXPECT_EQ(ClampMagnitude(-5, 2), -2);
    // NaN has to pass through the clamp unchanged and not turn into one of the limits.
    EXPECT_TRUE(std::isnan(ClampMagnitude(NAN, 2)));
    TZendraCssLength l;
    l.SetPredefined(2);
    EXPECT_TRUE(IsPredefinedOneOf(l, 1, 2));
    EXPECT_FALSE(IsPredefinedOneOf(l, 0, 1));
}

} // namespace
} // namespace zendra
