/*
 * Turns walked path segments into output, either as sink calls or as new command records. Both
 * routes go through WalkPathSegments, so they see absolute coordinates with the control points of
 * smooth curves already worked out, and both narrow the walk's doubles to float. The sink has no
 * quadratic or arc call, so EmitPathCommands raises quadratics to cubics and sends arcs through
 * ArcToBeziers, while AbsolutePathCommands keeps both as they are.
 */
#include <algorithm>
#include <cmath>

#include "svg_path_data.h"
#include "svg_path_walk.h"

namespace zendra {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoThirds = 0.6666666666666666;

// NaN fails every comparison, so it needs a test of its own; infinities are caught by the limit.
bool IsHugeOrNaN(double v) {
    return std::isnan(v) || std::fabs(v) > 1e9;
}

} // namespace

void ArcToBeziers(TZendraSvgPathSink &sink, float x0f, float y0f, float rxf, float ryf, float rotation, bool largeArc,
                  bool sweep, float xf, float yf) {
    const double x0 = x0f, y0 = y0f, x = xf, y = yf;
    for (double v : {x0, y0, x, y, double(rxf), double(ryf), double(rotation)}) {
        if (IsHugeOrNaN(v)) {
            // A bad radius or rotation still leaves a usable end point, which a line reaches so
            // that the path stays connected. With a bad end point nothing is emitted.
            if (!IsHugeOrNaN(x) && !IsHugeOrNaN(y))
                sink.LineTo(xf, yf);
            return;
        }
    }
    if (std::fabs(x - x0) < 0.001 && std::fabs(y - y0) < 0.001)
        return;
    double rx = std::fabs(double(rxf)), ry = std::fabs(double(ryf));
    if (rx < 0.001 || ry < 0.001) {
        sink.LineTo(xf, yf);
        return;
    }
    const double phi = rotation * kPi / 180.0;
    const double c = std::cos(phi), s = std::sin(phi);
    // The start point seen from the middle of the chord, turned by -phi so that the ellipse's axes
    // lie along x and y. In this frame the end point is simply (-x1p, -y1p), which the vx and vy
    // line below relies on.
    const double x1p = c * (x0 - x) / 2 + s * (y0 - y) / 2;
    const double y1p = -s * (x0 - x) / 2 + c * (y0 - y) / 2;
    const double lambda = x1p * x1p / (rx * rx) + y1p * y1p / (ry * ry);
    // Above 1 the radii are too short to span the two points, and both grow by the same factor
    // until they just reach. From (0, 0) to (10, 0) with radii of 1, x1p is -5, lambda is 25 and
    // both radii become 5.
    if (lambda > 1) {
        rx *= std::sqrt(lambda);
        ry *= std::sqrt(lambda);
    }
    const double d = rx * rx * y1p * y1p + ry * ry * x1p * x1p;
    if (d <= 0) {
        sink.LineTo(xf, yf);
        return;
    }
    // For radii that were just scaled up the numerator should be 0 but may round to slightly below
    // it; the max keeps the root from becoming NaN.
    double k = std::sqrt(std::max(0.0, (rx * rx * ry * ry - rx * rx * y1p * y1p - ry * ry * x1p * x1p) / d));
    // Two ellipses of this size pass through both points, with centres on opposite sides of the
    // chord. The sign of k picks the one that fits the two flags.
    if (largeArc == sweep)
        k = -k;
    const double cxp = k * rx * y1p / ry, cyp = -k * ry * x1p / rx;
    const double cx = c * cxp - s * cyp + (x0 + x) / 2;
    const double cy = s * cxp + c * cyp + (y0 + y) / 2;
    const double ux = (x1p - cxp) / rx, uy = (y1p - cyp) / ry;
    const double vx = (-x1p - cxp) / rx, vy = (-y1p - cyp) / ry;
    const double lengthU = std::hypot(ux, uy), lengthV = std::hypot(vx, vy);
    // The clamp keeps a rounded 1.0000001 out of acos, which would return NaN. As acos only covers
    // 0 to pi, the sign of uy then tells the lower half from the upper.
    double theta1 = std::acos(std::clamp(ux / std::max(lengthU, 0.0001), -1.0, 1.0));
    if (uy < 0)
        theta1 = -theta1;
    double delta = std::acos(std::clamp((ux * vx + uy * vy) / std::max(lengthU * lengthV, 0.0001), -1.0, 1.0));
    if (ux * vy - uy * vx < 0)
        delta = -delta;
    // Goes the other way round when the shorter turn runs against the sweep flag: -90 degrees with
    // sweep set becomes 270.
    if (sweep && delta < 0)
        delta += 2 * kPi;
    else if (!sweep && delta > 0)
        delta -= 2 * kPi;
    // Each cubic covers at most a quarter turn, so 270 degrees gives three pieces of 90.
    const double segments = std::max(1.0, std::ceil(std::fabs(delta) / (kPi / 2)));
    const double step = delta / segments;
    // The control-point distance on a unit circle for one piece, about 0.5523 for 90 degrees. It
    // takes the sign of step, so the tangents below point the right way for both sweep directions.
    const double kappa = 4.0 / 3.0 * std::tan(step / 4);
    if (std::isnan(cx) || std::isnan(cy) || std::isnan(theta1) || std::isnan(kappa) || std::fabs(cx) > 1e9 ||
        std::fabs(cy) > 1e9 || segments > 4) {
        sink.LineTo(xf, yf);
        return;
    }
    // ex and ey map a point of the unit circle onto the real ellipse: scaled by the radii, turned
    // by phi, moved to the centre.
    auto ex = [&](double px, double py) { return static_cast<float>(rx * c * px - ry * s * py + cx); };
    auto ey = [&](double px, double py) { return static_cast<float>(rx * s * px + ry * c * py + cy); };
    for (int i = 0; i < int(segments); ++i) {
        const double t1 = theta1 + i * step, t2 = t1 + step;
        const double ax = std::cos(t1) - kappa * std::sin(t1), ay = std::sin(t1) + kappa * std::cos(t1);
        const double bx = std::cos(t2) + kappa * std::sin(t2), by = std::sin(t2) - kappa * std::cos(t2);
        sink.CubicTo(ex(ax, ay), ey(ax, ay), ex(bx, by), ey(bx, by), ex(std::cos(t2), std::sin(t2)),
                     ey(std::cos(t2), std::sin(t2)));
    }
}

