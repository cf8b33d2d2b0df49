// Box fills, gradients, primitive shapes and the recorded path.
#include "cairo_canvas.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zendra {

namespace {

// The control-point distance of a quarter ellipse drawn as one cubic Bezier.
constexpr double kKappa = 0.5522847498307936;

bool Finite(std::initializer_list<float> values) {
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

// Callers must pass this test before using the points: ConicColor reads points[0] unchecked, and
// AddStops clamps positions, which would let NaN through.
bool StopsUsable(const TZendraGradientBase &layer) {
    if (layer.Points.size() < 2)
        return false;
    return std::all_of(layer.Points.begin(), layer.Points.end(),
                       [](const TZendraColorPoint &p) { return std::isfinite(p.Position); });
}

// Channels go from 0..255 to cairo's 0..1, and positions outside the gradient land on its ends:
// -0.2 becomes 0 and 1.3 becomes 1.
void AddStops(cairo_pattern_t *pattern, const TZendraGradientBase &layer) {
    for (const TZendraColorPoint &p : layer.Points)
        cairo_pattern_add_color_stop_rgba(pattern, std::clamp(double(p.Position), 0.0, 1.0), p.Color.R / 255.0,
                                          p.Color.G / 255.0, p.Color.B / 255.0, p.Color.A / 255.0);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD); // the end colours continue past the ends
}

// Sets the layer's gradient transform on a pattern whose matrix maps user space to gradient space.
bool ApplyLayerTransform(cairo_pattern_t *pattern, const TZendraGradientBase &layer, cairo_matrix_t toGradient) {
    // The layer's transform moves the gradient, while a cairo pattern matrix takes a user point
    // back to the gradient, so the inverse is needed. A transform that cannot be inverted fails
    // the whole pattern.
    if (layer.HasTransform) {
        const TZendraMatrix &t = layer.Transform;
        cairo_matrix_t m;
        cairo_matrix_init(&m, t.A, t.B, t.C, t.D, t.E, t.F);
        if (cairo_matrix_invert(&m) != CAIRO_STATUS_SUCCESS)
            return false;
        // The inverse applies first, then the caller's mapping. With a transform that shifts by 10
        // in x, user x = 15 goes back to 5 before toGradient sees it.
        cairo_matrix_multiply(&toGradient, &m, &toGradient);
    }
    cairo_pattern_set_matrix(pattern, &toGradient);
    // This also catches a pattern that was already in an error state when it came in, such as one
    // cairo could not allocate.
    return cairo_pattern_status(pattern) == CAIRO_STATUS_SUCCESS;
}

cairo_line_cap_t CapOf(uint8_t code) {
    return code == 1 ? CAIRO_LINE_CAP_ROUND : code == 2 ? CAIRO_LINE_CAP_SQUARE : CAIRO_LINE_CAP_BUTT;
}

cairo_line_join_t JoinOf(uint8_t code) {
    // cairo's miter turns to a bevel beyond the limit, which is what code 0 asks for.
    return code == 1 ? CAIRO_LINE_JOIN_ROUND : code == 2 ? CAIRO_LINE_JOIN_BEVEL : CAIRO_LINE_JOIN_MITER;
}

// cairo refuses (and stops drawing for good) a dash list that is negative or all zero.
bool DashesUsable(const std::vector<float> &dashes) {
    // {0, 4} passes, while {0, 0}, {4, -1} and an empty list do not; ApplyStrokeStyle then strokes
    // a solid line.
    bool anyLength = false;
    for (float d : dashes) {
        if (!std::isfinite(d) || d < 0)
            return false;
        anyLength = anyLength || d > 0;
    }
    return anyLength;
}

// The conic colour at t: the first pair of colour points around t mixes linearly.
TZendraWebColor ConicColor(const std::vector<TZendraColorPoint> &points, double t) {
    // Needs at least one point, which StopsUsable has checked for FillConicGradient. This colour
    // stands when no pair encloses t.
    TZendraWebColor color = points[0].Color;
    for (size_t k = 0; k + 1 < points.size(); ++k) {
        double p0 = points[k].Position, p1 = points[k + 1].Position;
        if (!(p0 <= t && t <= p1))
            continue;
        // Two points at nearly the same position make a hard edge; returning here keeps the
        // division below away from a zero or tiny span.
        if (p1 - p0 <= 0.0001)
            return points[k].Color;
        // With points at 0 and 0.5, t = 0.25 gives f = 0.5, so a channel going from 10 to 20
        // becomes 15. Alpha mixes the same way, independently of the colour channels.
        double f = (t - p0) / (p1 - p0);
        const TZendraWebColor &a = points[k].Color, &b = points[k + 1].Color;
        auto mix = [f](uint8_t c0, uint8_t c1) { return uint8_t(std::nearbyint((c1 - c0) * f + c0)); };
        return TZendraWebColor::Init(mix(a.R, b.R), mix(a.G, b.G), mix(a.B, b.B), mix(a.A, b.A));
    }
    return color;
}

} // namespace

