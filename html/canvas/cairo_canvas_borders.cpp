// CSS borders: per-side widths, styles and colours with elliptical corners. Sides that all look
// alike are one ring; otherwise each side is cut from the others along the corner diagonals.
#include "cairo_canvas.h"

#include <array>
#include <cmath>

namespace zendra {

namespace {

struct TPoint {
    double X = 0, Y = 0;
};

// The width a side shows: none for styles none and hidden and for widths that are not above 0.
float VisibleWidth(const TZendraBorderSide &side) {
    return side.Style != bsNone && side.Style != bsHidden && side.Width > 0 ? side.Width : 0;
}

bool DottedOrDashed(const TZendraBorderSide &side) {
    return side.Style == bsDotted || side.Style == bsDashed;
}

// n periods along the length, ties to even, at least 1 when fewer than 2 would fit.
int Periods(double length, double unit) {
    int n = int(std::nearbyint(length / unit));
    return n < 2 ? 1 : n;
}

} // namespace

// One rounded figure per fraction of the side widths inset from the border box; filled even-odd,
// two of them make a ring.
void TZendraCairoCanvas::BorderRingPath(const TZendraBorders &b, const TZendraPosition &box, float outer, float inner) {
    cairo_new_path(Cr);
    for (float f : {outer, inner}) {
        if (f < 0)
            break;
        float l = VisibleWidth(b.Left) * f, t = VisibleWidth(b.Top) * f;
        float r = VisibleWidth(b.Right) * f, bt = VisibleWidth(b.Bottom) * f;
        float w = box.Width - l - r, h = box.Height - t - bt;
        if (!(w > 0) || !(h > 0))
            continue;
        const TZendraBorderRadii &o = b.Radii;
        auto less = [](float radius, float inset) { return std::max(0.0f, radius - inset); };
        TZendraBorderRadii radii{less(o.TopLeftX, l),    less(o.TopLeftY, t),     less(o.TopRightX, r),
                                 less(o.TopRightY, t),   less(o.BottomRightX, r), less(o.BottomRightY, bt),
                                 less(o.BottomLeftX, l), less(o.BottomLeftY, bt)};
        RoundedRectPath(box.X + l, box.Y + t, w, h, radii);
    }
}

void TZendraCairoCanvas::DrawBorderRing(const TZendraBorders &b, const TZendraPosition &box,
                                        const TZendraBorderSide &side) {
    SetColor(side.Color);
    cairo_set_fill_rule(Cr, CAIRO_FILL_RULE_EVEN_ODD);
    auto fill = [&](float outer, float inner) {
        BorderRingPath(b, box, outer, inner);
        cairo_fill(Cr);
    };
    if (BorderPass != 0)
        fill((BorderPass - 1) / 2.0f, BorderPass / 2.0f);
    else if (side.Style == bsDouble && side.Width >= 3) {
        fill(0, 1 / 3.0f);
        fill(2 / 3.0f, 1);
    } else {
        fill(0, 1);
    }
}

// The side's pen: flat caps and miter joins for dashes, round caps for dots. With a length, the
// pattern is fitted to it: dots on both ends, dashed lines starting and ending mid-dash.
void TZendraCairoCanvas::SetBorderStroke(const TZendraBorderSide &side, double length) {
    double width = side.Width;
    bool dotted = side.Style == bsDotted;
    cairo_set_line_width(Cr, width);
    cairo_set_line_cap(Cr, dotted ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(Cr, CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(Cr, 10);
    if (!(length > 0) || !(width > 0)) {
        double dots[] = {0, 2 * width}, dashes[] = {2 * width, 2 * width};
        cairo_set_dash(Cr, dotted ? dots : dashes, 2, 0);
        return;
    }
    if (dotted) {
        double dots[] = {0, length / Periods(length, 2 * width)};
        cairo_set_dash(Cr, dots, 2, 0);
        return;
    }
    double period = length / Periods(length, 3 * width);
    double dashes[] = {2 * period / 3, period / 3};
    cairo_set_dash(Cr, dashes, 2, dashes[0] / 2);
}

void TZendraCairoCanvas::DrawBorderLine(const TZendraBorderSide &side, double x1, double y1, double x2, double y2) {
    SetColor(side.Color);
    cairo_new_path(Cr);
    cairo_move_to(Cr, x1, y1);
    cairo_line_to(Cr, x2, y2);
    SetBorderStroke(side, std::fabs(x2 - x1) + std::fabs(y2 - y1));
    cairo_stroke(Cr);
}

void TZendraCairoCanvas::DrawBorders(const TZendraBorders &borders, const TZendraPosition &rect, bool root) {
    if (!Drawable() || !BordersHaveWidth(borders))
        return;
    auto carved = [](uint8_t s) { return s == bsGroove || s == bsRidge; };
    if (BorderPass == 0 && (carved(borders.Left.Style) || carved(borders.Top.Style) || carved(borders.Right.Style) ||
                            carved(borders.Bottom.Style))) {
        // Groove: the outer half inset and the inner half outset; ridge the other way round.
        for (int pass : {1, 2}) {
            TZendraBorders half = borders;
            for (TZendraBorderSide *side : {&half.Left, &half.Top, &half.Right, &half.Bottom})
                if (carved(side->Style))
                    side->Style = (side->Style == bsGroove) == (pass == 1) ? bsInset : bsOutset;
            BorderPass = pass;
            DrawBorders(half, rect, root);
        }
        BorderPass = 0;
        return;
    }
    TZendraBorders shaded = borders;
    ApplyBorder3DColors(shaded);
    cairo_save(Cr);
    DrawBorderSides(shaded, rect);
    cairo_restore(Cr);
}

void TZendraCairoCanvas::DrawBorderSides(const TZendraBorders &b, const TZendraPosition &box) {
    const std::array<const TZendraBorderSide *, 4> sides = {&b.Top, &b.Right, &b.Bottom, &b.Left};
    const TZendraBorderSide *first = nullptr;
    bool alike = true, dashes = false;
    for (const TZendraBorderSide *side : sides) {
        if (VisibleWidth(*side) == 0)
            continue;
        if (!first)
            first = side;
        alike = alike && side->Style == first->Style && side->Color.Equals(first->Color);
        dashes = dashes || DottedOrDashed(*side);
    }
    if (!first)
        return;
    if (alike && !dashes) {
        DrawBorderRing(b, box, *first);
        return;
    }
    double x = box.X, y = box.Y, w = box.Width, h = box.Height;
    double L = VisibleWidth(b.Left), T = VisibleWidth(b.Top), R = VisibleWidth(b.Right), B = VisibleWidth(b.Bottom);
    const TPoint P[4] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
    const TPoint Q[4] = {{x + L, y + T}, {x + w - R, y + T}, {x + w - R, y + h - B}, {x + L, y + h - B}};
    // The inner corners pushed out along the diagonals, so that a rounded side's clip covers it.
    TPoint E[4];
    for (int i = 0; i < 4; ++i) {
        double dx = std::fabs(Q[i].X - P[i].X), dy = std::fabs(Q[i].Y - P[i].Y), k = 1;
        if (dx > 0.001)
            k = std::max(1.0, (w / 2) / dx);
        if (dy > 0.001 && (k == 1 || k > (h / 2) / dy))
            k = std::max(1.0, (h / 2) / dy);
        E[i] = {P[i].X + k * (Q[i].X - P[i].X), P[i].Y + k * (Q[i].Y - P[i].Y)};
    }
    auto quad = [this](TPoint a, TPoint b2, TPoint c, TPoint d) {
        cairo_new_path(Cr);
        cairo_move_to(Cr, a.X, a.Y);
        cairo_line_to(Cr, b2.X, b2.Y);
        cairo_line_to(Cr, c.X, c.Y);
        cairo_line_to(Cr, d.X, d.Y);
        cairo_close_path(Cr);
        cairo_set_fill_rule(Cr, CAIRO_FILL_RULE_WINDING);
    };
    bool rounded = HasBorderRadius(b.Radii);
    for (int i = 0; i < 4; ++i) {
        const TZendraBorderSide &side = *sides[size_t(i)];
        if (VisibleWidth(side) == 0)
            continue;
        int j = (i + 1) % 4;
        if (rounded || side.Style == bsDouble || BorderPass != 0) {
            cairo_save(Cr);
            quad(P[i], P[j], E[j], E[i]);
            cairo_clip(Cr);
            if (DottedOrDashed(side)) {
                BorderRingPath(b, box, 0.5f, -1);
                SetColor(side.Color);
                SetBorderStroke(side, 0);
                cairo_stroke(Cr);
            } else {
                DrawBorderRing(b, box, side);
            }
            cairo_restore(Cr);
        } else if (side.Style == bsDotted) {
            DrawBorderLine(side, (P[i].X + Q[i].X) / 2, (P[i].Y + Q[i].Y) / 2, (P[j].X + Q[j].X) / 2,
                           (P[j].Y + Q[j].Y) / 2);
        } else if (side.Style == bsDashed) {
            // The middle of the border over the full outer length.
            bool across = i % 2 == 0; // top and bottom
            double mx1 = (P[i].X + Q[i].X) / 2, my1 = (P[i].Y + Q[i].Y) / 2;
            double mx2 = (P[j].X + Q[j].X) / 2, my2 = (P[j].Y + Q[j].Y) / 2;
            if (across)
                mx1 = P[i].X, mx2 = P[j].X;
            else
                my1 = P[i].Y, my2 = P[j].Y;
            if (alike && side.Color.A == 255) {
                DrawBorderLine(side, mx1, my1, mx2, my2);
            } else {
                cairo_save(Cr);
                quad(P[i], P[j], Q[j], Q[i]);
                cairo_clip(Cr);
                DrawBorderLine(side, mx1, my1, mx2, my2);
                cairo_restore(Cr);
            }
        } else {
            quad(P[i], P[j], Q[j], Q[i]);
            SetColor(side.Color);
            cairo_fill(Cr);
        }
    }
}

} // namespace zendra
