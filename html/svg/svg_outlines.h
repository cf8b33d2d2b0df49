// The outlines of the basic shapes, shared by their painters and by clip and mask outlines.
#pragma once

#include "svg_path_sink.h"
#include "svg_values.h"

namespace zendra {

// The cubic control-point factor of a quarter ellipse, 4 (sqrt 2 - 1) / 3.
inline constexpr float kQuarterArc = 0.5522847771644592f;

// A plain rectangle when neither radius is above 0; otherwise rounded corners with the radii
// limited to half the sides.
void EmitRectOutline(TZendraSvgPathSink &sink, float x, float y, float w, float h, float rx, float ry);
// MoveTo at the top and four clockwise quarter arcs, without ClosePath.
void EmitEllipseOutline(TZendraSvgPathSink &sink, float cx, float cy, float rx, float ry);
// MoveTo the first pair, LineTo every further complete pair.
void EmitPointsOutline(TZendraSvgPathSink &sink, const TZendraSingleArray &points, bool closed);

} // namespace zendra
