/*
 * Manages one offscreen surface and at most one open draw into it. SetSize makes the surface
 * through the canvas, the BeginDraw variants open it and bind the member Draw to it, and EndDraw
 * undoes both; whether Draw is bound is the sole record of an open draw. The canvas is borrowed
 * and must outlive any open draw. DrawTo and PaintToDC do nothing while there is no surface.
 */
#include "zendra_bitmap.h"

#include <cmath>

namespace zendra {

namespace {

// Replaces rather than clamps: 2 stays 2, but 0.05 and 17 both become 1.
float WithinScaleRange(float scale) {
    return scale >= 0.1f && scale <= 16 ? scale : 1.0f; // NaN fails both tests
}

} // namespace

TZendraBitmap::~TZendraBitmap() {
    EndDraw();
}

TZendraSurface *TZendraBitmap::SetSize(int32_t width, int32_t height) {
    if (Surface && Surface->Width == width && Surface->Height == height)
        return Surface.get();
    // The canvas may still be drawing into the old surface, so the draw is closed before that
    // surface is destroyed.
    EndDraw();
    Surface.reset();
    if (Canvas)
        Surface = Canvas->MakeSurface(width, height);
    return Surface.get();
}

TZendraDrawingCanvas *TZendraBitmap::BeginDraw() {
    // BeginSurfaceDraw comes last, so the canvas is opened only when nothing else stands in the
    // way. Writing !(Scale > 0) also refuses NaN.
    if (Drawing() || !Surface || !Canvas || !(Scale > 0) || !Canvas->BeginSurfaceDraw(Surface.get(), Scale))
        return nullptr;
    // Draw works in CSS pixels: a surface 300 wide at scale 1.5 is bound as 200 wide.
    Draw.BindCanvasAt(Canvas, Surface->Width / Scale, Surface->Height / Scale, Scale);
    return &Draw;
}

TZendraDrawingCanvas *TZendraBitmap::BeginDrawClear(const TZendraWebColor &color) {
    TZendraDrawingCanvas *drawing = BeginDraw();
    if (drawing)
        Canvas->ClearSurface(color);
    return drawing;
}

void TZendraBitmap::EndDraw() {
    if (!Drawing())
        return;
    Draw.Unbind();
    Canvas->EndSurfaceDraw();
}

TZendraDrawingCanvas *TZendraBitmap::BeginDrawScaled(TZendraDeviceContext dc, int32_t width, int32_t height,
                                                     const TZendraWebColor &color, float scale) {
    if (Drawing() || !Canvas)
        return nullptr;
    float device = WithinScaleRange(Canvas->GetDeviceScale(dc));
    double pw = std::nearbyint(double(width) * device), ph = std::nearbyint(double(height) * device);
    // Tested before the casts, since converting an out-of-range double to int32_t is undefined. A
    // refusal here leaves the present surface as it was.
    if (!(pw > 0) || !(ph > 0) || pw > INT32_MAX || ph > INT32_MAX)
        return nullptr;
    SetSize(int32_t(pw), int32_t(ph));
    // BeginDraw takes its scale from the member, so the combined scale is lent to it and the
    // caller's put back, even when the draw fails. At device scale 1.25 and scale 2, a width of
    // 101 makes 126 device pixels drawn at 2.5.
    float saved = Scale;
    Scale = WithinScaleRange(scale) * device;
    TZendraDrawingCanvas *drawing = BeginDrawClear(color);
    Scale = saved;
    return drawing;
}

void TZendraBitmap::DrawTo(TZendraCanvas &canvas, float x, float y, float width, float height, float opacity) {
    if (Surface)
        canvas.DrawSurface(Surface.get(), x, y, width, height, opacity);
}

void TZendraBitmap::PaintToDC(TZendraDeviceContext dc, int32_t x, int32_t y, int32_t width, int32_t height,
                              bool opaque) {
    if (Surface)
        Surface->PresentSurface(dc, x, y, width, height, opaque);
}

} // namespace zendra
