/*
 * Checks media queries from text to answer: parsing, the stored form, evaluation against a set of
 * features, and change tracking over several lists. A parsed list holds queries, a query holds a
 * condition, and a condition holds parenthesised parts that may wrap a feature test. Each query
 * yields true, false or unknown, and unknown survives and, or and not. Only the list turns this
 * into a plain yes or no, where unknown counts as no match.
 */
#include "css_media_query.h"

#include <gtest/gtest.h>

#include "dom_startup.h"
#include "string_id.h"

namespace zendra {
namespace {

// Holds no state of its own; it is there so that DOM startup runs once, before the first of these
// tests.
class CssMediaQuery : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ZendraDomStartup(); }
};

// A screen of the given viewport, 8 bits per colour, 96 dpi.
TZendraMediaFeatures Screen(float width, float height) {
    TZendraMediaFeatures f;
    // The screen rows below match this number, while print is parsed as 2 and the all of a broken
    // query as 1.
    f.MediaType = 3;
    // The device is as large as the viewport, so no case here tells the two apart.
    f.Width = f.DeviceWidth = width;
    f.Height = f.DeviceHeight = height;
    f.Color = 8;
    f.Resolution = 96;
    return f;
}

constexpr uint8_t F = mrFalse, T = mrTrue, U = mrUnknown;

TEST_F(CssMediaQuery, ThreeValuedLogic) {
    // The results themselves index the tables below, which requires mrFalse, mrTrue and mrUnknown
    // to be 0, 1 and 2.
    const uint8_t values[] = {F, T, U};
    const uint8_t notOf[] = {T, F, U};
    // A false operand settles and, whatever the other one is; a true operand settles or in the
    // same way. Unknown comes out only where the known side cannot decide.
    const uint8_t andOf[3][3] = {{F, F, F}, {F, T, U}, {F, U, U}};
    const uint8_t orOf[3][3] = {{F, T, U}, {T, T, T}, {U, T, U}};
    for (uint8_t a : values) {
        EXPECT_EQ(MediaNot(a), notOf[a]);
        for (uint8_t b : values) {
            EXPECT_EQ(MediaAnd(a, b), andOf[a][b]) << int(a) << " and " << int(b);
            EXPECT_EQ(MediaOr(a, b), orOf[a][b]) << int(a) << " or " << int(b);
        }
    }
}

TEST_F(CssMediaQuery, Comparison) {
    // Equality allows a small tolerance, so ratios that differ by rounding still match. The
    // tolerance also applies to <= and, reversed, to !=, so the same pair is never both equal and
    // unequal.
    EXPECT_TRUE(CompareMediaValue(1.000001, mopEqual, 1));
    EXPECT_TRUE(CompareMediaValue(1.000001, mopLessEqual, 1));
    EXPECT_FALSE(CompareMediaValue(1.000001, mopNotEqual, 1));
    EXPECT_TRUE(CompareMediaValue(1.000001, mopGreater, 1)); // < and > get no tolerance
    EXPECT_FALSE(CompareMediaValue(1, mopLess, 1));
    // An operator code outside the known set compares as false.
    EXPECT_FALSE(CompareMediaValue(1, 99, 1));
    // Flipping swaps the two sides and does not negate: 1024px <= width becomes width >= 1024px,
    // not width > 1024px.
    EXPECT_EQ(FlipMediaOperator(mopLessEqual), mopGreaterEqual);
    EXPECT_EQ(FlipMediaOperator(mopLess), mopGreater);
    EXPECT_EQ(FlipMediaOperator(mopEqual), mopEqual);
}

