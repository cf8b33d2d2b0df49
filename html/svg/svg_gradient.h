// One parsed linearGradient or radialGradient and its stops, as the gradient cache keeps it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "web_color.h"

namespace zendra {

struct TZendraSvgGradientStop {
    float Offset = 0;      // 0 to 1, as written (not forced to increase)
    TZendraWebColor Color; // alpha includes the stop opacity
};

struct TZendraSvgGradient {
    std::string Id;
    bool Radial = false;
    float X1 = 0, Y1 = 0, X2 = 1, Y2 = 0;
    float Cx = 0.5f, Cy = 0.5f, R = 0.5f;
    float Fx = -1, Fy = -1; // -1: no focus given
    std::vector<TZendraSvgGradientStop> Stops;
    bool UserSpace = false; // gradientUnits userSpaceOnUse; otherwise the bounding box
    std::string Href;       // the id it inherits from, without "#"
    std::string Transform;  // the gradientTransform text
    bool UnitsSet = false, CoordinatesSet = false, TransformSet = false, SpreadSet = false;
    uint8_t Spread = 0; // 0 pad, 1 repeat, 2 reflect
};

} // namespace zendra
