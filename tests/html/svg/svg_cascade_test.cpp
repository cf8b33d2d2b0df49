/*
 * Checks how sheet rules, style attributes, presentation attributes and inheritance combine into
 * the state of an SVG element. The first test hands text straight to the sheet and declaration
 * parsers and compares what they store. The others load a small document into a recording sink and
 * ask for the computed state of an element by its id, without drawing anything. Their cases are
 * tables of markup and expected result, so a new rule of the cascade usually needs only a new row.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "recording_sink.h"
#include "svg_style_sheet.h"

namespace zendra {
namespace {

using svgtest::TRecordingSink;

// Joins the parsed rules as "key=body" with " | " between them, which lets a whole sheet be
// compared as one string.
std::string Rules(const TZendraSvgSheetRules &rules) {
    // The sorted copy makes the text independent of the container's own order. By character code
    // "#" comes before "@" and "@" before small letters, so ids are listed first, then tags, then
    // classes.
    std::map<std::string, std::string> sorted(rules.begin(), rules.end());
    std::string out;
    for (const auto &[key, body] : sorted)
        out += (out.empty() ? "" : " | ") + key + "=" + body;
    return out;
}

// The key tells the kind of selector: "@rect" for a tag, "#Id" for an id with its case kept, "a"
// for the class ".A" in lower case. Of a descendant selector only the last part counts, so "g .a"
// is stored as "a". Selectors with a pseudo-class, an attribute or "*" give no rule, nor do
// at-rules with their nested blocks or a block that never closes. Bodies under the same key are
// joined by ";" in source order, and "!important" is cut out, which leaves the blank in "blue ;".
TEST(SvgStyleSheet, Rules) {
    struct Case {
        const char *sheet, *rules;
    } cases[] = {
        {"rect { fill: red }", "@rect=fill: red"},
        {".A, #Id { stroke: blue !IMPORTANT; }", "#Id=stroke: blue ; | a=stroke: blue ;"},
        {"g .a { x: 1 } rect.B { y: 2 }", "@rect.b=y: 2 | a=x: 1"},
        {"a:hover { x: 1 } [x] { y: 1 } * { z: 1 } # { w: 1 }", ""},
        {"@import url(x.css); @media print { rect { fill: red } } circle { fill: green }", "@circle=fill: green"},
        {"/* rect { fill: red } */ path { fill: none } path { stroke: red }", "@path=fill: none;stroke: red"},
        {"rect { } circle {fill:red", ""},
        {"rect { fill: red } circle", "@rect=fill: red"},
        {"@media { rect { fill: red }", ""},
    };
    for (const Case &c : cases) {
        // A new container for each sheet keeps the keys of one case out of the next comparison.
        TZendraSvgSheetRules rules;
        ParseStyleSheet(c.sheet, rules);
        EXPECT_EQ(Rules(rules), c.rules) << c.sheet;
    }
    TZendraSvgDeclarations declarations;
    // Names are trimmed and put in lower case, so both fills share a key and the later blue wins.
    // "broken" has no colon and ":x" has no name, so both are dropped. Only the first colon
    // separates name from value, which keeps "url(a:b)" whole.
    ParseDeclarations(" Fill : red ; fill:blue;broken;:x; stroke:url(a:b)", declarations);
    // The count is checked before the lookups, because operator[] on a standard map adds a missing
    // key.
    EXPECT_EQ(declarations.size(), 2u);
    EXPECT_EQ(declarations["fill"], "blue");
    EXPECT_EQ(declarations["stroke"], "url(a:b)");
}

// The fill colour of the element "t" as "#rrggbb", "none" or "url(id)".
std::string FillOf(const std::string &svg) {
    TRecordingSink sink;
    // An ASSERT would not compile in a function that returns a value, so a failed load is reported
    // and the lookup still runs.
    EXPECT_TRUE(sink.Load(svg));
    TZendraSvgState state = sink.StateOf("t");
    if (!state.HasFill)
        return "none";
    // The server is asked before the colour, so a fill that has both is reported by its server.
    if (!state.FillServer.empty())
        return "url(" + state.FillServer + ")";
    char text[16];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", state.FillColor.R, state.FillColor.G, state.FillColor.B);
    return text;
}

