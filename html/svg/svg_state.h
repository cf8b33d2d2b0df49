// The presentation state every painted SVG element carries, copied from its parent's and then
// changed by the element's own properties, and the font shorthand that sets its font fields.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "svg_values.h"
#include "web_color.h"

namespace zendra {

struct TZendraSvgState {
    TZendraWebColor FillColor = TZendraWebColor::Black();
    TZendraWebColor StrokeColor = TZendraWebColor::Black();
    TZendraWebColor CurrentColor = TZendraWebColor::Black();
    float StrokeWidth = 1;
    uint8_t LineCap = 0;          // 0 butt, 1 round, 2 square
    uint8_t LineJoin = 0;         // 0 miter, 1 round, 2 bevel
    TZendraSingleArray DashArray; // empty: solid
    float DashOffset = 0;
    float Opacity = 1;
    bool Hidden = false; // visibility hidden or collapse
    float FillOpacity = 1;
    float StrokeOpacity = 1;
    bool HasFill = true;
    bool HasStroke = false;
    bool EvenOdd = false;
    std::string FontFamily = "sans-serif";
    float FontSize = 16;
    int32_t FontWeight = 400;
    bool Italic = false;
    float LetterSpacing = 0;
    uint8_t TextAnchor = 0;     // 0 start, 1 end, 2 middle
    uint8_t TextDecoration = 0; // 1 underline, 2 overline, 4 line-through
    std::string FillServer;     // id of the fill's paint server, empty for a colour
    std::string StrokeServer;
    uint8_t BlendMode = 0; // 1 multiply ... 15 luminosity
    bool PreserveSpaces = false;
    bool StrokeFirst = false;
    float BaselineShift = 0; // positive moves down
    uint8_t DominantBaseline = 0;
    std::string MarkerStart; // the property's text, empty for none
    std::string MarkerMid;
    std::string MarkerEnd;
};

// The state drawing starts from before the root's own values: black fill, no stroke, 16 px
// sans-serif.
TZendraSvgState SvgInitialState();

// The CSS font shorthand: style, weight, size (line height dropped) and family.
void ParseFontShorthand(std::string_view text, TZendraSvgState &state);

} // namespace zendra
