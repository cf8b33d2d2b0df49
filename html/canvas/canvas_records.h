// The records the canvas receives from the style sheets and the host: corner radii, gradient
// layers, the requested font and the line ends of a broken text. Plain values, no ownership.
#pragma once

#include "web_color.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zendra {

// x and y radius of the top-left, top-right, bottom-right and bottom-left corners, already fitted
// to the box by the caller.
struct TZendraBorderRadii {
    float TopLeftX = 0, TopLeftY = 0, TopRightX = 0, TopRightY = 0;
    float BottomRightX = 0, BottomRightY = 0, BottomLeftX = 0, BottomLeftY = 0;

    static TZendraBorderRadii Uniform(float r) { return {r, r, r, r, r, r, r, r}; }
};

// Any radius above 0.
bool HasBorderRadius(const TZendraBorderRadii &radii);

// Border-style codes, in the order of the CSS keywords.
enum : uint8_t {
    kBorderNone,
    kBorderHidden,
    kBorderDotted,
    kBorderDashed,
    kBorderSolid,
    kBorderDouble,
    kBorderGroove,
    kBorderRidge,
    kBorderInset,
    kBorderOutset
};

struct TZendraBorderSide {
    float Width = 0; // pixels
    uint8_t Style = kBorderNone;
    TZendraWebColor Color;
};

// The computed borders of a box: its sides and its used corner radii.
struct TZendraBorders {
    TZendraBorderSide Left, Top, Right, Bottom;
    TZendraBorderRadii Radii;
};

// Some side's width is not 0 (NaN counts as not 0).
bool BordersHaveWidth(const TZendraBorders &borders);
// Inset and outset sides become solid in a darker or lighter colour: top and left darker when
// inset, lighter when outset; bottom and right the other way round.
void ApplyBorder3DColors(TZendraBorders &borders);

struct TZendraColorPoint {
    float Position = 0; // 0..1 once resolved
    TZendraWebColor Color;
    float Hint = 0;
    bool HintSet = false;
};

// The colour points of a gradient and the 3x2 transform an SVG paint server gives it
// (m11, m12, m21, m22, dx, dy; used only when HasTransform).
struct TZendraGradientBase {
    std::vector<TZendraColorPoint> ColorPoints;
    bool Repeating = false;
    uint8_t Interpolation = 0;
    bool HasTransform = false;
    float Transform[6] = {1, 0, 0, 1, 0, 0};
};

struct TZendraLinearGradientLayer : TZendraGradientBase {
    float StartX = 0, StartY = 0, EndX = 0, EndY = 0;
};

struct TZendraRadialGradientLayer : TZendraGradientBase {
    float CenterX = 0, CenterY = 0, RadiusX = 0, RadiusY = 0;
};

// Start angle in degrees: 0 points up, angles grow clockwise.
struct TZendraConicGradientLayer : TZendraGradientBase {
    float CenterX = 0, CenterY = 0, StartAngle = 0;
};

struct TZendraFontDescription {
    std::string Family;  // comma-separated family list
    float Size = 0;      // pixels
    uint8_t Style = 0;   // 1 italic
    uint8_t Variant = 0; // 1 small-caps
    int32_t Weight = 400;
    uint32_t Decorations = 0;
    uint8_t EmphasisStyle = 0;
    TZendraWebColor EmphasisColor;
    bool EmphasisColorSet = false;
    uint8_t EmphasisPosition = 0;
};

// Weight 400, colours unset, every other field 0.
void InitFontDescription(TZendraFontDescription &description);
// The font cache key: equal descriptions give equal keys.
std::string MakeFontKey(const TZendraFontDescription &description);

// One entry per line: the byte offset where the line ends (exclusive).
using TZendraTextEnds = std::vector<int32_t>;

} // namespace zendra
