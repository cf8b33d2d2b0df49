/*
 * Runs path data strings through the parser and the code that interprets its records, and compares
 * the outcome with hand-checkable values. Most cases go from ParsePathData through
 * EmitPathCommands into a recording sink, whose calls come back as one line of text. Other cases
 * look at the parsed records before any interpretation, call the arc conversion directly, or
 * measure where a path starts and ends and in which direction.
 */
#include "svg_path_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "recording_sink.h"

namespace zendra {
namespace {

using svgtest::TRecordingSink;

// The records may hold relative, shorthand and curve letters, but the sink sees absolute moves,
// lines, cubics and closes, so the expected traces use M, L, C and Z.
std::string Emit(const char *d) {
    TRecordingSink sink;
    EmitPathCommands(ParsePathData(d), sink);
    return sink.Trace();
}

// Covers implicit repeats, shorthands and broken input. Pairs after a moveto become lines, so "m10
// 20 5 5" ends at (15, 25). Quadratics become cubics with controls two thirds of the way to
// theirs: (0, 0) towards (10, 0) gives 6.6667. S mirrors the last cubic's second control, or uses
// the current point after a line. After z, a relative command counts from the subpath's start, so
// "l2 2" reaches (3, 3).
TEST(SvgPathData, Commands) {
    struct Case {
        const char *d, *trace;
    } cases[] = {
        {"M10 20 30 40", "M 10 20; L 30 40"},
        {"m10 20 5 5", "M 10 20; L 15 25"},
        {"M0,0L10-5", "M 0 0; L 10 -5"},
        {"M.5.5", "M 0.5 0.5"},
        {"M0 0 C1 1 2 2 3 3 4", "M 0 0; C 1 1 2 2 3 3"},
        {"M0 0 X 5 5 L 1 1", "M 0 0; L 1 1"},
        {"M0 0 Q 10 0 10 10 T 20 20",
         "M 0 0; C 6.6667 0 10 3.3333 10 10; C 10 16.6667 13.3333 20 20 20"}, // T's control point (10, 20)
        {"M0 0 L 10 0 S 20 10 30 0", "M 0 0; L 10 0; C 10 0 20 10 30 0"},
        {"M0 0 C 0 10 10 10 10 0 S 20 -10 20 0", "M 0 0; C 0 10 10 10 10 0; C 10 -10 20 -10 20 0"},
        {"M1 1 h5 v5 H0 V0 z l2 2", "M 1 1; L 6 1; L 6 6; L 0 6; L 0 0; Z; L 3 3"},
        {"M 5 5 L 1e1 1E+1 l-1-1", "M 5 5; L 10 10; L 9 9"},
        {"10 10 L 5 5", "L 5 5"}, // numbers before the first letter are ignored
        {"L 5 5", "L 5 5"},       // no moveto: starts from (0, 0)
        {"M0 0 L 5 5 6", "M 0 0; L 5 5"},
        {"M0 0 L 5 # 6 6 L 7 7", "M 0 0; L 7 7"}, // the # ends L's arguments, its group incomplete
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Emit(c.d), c.trace) << c.d;
}

TEST(SvgPathData, ParsedRecords) {
    // Arc flags are single digits, so "00" is two arguments, and a second dot starts a new number.
    // The letter's case and the odd third argument of M stay in the record; incomplete groups are
    // dropped only when commands are emitted.
    TZendraSvgPathCmds commands = ParsePathData("a1 1 0 00 5 5M0.5.5.5");
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].Command, 'a');
    EXPECT_EQ(commands[0].Args, (TZendraSingleArray{1, 1, 0, 0, 0, 5, 5}));
    EXPECT_EQ(commands[1].Args, (TZendraSingleArray{0.5f, 0.5f, 0.5f}));
    // A token longer than 255 characters keeps its first 255 (here all zeros).
    commands = ParsePathData("M" + std::string(300, '0') + "1 2");
    ASSERT_EQ(commands.size(), 1u);
    // The cut-off tail, including its final 1, is discarded and not read as another number, so 2
    // is the second argument.
    EXPECT_EQ(commands[0].Args, (TZendraSingleArray{0, 2}));
}