// 50em is 50 * 16 = 800 and just fits, while 50.1em is 801.6 and does not. A square viewport
// counts as portrait. With height 0 the ratio passes even a minimum of 1000000/1, but 0 by 0 does
// not equal 1/0. A chain must run in one direction, so 800px < width > 100px is unknown.
TEST_F(CssMediaQuery, Evaluation) {
    const struct {
        const char *text;
        float width, height;
        bool matches;
        uint8_t first; // the first query's three-valued result
    } rows[] = {
        {"screen", 1024, 768, true, T},
        {"all", 1024, 768, true, T},
        {"", 1024, 768, true, T},
        {"   ", 1024, 768, true, T},
        {"print", 1024, 768, false, F},
        {"tv", 1024, 768, false, F},
        {"not print", 1024, 768, true, T},
        {"only screen", 1024, 768, true, T},
        {"(min-width: 100px)", 1024, 768, true, T},
        {"(min-width: 800px)", 1024, 768, true, T},
        {"(max-width: 800px)", 1024, 768, false, F},
        {"(width >= 1024px)", 1024, 768, true, T},
        {"(width > 1024px)", 1024, 768, false, F},
        {"(1024px <= width)", 1024, 768, true, T},
        {"(800px < width <= 1024px)", 1024, 768, true, T},
        {"(800px < width > 100px)", 1024, 768, false, U},
        {"(aspect-ratio: 1.000001/1)", 800, 800, true, T},
        {"(min-width: 50em)", 800, 600, true, T}, // em is 16 px whatever the fonts
        {"(min-width: 50.1em)", 800, 600, false, F},
        {"(min-width: 10vw)", 10, 600, true, T}, // viewport units are pixels
        {"(min-width: 11vw)", 10, 600, false, F},
        {"(width: 1in)", 96, 600, true, T},
        {"(width: 0)", 0, 600, true, T},
        {"(width: 5)", 5, 600, false, U}, // a length must have a unit unless it is 0
        {"(orientation: landscape)", 1024, 768, true, T},
        {"(orientation: portrait)", 800, 800, true, T},
        {"(aspect-ratio: 4/3)", 1024, 768, true, T},
        {"(min-aspect-ratio: 16/9)", 1024, 768, false, F},
        {"(min-aspect-ratio: 1000000/1)", 1024, 0, true, T},
        {"(aspect-ratio: 1/0)", 0, 0, false, F},
        // The engine's own answers: a hovering mouse with a fine pointer, no reduced motion.
        {"(hover)", 1024, 768, true, T},
        {"(hover: hover)", 1024, 768, true, T},
        {"(any-hover: none)", 1024, 768, false, F},
        {"(pointer: coarse)", 1024, 768, false, F},
        {"(pointer: fine)", 1024, 768, true, T},
        {"(pointer)", 1024, 768, true, T},
        {"(prefers-reduced-motion)", 1024, 768, false, F},
        {"(prefers-reduced-motion: no-preference)", 1024, 768, true, T},
        {"(prefers-reduced-motion: reduce)", 1024, 768, false, F},
        {"(prefers-color-scheme: light)", 1024, 768, true, T},
        {"(color)", 1024, 768, true, T},
        {"(monochrome)", 1024, 768, false, F},
        {"(min-color: 8)", 1024, 768, true, T},
        {"(min-resolution: 1dppx)", 1024, 768, true, T},
        {"(min-resolution: 2dppx)", 1024, 768, false, F},
        {"(resolution: 96dpi)", 1024, 768, true, T},
        {"(max-resolution: infinite)", 1024, 768, true, T},
        // Unknown parts stay unknown, and not of unknown is unknown.
        {"(min-orientation: landscape)", 1024, 768, false, U},
        {"(foo: bar)", 1024, 768, false, U},
        {"not (foo)", 1024, 768, false, U},
        {"(foo) or (color)", 1024, 768, true, T},
        {"(foo) and (color)", 1024, 768, false, U},
        {"(monochrome) and (foo)", 1024, 768, false, F},
        {"foo(1)", 1024, 768, false, U},
        {"screen and (color), print", 1024, 768, true, T},
        {"print, screen", 1024, 768, true, F},
        {"screen and (color) or (hover)", 1024, 768, false, F}, // does not parse: not all
        {"only (color)", 1024, 768, false, F},
        {"screen and", 1024, 768, false, F},
        {"not screen and (color)", 1024, 768, false, F},
        {"((color) and (hover))", 1024, 768, true, T},
        {"not ((color) or (foo))", 1024, 768, false, F},
        {"(width < = 500px)", 400, 768, false, U}, // a space between the signs keeps them apart
        {"(width <= 500px)", 400, 768, true, T},
        {"unknowntype", 1024, 768, false, F},
        {"and", 1024, 768, false, F},
    };
    for (const auto &r : rows) {
        // Text that does not parse still gives a list, as the rows for "and" and "screen and"
        // show, so the result is used without a null check.
        auto list = ParseMediaQueryListList(r.text);
        TZendraMediaFeatures f = Screen(r.width, r.height);
        // One true query is enough for the list: "print, screen" matches although its first query
        // is false. A lone unknown query, as from (foo: bar), does not match.
        EXPECT_EQ(list->Evaluate(f), r.matches) << r.text;
        // An empty list has no first query to read. For such a row the last column is not
        // compared.
        if (!list->IsEmpty()) {
            EXPECT_EQ(list->Queries[0]->Evaluate(f), r.first) << r.text;
        }
    }
}

