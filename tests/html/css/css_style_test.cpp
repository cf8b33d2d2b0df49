/*
 * Checks a declared style from its text to its stored values. Declared parses a block, Stored
 * turns one property back into text, and most tests are tables built on this pair. The later tests
 * look at what the tables cannot show: the stamps and importance that decide which value wins, the
 * list held by each kind of value, and clearing. The last one follows math that waits for a
 * calculation context, which needs ResolveDeferred or ResolveDeferredProperty after parsing.
 */
#include "css_style.h"

#include <gtest/gtest.h>

#include "css_style_test_support.h"

namespace zendra {
namespace {

struct Row {
    const char *declaration; // one declaration block
    const char *property;    // what is read back
    // In this notation "-" means nothing is stored and a trailing " !" marks an important value.
    // "kw 3" with a space is a keyword property, while "kw3" without one is a keyword held by a
    // length.
    const char *expected;
};

// Every row starts from a new style, so rows cannot influence each other and their order is free.
template <size_t N> void CheckRows(const Row (&rows)[N]) {
    for (const Row &r : rows)
        EXPECT_EQ(Stored(Declared(r.declaration), r.property), r.expected) << r.declaration << " -> " << r.property;
}

// Keywords are matched without regard to case and stored as numbers, so a renumbered enumeration
// shows up here. The value must be exactly one keyword: "block inline" stores nothing.
TEST(CssStyle, KeywordProperties) {
    // "initial" is turned into the value of the property itself, 2 for display and 0 for
    // visibility, but for position nothing is stored. Prefixed and older names are read back under
    // the plain one: "-moz-user-select" lands in user-select and "word-wrap" in overflow-wrap.
    const Row rows[] = {
        {"display: FLEX", "display", "kw 16"},
        {"display: initial", "display", "kw 2"},
        {"visibility: initial", "visibility", "kw 0"},
        {"position: initial", "position", "-"},
        {"display: block inline", "display", "-"},
        {"display: bogus", "display", "-"},
        {"font-style: oblique", "font-style", "kw 1"},
        {"font-variant: all-small-caps", "font-variant", "kw 1"},
        {"font-variant-caps: small-caps", "font-variant", "kw 1"},
        {"-webkit-user-select: none", "user-select", "kw 2"},
        {"-moz-user-select: all", "user-select", "kw 3"},
        {"word-wrap: break-word", "overflow-wrap", "kw 1"},
        {"float: right", "float", "kw 2"},
        {"clear: both", "clear", "kw 3"},
        {"appearance: textfield", "appearance", "kw 3"},
        {"box-sizing: border-box", "box-sizing", "kw 1"},
        {"text-align: -webkit-center", "text-align", "kw 4"},
        {"vertical-align: middle", "vertical-align", "kw 5"},
        {"text-transform: uppercase", "text-transform", "kw 2"},
        {"white-space: pre-line", "white-space", "kw 3"},
        {"text-decoration-style: dotted", "text-decoration-style", "kw 2"},
        {"list-style-type: decimal", "list-style-type", "kw 6"},
        {"list-style-position: inside", "list-style-position", "kw 0"},
        {"border-left-style: groove", "border-left-style", "kw 6"},
        {"border-collapse: collapse", "border-collapse", "kw 0"},
        {"table-layout: fixed", "table-layout", "kw 1"},
        {"flex-direction: column", "flex-direction", "kw 2"},
        {"flex-wrap: wrap", "flex-wrap", "kw 1"},
        {"justify-content: space-between", "justify-content", "kw 4"},
        {"align-content: stretch", "align-content", "kw 7"},
        {"caption-side: bottom", "caption-side", "kw 1"},
        {"outline-style: dashed", "outline-style", "kw 3"},
        {"visibility: 3", "visibility", "-"},
    };
    CheckRows(rows);
}

// The vertical value lives under "overflow" itself, so "overflow-y: auto" is read back from there
// and overflow-x stays empty. With two values the first goes to overflow-x and the second to
// overflow: "scroll hidden" gives 2 and 1. If either word is unknown neither is stored.
TEST(CssStyle, Overflow) {
    const Row rows[] = {
        {"overflow: hidden", "overflow", "kw 1"},          {"overflow: hidden", "overflow-x", "kw 1"},
        {"overflow: scroll hidden", "overflow-x", "kw 2"}, {"overflow: scroll hidden", "overflow", "kw 1"},
        {"overflow-y: scroll hidden", "overflow", "-"},    {"overflow-y: scroll hidden", "overflow-x", "-"},
        {"overflow-y: auto", "overflow", "kw 3"},          {"overflow-y: auto", "overflow-x", "-"},
        {"overflow-x: auto", "overflow-x", "kw 3"},        {"overflow-x: auto", "overflow", "-"},
        {"overflow: scroll bogus", "overflow", "-"},       {"overflow: a b c", "overflow", "-"},
    };
    CheckRows(rows);
}

// Each property has its own set of allowed forms. Negative values pass for margins, text-indent
// and z-index, but not for padding, width or line-height. A plain number is fine for line-height
// but not for font-size.
TEST(CssStyle, LengthProperties) {
    // The number of a keyword has meaning only within its property: kw0 is "auto" for z-index,
    // "none" for max-width and "normal" for line-height. Math that mixes pixels and a percentage
    // needs no context, so "calc(100% - 10px)" is reduced at once to -10px plus 100%. Border width
    // words become pixels, with "thick" as 5px.
    const Row rows[] = {
        {"z-index: 0", "z-index", "0px"},
        {"z-index: 1.5", "z-index", "-"},
        {"z-index: -3", "z-index", "-3"},
        {"z-index: auto", "z-index", "kw0"},
        {"z-index: 10px", "z-index", "-"},
        {"z-index: calc(1)", "z-index", "-"},
        {"z-index: 1e30", "z-index", "-"}, // written with an exponent
        {"text-indent: -5%", "text-indent", "-5%"},
        {"padding-top: -1px", "padding-top", "-"},
        {"padding-left: 2em", "padding-left", "2em"},
        {"margin-top: auto", "margin-top", "kw0"},
        {"margin-left: -4px", "margin-left", "-4px"},
        {"left: 10%", "left", "10%"},
        {"width: fit-content", "width", "kw1"},
        {"width: -1px", "width", "-"},
        {"width: 1px 2px", "width", "-"},
        {"width: calc(100% - 10px)", "width", "calc(-10px+100%)"},
        {"min-height: max-content", "min-height", "kw3"},
        {"max-width: none", "max-width", "kw0"},
        {"max-height: auto", "max-height", "-"},
        {"line-height: normal", "line-height", "kw0"},
        {"line-height: 1.5", "line-height", "1.5"},
        {"line-height: -1", "line-height", "-"},
        {"font-size: larger", "font-size", "kw8"},
        {"font-size: 12pt", "font-size", "12pt"},
        {"font-size: 2", "font-size", "-"},
        {"text-decoration-thickness: from-font", "text-decoration-thickness", "kw1"},
        {"flex-basis: content", "flex-basis", "kw1"},
        {"row-gap: normal", "row-gap", "kw0"},
        {"grid-row-gap: 3px", "row-gap", "3px"},
        {"grid-column-gap: 4px", "column-gap", "4px"},
        {"border-top-width: thick", "border-top-width", "5px"},
        {"outline-width: 10%", "outline-width", "-"},
        {"font-weight: 700", "font-weight", "700"},
        {"font-weight: bolder", "font-weight", "kw2"},
        {"font-weight: 0", "font-weight", "-"},
    };
    CheckRows(rows);
}

// The current colour depends on the property: for "color" itself it becomes "inherit", elsewhere
// it is stored as "current". Short hexadecimal digits are doubled, so #0f08 becomes 00FF0088.
TEST(CssStyle, ColoursTextsAndNumbers) {
    // Some ranges clamp and others refuse. An opacity of 150% becomes 1, while a negative
    // flex-shrink is dropped. A ratio is stored as its quotient, so 16 / 9 gives 1.77777779, and a
    // zero on either side is refused. Long decimals such as 0.400000006 are the nearest float
    // printed in full, so they change if the value is kept in another type.
    const Row rows[] = {
        {"color: currentcolor", "color", "inherit"},
        {"color: red", "color", "FF0000FF"},
        {"color: red blue", "color", "-"},
        {"border-top-color: currentcolor", "border-top-color", "current"},
        {"background-color: #0f08", "background-color", "00FF0088"},
        {"outline-color: auto", "outline-color", "-"},
        {"text-decoration-color: auto", "text-decoration-color", "current"},
        {"text-emphasis-color: currentColor", "text-emphasis-color", "current"},
        {"font-family: Times New Roman, serif", "font-family", "'Times New Roman,serif'"},
        {"font-family: inherit", "font-family", "inherit"},
        {"font-family: a, initial", "font-family", "-"},
        {"list-style-image: url(x.png)", "list-style-image", "'x.png'"},
        {"list-style-image: none", "list-style-image", "''"},
        {"text-emphasis-style: 'x' open", "text-emphasis-style", "''x' open'"},
        {"content: counter(a) ' b'", "content", "'counter(a) ' b''"},
        {"transform: rotate(10deg) scale(2, 3)", "transform", "'rotate(10deg) scale(2 , 3)'"},
        {"counter-reset: a 1 b", "counter-reset", "['a' '1' 'b']"},
        {"flex-grow: 2.5", "flex-grow", "num 2.5"},
        {"flex-shrink: -1", "flex-shrink", "-"},
        {"flex-grow: 1px", "flex-grow", "-"},
        {"opacity: 150%", "opacity", "num 1"},
        {"opacity: -1", "opacity", "num 0"},
        {"opacity: 0.25", "opacity", "num 0.25"},
        {"opacity: 40%", "opacity", "num 0.400000006"},
        {"aspect-ratio: 16 / 9", "aspect-ratio", "num 1.77777779"},
        {"aspect-ratio: auto 4 / 3", "aspect-ratio", "num 1.33333337"},
        {"aspect-ratio: 4 / 3 auto", "aspect-ratio", "num 1.33333337"},
        {"aspect-ratio: 2", "aspect-ratio", "num 2"},
        {"aspect-ratio: 0", "aspect-ratio", "-"},
        {"aspect-ratio: auto", "aspect-ratio", "-"},
        {"aspect-ratio: 1 / 0", "aspect-ratio", "-"},
        {"aspect-ratio: 1e30", "aspect-ratio", "num 10000000"},
        {"order: 2.5", "order", "-"},
        {"order: -3", "order", "kw -3"},
        {"order: 1000000000000000000000000000000", "order", "kw 1000000000"}, // clamped, not undefined
        {"order: -1000000000000000000000000000000", "order", "kw -1000000000"},
        {"border-spacing: 2px 3px", "-zendra-border-spacing-y", "3px"},
        {"border-spacing: 2px", "-zendra-border-spacing-y", "2px"},
        {"border-spacing: 10%", "-zendra-border-spacing-x", "-"},
        {"border-top-left-radius: 4px 10%", "border-top-left-radius-y", "10%"},
        {"border-bottom-left-radius: 4px", "border-bottom-left-radius-y", "4px"},
        {"border-radius-x: 1px 2px", "border-top-right-radius-x", "2px"},
        {"border-radius-y: 1px 2px 3px", "border-bottom-left-radius-y", "2px"},
        {"background-position-x: 10px", "background-position-x", "-"}, // internal ids are not declared
        {"list-style-image-baseurl: x", "list-style-image-baseurl", "-"},
        {"unknown-property: 1px", "unknown-property", "-"},
    };
    CheckRows(rows);
}

// Values go round from top through right and bottom to left, and a missing one is taken from the
// opposite side: in "1px 2px 3px" the left margin repeats the right one, 2px. One refused value
// drops the whole declaration, so "padding: 1px -2px" leaves even the top unset.
TEST(CssStyle, BoxShorthands) {
    const Row rows[] = {
        {"margin: 1px 2px 3px", "margin-top", "1px"},
        {"margin: 1px 2px 3px", "margin-right", "2px"},
        {"margin: 1px 2px 3px", "margin-bottom", "3px"},
        {"margin: 1px 2px 3px", "margin-left", "2px"},
        {"margin: 1px 2px 3px 4px 5px", "margin-top", "-"},
        {"margin: auto", "margin-left", "kw0"},
        {"padding: 1px -2px", "padding-top", "-"},
        {"padding: 1px 2px", "padding-left", "2px"},
        {"border-width: thin 2px", "border-left-width", "2px"},
        {"border-style: solid dotted", "border-bottom-style", "kw 4"},
        {"border-color: red green blue yellow", "border-left-color", "FFFF00FF"},
        {"border-color: red green blue yellow", "border-top-color", "FF0000FF"},
    };
    CheckRows(rows);
}

// Importance is weighed before order: an important value resists a later plain one, and between
// equals the later one wins.
TEST(CssStyle, CascadeStamps) {
    EXPECT_EQ(Stored(Declared("width: 1px !important; width: 2px"), "width"), "1px !");
    EXPECT_EQ(Stored(Declared("width: 1px; width: 2px !important"), "width"), "2px !");
    EXPECT_EQ(Stored(Declared("width: 1px; width: 2px"), "width"), "2px");
    EXPECT_EQ(Stored(Declared("width: 1px !important; width: 2px !important"), "width"), "2px !");
    EXPECT_EQ(Stored(Declared("width: 1px; width: -2px"), "width"), "1px"); // a refused value keeps the old

    TZendraStyle style = Declared("width: 1px; margin: 2px");
    // The width takes stamp 1, and the margin expands into four longhands with 2 to 5, of which
    // the left one is the last. The counter therefore counts stored longhands, not declarations.
    EXPECT_EQ(style.Counter, 5);
    EXPECT_EQ(style.GetProperty(zsid_width).Order, 1);
    EXPECT_EQ(style.GetProperty(zsid_margin_left).Order, 5);
    // A greater stamp wins; a tie goes to the later call.
    style.StoreWithOrder(zsid_width, TZendraPropertyValue::InitNumber(7, false), 0);
    // The stored width has stamp 1, so a store with 0 loses and leaves it as it was.
    EXPECT_EQ(Stored(style, "width"), "1px");
    style.StoreWithOrder(zsid_width, TZendraPropertyValue::InitNumber(8, false), 1);
    EXPECT_EQ(Stored(style, "width"), "num 8");

    // Later blocks win over earlier ones at equal importance; the attribute is combined last.
    TZendraStyle element;
    // The colour comes first in all three blocks, each of which counts its stamps from 1. The
    // order of the Combine calls therefore has to decide between them, and they must be made from
    // the lowest to the highest priority.
    element.Combine(Declared("color: red; width: 1px !important"));
    element.Combine(Declared("color: blue; width: 2px"));
    element.Combine(Declared("color: lime"));
    EXPECT_EQ(Stored(element, "color"), "00FF00FF");
    // Importance carries over from the first block and beats the plain 2px of the second.
    EXPECT_EQ(Stored(element, "width"), "1px !");
    EXPECT_EQ(element.Counter, 5); // the counters of the three blocks

    TZendraStyle fixed;
    // A FixedOrder other than 0 replaces the running stamp: the value is stored with 9, and the
    // counter does not move.
    fixed.FixedOrder = 9;
    fixed.AddPropertyText(zsid_width, "3px", "", false);
    EXPECT_EQ(fixed.GetProperty(zsid_width).Order, 9);
    EXPECT_EQ(fixed.Counter, 0);
}

// A value holds the list its kind names and no other, and a clone's list is its own.
TEST(CssStyle, ValuesHoldOnlyTheListOfTheirKind) {
    // The order must match that of the sizes below, because the loop pairs the two arrays by
    // index.
    const TZendraPropertyKind listKinds[] = {pkIntList, pkLengthList, pkStringList, pkSizeList, pkTokenList};
    const struct {
        const char *declaration, *property;
        TZendraPropertyKind kind;
    } rows[] = {
        {"width: 1px", "width", pkLength},
        {"background-repeat: no-repeat, repeat-x", "background-repeat", pkIntList},
        {"background-position: 1px 2px, 3px 4px", "background-position-x", pkLengthList},
        {"counter-reset: a 1", "counter-reset", pkStringList},
        {"background-size: 1px 2px, cover", "background-size", pkSizeList},
        {"width: var(--w, 2px)", "width", pkTokenList},
    };
    for (const auto &r : rows) {
        TZendraStyle style = Declared(r.declaration);
        const TZendraPropertyValue &v = style.GetProperty(StringToId(r.property));
        ASSERT_EQ(v.Kind, r.kind) << r.declaration;
        const size_t sizes[] = {v.IntList().size(), v.LengthList().size(), v.StringList().size(), v.SizeList().size(),
                                v.Tokens().size()};
        // For the plain length no list kind is equal to the row's kind, so this loop requires all
        // five lists to be empty.
        for (size_t i = 0; i < std::size(listKinds); ++i)
            EXPECT_EQ(sizes[i] != 0, listKinds[i] == r.kind) << r.declaration << ", list " << i;
        // The text is taken before the style is cleared, since v refers to the value inside the
        // style and is not used afterwards.
        std::string described = DescribeValue(v);
        TZendraPropertyValue copy = v.Clone();
        // Clearing the source first shows that the copy does not depend on the style's own lists.
        style.Clear();
        EXPECT_EQ(DescribeValue(copy), described) << r.declaration;
    }
}

// A shorthand set to "inherit" passes the keyword, and its importance, on to each of its own
// longhands. "border-top" therefore fills width, style and colour of the top side and leaves the
// left side alone.
TEST(CssStyle, InheritClearAndBoxRule) {
    TZendraStyle style = Declared("border-top: inherit; margin: inherit !important; width: INHERIT");
    EXPECT_EQ(Stored(style, "border-top-width"), "inherit");
    EXPECT_EQ(Stored(style, "border-top-color"), "inherit");
    EXPECT_EQ(Stored(style, "border-left-color"), "-");
    EXPECT_EQ(Stored(style, "margin-left"), "inherit !");
    EXPECT_EQ(Stored(style, "width"), "inherit");
    EXPECT_EQ(style.GetProperty(zsid_border_top_width).Order, 1); // longhands in table order
    EXPECT_EQ(style.GetProperty(zsid_border_top_color).Order, 3);
    // Clearing also puts the counter back to 0, so a reused style stamps its next declaration with
    // 1 again.
    style.Clear();
    EXPECT_TRUE(style.Properties.empty());
    EXPECT_EQ(style.Counter, 0);
    // Only certain prefixed names are mapped; the others come back unchanged, as the next check
    // shows.
    EXPECT_EQ(MapVendorPropertyName("-ms-user-select"), "user-select");
    EXPECT_EQ(MapVendorPropertyName("-webkit-appearance"), "-webkit-appearance");
}

// An em length cannot be computed while parsing without a context, so the tokens are stored and
// marked deferred. Math in pixels alone is finished at once: 1px plus 2px is stored as 3px.
TEST(CssStyle, DeferredMathAndCustomProperties) {
    TZendraStyle style = Declared("width: calc(2em + 1px); height: calc(1px + 2px); --empty: ; --bad: a)");
    EXPECT_EQ(Stored(style, "width"), "tokens deferred calc(2em + 1px)");
    EXPECT_EQ(Stored(style, "height"), "3px");
    // An empty custom property is a valid value with no tokens and differs from one that is not
    // stored. The unmatched bracket in "--bad" makes that declaration invalid.
    EXPECT_EQ(Stored(style, "--empty"), "tokens ");
    EXPECT_EQ(Stored(style, "--bad"), "-");
    EXPECT_TRUE(style.HasDeferredValues);
    // Saved so that the check after resolving can show that the computed value keeps its place in
    // the cascade and does not count as a newer declaration.
    int32_t stamp = style.GetProperty(zsid_width).Order;
    TZendraCalcContext context{10, 16, 0, 0, 800, 600};
    style.ResolveDeferred(context);
    // The first number of the context, 10, is the size of one em here: 2 times 10 plus 1 gives 21.
    EXPECT_EQ(Stored(style, "width"), "21px");
    EXPECT_EQ(style.GetProperty(zsid_width).Order, stamp);
    // The active context is global and must be null again after resolving, or it would still point
    // at a context that belongs to this test.
    EXPECT_EQ(ActiveCalcContext, nullptr);

    // One deferred part holds back the whole shorthand, so even "bold" waits under the font
    // property as tokens.
    TZendraStyle font = Declared("font: bold calc(1em + 2px) serif");
    EXPECT_EQ(Stored(font, "font"), "tokens deferred bold calc(1em + 2px) serif");
    font.ResolveDeferredProperty(zsid_font, context);
    // Resolving the one property spreads the shorthand over its longhands: 1em is 10px, and 2px
    // more gives 12px.
    EXPECT_EQ(Stored(font, "font-size"), "12px");
    EXPECT_EQ(Stored(font, "font"), "tokens deferred bold calc(1em + 2px) serif"); // stays beside

    // Names of custom properties keep their case, so these are two properties and neither replaces
    // the other.
    TZendraStyle cased = Declared("--Case: 1; --case: 2");
    EXPECT_EQ(Stored(cased, "--Case"), "tokens 1");
    EXPECT_EQ(Stored(cased, "--case"), "tokens 2");
}

} // namespace
} // namespace zendra
