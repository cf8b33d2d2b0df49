/*
 * Turns rectangles, ellipses and point lists into sink calls and keeps no state between calls.
 * Each outline starts with its own MoveTo, so outlines can follow one another in the same sink.
 */
#include "svg_outlines.h"

#include <algorithm>

namespace zendra {

void EmitRectOutline(TZendraSvgPathSink &sink, float x, float y, float w, float h, float rx, float ry) {
    // A negative radius counts as 0 rather than turning its corners outwards.
    rx = std::max(rx, 0.0f);
    ry = std::max(ry, 0.0f);
    // One radius above 0 is enough for the rounded branch. With rx 5 and ry 0 each curve runs flat
    // along an edge into the corner, so the drawn shape is still the plain rectangle.
    if (rx <= 0 && ry <= 0) {
        sink.MoveTo(x, y);
        sink.LineTo(x + w, y);
        sink.LineTo(x + w, y + h);
        sink.LineTo(x, y + h);
        sink.ClosePath();
        return;
    }
    const float k = kQuarterArc;
    // A width of 10 with rx 8 gives 5: the two top corners then meet in the middle and the line
    // between them has no length.
    rx = std::min(rx, w / 2);
    ry = std::min(ry, h / 2);
    sink.MoveTo(x + rx, y);
    sink.LineTo(x + w - rx, y);
    sink.CubicTo(x + w - rx + k * rx, y, x + w, y + ry - k * ry, x + w, y + ry);
    sink.LineTo(x + w, y + h - ry);
    sink.CubicTo(x + w, y + h - ry + k * ry, x + w - rx + k * rx, y + h, x + w - rx, y + h);
    sink.LineTo(x + rx, y + h);
    sink.CubicTo(x + rx - k * rx, y + h, x, y + h - ry + k * ry, x, y + h - ry);
    sink.LineTo(x, y + ry);
    sink.CubicTo(x, y + ry - k * ry, x + rx - k * rx, y, x + rx, y);
    sink.ClosePath();
}

void EmitEllipseOutline(TZendraSvgPathSink &sink, float cx, float cy, float rx, float ry) {
    const float k = kQuarterArc;
    sink.MoveTo(cx, cy - ry);
    sink.CubicTo(cx + k * rx, cy - ry, cx + rx, cy - k * ry, cx + rx, cy);
    sink.CubicTo(cx + rx, cy + k * ry, cx + k * rx, cy + ry, cx, cy + ry);
    sink.CubicTo(cx - k * rx, cy + ry, cx - rx, cy + k * ry, cx - rx, cy);
    sink.CubicTo(cx - rx, cy - k * ry, cx - k * rx, cy - ry, cx, cy - ry);
}

void EmitPointsOutline(TZendraSvgPathSink &sink, const TZendraSingleArray &points, bool closed) {
    if (points.size() < 2)
        return;
    sink.MoveTo(points[0], points[1]);
    // The test on i + 1 drops an odd number at the end, so five numbers give one MoveTo and one
    // LineTo.
    for (size_t i = 2; i + 1 < points.size(); i += 2)
        sink.LineTo(points[i], points[i + 1]);
    if (closed)
        sink.ClosePath();
}

} // namespace zendra
