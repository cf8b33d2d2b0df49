// The drawable form of a gradient: colour points at fractional positions and the geometry in
// canvas coordinates. Backgrounds build these from a parsed gradient and a tile; the SVG
// renderer and hand-made bars fill the same classes.
#pragma once

#include <cstdint>
#include <vector>

#include "affine.h"
#include "css_gradient.h"
#include "web_color.h"

namespace zendra {

struct TZendraColorPoint {
    float Position = 0; // fraction along the gradient; outside 0..1 for repeating gradients
    TZendraWebColor Color;
    float Hint = 0; // where the blend towards the next point reaches its midpoint
    bool HintSet = false;
};

TZendraColorPoint InitColorPoint(float position, const TZendraWebColor &color);

class TZendraGradientBase {
public:
    std::vector<TZendraColorPoint> Points;
    uint8_t ColorSpace = 0;
    uint8_t HueMethod = 0;
    bool HasTransform = false;
    TZendraMatrix Transform; // gradient space to canvas space, when HasTransform
};

struct TZendraLayerPoint {
    float X = 0, Y = 0;
};

class TZendraLinearGradientLayer : public TZendraGradientBase {
public:
    TZendraLayerPoint StartPoint, EndPoint;
};

class TZendraRadialGradientLayer : public TZendraGradientBase {
public:
    TZendraLayerPoint Center;
    float RadiusX = 0, RadiusY = 0; // each at least 0.01
};

class TZendraConicGradientLayer : public TZendraGradientBase {
public:
    TZendraLayerPoint Center;
    float StartAngle = 0; // degrees, 0 up, clockwise
    float Radius = 0;     // to the tile's farthest corner
};

// The tile a gradient is painted into, in canvas coordinates.
struct TZendraTileRect {
    float X = 0, Y = 0, Width = 0, Height = 0;

    bool operator==(const TZendraTileRect &) const = default;
};

// A repeating gradient expands to at most this many points.
constexpr size_t kMaxRepeatedColorPoints = 1048576;

// The points of the stops along a line of lineLength pixels: positions defaulted, ordered and
// spread, hints clamped, the ends padded, transparent stops fixed and repeats expanded. False
// when no point was made or the function is no gradient.
bool BuildGradientColorPoints(TZendraGradientBase &layer, float lineLength, int32_t functionId,
                              const std::vector<TZendraGradientColorStop> &stops, const TZendraWebColor &current);
// A transparent point takes its neighbours' colour at alpha 0, so blends fade towards them.
void FixTransparentColorPoints(std::vector<TZendraColorPoint> &points);
// Copies of the points, one period apart, until they cover 0..1; degenerate periods give the
// average colour.
void RepeatColorPoints(std::vector<TZendraColorPoint> &points, float lineLength);
TZendraWebColor AverageColorPointsColor(const std::vector<TZendraColorPoint> &points, float period);

// Geometry of the three kinds in the tile; the points are not touched. The line length (or
// radius) that the points are built along is returned.
float SetLinearGeometry(TZendraLinearGradientLayer &layer, const TZendraGradient &gradient, const TZendraTileRect &r);
float SetRadialGeometry(TZendraRadialGradientLayer &layer, const TZendraGradient &gradient, const TZendraTileRect &r);
float SetConicGeometry(TZendraConicGradientLayer &layer, const TZendraGradient &gradient, const TZendraTileRect &r);

} // namespace zendra
