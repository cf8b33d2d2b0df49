// The engine's colour value: four 8-bit channels, not premultiplied, and a flag that stands for
// the keyword currentcolor (resolved later to the element's colour). Also the hexadecimal and
// named-colour parsers and the HSL conversion the CSS colour functions use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zendra {

struct TZendraWebColor {
    uint8_t R = 0, G = 0, B = 0, A = 0;
    bool CurrentColor = false;

    static TZendraWebColor Init(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { return {r, g, b, a, false}; }
    static TZendraWebColor MakeCurrentColor() { return {0, 0, 0, 255, true}; }
    static TZendraWebColor Transparent() { return {0, 0, 0, 0, false}; }
    static TZendraWebColor Black() { return {0, 0, 0, 255, false}; }
    static TZendraWebColor White() { return {255, 255, 255, 255, false}; }

    // R, G, B and A; the current-colour flag is not compared.
    bool Equals(const TZendraWebColor &other) const {
        return R == other.R && G == other.G && B == other.B && A == other.A;
    }
    bool NotEquals(const TZendraWebColor &other) const { return !Equals(other); }
    // Upper-case hex digits of R, G, B, and A unless A is 0: a cache-key text, not CSS.
    std::string ToHex() const;
    // Each channel mixed towards b by t (clamped to 0..1), rounded half to even.
    static TZendraWebColor Blend(const TZendraWebColor &a, const TZendraWebColor &b, float t);
    TZendraWebColor WithAlpha(uint8_t alpha) const { return {R, G, B, alpha, false}; }
};
static_assert(sizeof(TZendraWebColor) == 5);

// 3, 4, 6 or 8 hex digits after an optional "#"; false leaves colour untouched.
bool ParseHexColor(std::string_view text, TZendraWebColor &color);
// A named colour ("transparent" included), ASCII case ignored.
bool LookupNamedColor(std::string_view name, TZendraWebColor &color);
// Trimmed text: "currentcolor", hex digits with or without "#", or a named colour.
bool ParseWebColor(std::string_view text, TZendraWebColor &color);
// Hue in degrees, saturation and lightness in percent; r, g, b from 0 to 1. Returns b.
float HslToRgb(float hue, float saturation, float lightness, float &r, float &g, float &b);

// Builds the named-colour dictionary now rather than on first use.
void RegisterNamedColors();

} // namespace zendra