// An attribute is weakest, then the sheet, then the style attribute. Within the sheet the kind of
// selector decides and not the order: the id case lists its rules strongest first, so plain source
// order would give #000001 instead of #000003. A value that cannot be read keeps the parent's
// fill, while an unreadable fallback after a missing server gives none. That is also why
// "!important" in a style attribute leaves the group's red.
TEST(SvgCascade, Fill) {
    struct Case {
        const char *name, *svg, *fill;
    } cases[] = {
        {"style beats the attribute", "<svg><rect id='t' style='fill:red' fill='blue'/></svg>", "#ff0000"},
        {"sheet beats the attribute", "<svg><style>rect{fill:lime}</style><rect id='t' fill='blue'/></svg>", "#00ff00"},
        {"style beats the sheet",
         "<svg><style>rect{fill:lime}</style><rect id='t' style='fill:red' fill='blue'/></svg>", "#ff0000"},
        {"class, then tag.class, then id",
         "<svg><style>#t{fill:#000003} rect.c{fill:#000002} .c{fill:#000001}</style>"
         "<rect id='t' class='x C'/></svg>",
         "#000003"},
        {"tag.class beats class",
         "<svg><style>rect.c{fill:#000002} .c{fill:#000001}</style><rect id='t' class='c'/></svg>", "#000002"},
        {"descendant rule applies anywhere", "<svg><style>g .a{fill:red}</style><rect id='t' class='a'/></svg>",
         "#ff0000"},
        {"inherited from the group", "<svg><g fill='red'><rect id='t'/></g></svg>", "#ff0000"},
        {"inherit keeps the parent's", "<svg><g fill='red'><rect id='t' fill='inherit'/></g></svg>", "#ff0000"},
        {"unknown colour keeps the parent's", "<svg><g fill='red'><rect id='t' fill='nocolor'/></g></svg>", "#ff0000"},
        {"none", "<svg><rect id='t' fill='none'/></svg>", "none"},
        {"currentColor", "<svg color='blue'><rect id='t' fill='currentColor'/></svg>", "#0000ff"},
        {"missing id with fallback", "<svg><rect id='t' fill='url(#nothing) red'/></svg>", "#ff0000"},
        {"missing id without fallback keeps the server", "<svg><rect id='t' fill='url(#nothing)'/></svg>",
         "url(nothing)"},
        {"existing id ignores the fallback", "<svg><linearGradient id='g'/><rect id='t' fill='url(#g) red'/></svg>",
         "url(g)"},
        {"fallback that is not a colour", "<svg><rect id='t' fill='url(#nothing) bogus'/></svg>", "none"},
        {"context-fill outside a marker", "<svg><g fill='red'><rect id='t' fill='context-fill'/></g></svg>", "#ff0000"},
        {"important in a style attribute does not parse",
         "<svg><g fill='red'><rect id='t' style='fill:blue !important'/></g></svg>", "#ff0000"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FillOf(c.svg), c.fill) << c.name;
}

// One document holds a group and three children, so that inherited values can be told from those
// that start afresh in each element.
TEST(SvgCascade, Properties) {
    TRecordingSink sink;
    ASSERT_TRUE(sink.Load("<svg font-size='20'>"
                          "<g id='g' opacity='0.5' fill-opacity='0.5' stroke='red' stroke-width='2em' "
                          "mix-blend-mode='screen' visibility='hidden'>"
                          "<rect id='r' font-size='150%' stroke-dasharray='5' stroke-linecap='round' "
                          "stroke-linejoin='bevel' visibility='visible' fill-rule='evenodd' "
                          "paint-order='markers stroke fill' marker='url(#m)' marker-mid='none'/>"
                          "<text id='t' font-size='2em' font-weight='bold' font-style='oblique' "
                          "text-anchor='middle' baseline-shift='super' dominant-baseline='Central' "
                          "text-decoration='underline line-through' letter-spacing='2' "
                          "font-family=\"'Open Sans', serif\" xml:space='preserve' opacity='7'/>"
                          "<circle id='c' style='font: italic 600 10px/2 Mono, serif' stroke-dasharray='1 -1' "
                          "opacity='bogus' stroke-width='px'/>"
                          "</g></svg>"));
    TZendraSvgState g = sink.StateOf("g");
    EXPECT_FLOAT_EQ(g.Opacity, 0.5f);
    EXPECT_FLOAT_EQ(g.StrokeWidth, 2); // em is 1 outside font sizes
    // Blend modes are compared by number: screen is 2 here, and multiply is 1 in the test below.
    EXPECT_EQ(g.BlendMode, 2);
    EXPECT_TRUE(g.Hidden);
    TZendraSvgState r = sink.StateOf("r");
    EXPECT_FLOAT_EQ(r.Opacity, 1); // not inherited
    EXPECT_EQ(r.BlendMode, 0);     // not inherited
    EXPECT_FLOAT_EQ(r.FillOpacity, 0.5f);
    // The percentage is taken of the inherited size: 150% of the root's 20 is 30.
    EXPECT_FLOAT_EQ(r.FontSize, 30);
    // A list with an odd number of dashes is repeated once to make it even, so "5" becomes 5, 5.
    EXPECT_EQ(r.DashArray, (TZendraSingleArray{5, 5}));
    EXPECT_EQ(r.LineCap, 1);
    EXPECT_EQ(r.LineJoin, 2);
    EXPECT_FALSE(r.Hidden);
    EXPECT_TRUE(r.EvenOdd);
    // Only the order of stroke and fill matters for this flag; the markers named before them do
    // not change it.
    EXPECT_TRUE(r.StrokeFirst);
    EXPECT_TRUE(r.HasStroke);
    // The marker shorthand sets start, middle and end, and marker-mid='none' then clears the
    // middle one alone.
    EXPECT_EQ(r.MarkerStart, "url(#m)");
    EXPECT_EQ(r.MarkerMid, "");
    EXPECT_EQ(r.MarkerEnd, "url(#m)");
    TZendraSvgState t = sink.StateOf("t");
    EXPECT_FLOAT_EQ(t.FontSize, 40);
    EXPECT_EQ(t.FontWeight, 700);
    EXPECT_TRUE(t.Italic);
    EXPECT_EQ(t.TextAnchor, 2);
    // The shift follows the element's own font size: 0.4 of 40 is 16, and negative means upwards.
    EXPECT_FLOAT_EQ(t.BaselineShift, -16);
    EXPECT_EQ(t.DominantBaseline, 3);
    // The decorations are bits that add up: the two given here make 1 + 4, while overline is 2.
    EXPECT_EQ(t.TextDecoration, 5);
    EXPECT_FLOAT_EQ(t.LetterSpacing, 2);
    // Only the first family of the list is kept, without its quotes.
    EXPECT_EQ(t.FontFamily, "Open Sans");
    EXPECT_TRUE(t.PreserveSpaces);
    EXPECT_FLOAT_EQ(t.Opacity, 1); // clamped
    TZendraSvgState c = sink.StateOf("c");
    // The font shorthand fills in style, weight, size and family at once; the "/2" after the size
    // does not disturb them.
    EXPECT_TRUE(c.Italic);
    EXPECT_EQ(c.FontWeight, 600);
    EXPECT_FLOAT_EQ(c.FontSize, 10);
    EXPECT_EQ(c.FontFamily, "Mono");
    // One negative length discards the whole list, including the valid 1 before it.
    EXPECT_TRUE(c.DashArray.empty());
    EXPECT_FLOAT_EQ(c.Opacity, 1);
    EXPECT_FLOAT_EQ(c.StrokeWidth, 2); // an unreadable width keeps the inherited one
}

TEST(SvgCascade, EachPresentationAttributeAlone) {
    struct Case {
        const char *attribute, *value;
        // The check must be false for an element without the attribute, or the row would pass even
        // if the attribute were ignored. The lambdas capture nothing, so they convert to plain
        // function pointers.
        bool (*changed)(const TZendraSvgState &);
    } cases[] = {
        {"color", "red", [](const TZendraSvgState &s) { return s.CurrentColor.R == 255; }},
        {"fill", "none", [](const TZendraSvgState &s) { return !s.HasFill; }},
        {"stroke", "red", [](const TZendraSvgState &s) { return s.HasStroke; }},
        {"stroke-width", "3", [](const TZendraSvgState &s) { return s.StrokeWidth == 3; }},
        {"visibility", "hidden", [](const TZendraSvgState &s) { return s.Hidden; }},
        {"stroke-linecap", "round", [](const TZendraSvgState &s) { return s.LineCap == 1; }},
        {"stroke-linejoin", "round", [](const TZendraSvgState &s) { return s.LineJoin == 1; }},
        {"stroke-dasharray", "2", [](const TZendraSvgState &s) { return s.DashArray.size() == 2; }},
        {"stroke-dashoffset", "2", [](const TZendraSvgState &s) { return s.DashOffset == 2; }},
        {"opacity", "0.5", [](const TZendraSvgState &s) { return s.Opacity == 0.5f; }},
        {"fill-opacity", "0.5", [](const TZendraSvgState &s) { return s.FillOpacity == 0.5f; }},
        {"stroke-opacity", "0.5", [](const TZendraSvgState &s) { return s.StrokeOpacity == 0.5f; }},
        {"font-family", "Mono", [](const TZendraSvgState &s) { return s.FontFamily == "Mono"; }},
        {"font-size", "9", [](const TZendraSvgState &s) { return s.FontSize == 9; }},
        {"font-weight", "bold", [](const TZendraSvgState &s) { return s.FontWeight == 700; }},
        {"font-style", "italic", [](const TZendraSvgState &s) { return s.Italic; }},
        {"letter-spacing", "2", [](const TZendraSvgState &s) { return s.LetterSpacing == 2; }},
        {"baseline-shift", "sub", [](const TZendraSvgState &s) { return s.BaselineShift > 0; }},
        {"dominant-baseline", "hanging", [](const TZendraSvgState &s) { return s.DominantBaseline == 1; }},
        {"text-anchor", "end", [](const TZendraSvgState &s) { return s.TextAnchor == 1; }},
        {"text-decoration", "overline", [](const TZendraSvgState &s) { return s.TextDecoration == 2; }},
        {"fill-rule", "evenodd", [](const TZendraSvgState &s) { return s.EvenOdd; }},
        {"paint-order", "stroke", [](const TZendraSvgState &s) { return s.StrokeFirst; }},
        {"marker", "url(#m)", [](const TZendraSvgState &s) { return s.MarkerMid == "url(#m)"; }},
        {"marker-start", "url(#m)", [](const TZendraSvgState &s) { return s.MarkerStart == "url(#m)"; }},
        {"marker-mid", "url(#m)", [](const TZendraSvgState &s) { return s.MarkerMid == "url(#m)"; }},
        {"marker-end", "url(#m)", [](const TZendraSvgState &s) { return s.MarkerEnd == "url(#m)"; }},
        {"mix-blend-mode", "multiply", [](const TZendraSvgState &s) { return s.BlendMode == 1; }},
    };
    for (const Case &c : cases) {
        TRecordingSink sink;
        // The value is placed between single quotes, so a row's value must not contain one.
        ASSERT_TRUE(sink.Load(std::string("<svg><g id='t' ") + c.attribute + "='" + c.value + "'/></svg>"));
        EXPECT_TRUE(c.changed(sink.StateOf("t"))) << c.attribute;
    }
}

} // namespace
} // namespace zendra
