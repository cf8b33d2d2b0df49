/*
 * Checks where SVG text runs land and which characters survive white space handling. Layout cases
 * render a text element into a recording sink and compare the runs with their start positions. The
 * helper cases call the space and text content functions directly, without drawing.
 */
#include <gtest/gtest.h>

#include "recording_sink.h"

namespace zendra {
namespace {

using svgtest::TRecordingSink;

// Texts only; the sink measures 10 units per byte.
std::string Draw(const std::string &body) {
    TRecordingSink sink;
    EXPECT_TRUE(sink.Load("<svg viewBox='0 0 100 100'>" + body + "</svg>"));
    return sink.Render();
}

// Widths come from the text left after collapsing: "ab" is 20 wide, so an end anchor at 100 starts
// it at 80. A chunk is anchored as a whole up to the next absolute x: "ab" and "cd" make 40, so
// middle at 50 starts at 30, while "ef" starts at 40. Superscript rises by 0.4 of the font size, 8
// of 20, moving 50 to 42 for that tspan only. Hidden text still takes up its width.
TEST(SvgText, Layout) {
    struct Case {
        // Each trace entry gives a run's text and then its x and y; text split into several runs
        // yields several entries.
        const char *name, *body, *trace;
    } cases[] = {
        {"spaces collapse and trim", "<text x='5' y='9'>  Hello   world  </text>", "text 'Hello world' 5 9"},
        {"anchor uses the collapsed text", "<text x='100' text-anchor='end'>  ab  </text>", "text 'ab' 80 0"},
        {"preserve keeps spaces, tabs become spaces", "<text xml:space='preserve'> a\tb </text>", "text ' a b ' 0 0"},
        {"only white space draws nothing", "<text>   </text>", ""},
        {"a lone space between words stays", "<text>Hello<tspan> </tspan>world</text>",
         "text 'Hello' 0 0; text ' ' 50 0; text 'world' 60 0"},
        {"a lone space before an x tspan goes", "<text>Hello<tspan> </tspan><tspan x='90'>world</tspan></text>",
         "text 'Hello' 0 0; text 'world' 90 0"},
        {"a space after a space goes", "<text>a <tspan> b</tspan></text>", "text 'a ' 0 0; text 'b' 20 0"},
        {"middle anchor up to the first x tspan",
         "<text x='50' text-anchor='middle'>ab<tspan>cd</tspan><tspan x='50'>ef</tspan></text>",
         "text 'ab' 30 0; text 'cd' 50 0; text 'ef' 40 0"},
        {"per-character positions, the rest as one run", "<text><tspan x='10 20 30' y='5'>abcd</tspan></text>",
         "text 'a' 10 5; text 'b' 20 5; text 'c' 30 5; text 'd' 40 5"},
        {"per-character y list and dx", "<text><tspan x='10 20' y='1 2 3' dx='1'>abc</tspan>x</text>",
         "text 'a' 11 1; text 'b' 21 2; text 'c' 31 2; text 'x' 41 2"},
        {"baseline shift super moves up, text after returns",
         "<text y='50' font-size='20'>a<tspan baseline-shift='super'>b</tspan>c</text>",
         "text 'a' 0 50; text 'b' 10 42; text 'c' 20 50"},
        {"dx and dy continue the chunk", "<text>a<tspan dx='5' dy='2'>b</tspan>c</text>",
         "text 'a' 0 0; text 'b' 15 2; text 'c' 25 2"},
        {"an absolute y replaces the shifted position", "<text>a<tspan y='7'>b</tspan>c</text>",
         "text 'a' 0 0; text 'b' 10 7; text 'c' 20 7"},
        {"x of 50 percent is half the font size", "<text x='50%' font-size='16'>a</text>", "text 'a' 8 0"},
        {"a list in text x takes its first entry", "<text x='10 20 30'>a</text>", "text 'a' 10 0"},
        {"hidden text advances but draws nothing", "<text><tspan visibility='hidden'>ab</tspan>c</text>",
         "text 'c' 20 0"},
        {"title, desc and metadata are never drawn",
         "<text><title>t</title><desc>d</desc><metadata>m</metadata>a</text>", "text 'a' 0 0"},
        {"a text of only a title draws nothing", "<text><title>t</title></text>", ""},
        {"a tspan with a single x starts an anchored chunk",
         "<text text-anchor='middle'><tspan x='50'>ab</tspan>cd</text>", "text 'ab' 40 0; text 'cd' 60 0"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Draw(c.body), c.trace) << c.name;
}

TEST(SvgText, Helpers) {
    // Without preserve, a whole run of mixed white space shrinks to one space.
    EXPECT_EQ(TZendraSvgRendererBase::NormalizeSpaces("a\r\n\tb   c", false), "a b c");
    // With preserve, each white space character becomes its own space, so the carriage return,
    // newline and tab leave three.
    EXPECT_EQ(TZendraSvgRendererBase::NormalizeSpaces("a\r\n\tb  c", true), "a   b  c");
    TRecordingSink sink;
    // Must succeed before the lookup below, whose result is dereferenced without a check.
    ASSERT_TRUE(sink.Load("<svg><text id='t'>a<tspan>b<title>x</title></tspan>  <desc>d</desc>c</text></svg>"));
    // Text inside the tspan is gathered in document order, while title, desc and the spaces
    // between the elements are left out.
    EXPECT_EQ(TZendraSvgRendererBase::GetTextContent(*sink.FindElement("t")), "abc");
}

} // namespace
} // namespace zendra
