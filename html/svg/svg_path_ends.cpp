/*
 * Measures where a path starts and ends and which way it heads there, then turns that into angles.
 * MeasurePathEnds has to fill the record before the two angle functions read it. The first
 * direction is stored once, while the last one is overwritten by each segment that has a
 * direction. For "M 0 0 L 10 0 L 10 10" both direction points are (10, 0), giving 0 degrees at the
 * start and 90 at the end.
 */
#include <cmath>

#include "svg_path_data.h"
#include "svg_path_walk.h"

namespace zendra {

void MeasurePathEnds(const TZendraSvgPathCmds &commands, TZendraSvgPathEnds &ends) {
    ends = TZendraSvgPathEnds{};
    double startX = 0, startY = 0, endX = 0, endY = 0;
    auto f = [](double v) { return static_cast<float>(v); };
    auto direction = [&](double firstX, double firstY, double lastX, double lastY) {
        if (!ends.HasDirection) {
            ends.FirstDirX = f(firstX);
            ends.FirstDirY = f(firstY);
        }
        ends.LastDirX = f(lastX);
        ends.LastDirY = f(lastY);
        ends.HasDirection = true;
    };
    WalkPathSegments(commands, [&](const TZendraSvgSegment &s) {
        switch (s.Kind) {
        case TZendraSvgSegment::Move:
            // Only the first record sets the path's start; startX and startY follow each later
            // moveto because Close compares against them.
            if (s.FirstRecord) {
                ends.StartX = f(s.X);
                ends.StartY = f(s.Y);
            }
            startX = s.X, startY = s.Y;
            break;
        case TZendraSvgSegment::Close:
            // Closing a subpath that is already back at its start adds no visible line, so the
            // direction of the segment before it stands.
            if (s.FromX != startX || s.FromY != startY)
                direction(s.X, s.Y, s.FromX, s.FromY);
            break;
        case TZendraSvgSegment::Cubic:
            // A cubic leaves its start towards the first control point and reaches its end from
            // the second.
            direction(s.C1X, s.C1Y, s.C2X, s.C2Y);
            break;
        case TZendraSvgSegment::Quad:
            direction(s.C1X, s.C1Y, s.C1X, s.C1Y);
            break;
        case TZendraSvgSegment::Smooth:
            direction(s.C2X, s.C2Y, s.C2X, s.C2Y);
            break;
        default: // the straight segments, arcs and smooth quadratics included
            direction(s.X, s.Y, s.FromX, s.FromY);
            break;
        }
        endX = s.X, endY = s.Y;
    });
    ends.EndX = f(endX);
    ends.EndY = f(endY);
}

float PathStartAngle(const TZendraSvgPathEnds &ends) {
    if (!ends.HasDirection)
        return 0;
    // Measured from the start point towards the first direction point. With y growing downwards,
    // positive angles turn clockwise.
    return static_cast<float>(std::atan2(double(ends.FirstDirY) - ends.StartY, double(ends.FirstDirX) - ends.StartX) *
                              180.0 / 3.14159265358979323846);
}

float PathEndAngle(const TZendraSvgPathEnds &ends) {
    if (!ends.HasDirection)
        return 0;
    return static_cast<float>(std::atan2(double(ends.EndY) - ends.LastDirY, double(ends.EndX) - ends.LastDirX) * 180.0 /
                              3.14159265358979323846);
}

} // namespace zendra
