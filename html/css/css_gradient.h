// One background-image value as parsed: the keyword none, a URL, or one of the six gradient
// functions. A gradient keeps its lengths as lengths, its angles in degrees and its stops in
// source order; making it drawable needs the painted box and happens per layer (css_gradient_layer.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "css_length.h"
#include "css_token.h"
#include "web_color.h"

namespace zendra {

// How a radial or conic centre was given, or the corner a linear "to" names.
enum : uint32_t {
    gfLeft = 1,
    gfRight = 2,
    gfTop = 4,
    gfBottom = 8,
    gfCenterX = 0x10,
    gfCenterY = 0x20,
    gfLengthX = 0x40,
    gfLengthY = 0x80,
};
enum : uint8_t { gsCircle = 1, gsEllipse = 2 };
enum : uint8_t { geExplicit = 0, geClosestCorner = 1, geClosestSide = 2, geFarthestCorner = 3, geFarthestSide = 4 };
enum : uint8_t { ghShorter = 1, ghLonger = 2, ghIncreasing = 3, ghDecreasing = 4 };
constexpr uint8_t kGradientSpaceOklab = 8;
constexpr uint8_t kGradientSpaceFirstPolar = 12; // hsl, hwb, lch, oklch take a hue clause

// A colour stop or a colour hint (a bare position between two stops).
struct TZendraGradientColorStop {
    bool IsHint = false;
    TZendraWebColor Color;
    TZendraCssLength Length;
    bool HasLength = false;
    float Angle = 0;
    bool HasAngle = false;

    static TZendraGradientColorStop AtNothing(const TZendraWebColor &color);
    static TZendraGradientColorStop AtLength(const TZendraWebColor &color, const TZendraCssLength &length);
    static TZendraGradientColorStop AtAngle(const TZendraWebColor &color, float angle);
    static TZendraGradientColorStop HintAtLength(const TZendraCssLength &length);
    static TZendraGradientColorStop HintAtAngle(float angle);
};

class TZendraGradient {
public:
    explicit TZendraGradient(int32_t functionId);

    int32_t FunctionId = 0;
    uint32_t Flags = 0;
    float Angle = 180;
    std::vector<TZendraGradientColorStop> Stops;
    TZendraCssLength PositionX, PositionY; // keyword 0 when not given
    uint8_t Shape = gsEllipse;
    uint8_t Extent = geFarthestCorner;
    TZendraCssLength RadiusX, RadiusY; // keyword 0 when not given
    float FromAngle = 0;
    uint8_t ColorSpace = kGradientSpaceOklab;
    uint8_t HueMethod = ghShorter;

    bool IsLinear() const;
    bool IsRadial() const;
    bool IsConic() const;
    bool IsRepeating() const;
    bool IsEmpty() const { return FunctionId == 0 || Stops.empty(); }
};

// A gradient function value, or none when it is not one.
std::unique_ptr<TZendraGradient> ParseGradient(const TZendraCssToken &value);

enum : uint8_t { ikNone = 0, ikUrl = 1, ikGradient = 2 };

class TZendraImage {
public:
    uint8_t Kind = ikNone;
    std::string Url; // as written, trimmed; not resolved
    std::unique_ptr<TZendraGradient> Gradient;

    // none, a URL or a gradient; none (the pointer) when the value is no image.
    static std::unique_ptr<TZendraImage> Parse(const TZendraCssToken &value);
    bool IsEmpty() const;
};

} // namespace zendra
