// The font a computed style asks the host for, and the helpers around it: the cache key and the
// monospace test that the font-size keywords and the monospace adjustment read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "css_length.h"
#include "web_color.h"

namespace zendra {

struct TZendraFontDescription {
    std::string Family; // a CSS family list
    float Size = 0;     // pixels; 0 means no font
    uint8_t Italic = 0; // the font-style keyword
    uint8_t Variant = 0;
    int32_t Weight = 400;
    uint32_t DecorationLine = 0;
    TZendraCssLength DecorationThickness;
    uint8_t DecorationStyle = 0;
    TZendraWebColor DecorationColor = TZendraWebColor::MakeCurrentColor();
    std::string EmphasisStyle;
    TZendraWebColor EmphasisColor;
    uint32_t EmphasisPosition = 0;
};

void InitFontDescription(TZendraFontDescription &description);
// Only the first family of the list counts.
bool IsMonospaceFamily(std::string_view family);
std::string MakeFontKey(const TZendraFontDescription &description);

} // namespace zendra
