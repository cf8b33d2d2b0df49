/*
 * Turns CSS colour text and HSL values into colour channels, and mixes or prints colours.
 * ParseWebColor trims its text, then tries the currentcolor keyword, hex digits and the name table
 * in that order. The table is built once, on first use or through RegisterNamedColors, by sending
 * each listed hex string through ParseHexColor, so names and hex text share one parser. A parser
 * that returns false leaves the caller's colour as it was.
 */
#include "web_color.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "zendra_strings.h"

namespace zendra {

namespace {

struct NamedColor {
    std::string_view Name;
    std::string_view Hex;
};

constexpr NamedColor kNamedColors[] = {
#define ZENDRA_NAMED_COLOR(name, hex) {name, hex},
#include "web_color_names.inc"
#undef ZENDRA_NAMED_COLOR
};
static_assert(std::size(kNamedColors) == 149);

const std::unordered_map<std::string_view, TZendraWebColor> &NamedColors() {
    static const auto table = [] {
        std::unordered_map<std::string_view, TZendraWebColor> map;
        for (const NamedColor &c : kNamedColors) {
            TZendraWebColor color;
            ParseHexColor(c.Hex, color);
            map.emplace(c.Name, color); // the first entry for a name wins
        }
        return map;
    }();
    return table;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = AsciiLowerChar(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// x reduced into 0 .. period by subtracting the truncated quotient.
double WrapInto(double x, double period) {
    x -= std::trunc(x / period) * period;
    // trunc rounds towards zero, so a negative x keeps a negative remainder: -30 with period 360
    // stays -30 here and becomes 330.
    return x < 0 ? x + period : x;
}

} // namespace

std::string TZendraWebColor::ToHex() const {
    // Room for eight digits and the terminating zero.
    char text[9];
    if (A == 0)
        std::snprintf(text, sizeof text, "%.2X%.2X%.2X", R, G, B);
    else
        std::snprintf(text, sizeof text, "%.2X%.2X%.2X%.2X", R, G, B, A);
    return text;
}

TZendraWebColor TZendraWebColor::Blend(const TZendraWebColor &a, const TZendraWebColor &b, float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    auto mix = [t](uint8_t x, uint8_t y) {
        // In the default rounding mode a tie goes to the even number: halfway from 0 to 5 is 2.5
        // and gives 2, halfway from 0 to 255 is 127.5 and gives 128.
        return static_cast<uint8_t>(std::nearbyint((float(y) - float(x)) * t + float(x)));
    };
    return Init(mix(a.R, b.R), mix(a.G, b.G), mix(a.B, b.B), mix(a.A, b.A));
}

bool ParseHexColor(std::string_view text, TZendraWebColor &color) {
    if (!text.empty() && text[0] == '#')
        text.remove_prefix(1);
    size_t n = text.size();
    if (n != 3 && n != 4 && n != 6 && n != 8)
        return false;
    int digits[8];
    for (size_t i = 0; i < n; ++i)
        if ((digits[i] = HexValue(text[i])) < 0)
            return false;
    uint8_t channels[4] = {0, 0, 0, 255};
    // Multiplying by 17 doubles a short digit: 8 gives 136, which is 0x88. Alpha stays 255 unless
    // the text has a fourth channel.
    for (size_t c = 0; c < (n <= 4 ? n : n / 2); ++c)
        channels[c] = static_cast<uint8_t>(n <= 4 ? digits[c] * 17 : digits[2 * c] * 16 + digits[2 * c + 1]);
    color = TZendraWebColor::Init(channels[0], channels[1], channels[2], channels[3]);
    return true;
}

bool LookupNamedColor(std::string_view name, TZendraWebColor &color) {
    char lower[32];
    if (name.size() > sizeof lower)
        return false; // longer than any colour name
    for (size_t i = 0; i < name.size(); ++i)
        lower[i] = AsciiLowerChar(name[i]);
    const auto &table = NamedColors();
    auto it = table.find(std::string_view(lower, name.size()));
    if (it == table.end())
        return false;
    color = it->second;
    return true;
}

bool ParseWebColor(std::string_view text, TZendraWebColor &color) {
    std::string trimmed = TrimChars(text, " \n\r\t\f");
    if (trimmed.empty())
        return false;
    if (SameTextAscii(trimmed, "currentcolor")) {
        color = TZendraWebColor::MakeCurrentColor();
        return true;
    }
    return ParseHexColor(trimmed, color) || LookupNamedColor(trimmed, color);
}

float HslToRgb(float hue, float saturation, float lightness, float &r, float &g, float &b) {
    double h = hue;
    // A NaN hue, or one beyond 1e9 either way, infinity included, counts as 0, so WrapInto gets a
    // finite number.
    if (std::isnan(h) || std::fabs(h) > 1e9)
        h = 0;
    h = WrapInto(h, 360);
    double s = std::clamp(double(saturation) / 100.0, 0.0, 1.0);
    double l = std::clamp(double(lightness) / 100.0, 0.0, 1.0);
    double a = s * std::min(l, 1 - l);
    auto channel = [&](double n) {
        double k = WrapInto(n + h / 30, 12);
        // Hue 120, saturation 100 and lightness 50 give a = 0.5. Red has k = 4 and green k = 12,
        // wrapped to 0, so red is 0.5 - 0.5 = 0 and green 0.5 + 0.5 = 1; blue has k = 8 and is 0.
        return static_cast<float>(l - a * std::max(-1.0, std::min({k - 3, 9 - k, 1.0})));
    };
    r = channel(0);
    g = channel(8);
    b = channel(4);
    return b;
}

void RegisterNamedColors() {
    NamedColors();
}

} // namespace zendra
