/*
 * Checks how an SVG tree is walked by comparing the drawing calls that reach a recording sink with
 * an expected text trace. Draw wraps a fragment in a root element with a 100 by 100 view box,
 * loads it and returns the trace. The tests cover reuse, conditional content, nested viewports,
 * images and markers, including the depth limits that end circular references. Traces are compared
 * as whole strings, so the order of calls matters as much as their values.
 */
#include <gtest/gtest.h>

#include "recording_sink.h"

namespace zendra {
namespace {

using svgtest::TRecordingSink;

// With withState set, the trace also holds save, restore, transform and clip entries; without it
// only the drawing itself is left. A failed load is reported here, but the helper still goes on to
// render.
std::string Draw(const std::string &body, bool withState = false) {
    TRecordingSink sink;
    sink.RecordState = withState;
    EXPECT_TRUE(sink.Load("<svg viewBox='0 0 100 100'>" + body + "</svg>"));
    return sink.Render();
}

// The trace of a 1 by 1 rect at the origin with the default black fill, shared by the cases that
// only ask whether something was drawn.
const char *kUnitRect = "M 0 0; L 1 0; L 1 1; L 0 1; Z; fill #000000";

// A chain of uses count long ending at a group holding one unit square.
std::string UseChain(int count) {
    // The groups sit inside defs, so nothing is drawn except through the final use.
    std::string body = "<defs><g id='l0'><rect width='1' height='1'/></g>";
    // Starts at 1 because l0 holds the square itself. A count of 10 makes nine uses here, and the
    // one outside defs is the tenth.
    for (int i = 1; i < count; ++i)
        body += "<g id='l" + std::to_string(i) + "'><use href='#l" + std::to_string(i - 1) + "'/></g>";
    return body + "</defs><use href='#l" + std::to_string(count - 1) + "'/>";
}

TEST(SvgWalk, Use) {
    // Uses nest ten deep at most, and an eleventh draws nothing. A symbol fits its view box to the
    // width and height on each axis separately: 20 / 10 = 2 across and 40 / 10 = 4 down. Its view
    // box origin is moved to zero, which gives the -5 -5 translation. The 10% for y is taken from
    // the root view box height of 100.
    struct Case {
        const char *name;
        std::string body, trace;
    } cases[] = {
        {"a sibling draws once", "<rect id='r' width='1' height='1'/><use href='#r'/>",
         std::string(kUnitRect) + "; " + kUnitRect},
        {"its own ancestor draws nothing", "<g id='a'><use href='#a'/></g>", ""},
        {"itself draws nothing", "<use id='u' href='#u'/>", ""},
        {"two groups using each other end at the depth limit",
         "<g id='a'><use href='#b'/></g><g id='b'><use href='#a'/><rect width='1' height='1'/></g>",
         [] {
             std::string trace;
             // Group a, drawn directly, reaches b at use levels 1, 3, 5, 7 and 9, which makes five
             // squares. Group b draws its own square and reaches itself again at levels 2, 4, 6, 8
             // and 10, which makes six more.
             for (int i = 0; i < 11; ++i)
                 trace += std::string(trace.empty() ? "" : "; ") + kUnitRect;
             return trace;
         }()},
        {"another file draws nothing", "<use href='other.svg#r'/>", ""},
        {"a missing id draws nothing", "<use href='#nothing'/>", ""},
        {"ten levels draw", UseChain(10), kUnitRect},
        {"eleven levels do not", UseChain(11), ""},
        {"the instance inherits from the use",
         "<defs><rect id='r' width='1' height='1'/></defs>"
         "<g fill='red'><use href='#r' fill='blue'/></g>",
         "M 0 0; L 1 0; L 1 1; L 0 1; Z; fill #0000ff"},
        {"x and y translate", "<defs><rect id='r' width='1' height='1'/></defs><use href='#r' x='5' y='10%'/>",
         "save; transform 1 0 0 1 5 10; save; M 0 0; L 1 0; L 1 1; L 0 1; Z; fill #000000; restore; restore"},
        {"a symbol is never drawn by itself", "<symbol id='s'><rect width='1' height='1'/></symbol>", ""},
        {"a symbol scales each axis on its own",
         "<symbol id='s' viewBox='0 0 10 10'><rect width='1' height='1'/></symbol>"
         "<use href='#s' width='20' height='40'/>",
         "save; transform 2 0 0 4 0 0; save; M 0 0; L 1 0; L 1 1; L 0 1; Z; fill #000000; restore; restore"},
        {"a symbol's view box origin moves",
         "<symbol id='s' viewBox='5 5 10 10'><rect width='1' height='1'/></symbol>"
         "<use href='#s' width='10' height='10'/>",
         "save; transform 1 0 0 1 -5 -5; save; M 0 0; L 1 0; L 1 1; L 0 1; Z; fill #000000; restore; restore"},
    };
    for (const Case &c : cases) {
        // Rows whose expected trace mentions a save need state recording; the others leave it off
        // to stay short.
        bool withState = c.trace.find("save") != std::string::npos;
        EXPECT_EQ(Draw(c.body, withState), c.trace) << c.name;
    }
}

TEST(SvgWalk, SwitchAndVisibility) {
    // A switch draws one child. A child whose language list holds "en", in either case, beats a
    // plain child even if that one comes first, and "en-US" does not count as "en". A child with
    // requiredFeatures is passed over and cannot serve as the fallback. Hidden visibility is
    // inherited but does not prune the subtree, since a descendant may turn itself visible again.
    struct Case {
        const char *name, *body;
        std::string trace;
    } cases[] = {
        {"a matching language wins over an earlier fallback",
         "<switch><rect width='1' height='1'/><rect width='2' height='2' systemLanguage='en'/></switch>",
         "M 0 0; L 2 0; L 2 2; L 0 2; Z; fill #000000"},
        {"EN matches en", "<switch><rect width='1' height='1' systemLanguage='fr, EN'/></switch>", kUnitRect},
        {"en-US does not match en",
         "<switch><rect width='2' height='2' systemLanguage='en-US'/><rect width='1' height='1'/></switch>", kUnitRect},
        {"requiredFeatures is no fallback",
         "<switch><rect width='2' height='2' requiredFeatures='x'/><rect width='1' height='1'/></switch>", kUnitRect},
        {"nothing matches", "<switch><rect width='1' height='1' systemLanguage='de'/></switch>", ""},
        {"a hidden group still draws a visible child",
         "<g visibility='hidden'><rect width='2' height='2'/><rect width='1' height='1' visibility='visible'/></g>",
         kUnitRect},
        {"unknown elements draw nothing",
         "<title>t</title><clipPath><rect width='1' height='1'/></clipPath><foo><rect width='1' height='1'/></foo>",
         ""},
        {"a link draws its children", "<a href='x'><rect width='1' height='1'/></a>", kUnitRect},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Draw(c.body), c.trace) << c.name;
}

TEST(SvgWalk, NestedSvgAndImages) {
    // The order is translate, clip, then scale, so the clip rectangle is in the units of width and
    // height, 10 by 20, and not in view box units. The scale is 10 / 5 = 2 and 20 / 5 = 4, and the
    // 50% refers to the view box width of 5, giving 2.5.
    EXPECT_EQ(Draw("<svg x='5' width='10' height='20' viewBox='0 0 5 5'><rect width='50%' height='1'/></svg>", true),
              "save; transform 1 0 0 1 5 0; M 0 0; L 10 0; L 10 20; L 0 20; Z; clip; transform 2 0 0 4 0 0; "
              "save; M 0 0; L 2.5 0; L 2.5 1; L 0 1; Z; fill #000000; restore; restore");
    // Visible overflow drops the clip. With no view box there is no scale either, and 50% refers
    // to the width of 10.
    EXPECT_EQ(Draw("<svg width='10' height='20' overflow='visible'><rect width='50%' height='1'/></svg>", true),
              "save; save; M 0 0; L 5 0; L 5 1; L 0 1; Z; fill #000000; restore; restore");
    // Only the first image has a reference, a width and a height; the other two lack one or more
    // of these and draw nothing.
    EXPECT_EQ(Draw("<image href='a.png' x='1' width='10' height='5'/><image href='a.png' width='10'/>"
                   "<image width='1' height='1'/>"),
              "image a.png 1 0 10 5");
}

TEST(SvgWalk, Markers) {
    // Marker m turns with the path and is placed by its reference point (1, 1); its context-stroke
    // fill takes the red of the shape that carries it. Marker f has a fixed angle and the default
    // units, which scale with the stroke width.
    const std::string marker = "<marker id='m' orient='auto' markerUnits='userSpaceOnUse' refX='1' refY='1'>"
                               "<rect width='2' height='2' fill='context-stroke'/></marker>"
                               "<marker id='f' orient='45'><rect width='1' height='1'/></marker>";
    // The first restore closes the square's own save, the second closes the save written before
    // the marker's transform.
    const std::string square = "save; M 0 0; L 2 0; L 2 2; L 0 2; Z; fill #ff0000; restore; restore";
    // Markers follow the shape they belong to. At the end (10, 10) the path heads down, so the
    // marker turns by 90 degrees; that takes (1, 1) to (-1, 1), and the translation that puts it
    // on the vertex is (11, 9). The polyline's odd last number, 5, is dropped, which leaves (0,
    // 10) as its last vertex. The tiny view box would need a scale of 1e15 / 1e-30 = 1e45, too
    // large for a float.
    struct Case {
        const char *name;
        std::string body, trace;
    } cases[] = {
        {"start and end of a path, oriented",
         "<path d='M0 0 L10 0 L10 10' fill='none' stroke='red' marker-start='url(#m)' marker-end='url(#m)'/>",
         "save; M 0 0; L 10 0; L 10 10; stroke #ff0000 1; save; transform 1 0 0 1 -1 -1; " + square +
             "; save; transform 0 1 -1 0 11 9; " + square + "; restore"},
        {"marker-mid draws nothing", "<path d='M0 0 L10 0 L10 10' fill='none' stroke='red' marker-mid='url(#m)'/>",
         "save; M 0 0; L 10 0; L 10 10; stroke #ff0000 1; restore"},
        {"a fixed orient does not rotate; stroke width scales",
         "<line x2='10' y2='10' stroke='red' stroke-width='2' marker-end='url(#f)'/>",
         "save; M 0 0; L 10 10; fill #000000 stroke #ff0000 2; save; transform 2 0 0 2 10 10; save; M 0 0; L 1 0; L 1 "
         "1; "
         "L 0 1; Z; fill #000000; restore; restore; restore"},
        {"polyline markers at its first and last vertex",
         "<polyline points='0 0 0 10 5' fill='none' stroke='red' marker='url(#m)'/>",
         "save; M 0 0; L 0 10; stroke #ff0000 1; save; transform 0 1 -1 0 1 -1; " + square +
             "; save; transform 0 1 -1 0 1 9; " + square + "; restore"},
        {"a marker scaled past the float range is not drawn",
         "<marker id='tiny' viewBox='0 0 1e-30 1e-30' markerWidth='1e15'><rect width='1' height='1'/></marker>"
         "<line x2='1' stroke='red' marker-end='url(#tiny)'/>",
         "save; M 0 0; L 1 0; fill #000000 stroke #ff0000 1; restore"},
        {"a rect draws no markers", "<rect width='1' height='1' marker-start='url(#m)'/>",
         "save; M 0 0; L 1 0; L 1 1; L 0 1; Z; fill #000000; restore"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Draw(marker + c.body, true), c.trace) << c.name;
}

TEST(SvgWalk, MarkerDepth) {
    // Each marker holds a line that carries the same marker again.
    TRecordingSink sink;
    // Loaded without Draw because the test needs the sink's counter afterwards, not the trace.
    ASSERT_TRUE(sink.Load("<svg><marker id='m' markerUnits='userSpaceOnUse'>"
                          "<line x2='1' stroke='red' marker-end='url(#m)'/></marker>"
                          "<line x2='1' stroke='red' marker-end='url(#m)'/></svg>"));
    sink.Render();
    // Each line is also filled with the default black, so counting fills counts the lines drawn.
    EXPECT_EQ(sink.Fills, 5u); // the line and four levels of markers
}

} // namespace
} // namespace zendra
