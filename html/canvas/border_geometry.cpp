/*
 * Turns computed corner lengths and border sides into the pixel radii, widths, styles and colours
 * of one box. Radii are resolved against the box first, then clamped at 0, then scaled corner by
 * corner into half the box. Growing and shrinking end in the same clamp but do not fit again, so a
 * caller that needs grown radii to fit a box has to ask for it. Inset and outset sides are turned
 * into plain shaded ones as a separate step, after the sides have been filled.
 */
#include "border_geometry.h"

#include <algorithm>
#include <cmath>

namespace zendra {

namespace {

// ClampBorderRadii and HasBorderRadius walk eight floats from TopLeftX, so the radii must stay
// together in the struct with no other field among them.
float *RadiusFields(TZendraBorderRadii &r) {
    return &r.TopLeftX;
}

// Scales both radii by the smaller of the two ratios. In a 100 x 40 box the limits are 50 and 20;
// a corner of 60 x 40 gives 50 / 60 = 0.83 and 20 / 40 = 0.5, so it becomes 30 x 20.
void FitCorner(float &x, float &y, float w, float h) {
    if (!(w < x) && !(h < y))
        return;
    // A radius of 0 takes the factor 1, which avoids a division by zero and leaves the other axis
    // to decide.
    float f = x > 0 ? w / x : 1;
    if (y > 0)
        f = std::min(f, h / y);
    x *= f;
    y *= f;
}

// The clamp comes last: a radius of 10 shrunk by a side of 12 gives -2 and ends as 0.
void AddSides(TZendraBorderRadii &r, const TZendraMargins &m, float sign) {
    r.TopLeftX += sign * m.Left;
    r.TopLeftY += sign * m.Top;
    r.TopRightX += sign * m.Right;
    r.TopRightY += sign * m.Top;
    r.BottomRightX += sign * m.Right;
    r.BottomRightY += sign * m.Bottom;
    r.BottomLeftX += sign * m.Left;
    r.BottomLeftY += sign * m.Bottom;
    ClampBorderRadii(r);
}

} // namespace

TZendraBorderRadii ClearBorderRadii() {
    return TZendraBorderRadii{};
}

void ClampBorderRadii(TZendraBorderRadii &radii) {
    float *f = RadiusFields(radii);
    for (int i = 0; i < 8; ++i)
        if (f[i] < 0)
            f[i] = 0;
}

// The fitted values are written back into the argument; the return value is a copy of them.
TZendraBorderRadii FitBorderRadii(TZendraBorderRadii &radii, float width, float height) {
    ClampBorderRadii(radii);
    const float w = width * 0.5f, h = height * 0.5f;
    FitCorner(radii.TopLeftX, radii.TopLeftY, w, h);
    FitCorner(radii.TopRightX, radii.TopRightY, w, h);
    FitCorner(radii.BottomRightX, radii.BottomRightY, w, h);
    FitCorner(radii.BottomLeftX, radii.BottomLeftY, w, h);
    return radii;
}

bool HasBorderRadius(const TZendraBorderRadii &radii) {
    const float *f = &radii.TopLeftX;
    return std::any_of(f, f + 8, [](float v) { return v > 0; });
}

void GrowBorderRadii(TZendraBorderRadii &radii, const TZendraMargins &m) {
    AddSides(radii, m, 1);
}
void ShrinkBorderRadii(TZendraBorderRadii &radii, const TZendraMargins &m) {
    AddSides(radii, m, -1);
}

// All eight fields are overwritten, so the radii need no clearing beforehand.
void ComputeBorderRadii(const TZendraCssCornerRadii &c, TZendraBorderRadii &radii, float width, float height) {
    radii.TopLeftX = c.TopLeftX.CalcPercent(width);
    radii.TopLeftY = c.TopLeftY.CalcPercent(height);
    radii.TopRightX = c.TopRightX.CalcPercent(width);
    radii.TopRightY = c.TopRightY.CalcPercent(height);
    radii.BottomRightX = c.BottomRightX.CalcPercent(width);
    radii.BottomRightY = c.BottomRightY.CalcPercent(height);
    radii.BottomLeftX = c.BottomLeftX.CalcPercent(width);
    radii.BottomLeftY = c.BottomLeftY.CalcPercent(height);
    FitBorderRadii(radii, width, height);
}

void InitBorderSide(TZendraBorderSide &side) {
    side = TZendraBorderSide{};
}

void MakeBorderSide(TZendraBorderSide &side, const TZendraCssBorderSide &computed) {
    side.Width = computed.Width.GetValue();
    side.Style = computed.Style;
    side.Color = computed.Color;
}

void InitBorders(TZendraBorders &borders) {
    borders = TZendraBorders{};
}

// The reset also clears the radii, which the loop over the sides would leave as they were.
void InitBordersUniform(TZendraBorders &borders, float width, uint8_t style, const TZendraWebColor &color) {
    InitBorders(borders);
    for (TZendraBorderSide *s : {&borders.Left, &borders.Top, &borders.Right, &borders.Bottom})
        *s = {width, style, color};
}

void ComputeBorders(TZendraBorders &borders, const TZendraCssBorderSides &computed) {
    MakeBorderSide(borders.Left, computed.Left);
    MakeBorderSide(borders.Top, computed.Top);
    MakeBorderSide(borders.Right, computed.Right);
    MakeBorderSide(borders.Bottom, computed.Bottom);
}

bool HasCssBorderWidth(const TZendraCssBorderSides &c) {
    return c.Left.Width.Value != 0 || c.Top.Width.Value != 0 || c.Right.Width.Value != 0 || c.Bottom.Width.Value != 0;
}

bool BordersHaveWidth(const TZendraBorders &b) {
    return b.Left.Width != 0 || b.Top.Width != 0 || b.Right.Width != 0 || b.Bottom.Width != 0;
}

void ApplyBorder3DColors(TZendraBorders &borders) {
    auto is3D = [](const TZendraBorderSide &s) { return s.Style == bsInset || s.Style == bsOutset; };
    if (!is3D(borders.Left) && !is3D(borders.Top) && !is3D(borders.Right) && !is3D(borders.Bottom))
        return;
    // Light falls from the top left: an inset box is dark there, an outset one dark at the bottom right.
    for (TZendraBorderSide *s : {&borders.Top, &borders.Left})
        if (is3D(*s))
            ShadeBorderSide(*s, s->Style == bsInset);
    // The opposite of the top and left: here outset is darkened and inset lightened.
    for (TZendraBorderSide *s : {&borders.Bottom, &borders.Right})
        if (is3D(*s))
            ShadeBorderSide(*s, s->Style == bsOutset);
}

// Darkening halves a channel: 200 becomes 100. Lightening halves its distance to white: 200
// becomes 200 + 127 - 100 = 227, 0 becomes 127 and 255 stays 255, so no channel overflows.
void ShadeBorderSide(TZendraBorderSide &side, bool darken) {
    for (uint8_t *c : {&side.Color.R, &side.Color.G, &side.Color.B})
        *c = darken ? static_cast<uint8_t>(*c / 2) : static_cast<uint8_t>(*c + (127 - *c / 2));
    // The channels now hold a shade of their own, so the side no longer follows the current
    // colour. The solid style keeps a second ApplyBorder3DColors from shading it again.
    side.Color.CurrentColor = false;
    side.Style = bsSolid;
}

} // namespace zendra