// An arc is cut into equal cubics of at most 90 degrees: 180 gives two, 300 gives four of 75.
// Radius 1 cannot span a chord of 10, so it grows to 5 and yields the same half turn as radius 5.
TEST(SvgPathData, Arcs) {
    struct Case {
        const char *name, *d, *trace;
    } cases[] = {
        {"end point equals the start", "M10 10 A5 5 0 0 1 10.0005 10", "M 10 10"},
        {"zero radius draws a line", "M0 0 A0 5 0 0 1 10 0", "M 0 0; L 10 0"},
        {"negative radii taken as their size", "M0 0 A-5 -5 0 0 1 10 0",
         "M 0 0; C 0 -2.7614 2.2386 -5 5 -5; C 7.7614 -5 10 -2.7614 10 0"},
        {"half turn in two segments", "M0 0 A5 5 0 0 1 10 0",
         "M 0 0; C 0 -2.7614 2.2386 -5 5 -5; C 7.7614 -5 10 -2.7614 10 0"},
        {"other sweep turns the other way", "M0 0 A5 5 0 0 0 10 0",
         "M 0 0; C 0 2.7614 2.2386 5 5 5; C 7.7614 5 10 2.7614 10 0"},
        {"radii too small are scaled up", "M0 0 A1 1 0 0 1 10 0",
         "M 0 0; C 0 -2.7614 2.2386 -5 5 -5; C 7.7614 -5 10 -2.7614 10 0"},
        {"quarter arc, relative", "M10 0 a10 10 0 0 1 -10 10", "M 10 0; C 10 5.5228 5.5228 10 0 10"},
        // 300 degrees about (5, -8.6603) through its leftmost and top points.
        {"large arc in four segments", "M0 0 A10 10 0 1 1 10 0",
         "M 0 0; C -3.9197 -2.263 -5.8307 -6.8766 -4.6593 -11.2484; "
         "C -3.4878 -15.6203 0.4739 -18.6603 5 -18.6603; C 9.5261 -18.6603 13.4878 -15.6203 14.6593 -11.2484; "
         "C 15.8307 -6.8766 13.9197 -2.263 10 0"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Emit(c.d), c.trace) << c.name;
}

// Calls ArcToBeziers without a preceding moveto, so the traces have no M. An unusable radius or
// rotation still leaves a line to the end point; an unusable end point leaves nothing to draw to.
TEST(SvgPathData, DegenerateArcs) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char *name;
        float x0, y0, rx, ry, rotation, x, y;
        const char *trace;
    } cases[] = {
        {"NaN radius", 0, 0, nan, 5, 0, 10, 0, "L 10 0"},      {"NaN end", 0, 0, 5, 5, 0, nan, 0, ""},
        {"huge radius", 0, 0, 2e9f, 5, 0, 10, 0, "L 10 0"},    {"huge end", 0, 0, 5, 5, 0, 2e9f, 0, ""},
        {"huge rotation", 0, 0, 5, 5, 1e10f, 10, 0, "L 10 0"},
    };
    for (const Case &c : cases) {
        TRecordingSink sink;
        ArcToBeziers(sink, c.x0, c.y0, c.rx, c.ry, c.rotation, false, true, c.x, c.y);
        EXPECT_EQ(sink.Trace(), c.trace) << c.name;
    }
}

// Angles are in degrees with y pointing down, so a line down the page is 90. In "m1 1 2 2 z" the
// closing line runs from (3, 3) back to (1, 1), hence -135. With several subpaths, the start comes
// from the first and the end from the last; a lone moveto has no direction and gives 0.
TEST(SvgPathData, Ends) {
    struct Case {
        const char *d;
        float startX, startY, endX, endY, startAngle, endAngle;
    } cases[] = {
        {"M0 0 L10 0 L10 10", 0, 0, 10, 10, 0, 90},
        {"M0 0 C0 10 10 10 10 0", 0, 0, 10, 0, 90, -90},
        {"M5 5 Q10 5 10 10", 5, 5, 10, 10, 0, 90},
        {"m1 1 2 2 z", 1, 1, 1, 1, 45, -135},
        {"M3 4", 3, 4, 3, 4, 0, 0},
        {"M0 0 H -5", 0, 0, -5, 0, 180, 180},
        {"M0 0 L10 0 M20 20 L20 30", 0, 0, 20, 30, 0, 90},
    };
    for (const Case &c : cases) {
        TZendraSvgPathEnds ends;
        MeasurePathEnds(ParsePathData(c.d), ends);
        EXPECT_EQ(ends.StartX, c.startX) << c.d;
        EXPECT_EQ(ends.StartY, c.startY) << c.d;
        EXPECT_EQ(ends.EndX, c.endX) << c.d;
        EXPECT_EQ(ends.EndY, c.endY) << c.d;
        // Coordinates above must match exactly, while the computed angles get a small tolerance.
        EXPECT_NEAR(PathStartAngle(ends), c.startAngle, 1e-4) << c.d;
        EXPECT_NEAR(PathEndAngle(ends), c.endAngle, 1e-4) << c.d;
    }
}

} // namespace
} // namespace zendra
