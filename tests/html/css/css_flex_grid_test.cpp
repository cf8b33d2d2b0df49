/*
 * Checks how flex, gap, grid and alignment declarations are parsed and stored. Each case parses
 * one declaration into a style, then compares the text form of a stored longhand with the expected
 * one, where "-" means nothing was stored. Shorthands are checked through the longhands they set,
 * so a case also shows what an omitted part becomes. The track limit is checked on the stored list
 * itself.
 */
#include <gtest/gtest.h>

#include "css_style_test_support.h"

namespace zendra {
namespace {

// One declaration and the longhand to read back from it; a shorthand takes several rows to cover
// its longhands.
struct Row {
    const char *declaration;
    const char *property;
    const char *expected;
};

// The array is taken by reference so that its length is deduced and a table can grow without a
// count to update.
template <size_t N> void CheckRows(const Row (&rows)[N]) {
    for (const Row &r : rows)
        EXPECT_EQ(Stored(Declared(r.declaration), r.property), r.expected) << r.declaration << " -> " << r.property;
}

// Joins the three longhands in the order grow, shrink, basis, so a rejected shorthand reads "- -
// -".
std::string Flex(const char *value) {
    TZendraStyle s = Declared(std::string("flex: ") + value);
    return Stored(s, "flex-grow") + " " + Stored(s, "flex-shrink") + " " + Stored(s, "flex-basis");
}

// An omitted basis becomes 0% when a number is given, and a lone basis sets both factors to 1. The
// basis may come before or after the numbers but not between them, and a failure stores none of
// the three.
TEST(CssFlexGrid, Flex) {
    struct FlexRow {
        const char *value, *expected;
    } rows[] = {
        {"2", "num 2 num 1 0%"},
        {"2 3", "num 2 num 3 0%"},
        {"10px", "num 1 num 1 10px"},
        {"10px 2", "num 2 num 1 10px"},
        {"1 1 0", "num 1 num 1 0px"},
        {"auto", "num 1 num 1 kw0"},
        {"initial", "num 0 num 1 kw0"},
        {"none", "num 0 num 0 kw0"},
        {"-1", "- - -"},
        {"2 content", "num 2 num 1 kw1"},
        {"10px 2 3", "num 2 num 3 10px"},
        {"1 2 3 4", "- - -"},
        {"1 10px 2", "- - -"},
        {"10px 20px", "- - -"},
    };
    for (const FlexRow &r : rows)
        EXPECT_EQ(Flex(r.value), r.expected) << r.value;
}

// A span is stored as a negative number and a negative line with a unit: "span 3" reads "-3" while
// line -2 reads "-2fr". Zero is neither. A flex-flow part left out is reset to its initial value,
// and a third gap value is ignored.
TEST(CssFlexGrid, FlowGapAndLines) {
    const Row rows[] = {
        {"flex-flow: wrap column", "flex-direction", "kw 2"},
        {"flex-flow: wrap column", "flex-wrap", "kw 1"},
        {"flex-flow: wrap", "flex-direction", "kw 0"},
        {"flex-flow: wrap wrap", "flex-wrap", "-"},
        {"gap: 10px", "row-gap", "10px"},
        {"gap: 10px", "column-gap", "10px"},
        {"gap: 10px 20px 30px", "column-gap", "20px"},
        {"gap: normal 5%", "row-gap", "kw0"},
        {"grid-gap: 1px 2px", "column-gap", "2px"},
        {"gap: -1px", "row-gap", "-"},
        {"grid-column: 2 / span 3", "grid-column-start", "2"},
        {"grid-column: 2 / span 3", "grid-column-end", "-3"},
        {"grid-row: 3", "grid-row-start", "3"},
        {"grid-row: 3", "grid-row-end", "kw0"},
        {"grid-row: 0 / 2", "grid-row-start", "-"}, // one half may fail alone
        {"grid-row: 0 / 2", "grid-row-end", "2"},
        {"grid-row: / 2", "grid-row-end", "-"},
        {"grid-row-start: -2", "grid-row-start", "-2fr"},
        {"grid-row-start: span 3", "grid-row-start", "-3"},
        {"grid-row-start: 0", "grid-row-start", "-"},
        {"grid-row-start: auto", "grid-row-start", "kw0"},
        {"grid-column-end: 1.5", "grid-column-end", "-"},
        {"grid-column-end: span -1", "grid-column-end", "-"},
    };
    CheckRows(rows);
}

// A minmax() takes three entries: a marker, the minimum and the maximum. So 10px with one minmax()
// is four entries, and repeating it twice gives eight. One bad track rejects the whole list.
TEST(CssFlexGrid, TrackLists) {
    const Row rows[] = {
        {"grid-template-columns: repeat(3, 1fr)", "grid-template-columns", "[1fr 1fr 1fr]"},
        {"grid-template-columns: repeat(2, 10px minmax(20px, 1fr))", "grid-template-columns",
         "[10px kw32766 20px 1fr 10px kw32766 20px 1fr]"},
        {"grid-template-columns: repeat(0, 1fr)", "grid-template-columns", "-"},
        {"grid-template-columns: repeat(1.5, 1fr)", "grid-template-columns", "-"},
        {"grid-template-columns: repeat(2,)", "grid-template-columns", "-"},
        {"grid-template-columns: none", "grid-template-columns", "kw0"},
        {"grid-template-rows: auto 1fr min-content", "grid-template-rows", "[kw0 1fr kw1]"},
        {"grid-template-rows: minmax(1px) 2px", "grid-template-rows", "-"},
        {"grid-template-rows: 10px bogus", "grid-template-rows", "-"},
        {"grid-template-rows: -1px", "grid-template-rows", "-"},
    };
    CheckRows(rows);
}

TEST(CssFlexGrid, RepeatStopsAtTheTrackLimit) {
    // 1000 repeats of 100 tracks would be 100,000; the list stops at 10,000 tracks.
    std::string run;
    for (int i = 0; i < 100; ++i)
        run += " 1px";
    TZendraStyle style = Declared("grid-template-columns: repeat(5000," + run + ")");
    // Plain tracks take one entry each, so here the entry count equals the track count.
    EXPECT_EQ(style.GetProperty(zsid_grid_template_columns).LengthList().size(), kMaxGridTracks);
    style = Declared("grid-template-columns: repeat(3, minmax(1px, 2px)) 4px");
    // Three copies of three entries and one plain track make 10.
    EXPECT_EQ(style.GetProperty(zsid_grid_template_columns).LengthList().size(), 10u);
    // Counting a minmax() as one track, three entries each.
    style =
        Declared("grid-template-columns: repeat(1000, minmax(1px, 2px) 1px 1px 1px 1px 1px 1px 1px 1px 1px 1px 1px)");
    // A copy is 12 tracks in 14 entries. 833 copies make 9,996 tracks and one more would pass
    // 10,000, so only whole copies are kept, and the entry count may exceed the limit.
    EXPECT_EQ(style.GetProperty(zsid_grid_template_columns).LengthList().size(), 833u * 14);
}

// The modifier is part of the stored number, as first and last baseline differ (259 and 515).
// "first" may stand on either side of baseline, but "safe" must come before its keyword. "auto" is
// accepted for align-self and refused for align-items.
TEST(CssFlexGrid, Alignment) {
    const Row rows[] = {
        {"align-items: safe center", "align-items", "kw 2052"},
        {"align-items: first baseline", "align-items", "kw 259"},
        {"align-items: baseline first", "align-items", "kw 259"},
        {"align-self: last baseline", "align-self", "kw 515"},
        {"justify-self: unsafe flex-end", "justify-self", "kw 1034"},
        {"align-items: center safe", "align-items", "-"},
        {"align-items: auto", "align-items", "-"},
        {"align-self: auto", "align-self", "kw 0"},
        {"justify-items: stretch", "justify-items", "kw 2"},
        {"align-items: safe stretch", "align-items", "-"},
        {"align-items: 1", "align-items", "-"},
        {"align-items: a b c", "align-items", "-"},
    };
    CheckRows(rows);
}

} // namespace
} // namespace zendra
