// What the canvas tests share: the pinned fonts, a window buffer to paint into and pixel probes.
#pragma once

#include "cairo_canvas.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <vector>

namespace zendra::test {

// Every measurement uses the project's fonts.conf, set before fontconfig first reads its configuration.
inline const bool FontsPinned = [] {
    setenv("FONTCONFIG_FILE", TV_SOURCE_DIR "/tests/html/canvas/fonts.conf", 1);
    return true;
}();

using TPixel = std::array<int, 4>; // B, G, R, A as stored

struct TWindow {
    int32_t Width, Height;
    std::vector<uint8_t> Bits;
    TZendraPixelTarget Target;

    TWindow(int32_t width, int32_t height)
        : Width(width), Height(height),
          Bits(size_t(width) * height * 4, 0), Target{Bits.data(), width, height, width * 4} {}

    TPixel At(int x, int y) const {
        const uint8_t *p = Bits.data() + (size_t(y) * Width + x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }

    // One frame: SetSize, BeginPaint, the drawing, EndPaint.
    void Paint(TZendraCanvas &canvas, const std::function<void()> &draw, float scale = 1) {
        canvas.SetScale(scale);
        canvas.SetSize(Width, Height, scale);
        canvas.BeginPaint(&Target);
        draw();
        canvas.EndPaint();
    }

    int CountWhere(const std::function<bool(TPixel)> &test) const {
        int n = 0;
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x)
                n += test(At(x, y)) ? 1 : 0;
        return n;
    }
};

inline TPixel Bgra(int b, int g, int r, int a) {
    return {b, g, r, a};
}
inline const TZendraWebColor kRed = TZendraWebColor::Init(255, 0, 0, 255);
inline const TZendraWebColor kBlue = TZendraWebColor::Init(0, 0, 255, 255);
inline const TZendraWebColor kGreen = TZendraWebColor::Init(0, 255, 0, 255);
inline const TPixel kClear = {0, 0, 0, 0};
inline const TPixel kOpaqueRed = {0, 0, 255, 255};
inline const TPixel kOpaqueBlue = {255, 0, 0, 255};

} // namespace zendra::test
