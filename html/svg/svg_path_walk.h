// The walk that every reader of parsed path data shares: it resolves relative forms, implicit
// repeats and the reflected control points of smooth curves, and hands each segment on in
// absolute coordinates. Internal to the path code.
#pragma once

#include "svg_path_data.h"

namespace zendra {

// One segment as the walk hands it on. Kind decides which fields carry meaning; the others stay 0
// or false. Smooth and SmoothQuad arrive with their reflected control point already filled in, so
// a reader can treat them like Cubic and Quad.
struct TZendraSvgSegment {
    enum TKind { Move, ImplicitLine, Line, Cubic, Smooth, Quad, SmoothQuad, Arc, Close };
    TKind Kind = Move;
    double FromX = 0, FromY = 0;         // the current point before the segment
    double C1X = 0, C1Y = 0;             // first control point (the quadratic's one control point)
    double C2X = 0, C2Y = 0;             // second control point
    double X = 0, Y = 0;                 // end point
    // Radii as written in the path, possibly negative, and the rotation in degrees.
    double Rx = 0, Ry = 0, Rotation = 0; // arc radii and rotation
    bool LargeArc = false, Sweep = false;
    bool FirstRecord = false; // a moveto of the path's first record
};

// Calls segment once for each complete group of arguments, in path order; numbers left over at the
// end of a record are ignored. The object passed on is reused for the next group of the record, so
// a callback that needs it later must copy it.
template <typename F> void WalkPathSegments(const TZendraSvgPathCmds &commands, F &&segment) {
    // cx and cy are the current point, startX and startY the start of the subpath that Z returns
    // to. The last control points are kept in absolute form for S and T to reflect.
    double cx = 0, cy = 0, startX = 0, startY = 0, lastCubicX = 0, lastCubicY = 0, lastQuadX = 0, lastQuadY = 0;
    char previous = 0;
    bool firstRecord = true;
    for (const TZendraSvgPathCmd &record : commands) {
        const char letter = record.Command;
        const bool relative = letter >= 'a' && letter <= 'z';
        const char upper = relative ? char(letter - 32) : letter;
        const TZendraSingleArray &a = record.Args;
        TZendraSvgSegment s;
        // Clears the whole segment first, so that nothing from the previous group shows through in
        // fields the new kind does not set.
        auto begin = [&](TZendraSvgSegment::TKind kind) {
            s = TZendraSvgSegment{};
            s.Kind = kind;
            s.FromX = cx;
            s.FromY = cy;
        };
        // px and py read the current point at the time of the call, and it only moves in finish.
        // All points of one group are therefore relative to the same start, and each repeat to the
        // end of the one before: "l 1 1 2 2" from (0, 0) ends at (3, 3).
        auto px = [&](size_t i) { return a[i] + (relative ? cx : 0.0); };
        auto py = [&](size_t i) { return a[i] + (relative ? cy : 0.0); };
        auto finish = [&] {
            segment(s);
            // The current point is rounded to float, the precision in which the callbacks pass
            // points on, so the next segment starts just where the last one was drawn to.
            cx = static_cast<float>(s.X);
            cy = static_cast<float>(s.Y);
        };
        switch (upper) {
        case 'M':
            for (size_t i = 0; i + 2 <= a.size(); i += 2) {
                begin(i == 0 ? TZendraSvgSegment::Move : TZendraSvgSegment::ImplicitLine);
                s.X = px(i);
                s.Y = py(i + 1);
                s.FirstRecord = firstRecord && i == 0;
                // Further pairs are lines, so they leave the subpath's start at the first pair.
                if (i == 0) {
                    startX = s.X;
                    startY = s.Y;
                }
                finish();
            }
            break;
        case 'L':
        case 'H':
        case 'V': {
            // H and V take one number per line, so "H 5 9" gives two lines.
            size_t group = upper == 'L' ? 2 : 1;
            for (size_t i = 0; i + group <= a.size(); i += group) {
                begin(TZendraSvgSegment::Line);
                s.X = upper == 'V' ? cx : px(i);
                s.Y = upper == 'L' ? py(i + 1) : upper == 'V' ? py(i) : cy;
                finish();
            }
            break;
        }
        case 'C':
            for (size_t i = 0; i + 6 <= a.size(); i += 6) {
                begin(TZendraSvgSegment::Cubic);
                s.C1X = px(i), s.C1Y = py(i + 1), s.C2X = px(i + 2), s.C2Y = py(i + 3), s.X = px(i + 4),
                s.Y = py(i + 5);
                lastCubicX = s.C2X, lastCubicY = s.C2Y;
                finish();
            }
            break;
        case 'S':
            for (size_t i = 0; i + 4 <= a.size(); i += 4) {
                begin(TZendraSvgSegment::Smooth);
                // Without a cubic just before, the control point falls on the current point.
                // Otherwise it mirrors the last one: with the current point at (10, 0) and the
                // last control point at (8, 4) it becomes (12, -4).
                bool reflect = previous == 'C' || previous == 'S' || previous == 'c' || previous == 's';
                s.C1X = reflect ? 2 * cx - lastCubicX : cx;
                s.C1Y = reflect ? 2 * cy - lastCubicY : cy;
                s.C2X = px(i), s.C2Y = py(i + 1), s.X = px(i + 2), s.Y = py(i + 3);
                lastCubicX = s.C2X, lastCubicY = s.C2Y;
                finish();
                // Set inside the loop, so that the second group of this record reflects the first
                // even when the record before was no curve.
                previous = letter;
            }
            break;
        case 'Q':
            for (size_t i = 0; i + 4 <= a.size(); i += 4) {
                begin(TZendraSvgSegment::Quad);
                s.C1X = px(i), s.C1Y = py(i + 1), s.X = px(i + 2), s.Y = py(i + 3);
                lastQuadX = s.C1X, lastQuadY = s.C1Y;
                finish();
            }
            break;
        case 'T':
            for (size_t i = 0; i + 2 <= a.size(); i += 2) {
                begin(TZendraSvgSegment::SmoothQuad);
                bool reflect = previous == 'Q' || previous == 'T' || previous == 'q' || previous == 't';
                s.C1X = reflect ? 2 * cx - lastQuadX : cx;
                s.C1Y = reflect ? 2 * cy - lastQuadY : cy;
                s.X = px(i), s.Y = py(i + 1);
                // The computed control point is stored as well, so a run of T segments keeps
                // reflecting from one to the next.
                lastQuadX = s.C1X, lastQuadY = s.C1Y;
                finish();
                previous = letter;
            }
            break;
        case 'A':
            for (size_t i = 0; i + 7 <= a.size(); i += 7) {
                begin(TZendraSvgSegment::Arc);
                s.Rx = a[i], s.Ry = a[i + 1], s.Rotation = a[i + 2];
                s.LargeArc = a[i + 3] != 0, s.Sweep = a[i + 4] != 0;
                s.X = px(i + 5), s.Y = py(i + 6);
                finish();
            }
            break;
        case 'Z':
            begin(TZendraSvgSegment::Close);
            // Moves the current point back to the subpath's start, from where a relative command
            // after Z then counts.
            s.X = startX, s.Y = startY;
            finish();
            break;
        default:
            break;
        }
        previous = letter;
        firstRecord = false;
    }
}

} // namespace zendra
