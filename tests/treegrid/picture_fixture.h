// A picture that tests paint through the drawing canvas, as the tree paints its back buffer.
#pragma once

#include "cairo_canvas.h"
#include "drawing_canvas.h"

#include <cstdint>
#include <vector>

namespace arbolix_test {

using zendra::TZendraWebColor;

// A white picture drawn through the drawing canvas, as the tree's back buffer is.
struct TPicture {
    int32_t Width, Height;
    std::vector<uint8_t> Bits;
    zendra::TZendraPixelTarget Target;
    zendra::TZendraCairoCanvas Canvas;
    zendra::TZendraDrawingCanvas Draw;

    TPicture(int32_t width, int32_t height)
        : Width(width), Height(height),
          Bits(size_t(width) * height * 4, 0), Target{Bits.data(), width, height, width * 4} {}

    template <typename Painter> void Paint(Painter paint) {
        Canvas.SetScale(1);
        Canvas.SetSize(Width, Height, 1);
        Canvas.BeginPaint(&Target);
        Draw.BindCanvasAt(&Canvas, static_cast<float>(Width), static_cast<float>(Height), 1);
        Canvas.FillRect(0, 0, static_cast<float>(Width), static_cast<float>(Height), TZendraWebColor::White());
        paint(Draw);
        Draw.Unbind();
        Canvas.EndPaint();
    }
    int CountNot(uint8_t b, uint8_t g, uint8_t r) const {
        int count = 0;
        for (size_t i = 0; i < Bits.size(); i += 4)
            count += (Bits[i] != b || Bits[i + 1] != g || Bits[i + 2] != r) ? 1 : 0;
        return count;
    }
    const uint8_t *At(int x, int y) const { return Bits.data() + (size_t(y) * Width + x) * 4; }
};

} // namespace arbolix_test
