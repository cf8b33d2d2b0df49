// An offscreen bitmap for controls: a surface of device pixels that a drawing canvas paints into
// and that is then presented to a window or drawn onto a canvas.
#pragma once

#include "drawing_canvas.h"

#include <memory>

namespace zendra {

class TZendraBitmap {
public:
    // canvas makes the surface and draws into it; a bitmap without one does nothing.
    explicit TZendraBitmap(TZendraCanvas *canvas) : Canvas(canvas) {}
    ~TZendraBitmap();
    TZendraBitmap(const TZendraBitmap &) = delete;
    TZendraBitmap &operator=(const TZendraBitmap &) = delete;

    // Keeps the surface, pixels and all, when the size is the same; otherwise ends an open draw and
    // makes a new one (none for sizes the canvas refuses).
    TZendraSurface *SetSize(int32_t width, int32_t height);
    // Null while a draw is open, without a surface, or when the canvas cannot draw into it.
    TZendraDrawingCanvas *BeginDraw();
    TZendraDrawingCanvas *BeginDrawClear(const TZendraWebColor &color);
    void EndDraw();
    // Sizes the surface in device pixels for width x height CSS pixels at dc's scale (1 outside
    // 0.1 to 16) and opens a cleared draw at that scale times scale (also 1 outside 0.1 to 16).
    TZendraDrawingCanvas *BeginDrawScaled(TZendraDeviceContext dc, int32_t width, int32_t height,
                                          const TZendraWebColor &color, float scale);
    void DrawTo(TZendraCanvas &canvas, float x, float y, float width, float height, float opacity);
    void PaintToDC(TZendraDeviceContext dc, int32_t x, int32_t y, int32_t width, int32_t height, bool opaque);

    uint8_t *GetBits() const { return Surface ? Surface->GetBits() : nullptr; }
    int32_t GetStride() const { return Surface ? Surface->Stride : 0; }
    int32_t GetWidth() const { return Surface ? Surface->Width : 0; }
    int32_t GetHeight() const { return Surface ? Surface->Height : 0; }

    float Scale = 1; // device pixels per CSS pixel of the next BeginDraw

private:
    bool Drawing() const { return Draw.Canvas != nullptr; }

    TZendraCanvas *Canvas;
    std::unique_ptr<TZendraSurface> Surface;
    TZendraDrawingCanvas Draw;
};

} // namespace zendra
