/*
 * Fills and clips the shapes of bars on a canvas. The track and the fill are rounded boxes that
 * differ only in width, while the stripes are slanted shapes cut off by the pill clip set just
 * before them.
 */
#include "bar_painting.h"

#include <algorithm>

#include "zendra_canvas.h"

namespace zendra {

namespace {

constexpr float kArc = 0.5522847498f; // control distance of a quarter circle as one cubic

} // namespace

void DrawBarTrack(TZendraCanvas &canvas, const TZendraPosition &r, float radius, const TZendraWebColor &color) {
    canvas.FillBox(r.X, r.Y, r.Width, r.Height, TZendraBorderRadii::Uniform(radius), color);
}

void DrawBarFill(TZendraCanvas &canvas, const TZendraPosition &r, float fraction, float radius,
                 const TZendraWebColor &color) {
    // The negated test also turns away a NaN fraction, which `fraction <= 0` would let through.
    if (!(fraction > 0))
        return;
    // In a bar 200 wide with radius 8, a fraction of 0.02 gives 4, raised to 16 so that both round
    // ends fit. The outer min keeps the fill inside a bar narrower than two radii.
    const float width = std::min(std::max(std::min(fraction, 1.0f) * r.Width, 2 * radius), r.Width);
    canvas.FillBox(r.X, r.Y, width, r.Height, TZendraBorderRadii::Uniform(radius), color);
}

void ClipToPill(TZendraCanvas &canvas, const TZendraPosition &r) {
    const float radius = std::min(r.Height / 2, r.Width / 2), k = kArc * radius;
    const float left = r.X, top = r.Y, right = r.Right(), bottom = r.Bottom();
    canvas.BeginPath();
    canvas.MoveTo(left + radius, top);
    canvas.LineTo(right - radius, top);
    canvas.CubicTo(right - radius + k, top, right, top + radius - k, right, top + radius);
    canvas.LineTo(right, bottom - radius);
    canvas.CubicTo(right, bottom - radius + k, right - radius + k, bottom, right - radius, bottom);
    canvas.LineTo(left + radius, bottom);
    canvas.CubicTo(left + radius - k, bottom, left, bottom - radius + k, left, bottom - radius);
    canvas.LineTo(left, top + radius);
    canvas.CubicTo(left, top + radius - k, left + radius - k, top, left + radius, top);
    canvas.ClosePath();
    canvas.ClipToPath(false);
}

// Stripe and gap are both 0.6 of the height: at height 10 a stripe is 6 wide and the next starts
// 12 further on. The first starts one height left of r because stripes lean right by that much,
// which would leave the top left corner bare.
void DrawIndeterminateStripes(TZendraCanvas &canvas, const TZendraPosition &r, const TZendraWebColor &color) {
    canvas.SaveState();
    ClipToPill(canvas, r);
    const float h = r.Height, s = 0.6f * h;
    for (float x0 = r.X - h; x0 < r.X + r.Width + h; x0 += 2 * s) {
        canvas.BeginPath();
        canvas.MoveTo(x0, r.Y + h);
        canvas.LineTo(x0 + h, r.Y);
        canvas.LineTo(x0 + h + s, r.Y);
        canvas.LineTo(x0 + s, r.Y + h);
        canvas.ClosePath();
        canvas.FillPath(color, false);
    }
    canvas.RestoreState();
}

} // namespace zendra
