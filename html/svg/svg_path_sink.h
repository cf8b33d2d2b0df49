// The outline half of the SVG renderer's drawing sink: the four operations that build the current
// path, which path data, the shapes and the clip outlines all emit into.
#pragma once

namespace zendra {

class TZendraSvgPathSink {
public:
    virtual ~TZendraSvgPathSink() = default;
    virtual void MoveTo(float x, float y) = 0;
    virtual void LineTo(float x, float y) = 0;
    virtual void CubicTo(float x1, float y1, float x2, float y2, float x, float y) = 0;
    virtual void ClosePath() = 0;
};

} // namespace zendra