void EmitPathCommands(const TZendraSvgPathCmds &commands, TZendraSvgPathSink &sink) {
    WalkPathSegments(commands, [&sink](const TZendraSvgSegment &s) {
        auto f = [](double v) { return static_cast<float>(v); };
        switch (s.Kind) {
        case TZendraSvgSegment::Move:
            sink.MoveTo(f(s.X), f(s.Y));
            break;
        case TZendraSvgSegment::ImplicitLine:
        case TZendraSvgSegment::Line:
            sink.LineTo(f(s.X), f(s.Y));
            break;
        case TZendraSvgSegment::Cubic:
        case TZendraSvgSegment::Smooth:
            sink.CubicTo(f(s.C1X), f(s.C1Y), f(s.C2X), f(s.C2Y), f(s.X), f(s.Y));
            break;
        case TZendraSvgSegment::Quad:
        case TZendraSvgSegment::SmoothQuad:
            // Each cubic control point lies two thirds of the way from its end point to the
            // quadratic's control point. From (0, 0) over (3, 3) to (6, 0) they are (2, 2) and (4,
            // 2).
            sink.CubicTo(f(s.FromX + kTwoThirds * (s.C1X - s.FromX)), f(s.FromY + kTwoThirds * (s.C1Y - s.FromY)),
                         f(s.X + kTwoThirds * (s.C1X - s.X)), f(s.Y + kTwoThirds * (s.C1Y - s.Y)), f(s.X), f(s.Y));
            break;
        case TZendraSvgSegment::Arc:
            ArcToBeziers(sink, f(s.FromX), f(s.FromY), f(s.Rx), f(s.Ry), f(s.Rotation), s.LargeArc, s.Sweep, f(s.X),
                         f(s.Y));
            break;
        case TZendraSvgSegment::Close:
            sink.ClosePath();
            break;
        }
    });
}

// Writes one record per segment, so repeats are spelled out: "m 1 1 2 2" becomes M 1 1 and L 3 3.
// Smooth curves come out as plain C and Q, and their meaning no longer depends on the record
// before.
TZendraSvgPathCmds AbsolutePathCommands(const TZendraSvgPathCmds &commands) {
    TZendraSvgPathCmds out;
    WalkPathSegments(commands, [&out](const TZendraSvgSegment &s) {
        auto f = [](double v) { return static_cast<float>(v); };
        switch (s.Kind) {
        case TZendraSvgSegment::Move:
            out.push_back({'M', {f(s.X), f(s.Y)}});
            break;
        case TZendraSvgSegment::ImplicitLine:
        case TZendraSvgSegment::Line:
            out.push_back({'L', {f(s.X), f(s.Y)}});
            break;
        case TZendraSvgSegment::Cubic:
        case TZendraSvgSegment::Smooth:
            out.push_back({'C', {f(s.C1X), f(s.C1Y), f(s.C2X), f(s.C2Y), f(s.X), f(s.Y)}});
            break;
        case TZendraSvgSegment::Quad:
        case TZendraSvgSegment::SmoothQuad:
            out.push_back({'Q', {f(s.C1X), f(s.C1Y), f(s.X), f(s.Y)}});
            break;
        case TZendraSvgSegment::Arc:
            out.push_back(
                {'A',
                 {f(s.Rx), f(s.Ry), f(s.Rotation), s.LargeArc ? 1.0f : 0.0f, s.Sweep ? 1.0f : 0.0f, f(s.X), f(s.Y)}});
            break;
        case TZendraSvgSegment::Close:
            out.push_back({'Z', {}});
            break;
        }
    });
    return out;
}

} // namespace zendra
