// The drawable form of a gradient: colour points at fractional positions and the geometry in
// canvas coordinates. Backgrounds build these from a parsed gradient and a tile; the SVG
// renderer and hand-made bars fill the same classes.
#pragma once

#include <cstdint>
#include <vector>

#include "affine.h"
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

} // namespace zendra