// Lengths are reduced to pixels and resolutions to dpi while parsing, so 2x is stored as 192. A
// single comparison is stored with the feature on the left: 100px > width becomes less than 100.
// In a range the first operator stays as written, value first, so 1px < width <= 2px keeps less
// than 1 in Op1 and at most 2 in Op2. Op2 is 0 when there is no second comparison, and a bare
// (color) is stored as not equal to 0.
TEST_F(CssMediaQuery, ParsedForms) {
    const struct {
        const char *text;
        int32_t op1;
        float value1;
        int32_t op2;
        float value2;
    } rows[] = {
        {"(min-width: 1in)", mopGreaterEqual, 96, 0, 0},
        {"(max-height: 2.54cm)", mopLessEqual, 96, 0, 0},
        {"(width: 12pt)", mopEqual, 16, 0, 0},
        {"(width: 1pc)", mopEqual, 16, 0, 0},
        {"(width: 2ex)", mopEqual, 16, 0, 0},
        {"(100px > width)", mopLess, 100, 0, 0},
        {"(width >= 1rem)", mopGreaterEqual, 16, 0, 0},
        {"(1px < width <= 2px)", mopLess, 1, mopLessEqual, 2},
        {"(3px > width >= 2px)", mopGreater, 3, mopGreaterEqual, 2},
        {"(resolution: 1dpcm)", mopEqual, 2.54f, 0, 0},
        {"(resolution: 2x)", mopEqual, 192, 0, 0},
        {"(color)", mopNotEqual, 0, 0, 0},
    };
    for (const auto &r : rows) {
        auto list = ParseMediaQueryListList(r.text);
        // The ASSERT lines check each level before the next one is read. A failed one ends the
        // whole test, so later rows are not reached.
        ASSERT_EQ(list->Queries.size(), 1u) << r.text;
        const TZendraMediaQuery &q = *list->Queries[0];
        ASSERT_TRUE(q.Condition && q.Condition->Items.size() == 1) << r.text;
        const TZendraMediaInParens &part = *q.Condition->Items[0];
        ASSERT_EQ(part.Kind, mipFeature) << r.text;
        EXPECT_EQ(part.Feature->Op1, r.op1) << r.text;
        EXPECT_FLOAT_EQ(part.Feature->Value1, r.value1) << r.text;
        EXPECT_EQ(part.Feature->Op2, r.op2) << r.text;
        EXPECT_FLOAT_EQ(part.Feature->Value2, r.value2) << r.text;
    }
    auto hover = ParseMediaQueryListList("(hover)");
    // Keyword ids share the float field used for lengths and numbers, hence the cast. A bare
    // feature is stored with the keyword that means off, which is none for hover and no-preference
    // for reduced motion.
    EXPECT_EQ(hover->Queries[0]->Condition->Items[0]->Feature->Value1, float(zsid_none));
    auto motion = ParseMediaQueryListList("(prefers-reduced-motion)");
    EXPECT_EQ(motion->Queries[0]->Condition->Items[0]->Feature->Value1, float(StringToId("no-preference")));
    // Keywords and media types match in any letter case, and only leaves no trace in the parsed
    // query.
    auto typed = ParseMediaQueryListList("ONLY Print AND (color)");
    EXPECT_FALSE(typed->Queries[0]->IsNot);
    EXPECT_EQ(typed->Queries[0]->MediaType, 2);
    // A query that fails to parse is replaced by not all, which can never match. The damage ends
    // at the comma, so print is still read as a query of its own.
    auto broken = ParseMediaQueryListList("screen and, print");
    ASSERT_EQ(broken->Queries.size(), 2u);
    EXPECT_TRUE(broken->Queries[0]->IsNot);
    EXPECT_EQ(broken->Queries[0]->MediaType, 1);
    EXPECT_EQ(broken->Queries[1]->MediaType, 2);
    // A condition has one operator for all its items, which is why and and or cannot be mixed
    // without parentheses.
    EXPECT_EQ(ParseMediaQueryListList("(a) or (b)")->Queries[0]->Condition->Operator, zsid_or);
}