void TZendraCairoCanvas::SetColor(const TZendraWebColor &color) {
    cairo_set_source_rgba(Cr, color.R / 255.0, color.G / 255.0, color.B / 255.0, color.A / 255.0);
}

void TZendraCairoCanvas::RectPath(const TZendraPosition &r) {
    cairo_rectangle(Cr, r.X, r.Y, r.Width, r.Height);
}

// One closed figure clockwise from the top-left corner; a corner is round only when both its
// radii are above 0. The radii arrive fitted to the box.
void TZendraCairoCanvas::RoundedRectPath(float x, float y, float w, float h, const TZendraBorderRadii &r) {
    // A corner at (cx, cy) rounded from (fromX, fromY) to (toX, toY), or a sharp one.
    auto corner = [this](double cx, double cy, double fromX, double fromY, double toX, double toY, bool round) {
        if (!round) {
            cairo_line_to(Cr, cx, cy);
            return;
        }
        // Each control point lies kKappa of the way from an end of the curve to the sharp corner.
        // For a radius of 10 at a top-left corner (0, 0), the curve runs from (0, 10) to (10, 0)
        // with control points near (0, 4.48) and (4.48, 0).
        cairo_curve_to(Cr, fromX + (cx - fromX) * kKappa, fromY + (cy - fromY) * kKappa, toX + (cx - toX) * kKappa,
                       toY + (cy - toY) * kKappa, toX, toY);
    };
    bool tl = r.TopLeftX > 0 && r.TopLeftY > 0, tr = r.TopRightX > 0 && r.TopRightY > 0;
    bool br = r.BottomRightX > 0 && r.BottomRightY > 0, bl = r.BottomLeftX > 0 && r.BottomLeftY > 0;
    cairo_new_sub_path(Cr);
    // The figure starts where the top-left curve begins, so closing it after the bottom-left
    // corner draws the left edge.
    cairo_move_to(Cr, x, y + (tl ? r.TopLeftY : 0));
    corner(x, y, x, y + r.TopLeftY, x + r.TopLeftX, y, tl);
    // The edge stops short only for a round corner. With TopRightX = 10 but TopRightY = 0 the
    // corner is sharp, and the line must run the full width instead of ending 10 early.
    cairo_line_to(Cr, x + w - (tr ? r.TopRightX : 0), y);
    corner(x + w, y, x + w - r.TopRightX, y, x + w, y + r.TopRightY, tr);
    cairo_line_to(Cr, x + w, y + h - (br ? r.BottomRightY : 0));
    corner(x + w, y + h, x + w, y + h - r.BottomRightY, x + w - r.BottomRightX, y + h, br);
    cairo_line_to(Cr, x + (bl ? r.BottomLeftX : 0), y + h);
    corner(x, y + h, x + r.BottomLeftX, y + h, x, y + h - r.BottomLeftY, bl);
    cairo_close_path(Cr);
}

// Replaces cairo's current path. Only square boxes go through SnapRect; rounded ones keep their
// exact coordinates.
void TZendraCairoCanvas::BoxPath(float x, float y, float w, float h, const TZendraBorderRadii &radii) {
    cairo_new_path(Cr);
    if (HasBorderRadius(radii))
        RoundedRectPath(x, y, w, h, radii);
    else
        RectPath(SnapRect(x, y, w, h));
}

