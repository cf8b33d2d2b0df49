/*
 * Builds and installs the dark system colours, and lightens or darkens single colours through HSV.
 * Both directions end in ScaleValue, which changes the value and leaves hue and saturation. Apply
 * reads the two gradient colours before it replaces the palette they come from, so that order has
 * to stay.
 */
#include "dark_mode.h"

#include "components/controls/window_services.h"

#include <algorithm>
#include <cmath>

namespace mgr {
namespace {

constexpr TColor Rgb(int r, int g, int b) {
    return (TColor)(r | (g << 8) | (b << 16));
}

// RGB, 0 to 1 each, to hue (0 to 6), saturation and value, and back.
struct THsv {
    double H, S, V;
};

THsv ToHsv(TColor color) {
    double r = (color & 0xFF) / 255.0, g = ((color >> 8) & 0xFF) / 255.0, b = ((color >> 16) & 0xFF) / 255.0;
    double max = std::max({r, g, b}), min = std::min({r, g, b}), delta = max - min;
    double h = 0;
    if (delta > 0) {
        // Adding 6 before fmod keeps the hue from turning negative: red 1, green 0, blue 0.5 gives
        // -0.5, which becomes 5.5. Greys skip this, as their delta of 0 cannot divide.
        if (max == r)
            h = std::fmod((g - b) / delta + 6, 6);
        else if (max == g)
            h = (b - r) / delta + 2;
        else
            h = (r - g) / delta + 4;
    }
    return {h, max > 0 ? delta / max : 0, max};
}

TColor FromHsv(THsv hsv) {
    // A value pushed above 1 by lightening stops at 1, so the colour gets no brighter but keeps
    // its hue.
    double s = std::clamp(hsv.S, 0.0, 1.0), v = std::clamp(hsv.V, 0.0, 1.0);
    // c is the span between the strongest and weakest channel, x the middle channel above the
    // weakest, and m the weakest, added to all three at the end.
    double c = v * s, x = c * (1 - std::fabs(std::fmod(hsv.H, 2) - 1)), m = v - c;
    double r = 0, g = 0, b = 0;
    switch ((int)hsv.H % 6) {
    case 0:
        r = c, g = x;
        break;
    case 1:
        r = x, g = c;
        break;
    case 2:
        g = c, b = x;
        break;
    case 3:
        g = x, b = c;
        break;
    case 4:
        r = x, b = c;
        break;
    default:
        r = c, b = x;
        break;
    }
    auto channel = [&](double value) { return std::clamp((int)std::lround((value + m) * 255), 0, 255); };
    return Rgb(channel(r), channel(g), channel(b));
}

TColor ScaleValue(TColor color, double factor) {
    THsv hsv = ToHsv(color);
    hsv.V *= factor;
    return FromHsv(hsv);
}

} // namespace

std::vector<TColor> DarkPalette(TColor gradientActive, TColor gradientInactive) {
    const TColor grey = Rgb(53, 53, 53), window = Rgb(42, 42, 42), white = Rgb(255, 255, 255), blue = Rgb(42, 130, 218),
                 frame = Rgb(20, 20, 20), hot = Rgb(66, 66, 66);
    return {grey,
            grey,
            blue,
            grey,
            window,
            window,
            frame,
            white,
            white,
            white,
            grey,
            grey,
            grey,
            blue,
            white,
            grey,
            Rgb(35, 35, 35),
            Rgb(160, 160, 160),
            white,
            white,
            hot,
            frame,
            Rgb(40, 40, 40),
            grey,
            white,
            0,
            hot,
            gradientActive,
            gradientInactive,
            blue,
            window,
            grey};
}

TColor LightenColor(TColor color, int p) {
    if (p < 1)
        return color;
    // 50 becomes DarkenColor with 200, which halves the value. For p from 1 to 99 the quotient is
    // at least 101, so the two functions cannot call each other back.
    if (p < 100)
        return DarkenColor(color, 10000 / p);
    return ScaleValue(color, p / 100.0);
}

TColor DarkenColor(TColor color, int p) {
    if (p < 1)
        return color;
    if (p < 100)
        return LightenColor(color, 10000 / p);
    return ScaleValue(color, 100.0 / p);
}

void TDarkMode::Apply() {
    if (Done)
        return;
    TColor active = tvui::GetSysColor(27), inactive = tvui::GetSysColor(28);
    tvui::SetDarkTheme(true);
    tvui::SetSysColorPalette(DarkPalette(active, inactive));
    Done = true;
}

TColor TDarkMode::WindowColor() {
    // The arguments fill only entries 27 and 28, so zeros do here.
    return DarkPalette(0, 0)[5];
}
TColor TDarkMode::WindowTextColor() {
    return DarkPalette(0, 0)[8];
}

} // namespace mgr
