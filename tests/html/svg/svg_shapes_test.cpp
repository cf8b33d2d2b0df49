/*
 * Checks how SVG shape elements turn into drawing calls. Each body is wrapped in a small document,
 * loaded into a recording sink and rendered, and the resulting trace is compared as text. One test
 * covers geometry, paint and visibility; the other switches on state recording to check the order
 * of save, transform, opacity group and restore around a shape.
 */
#include <gtest/gtest.h>

#include "recording_sink.h"

namespace zendra {
namespace {

using svgtest::TRecordingSink;

// The 200 by 100 view box fixes what percentages mean: 10% is 20 across and 10 down. A circle's
// radius uses the diagonal divided by the square root of 2, which is 158.114, so 10% gives
// 15.8114. Changing the box changes those expected traces.
std::string Draw(const std::string &body) {
    TRecordingSink sink;
    // EXPECT is needed because ASSERT macros cannot be used in a function that returns a value; a
    // failed load is reported and rendering still goes ahead.
    EXPECT_TRUE(sink.Load("<svg viewBox='0 0 200 100'>" + body + "</svg>"));
    return sink.Render();
}

// An empty trace means that nothing was painted. Missing or negative sizes draw nothing, but a
// negative corner radius only gives square corners. A lone rx also serves as ry, and radii stop at
// half the side: rx 5 on width 4 becomes 2. Rounded corners put their controls 0.5523 of the
// radius along, so radius 2 from x 18 gives 19.1046.
TEST(SvgShapes, Traces) {
    struct Case {
        // In the trace, fill and stroke follow the outline with colors as hex digits, and the
        // number after the stroke color is its width, 1 unless set.
        const char *name, *body, *trace;
    } cases[] = {
        {"rect", "<rect x='1' y='2' width='10' height='5'/>", "M 1 2; L 11 2; L 11 7; L 1 7; Z; fill #000000"},
        {"rect in percent", "<rect width='10%' height='10%'/>", "M 0 0; L 20 0; L 20 10; L 0 10; Z; fill #000000"},
        {"rect with rx only rounds both ways", "<rect width='20' height='10' rx='2'/>",
         "M 2 0; L 18 0; C 19.1046 0 20 0.8954 20 2; L 20 8; C 20 9.1046 19.1046 10 18 10; L 2 10; "
         "C 0.8954 10 0 9.1046 0 8; L 0 2; C 0 0.8954 0.8954 0 2 0; Z; fill #000000"},
        {"rect with ry written as 0 keeps flat corners", "<rect width='20' height='10' rx='2' ry='0'/>",
         "M 2 0; L 18 0; C 19.1046 0 20 0 20 0; L 20 10; C 20 10 19.1046 10 18 10; L 2 10; C 0.8954 10 0 10 0 10; "
         "L 0 0; C 0 0 0.8954 0 2 0; Z; fill #000000"},
        {"rect radius limited to half the width", "<rect width='4' height='10' rx='5' ry='1'/>",
         "M 2 0; L 2 0; C 3.1046 0 4 0.4477 4 1; L 4 9; C 4 9.5523 3.1046 10 2 10; L 2 10; "
         "C 0.8954 10 0 9.5523 0 9; L 0 1; C 0 0.4477 0.8954 0 2 0; Z; fill #000000"},
        {"rect with negative radius", "<rect width='4' height='2' rx='-1'/>",
         "M 0 0; L 4 0; L 4 2; L 0 2; Z; fill #000000"},
        {"rect negative width", "<rect width='-4' height='2'/>", ""},
        {"rect missing height", "<rect width='4'/>", ""},
        {"circle", "<circle cx='10' cy='10' r='5' fill='red'/>",
         "M 10 5; C 12.7614 5 15 7.2386 15 10; C 15 12.7614 12.7614 15 10 15; C 7.2386 15 5 12.7614 5 10; "
         "C 5 7.2386 7.2386 5 10 5; fill #ff0000"},
        {"circle radius in percent of the diagonal", "<circle r='10%'/>",
         "M 0 -15.8114; C 8.7324 -15.8114 15.8114 -8.7324 15.8114 0; C 15.8114 8.7324 8.7324 15.8114 0 15.8114; "
         "C -8.7324 15.8114 -15.8114 8.7324 -15.8114 0; C -15.8114 -8.7324 -8.7324 -15.8114 0 -15.8114; "
         "fill #000000"},
        {"circle negative radius", "<circle r='-1'/>", ""},
        {"ellipse", "<ellipse rx='2' ry='1'/>",
         "M 0 -1; C 1.1046 -1 2 -0.5523 2 0; C 2 0.5523 1.1046 1 0 1; C -1.1046 1 -2 0.5523 -2 0; "
         "C -2 -0.5523 -1.1046 -1 0 -1; fill #000000"},
        {"ellipse takes no automatic radius", "<ellipse rx='2'/>", ""},
        {"line needs a stroke", "<line x2='5' y2='5'/>", ""},
        {"line", "<line x1='1' x2='5' y2='5' stroke='blue' fill='red'/>",
         "M 1 0; L 5 5; fill #ff0000 stroke #0000ff 1"},
        {"line with stroke none",
         "<line x2='5' stroke='none' marker-end='url(#m)'/><marker id='m'><rect width='1' "
         "height='1'/></marker>",
         ""},
        {"polyline odd number ignored", "<polyline points='0,0 10,0 7' fill='none' stroke='red'/>",
         "M 0 0; L 10 0; stroke #ff0000 1"},
        {"polyline too short", "<polyline points='0,0 10'/>", ""},
        {"polygon closes", "<polygon points='0 0 10 0 10 10'/>", "M 0 0; L 10 0; L 10 10; Z; fill #000000"},
        {"path", "<path d='M0 0 L 10 10' stroke='red' stroke-width='3'/>",
         "M 0 0; L 10 10; fill #000000 stroke #ff0000 3"},
        {"empty path", "<path d=''/>", ""},
        {"path of garbage still paints", "<path d='xy'/>", "fill #000000"},
        {"a z in garbage closes", "<path d='xyz'/>", "Z; fill #000000"},
        {"hidden rect", "<rect width='1' height='1' visibility='hidden'/>", ""},
        {"display none", "<g style='display:none'><rect width='1' height='1'/></g>", ""},
        {"display none from the sheet", "<style>.x{display:none}</style><rect class='x' width='1' height='1'/>", ""},
    };
    // The name labels a failure, as several bodies differ by a single attribute.
    for (const Case &c : cases)
        EXPECT_EQ(Draw(c.body), c.trace) << c.name;
}

// The transform has to come before the group and the outline so that it applies to both, and the
// group must end before the restore that closes the frame.
TEST(SvgShapes, Frame) {
    TRecordingSink sink;
    // Off by default, which is why the geometry traces contain no save or restore entries.
    sink.RecordState = true;
    ASSERT_TRUE(sink.Load("<svg><rect width='1' height='1' transform='translate(5 0)' opacity='0.5'/>"
                          "<rect width='1' height='1' transform='scale(1)'/></svg>"));
    // The second rect shows what is left out: scale(1) changes nothing and records no transform,
    // and full opacity opens no group, yet save and restore still surround the shape.
    EXPECT_EQ(sink.Render(), "save; transform 1 0 0 1 5 0; group 0.5; M 0 0; L 1 0; L 1 1; L 0 1; Z; "
                             "fill #000000; end group; restore; "
                             "save; M 0 0; L 1 0; L 1 1; L 0 1; Z; fill #000000; restore");
}

} // namespace
} // namespace zendra