// Four cubics, starting at the rightmost point and going through the bottom, left and top. A 40 by
// 20 box at the origin has its centre at (20, 10) and control offsets of about 11.05 and 5.52.
void TZendraCairoCanvas::EllipsePath(float x, float y, float w, float h) {
    double rx = w / 2.0, ry = h / 2.0, cx = x + rx, cy = y + ry, kx = rx * kKappa, ky = ry * kKappa;
    cairo_new_path(Cr);
    cairo_move_to(Cr, cx + rx, cy);
    cairo_curve_to(Cr, cx + rx, cy + ky, cx + kx, cy + ry, cx, cy + ry);
    cairo_curve_to(Cr, cx - kx, cy + ry, cx - rx, cy + ky, cx - rx, cy);
    cairo_curve_to(Cr, cx - rx, cy - ky, cx - kx, cy - ry, cx, cy - ry);
    cairo_curve_to(Cr, cx + kx, cy - ry, cx + rx, cy - ky, cx + rx, cy);
    cairo_close_path(Cr);
}

void TZendraCairoCanvas::FillRect(float x, float y, float width, float height, const TZendraWebColor &color) {
    if (!Drawable() || color.A == 0)
        return;
    // No fill rule is set here, since a single rectangle fills the same under either rule.
    cairo_new_path(Cr);
    RectPath(SnapRect(x, y, width, height));
    SetColor(color);
    cairo_fill(Cr);
}

void TZendraCairoCanvas::FillBox(float x, float y, float width, float height, const TZendraBorderRadii &radii,
                                 const TZendraWebColor &color) {
    if (!Drawable() || color.A == 0)
        return;
    BoxPath(x, y, width, height, radii);
    SetColor(color);
    // The fill rule stays in the cairo context between calls, and EmitPath may have left it at
    // even-odd.
    cairo_set_fill_rule(Cr, CAIRO_FILL_RULE_WINDING);
    cairo_fill(Cr);
}

// Returns a pattern the caller must destroy or hand to FillWithPattern or StrokeWithPattern, or
// null when the stops, points or transform cannot be used. Box fills and strokes pass false for
// withTransform, path fills pass true.
cairo_pattern_t *TZendraCairoCanvas::LinearPattern(const TZendraLinearGradientLayer &layer, bool withTransform) const {
    if (!StopsUsable(layer) || !Finite({layer.StartPoint.X, layer.StartPoint.Y, layer.EndPoint.X, layer.EndPoint.Y}))
        return nullptr;
    cairo_pattern_t *pattern =
        cairo_pattern_create_linear(layer.StartPoint.X, layer.StartPoint.Y, layer.EndPoint.X, layer.EndPoint.Y);
    AddStops(pattern, layer);
    cairo_matrix_t identity;
    cairo_matrix_init_identity(&identity);
    // A copy of the base part, so that the transform can be switched off without touching the
    // caller's layer.
    TZendraGradientBase plain = layer;
    plain.HasTransform = plain.HasTransform && withTransform;
    if (!ApplyLayerTransform(pattern, plain, identity)) {
        cairo_pattern_destroy(pattern);
        return nullptr;
    }
    return pattern;
}

// An elliptical gradient: a unit circle stretched to the two radii around the centre.
cairo_pattern_t *TZendraCairoCanvas::RadialPattern(const TZendraRadialGradientLayer &layer, bool withTransform) const {
    // The radii are divided by below, so both must be above 0.
    if (!StopsUsable(layer) || !Finite({layer.Center.X, layer.Center.Y, layer.RadiusX, layer.RadiusY}) ||
        !(layer.RadiusX > 0) || !(layer.RadiusY > 0))
        return nullptr;
    cairo_pattern_t *pattern = cairo_pattern_create_radial(0, 0, 0, 0, 0, 1);
    AddStops(pattern, layer);
    cairo_matrix_t toUnit;
    // The translation, though added second, applies to points first. With the centre at (50, 50)
    // and radii 20 and 10, the user point (70, 50) becomes (20, 0) and then (1, 0), on the rim of
    // the unit circle, where the last colour sits.
    cairo_matrix_init_scale(&toUnit, 1.0 / layer.RadiusX, 1.0 / layer.RadiusY);
    cairo_matrix_translate(&toUnit, -layer.Center.X, -layer.Center.Y);
    TZendraGradientBase plain = layer;
    plain.HasTransform = plain.HasTransform && withTransform;
    if (!ApplyLayerTransform(pattern, plain, toUnit)) {
        cairo_pattern_destroy(pattern);
        return nullptr;
    }
    return pattern;
}