TEST_F(CssMediaQuery, FeatureTable) {
    EXPECT_TRUE(MediaFeatureInfo("width").Known);
    EXPECT_EQ(MediaFeatureInfo("orientation").FeatureType, mftDiscrete);
    EXPECT_EQ(MediaFeatureInfo("aspect-ratio").ValueType, mvtRatio);
    // The vectors are compared in order, so moving a keyword in the table fails this line too.
    EXPECT_EQ(MediaFeatureInfo("pointer").Keywords,
              (std::vector<int32_t>{zsid_none, StringToId("coarse"), StringToId("fine")}));
    EXPECT_FALSE(MediaFeatureInfo("Width").Known); // names are looked up as written, in lower case
    EXPECT_FALSE(MediaFeatureInfo("scan").Known);
}

TEST_F(CssMediaQuery, ListListUpdate) {
    TZendraMediaQueryListList none;
    // Update reports whether the combined answer changed, and that answer starts out as no match.
    // With no lists everything matches, so the first call returns true and the second, with
    // nothing changed, false.
    EXPECT_TRUE(none.Update(Screen(100, 100)));
    EXPECT_TRUE(none.Matches());
    EXPECT_FALSE(none.Update(Screen(100, 100)));

    TZendraMediaQueryListList both;
    both.Add(ParseMediaQueryListList("screen"));
    both.Add(ParseMediaQueryListList("(min-width: 500px)"));
    // Every list has to match: at 400 pixels screen holds but the minimum width does not. The
    // answer stays at no match, so Update reports no change until the width reaches 600.
    EXPECT_FALSE(both.Update(Screen(400, 100)));
    EXPECT_FALSE(both.Matches());
    EXPECT_TRUE(both.Update(Screen(600, 100)));
    EXPECT_TRUE(both.Matches());
    // Ownership passes to the caller, while the object keeps its two entries for later updates.
    // The lists are handed out only once, so a second call returns nothing.
    std::vector<std::unique_ptr<TZendraMediaQueryList>> released = both.ReleaseLists();
    EXPECT_EQ(released.size(), 2u);
    EXPECT_EQ(both.Lists.size(), 2u); // still consulted, now shared
    EXPECT_TRUE(both.ReleaseLists().empty());
}

// Clear sets Resolution to 0, not to the 96 dpi that Screen fills in, so a cleared record does not
// describe a usual screen.
TEST_F(CssMediaQuery, FeaturesClear) {
    TZendraMediaFeatures f = Screen(1, 2);
    f.Dark = true;
    f.Clear();
    EXPECT_EQ(f.MediaType, 0);
    EXPECT_EQ(f.Width, 0);
    EXPECT_FALSE(f.Dark);
    EXPECT_EQ(f.Resolution, 0);
}

} // namespace
} // namespace zendra
