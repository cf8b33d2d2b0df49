// The basic shapes and path, each filled and stroked inside the element frame.
#include <cmath>

#include "svg_element_frame.h"
#include "svg_outlines.h"

namespace zendra {

namespace {

// Gives the direction of a step in degrees, between -180 and 180. A step of dx 0, dy 1 gives 90,
// which points down because y grows downward; a zero-length step gives 0.
float Degrees(double dy, double dx) {
    return static_cast<float>(std::atan2(dy, dx) * 180.0 / 3.14159265358979323846);
}

} // namespace

void TZendraSvgRendererBase::DrawRect(const TDOMElement &element, const TZendraSvgState &state) {
    const float vw = ViewportWidth, vh = ViewportHeight;
    float x = LengthAttribute(element, "x", vw), y = LengthAttribute(element, "y", vh);
    float w = LengthAttribute(element, "width", vw), h = LengthAttribute(element, "height", vh);
    float rx = LengthAttribute(element, "rx", vw), ry = LengthAttribute(element, "ry", vh);
    // A missing width or height reads as 0, so it ends here too, before any frame is opened.
    if (w <= 0 || h <= 0)
        return;
    // A radius given alone sets both. The attribute's text is tested because a missing radius and
    // an explicit "0" both measure 0: rx="5" without ry gives 5 and 5, while rx="5" ry="0" keeps 5
    // and 0. The copy is already resolved, so rx="10%" in a 200 x 100 viewport gives 20 for both,
    // not 20 and 10.
    if (rx > 0 && ry == 0 && GetSvgAttribute(element, "ry", "").empty())
        ry = rx;
    else if (ry > 0 && rx == 0 && GetSvgAttribute(element, "rx", "").empty())
        rx = ry;
    DrawInFrame(element, state, true, [&] {
        EmitRectOutline(*this, x, y, w, h, rx, ry);
        FillStrokePath(state);
    });
}

void TZendraSvgRendererBase::DrawCircle(const TDOMElement &element, const TZendraSvgState &state) {
    float cx = LengthAttribute(element, "cx", ViewportWidth), cy = LengthAttribute(element, "cy", ViewportHeight);
    // A radius belongs to neither axis, so its percentages refer to the viewport's diagonal.
    float r = LengthAttribute(element, "r", ViewportDiagonal());
    if (r <= 0)
        return;
    DrawInFrame(element, state, true, [&] {
        EllipseOutline(cx, cy, r, r);
        FillStrokePath(state);
    });
}

void TZendraSvgRendererBase::DrawEllipse(const TDOMElement &element, const TZendraSvgState &state) {
    float cx = LengthAttribute(element, "cx", ViewportWidth), cy = LengthAttribute(element, "cy", ViewportHeight);
    float rx = LengthAttribute(element, "rx", ViewportWidth), ry = LengthAttribute(element, "ry", ViewportHeight);
    // Unlike in DrawRect, a missing radius is not taken from the other one; it stays 0 and nothing
    // is drawn.
    if (rx <= 0 || ry <= 0)
        return;
    DrawInFrame(element, state, true, [&] {
        EllipseOutline(cx, cy, rx, ry);
        FillStrokePath(state);
    });
}

void TZendraSvgRendererBase::DrawLine(const TDOMElement &element, const TZendraSvgState &state) {
    if (!state.HasStroke)
        return;
    float x1 = LengthAttribute(element, "x1", ViewportWidth), y1 = LengthAttribute(element, "y1", ViewportHeight);
    float x2 = LengthAttribute(element, "x2", ViewportWidth), y2 = LengthAttribute(element, "y2", ViewportHeight);
    DrawInFrame(element, state, true, [&] {
        MoveTo(x1, y1);
        LineTo(x2, y2);
        FillStrokePath(state);
        float angle = Degrees(double(y2) - y1, double(x2) - x1);
        // Markers come after FillStrokePath has consumed the current path, since their own shapes
        // build on that same path. Inside the frame they share the line's transform, clip, mask
        // and opacity. A line has one direction, so both ends get the same angle.
        DrawMarkers(element, state, x1, y1, x2, y2, angle, angle);
    });
}

void TZendraSvgRendererBase::DrawPolyline(const TDOMElement &element, const TZendraSvgState &state, bool closed) {
    TZendraSingleArray points = ParseNumberList(GetSvgAttribute(element, "points", ""));
    // Two whole points are the least that make a segment; the indexes used for the angles below
    // rely on it.
    if (points.size() < 4)
        return;
    DrawInFrame(element, state, true, [&] {
        EmitPointsOutline(*this, points, closed);
        FillStrokePath(state);
        if (closed)
            return;
        // Index of the last whole point's x, at least 2 here. An odd trailing number is ignored: 7
        // numbers give (3 - 1) * 2 = 4.
        size_t last = (points.size() / 2 - 1) * 2;
        float startAngle = Degrees(double(points[3]) - points[1], double(points[2]) - points[0]);
        // The end angle follows the last segment, as the start angle follows the first: 0,0 10,0
        // 10,10 gives 0 at the start and 90 at the end.
        float endAngle = Degrees(double(points[last + 1]) - points[last - 1], double(points[last]) - points[last - 2]);
        DrawMarkers(element, state, points[0], points[1], points[last], points[last + 1], startAngle, endAngle);
    });
}

void TZendraSvgRendererBase::DrawPath(const TDOMElement &element, const TZendraSvgState &state) {
    std::string d = GetSvgAttribute(element, "d", "");
    if (d.empty())
        return;
    TZendraSvgPathCmds commands = ParsePathData(d);
    DrawInFrame(element, state, true, [&] {
        EmitPathCommands(commands, *this);
        TZendraSvgPathEnds ends;
        MeasurePathEnds(commands, ends);
        FillStrokePath(state);
        DrawMarkers(element, state, ends.StartX, ends.StartY, ends.EndX, ends.EndY, PathStartAngle(ends),
                    PathEndAngle(ends));
    });
}

} // namespace zendra