// Fills the path already in cairo and uses up the caller's reference to the pattern. The context
// holds its own reference as long as the pattern is its source, so destroying it here is fine.
void TZendraCairoCanvas::FillWithPattern(cairo_pattern_t *pattern) {
    cairo_set_source(Cr, pattern);
    cairo_fill(Cr);
    cairo_pattern_destroy(pattern);
}

void TZendraCairoCanvas::FillLinearGradient(float x, float y, float width, float height,
                                            const TZendraBorderRadii &radii, const TZendraLinearGradientLayer &layer) {
    if (!Drawable())
        return;
    // The pattern comes first, so an unusable gradient leaves cairo's path and source as they
    // were.
    if (cairo_pattern_t *pattern = LinearPattern(layer, false)) {
        BoxPath(x, y, width, height, radii);
        FillWithPattern(pattern);
    }
}

void TZendraCairoCanvas::FillRadialGradient(float x, float y, float width, float height,
                                            const TZendraBorderRadii &radii, const TZendraRadialGradientLayer &layer) {
    if (!Drawable())
        return;
    if (cairo_pattern_t *pattern = RadialPattern(layer, false)) {
        BoxPath(x, y, width, height, radii);
        FillWithPattern(pattern);
    }
}

// 360 flat sectors from the centre, drawn without antialiasing so that neighbours leave no seams,
// clipped to the box.
void TZendraCairoCanvas::FillConicGradient(float x, float y, float width, float height, const TZendraBorderRadii &radii,
                                           const TZendraConicGradientLayer &layer) {
    if (!Drawable() || !StopsUsable(layer) ||
        !Finite({x, y, width, height, layer.Center.X, layer.Center.Y, layer.StartAngle}))
        return;
    double cx = layer.Center.X, cy = layer.Center.Y;
    // The farthest side distance times 1.5 reaches past the corners, since a corner is at most
    // about 1.414 times that distance away. For a 100 by 100 box around its centre, r is 75 and
    // the corners lie at about 70.7.
    double r =
        1.5 * std::max({std::abs(y + height - cy), std::abs(y - cy), std::abs(x + width - cx), std::abs(x - cx)});
    // A box without extent around the centre would otherwise give sectors of no size.
    r = std::max(r, 1.0);
    // RestoreState at the end pops the clip pushed next, so the two calls must stay paired around
    // the drawing.
    SaveState();
    PushClipBox({x, y, width, height}, radii);
    cairo_antialias_t antialias = cairo_get_antialias(Cr);
    cairo_set_antialias(Cr, CAIRO_ANTIALIAS_NONE);
    constexpr int kSectors = 360;
    for (int i = 0; i < kSectors; ++i) {
        // Taking off 90 degrees makes angle 0 point up. With StartAngle 0, sector 0 starts at -90
        // degrees, straight up as y grows downwards, and sector 90 starts at 0 degrees, to the
        // right; the sweep is clockwise.
        double a0 = (360.0 / kSectors * i + (layer.StartAngle - 90)) * std::numbers::pi / 180;
        double a1 = (360.0 / kSectors * (i + 1) + (layer.StartAngle - 90)) * std::numbers::pi / 180;
        cairo_new_path(Cr);
        cairo_move_to(Cr, cx, cy);
        cairo_line_to(Cr, cx + r * std::cos(a0), cy + r * std::sin(a0));
        cairo_line_to(Cr, cx + r * std::cos(a1), cy + r * std::sin(a1));
        cairo_close_path(Cr);
        // A sector takes the colour at its starting edge: sector 90 uses t = 0.25, and the last
        // one uses 359/360, so t stays below 1.
        SetColor(ConicColor(layer.Points, double(i) / kSectors));
        cairo_fill(Cr);
    }
    // Put back by hand because PushClipBox may have pushed an entry without a cairo_save, and then
    // popping it restores nothing in cairo.
    cairo_set_antialias(Cr, antialias);
    RestoreState();
}

