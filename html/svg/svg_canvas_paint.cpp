// Gradient paint servers on the canvas: a solid colour for one stop, canvas gradient layers for
// more, repeat and reflect spreads drawn as a pad gradient of repeated stops.
#include <algorithm>
#include <cmath>

#include "svg_canvas_renderer.h"
#include "svg_transform.h"

namespace zendra {

namespace {

// Appends to the layer without clearing it, so the layer should arrive with no points. The opacity
// goes into each stop's alpha because the canvas gradient calls take no separate opacity.
void AddGradientStops(TZendraGradientBase &layer, const TZendraSvgGradient &gradient, float opacity) {
    for (const TZendraSvgGradientStop &stop : gradient.Stops)
        layer.Points.push_back(InitColorPoint(stop.Offset, ScaleAlpha(stop.Color, opacity)));
}

struct TBox {
    float MinX, MinY, MaxX, MaxY;
};

// The gradient line from start to end, widened for a repeat or reflect spread to the
// repetitions that cover the box (at most kSvgMaxSpreadCopies, centred on the box).
void ExpandSpreadStops(TZendraLinearGradientLayer &layer, const TZendraSvgGradient &gradient, TZendraLayerPoint start,
                       TZendraLayerPoint end, const TBox &box, float opacity) {
    const double dx = double(end.X) - start.X, dy = double(end.Y) - start.Y;
    // This is the squared length of the line, which is what the projection below divides by, so no
    // square root is needed. The test that follows keeps a line of almost no length away from that
    // division.
    const double length = dx * dx + dy * dy;
    if (gradient.Spread == 0 || !gradient.SpreadSet || gradient.Stops.size() < 2 || length < 1e-9) {
        layer.StartPoint = start;
        layer.EndPoint = end;
        AddGradientStops(layer, gradient, opacity);
        return;
    }
    double tmin = 0, tmax = 1;
    for (float cx : {box.MinX, box.MaxX})
        for (float cy : {box.MinY, box.MaxY}) {
            // Projects a box corner onto the gradient line: t is 0 at start, 1 at end, and outside
            // that range where the box reaches past the line.
            double t = ((cx - start.X) * dx + (cy - start.Y) * dy) / length;
            tmin = std::min(tmin, t);
            tmax = std::max(tmax, t);
        }
    // Whole repetitions are needed for the copies to line up with the original at 0 to 1. For a
    // line from x = 0 to 10 and a box from 0 to 35, t runs from 0 to 3.5, so kmin is 0, kmax is 4
    // and four copies are made.
    double kmin = std::floor(tmin), kmax = std::ceil(tmax);
    if (kmin >= kmax)
        kmax = kmin + 1;
    double n = kmax - kmin;
    if (n > kSvgMaxSpreadCopies) {
        // With t from 0 to 1000 the middle is 500, so the 256 copies cover repetitions 372 to 628
        // and the padded end colours fill the rest.
        double middle = std::floor((tmin + tmax) / 2);
        kmin = middle - kSvgMaxSpreadCopies / 2;
        n = kSvgMaxSpreadCopies;
    }
    // The line is stretched to n times its length while the stop offsets are divided by n, so a
    // copy keeps the length of the original gradient.
    layer.StartPoint = {float(start.X + kmin * dx), float(start.Y + kmin * dy)};
    layer.EndPoint = {float(start.X + (kmin + n) * dx), float(start.Y + (kmin + n) * dy)};
    const int copies = int(n);
    layer.Points.reserve(layer.Points.size() + size_t(copies) * gradient.Stops.size());
    for (int i = 0; i < copies; ++i) {
        const double base = double(i) / n;
        // Parity comes from the absolute repetition number, so repetition 0 stays unreversed
        // wherever kmin lies. The fabs matters because fmod keeps the sign: -1 would give -1.0 and
        // miss the comparison.
        const bool reversed = gradient.Spread == 2 && std::fmod(std::fabs(kmin + i), 2.0) == 1.0;
        const size_t count = gradient.Stops.size();
        for (size_t j = 0; j < count; ++j) {
            // A reversed copy walks the stops backwards so that its mirrored offsets still ascend.
            // With n = 4 and i = 1, a last stop at 1 lands on 0.25 and a first stop at 0 lands on
            // 0.5.
            const TZendraSvgGradientStop &stop = gradient.Stops[reversed ? count - 1 - j : j];
            const double offset = reversed ? base + (1 - stop.Offset) / n : base + stop.Offset / n;
            layer.Points.push_back(InitColorPoint(float(offset), ScaleAlpha(stop.Color, opacity)));
        }
    }
}

TZendraLayerPoint MapPoint(const TZendraMatrix &m, float x, float y) {
    TZendraLayerPoint p;
    AffineTransformPoint(m, x, y, p.X, p.Y);
    return p;
}

} // namespace

void TZendraSvgCanvasRenderer::FillPathWithGradient(const TZendraSvgState &state, bool evenOdd) {
    PaintWithGradient(state, false, evenOdd);
}

void TZendraSvgCanvasRenderer::StrokePathWithGradient(const TZendraSvgState &state) {
    PaintWithGradient(state, true, false);
}

// Each way out of here either paints the canvas's current path or discards it, so no path is left
// behind to join the next one.
void TZendraSvgCanvasRenderer::PaintWithGradient(const TZendraSvgState &state, bool stroke, bool evenOdd) {
    const TZendraSvgGradient *gradient = ResolveGradient(stroke ? state.StrokeServer : state.FillServer);
    if (!gradient || gradient->Stops.empty()) {
        Canvas->DiscardPath();
        return;
    }
    const float opacity = stroke ? state.StrokeOpacity : state.FillOpacity;
    // Handled before the bounds are looked at, so a single-stop gradient still paints a shape
    // whose box is flat.
    if (gradient->Stops.size() == 1) {
        TZendraWebColor color = ScaleAlpha(gradient->Stops[0].Color, opacity);
        if (stroke)
            Canvas->StrokePath(color, state.StrokeWidth);
        else
            Canvas->FillPath(color, evenOdd);
        return;
    }
    const float w = Bounds.MaxX - Bounds.MinX, h = Bounds.MaxY - Bounds.MinY;
    const bool boxUnits = !gradient->UserSpace;
    // Box units have no meaning on a box without width or height, so a straight horizontal line
    // with such a gradient is not painted.
    if (boxUnits && (!Bounds.Valid || w < 0.001f || h < 0.001f)) {
        Canvas->DiscardPath();
        return;
    }
    const bool hasMatrix = !gradient->Transform.empty();
    const TZendraMatrix g = hasMatrix ? ParseSvgTransform(gradient->Transform) : TZendraMatrix{};
    // A bounding-box fill keeps unit coordinates and maps the layer; a stroke converts them.
    const bool mapped = boxUnits && !stroke;
    const bool converted = boxUnits && stroke;
    auto point = [&](float x, float y) {
        if (converted) {
            x = x * w + Bounds.MinX;
            y = y * h + Bounds.MinY;
        }
        return hasMatrix ? MapPoint(g, x, y) : TZendraLayerPoint{x, y};
    };
    auto mapLayer = [&](TZendraGradientBase &layer) {
        if (mapped) {
            layer.HasTransform = true;
            // Sends the unit square to the path's box: for a box from (10, 20) to (110, 70) the
            // point (0.5, 0.5) lands on (60, 45).
            layer.Transform = {w, 0, 0, h, Bounds.MinX, Bounds.MinY};
        }
    };
    if (gradient->Radial) {
        TZendraRadialGradientLayer layer;
        mapLayer(layer);
        layer.Center = point(gradient->Cx, gradient->Cy);
        float rx = converted ? gradient->R * w : gradient->R, ry = converted ? gradient->R * h : gradient->R;
        if (hasMatrix) {
            // The radii grow by the lengths of the matrix's transformed unit axes: a scale of 2 by
            // 3 doubles rx and triples ry, and a rotation changes neither.
            rx *= std::sqrt(g.A * g.A + g.B * g.B);
            ry *= std::sqrt(g.C * g.C + g.D * g.D);
        }
        layer.RadiusX = rx;
        layer.RadiusY = ry;
        AddGradientStops(layer, *gradient, opacity);
        if (stroke)
            Canvas->StrokePathRadialGradient(layer, state.StrokeWidth);
        else
            Canvas->FillPathRadialGradient(layer, evenOdd);
        return;
    }
    TZendraLinearGradientLayer layer;
    mapLayer(layer);
    // The box has to be in the same coordinates as the line's points, or the repetitions would be
    // counted wrongly; a mapped layer works in the unit square.
    const TBox box = mapped ? TBox{0, 0, 1, 1} : TBox{Bounds.MinX, Bounds.MinY, Bounds.MaxX, Bounds.MaxY};
    ExpandSpreadStops(layer, *gradient, point(gradient->X1, gradient->Y1), point(gradient->X2, gradient->Y2), box,
                      opacity);
    if (stroke)
        Canvas->StrokePathLinearGradient(layer, state.StrokeWidth);
    else
        Canvas->FillPathLinearGradient(layer, evenOdd);
}

} // namespace zendra
