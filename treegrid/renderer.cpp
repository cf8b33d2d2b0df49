/*
 * Draws the tree's small glyphs from plain shapes scaled to the rectangle the caller passes. Each
 * drawing method first leaves on an empty rectangle, then opens a TGlyphScope that clips the
 * output and puts pen and brush back at the end. Most glyphs are laid out in the square that
 * SquareIn centres in the rectangle, with their proportions given as fractions of its side. The
 * fill and stroke helpers set pen and brush together, so a shape does not inherit a leftover
 * outline or fill from the shape before it. Dark switches the grey levels; ButtonStyle matters to
 * the expand button alone.
 */
#include "renderer.h"

#include "components/controls/window_services.h"

#include <algorithm>

namespace arbolix {

using zendra::TZendraDrawingCanvas;
using zendra::TZendraPoint;
using zendra::TZendraWebColor;

namespace {

const TZendraWebColor Accent = TZendraWebColor::Init(0, 120, 215, 255);

TZendraWebColor Grey(int value, uint8_t alpha = 255) {
    const auto v = static_cast<uint8_t>(value);
    return TZendraWebColor::Init(v, v, v, alpha);
}

// The largest square that fits the rectangle, centred in it.
struct TSquare {
    float S, L, T, CX, CY;
};
// A 20 by 16 rectangle at the origin gives side 16, left 2, top 0 and centre (10, 8).
TSquare SquareIn(const TRect &rect) {
    const float w = static_cast<float>(rect.Width()), h = static_cast<float>(rect.Height());
    const float s = std::min(w, h);
    const float l = static_cast<float>(rect.Left) + (w - s) / 2, t = static_cast<float>(rect.Top) + (h - s) / 2;
    return {s, l, t, l + s / 2, t + s / 2};
}

// Every glyph keeps the caller's pen and brush and draws clipped to its rectangle.
class TGlyphScope {
public:
    TGlyphScope(TZendraDrawingCanvas &canvas, const TRect &rect)
        : Canvas(canvas), Pen(canvas.Pen), Brush(canvas.Brush) {
        // The pen and brush copies are taken in the initialiser list, before the state is saved
        // and the clip narrowed.
        Canvas.SaveState();
        Canvas.ClipRect(static_cast<float>(rect.Left), static_cast<float>(rect.Top), static_cast<float>(rect.Width()),
                        static_cast<float>(rect.Height()));
    }
    ~TGlyphScope() {
        // The clip goes first, then pen and brush are assigned explicitly, so they end as the
        // caller had them whatever the state restore does to them.
        Canvas.RestoreState();
        Canvas.Pen = Pen;
        Canvas.Brush = Brush;
    }
    // A copy would run the destructor a second time and unbalance the canvas's save and restore
    // calls.
    TGlyphScope(const TGlyphScope &) = delete;
    TGlyphScope &operator=(const TGlyphScope &) = delete;

private:
    TZendraDrawingCanvas &Canvas;
    zendra::TZendraPen Pen;
    zendra::TZendraBrush Brush;
};

void FillOnly(TZendraDrawingCanvas &canvas, const TZendraWebColor &color) {
    canvas.SetFill(color);
    canvas.Pen.Style = zendra::kPenNone;
}

void StrokeOnly(TZendraDrawingCanvas &canvas, const TZendraWebColor &color, float width) {
    canvas.SetStroke(color, width, zendra::kPenSolid);
    canvas.Brush.Style = zendra::kBrushClear;
}

void FillAndOutline(TZendraDrawingCanvas &canvas, const TZendraWebColor &fill, const TZendraWebColor &border,
                    float width) {
    canvas.SetFill(fill);
    canvas.SetStroke(border, width, zendra::kPenSolid);
}

// Negative sizes count as empty too, which keeps SquareIn from returning a negative side.
bool Empty(const TRect &rect) {
    return rect.Width() <= 0 || rect.Height() <= 0;
}

} // namespace

void TTreeRenderer::DrawExpandButton(TZendraDrawingCanvas &canvas, const TRect &rect, bool expanded, bool hot) const {
    if (Empty(rect))
        return;
    TGlyphScope scope(canvas, rect);
    const TSquare q = SquareIn(rect);
    if (ButtonStyle == TATButtonStyle::bsTriangle) {
        FillOnly(canvas, hot ? Accent : Grey(Dark ? 200 : 64));
        // With a side of 16 the margin is 2. The expanded triangle points down, the collapsed one
        // points right.
        const float m = q.S / 8;
        if (expanded)
            canvas.Polygon({{q.L + m, q.T + m}, {q.L + q.S - m, q.T + m}, {q.CX, q.T + q.S - m}});
        else
            canvas.Polygon({{q.L + m, q.T + m}, {q.L + m, q.T + q.S - m}, {q.L + q.S - m, q.CY}});
        return;
    }
    const TZendraWebColor fill = Dark ? Grey(hot ? 60 : 45) : Grey(hot ? 255 : 240);
    const TZendraWebColor sign = Dark ? Grey(hot ? 255 : 200) : Grey(0);
    const TZendraWebColor border = hot ? Accent : Grey(Dark ? 100 : 173);
    // Small buttons would get a line thinner than a device pixel: side 9 gives 0.69, raised to 1
    // at scale 1, yet kept at scale 2, where a device pixel is 0.5. A scale of zero or less counts
    // as 1.
    const float devicePixel = canvas.TargetScale > 0 ? 1 / canvas.TargetScale : 1;
    const float lineWidth = std::max(devicePixel, q.S / 13);
    const float inset = q.S / 13;
    FillAndOutline(canvas, fill, border, lineWidth);
    canvas.RoundRect(q.L + inset, q.T + inset, q.S - 2 * inset, q.S - 2 * inset, q.S / 6.5f);
    StrokeOnly(canvas, sign, lineWidth);
    // The horizontal bar alone is the minus of an expanded node; the vertical bar added for a
    // collapsed one makes it a plus.
    canvas.Line(q.L + q.S / 3, q.CY, q.L + q.S - q.S / 3, q.CY);
    if (!expanded)
        canvas.Line(q.CX, q.T + q.S / 3, q.CX, q.T + q.S - q.S / 3);
}

void TTreeRenderer::DrawCheckBox(TZendraDrawingCanvas &canvas, const TRect &rect, int index) const {
    if (Empty(rect) || index < 1 || index > 24)
        return;
    static const int Fill[2][4] = {{255, 255, 240, 224}, {220, 230, 200, 190}};
    static const int Border[2][4] = {{192, 160, 150, 192}, {160, 180, 170, 150}};
    static const int Mark[2][4] = {{44, 0, 44, 160}, {44, 0, 44, 120}};
    // The one-based index splits into kind and state: 14 gives kind 3 and state 1, a checked box
    // under the mouse. The range check above keeps the state tables from being read out of bounds.
    const int kind = (index - 1) / 4, state = (index - 1) % 4, mode = Dark ? 1 : 0;
    const uint8_t alpha = state == 3 ? 128 : 255;
    const TZendraWebColor mark = Grey(Mark[mode][state], alpha);
    TGlyphScope scope(canvas, rect);
    const TSquare q = SquareIn(rect);
    FillAndOutline(canvas, Grey(Fill[mode][state], alpha), Grey(Border[mode][state], alpha), q.S / 16);
    // Indexes 1 to 8 are the two radio kinds and get a circle; the rest share the rounded box.
    // Kinds without a mark, 0, 2 and 5, end with this outline.
    if (index > 8)
        canvas.RoundRect(q.L + q.S / 8, q.T + q.S / 8, 3 * q.S / 4, 3 * q.S / 4, q.S / 5);
    else
        canvas.Circle(q.CX, q.CY, 13 * q.S / 32);
    switch (kind) {
    case 1: // radio checked
        FillOnly(canvas, mark);
        canvas.Circle(q.CX, q.CY, q.S / 4);
        break;
    case 3: // checked
        StrokeOnly(canvas, mark, q.S / 9);
        canvas.Polyline({{q.L + 0.30f * q.S, q.T + 0.49f * q.S},
                         {q.L + 0.45f * q.S, q.T + 0.64f * q.S},
                         {q.L + 0.69f * q.S, q.T + 0.37f * q.S}});
        break;
    case 4: // mixed
        StrokeOnly(canvas, mark, q.S / 10);
        canvas.Line(q.L + 0.28f * q.S, q.CY, q.L + 0.72f * q.S, q.CY);
        break;
    default:
        break;
    }
}

void TTreeRenderer::DrawSortGlyph(TZendraDrawingCanvas &canvas, const TRect &rect, bool descending) const {
    if (Empty(rect))
        return;
    TGlyphScope scope(canvas, rect);
    const float w = static_cast<float>(rect.Width()), h = static_cast<float>(rect.Height());
    const float cx = static_cast<float>(rect.Left) + w / 2, cy = static_cast<float>(rect.Top) + h / 2;
    const float hw = w / 2.2f;
    // The sign of v flips the triangle: the tip lies at cy - v, so a positive v points up for
    // ascending and a negative one points down for descending.
    const float v = descending ? -h / 3.5f : h / 3.5f;
    FillOnly(canvas, Grey(Dark ? 180 : 128));
    canvas.Polygon({{cx, cy - v}, {cx - hw, cy + v}, {cx + hw, cy + v}});
}

void TTreeRenderer::DrawHeaderDropMark(TZendraDrawingCanvas &canvas, const TRect &rect, bool pointLeft) const {
    if (Empty(rect))
        return;
    TGlyphScope scope(canvas, rect);
    const TSquare q = SquareIn(rect);
    FillAndOutline(canvas, Grey(Dark ? 45 : 240, 220), Accent, q.S / 12);
    canvas.RoundRect(q.L + q.S / 12, q.T + q.S / 12, 5 * q.S / 6, 5 * q.S / 6, q.S / 6);
    // The tip lies half of u from the centre and the base half of u on the other side, so a
    // positive u points left. The base needs the absolute value to keep its corners in the same
    // order.
    const float u = pointLeft ? q.S / 3.5f : -q.S / 3.5f;
    FillOnly(canvas, Accent);
    canvas.Polygon({{q.CX - u / 2, q.CY}, {q.CX + u / 2, q.CY - std::abs(u)}, {q.CX + u / 2, q.CY + std::abs(u)}});
}

void TTreeRenderer::DrawDropMark(TZendraDrawingCanvas &canvas, const TRect &rect, bool atTop,
                                 const TZendraWebColor &color) const {
    if (Empty(rect))
        return;
    TGlyphScope scope(canvas, rect);
    const float left = static_cast<float>(rect.Left), right = static_cast<float>(rect.Right);
    // The mark's depth is capped at 6 and shrinks in low or narrow rectangles; half the width
    // keeps the two end wedges from crossing.
    const float d = std::min({6.0f, static_cast<float>(rect.Height()), static_cast<float>(rect.Width()) / 2});
    const float edge = static_cast<float>(atTop ? rect.Top : rect.Bottom);
    const float sign = atTop ? 1.0f : -1.0f;
    FillOnly(canvas, color);
    // A bar along the edge with a wedge at each end: with d at 6 the bar is 2 thick and the ends
    // reach 6 into the rectangle. The sign turns the shape inwards from either edge.
    canvas.Polygon({{left, edge},
                    {right, edge},
                    {right, edge + sign * d},
                    {right - d, edge + sign * d / 3},
                    {left + d, edge + sign * d / 3},
                    {left, edge + sign * d}});
}

bool IsDarkWindowColor() {
    // The qualifier is essential: without it the function would call itself.
    return tvui::IsDarkWindowColor();
}

} // namespace arbolix