void TZendraCairoCanvas::FillEllipse(float x, float y, float width, float height, const TZendraWebColor &color) {
    if (!Drawable() || color.A == 0)
        return;
    EllipsePath(x, y, width, height);
    SetColor(color);
    cairo_fill(Cr);
}

// The default pen of the platform's untyped strokes: flat caps, mitred joins, solid.
static void PlainPen(cairo_t *cr, float width) {
    // Pen settings persist in the cairo context, so each one is written here; otherwise the caps
    // or dashes of an earlier path stroke would show up in this one.
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(cr, 10);
    cairo_set_dash(cr, nullptr, 0, 0);
}

void TZendraCairoCanvas::DrawEllipse(float x, float y, float width, float height, const TZendraWebColor &color,
                                     float lineWidth) {
    // Written as !(lineWidth > 0) so that NaN is turned away too.
    if (!Drawable() || color.A == 0 || !(lineWidth > 0) || !std::isfinite(lineWidth))
        return;
    EllipsePath(x, y, width, height);
    SetColor(color);
    PlainPen(Cr, lineWidth);
    cairo_stroke(Cr);
}

void TZendraCairoCanvas::DrawRect(float x, float y, float width, float height, const TZendraWebColor &color,
                                  float lineWidth) {
    if (!Drawable() || color.A == 0 || !(lineWidth > 0) || !std::isfinite(lineWidth))
        return;
    cairo_new_path(Cr);
    // The stroke is centred on the snapped edges: a line width of 2 covers 1 unit inside and 1
    // outside.
    RectPath(SnapRect(x, y, width, height));
    SetColor(color);
    PlainPen(Cr, lineWidth);
    cairo_stroke(Cr);
}

void TZendraCairoCanvas::DrawLine(float x1, float y1, float x2, float y2, const TZendraWebColor &color, float lineWidth,
                                  uint8_t style) {
    if (!Drawable() || color.A == 0 || !(lineWidth > 0) || !std::isfinite(lineWidth))
        return;
    cairo_new_path(Cr);
    cairo_move_to(Cr, x1, y1);
    cairo_line_to(Cr, x2, y2);
    SetColor(color);
    PlainPen(Cr, lineWidth);
    // Styles other than 2 and 3 keep the solid pen. For a line width of 4, style 2 puts round dots
    // 4 across at 0, 8, 16 and so on, and style 3 switches 8 on and 8 off, the round caps adding 2
    // at each end of a dash.
    if (style == 2 || style == 3) {
        // Dots are zero-length dashes with round caps, a line width apart; dashes two widths long.
        double dots[] = {0, 2.0 * lineWidth}, dashes[] = {2.0 * lineWidth, 2.0 * lineWidth};
        cairo_set_dash(Cr, style == 2 ? dots : dashes, 2, 0);
        // Must follow PlainPen, which sets flat caps; with those a zero-length dash would draw
        // nothing.
        cairo_set_line_cap(Cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(Cr, CAIRO_LINE_JOIN_ROUND);
        cairo_set_miter_limit(Cr, 1);
    }
    cairo_stroke(Cr);
}

void TZendraCairoCanvas::DrawPolyline(const float *points, int32_t lastIndex, const TZendraWebColor &color,
                                      float lineWidth) {
    // lastIndex is the index of the last float, not a point count: 7 means eight floats and four
    // points. A trailing x without its y is dropped, so 6 gives three points.
    int32_t count = lastIndex < 0 ? 0 : (lastIndex + 1) / 2;
    if (!Drawable() || !points || color.A == 0 || count < 2 || !(lineWidth > 0) || !std::isfinite(lineWidth))
        return;
    cairo_new_path(Cr);
    cairo_move_to(Cr, points[0], points[1]);
    for (int32_t i = 1; i < count; ++i)
        cairo_line_to(Cr, points[2 * i], points[2 * i + 1]);
    SetColor(color);
    PlainPen(Cr, lineWidth);
    // Replaces the flat caps and mitred joins that PlainPen has just set.
    cairo_set_line_cap(Cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(Cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(Cr);
}

// The pen of path strokes: the canvas's cap, join and dashes (dash lengths in CSS pixels).
void TZendraCairoCanvas::ApplyStrokeStyle(float width) {
    cairo_set_line_width(Cr, width);
    cairo_set_line_cap(Cr, CapOf(LineCap));
    cairo_set_line_join(Cr, JoinOf(LineJoin));
    // Mitred joins sharper than about 29 degrees exceed this limit and are bevelled.
    cairo_set_miter_limit(Cr, 4);
    // Unusable dashes fall through to the branch that clears them, so a dash list cairo would
    // reject never reaches it and no older one stays in force.
    if (width > 0 && DashesUsable(DashArray) && std::isfinite(DashOffset)) {
        std::vector<double> dashes(DashArray.begin(), DashArray.end());
        cairo_set_dash(Cr, dashes.data(), int(dashes.size()), DashOffset);
    } else {
        cairo_set_dash(Cr, nullptr, 0, 0);
    }
}

// PathStarted tells a begun but empty path from no path at all. StartX and StartY keep old values,
// which count only while HasPoint is set.
void TZendraCairoCanvas::ResetPath() {
    Path.clear();
    PathStarted = FigureOpen = HasPoint = false;
}

void TZendraCairoCanvas::BeginPath() {
    ResetPath();
    PathStarted = true;
}

void TZendraCairoCanvas::MoveTo(float x, float y) {
    // MoveTo is the one drawing command that begins a path by itself; LineTo and CubicTo without
    // an earlier MoveTo record nothing.
    if (!PathStarted)
        BeginPath();
    Path.push_back({TPathOp::Move, {x, y}});
    FigureOpen = true;
    StartX = x;
    StartY = y;
    HasPoint = true;
}

// A drawing command after ClosePath starts a new figure at the last MoveTo point.
void TZendraCairoCanvas::EnsureFigure() {
    // After MoveTo(10, 10), LineTo(50, 10) and ClosePath, a LineTo(10, 50) records Move(10, 10)
    // and then Line(10, 50). Without any MoveTo there is no point to return to, and the figure
    // stays closed.
    if (PathStarted && !FigureOpen && HasPoint) {
        Path.push_back({TPathOp::Move, {StartX, StartY}});
        FigureOpen = true;
    }
}

void TZendraCairoCanvas::LineTo(float x, float y) {
    EnsureFigure();
    if (FigureOpen)
        Path.push_back({TPathOp::Line, {x, y}});
}

void TZendraCairoCanvas::CubicTo(float x1, float y1, float x2, float y2, float x, float y) {
    EnsureFigure();
    if (FigureOpen)
        Path.push_back({TPathOp::Cubic, {x1, y1, x2, y2, x, y}});
}

void TZendraCairoCanvas::ClosePath() {
    // Closing twice, or before any figure, adds nothing.
    if (!FigureOpen)
        return;
    Path.push_back({TPathOp::Close, {}});
    FigureOpen = false;
}

// Puts the recorded path into cairo under the current transform; false without a path.
bool TZendraCairoCanvas::EmitPath(bool evenOdd) {
    // A path that was begun but has no segments still returns true and leaves cairo with an empty
    // path. The recorded points are untransformed, so the transform that counts is the one in
    // force here, not the one at recording time.
    if (!PathStarted)
        return false;
    cairo_new_path(Cr);
    for (const TPathSegment &s : Path) {
        switch (s.Op) {
        case TPathOp::Move:
            cairo_move_to(Cr, s.P[0], s.P[1]);
            break;
        case TPathOp::Line:
            cairo_line_to(Cr, s.P[0], s.P[1]);
            break;
        case TPathOp::Cubic:
            cairo_curve_to(Cr, s.P[0], s.P[1], s.P[2], s.P[3], s.P[4], s.P[5]);
            break;
        case TPathOp::Close:
            cairo_close_path(Cr);
            break;
        }
    }
    // The rule governs cairo_clip as well as fills, which is why PushGeometryClip can rely on it.
    cairo_set_fill_rule(Cr, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    return true;
}

void TZendraCairoCanvas::FillPath(const TZendraWebColor &color, bool evenOdd) {
    if (Drawable() && color.A != 0 && EmitPath(evenOdd)) {
        SetColor(color);
        cairo_fill(Cr);
    }
    // The path is used up even when nothing was drawn, so a skipped fill does not leak its
    // segments into the next path.
    ResetPath();
}

void TZendraCairoCanvas::StrokePath(const TZendraWebColor &color, float width) {
    // EmitPath comes last in the test, so cairo's path is replaced only when a stroke will follow.
    // Its fill rule has no effect on strokes.
    if (Drawable() && color.A != 0 && width > 0 && std::isfinite(width) && EmitPath(false)) {
        SetColor(color);
        ApplyStrokeStyle(width);
        cairo_stroke(Cr);
    }
    ResetPath();
}

void TZendraCairoCanvas::FillAndStrokePath(const TZendraWebColor &fill, const TZendraWebColor &stroke, float width,
                                           bool evenOdd) {
    if (Drawable() && EmitPath(evenOdd)) {
        if (fill.A != 0) {
            SetColor(fill);
            // The preserving calls keep the path for the stroke, which goes over the fill; the
            // path is dropped by hand afterwards.
            cairo_fill_preserve(Cr);
        }
        if (stroke.A != 0 && width > 0 && std::isfinite(width)) {
            SetColor(stroke);
            ApplyStrokeStyle(width);
            cairo_stroke_preserve(Cr);
        }
        cairo_new_path(Cr);
    }
    ResetPath();
}

void TZendraCairoCanvas::DiscardPath() {
    ResetPath();
}

// Without a path or room for a layer nothing is pushed and the path stays.
void TZendraCairoCanvas::ClipToPath(bool evenOdd) {
    if (!PathStarted || !CanPushLayer())
        return;
    // Either branch pushes one entry that restores cairo's state, so a single PopLayer undoes the
    // clip. Through an unusable transform the clip is an empty path, which hides everything drawn
    // until then.
    if (TransformUsable) {
        PushGeometryClip(evenOdd);
    } else {
        cairo_save(Cr);
        cairo_new_path(Cr);
        cairo_clip(Cr);
        PushLayerKind({2, TPop::Restore});
    }
    ResetPath();
}

void TZendraCairoCanvas::FillPathLinearGradient(const TZendraLinearGradientLayer &layer, bool evenOdd) {
    cairo_pattern_t *pattern = Drawable() ? LinearPattern(layer, true) : nullptr;
    // FillWithPattern destroys the pattern; when there is no path to fill, it has to be released
    // here instead.
    if (pattern && EmitPath(evenOdd))
        FillWithPattern(pattern);
    else if (pattern)
        cairo_pattern_destroy(pattern);
    ResetPath();
}

void TZendraCairoCanvas::FillPathRadialGradient(const TZendraRadialGradientLayer &layer, bool evenOdd) {
    cairo_pattern_t *pattern = Drawable() ? RadialPattern(layer, true) : nullptr;
    if (pattern && EmitPath(evenOdd))
        FillWithPattern(pattern);
    else if (pattern)
        cairo_pattern_destroy(pattern);
    ResetPath();
}

// Takes over the caller's reference in every case, accepts null, and always resets the recorded
// path, so the callers need no cleanup of their own.
void TZendraCairoCanvas::StrokeWithPattern(cairo_pattern_t *pattern, float width) {
    if (pattern && width > 0 && std::isfinite(width) && EmitPath(false)) {
        cairo_set_source(Cr, pattern);
        ApplyStrokeStyle(width);
        cairo_stroke(Cr);
    }
    if (pattern)
        cairo_pattern_destroy(pattern);
    ResetPath();
}

// Strokes take the gradient without its own transform.
void TZendraCairoCanvas::StrokePathLinearGradient(const TZendraLinearGradientLayer &layer, float width) {
    StrokeWithPattern(Drawable() ? LinearPattern(layer, false) : nullptr, width);
}

void TZendraCairoCanvas::StrokePathRadialGradient(const TZendraRadialGradientLayer &layer, float width) {
    StrokeWithPattern(Drawable() ? RadialPattern(layer, false) : nullptr, width);
}

} // namespace zendra
