/*
 * Turns a parsed gradient and a tile into a drawable layer: canvas geometry plus a list of colour
 * points. The geometry functions come first, because the length they return is what
 * BuildGradientColorPoints divides pixel stops by. That function then works on the layer's Points
 * in place, through passes that each rely on the one before: positions, hints, padding,
 * transparent colours, repeats. Conic geometry returns 0, which suits angle and percentage stops
 * since they need no length.
 */
#include "css_gradient_layer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zendra {

TZendraColorPoint InitColorPoint(float position, const TZendraWebColor &color) {
    TZendraColorPoint point;
    point.Position = position;
    point.Color = color;
    return point;
}

namespace {

bool IsFinite(float x) {
    return std::isfinite(x);
}

// A stop's fraction of a line of length L.
float StopFraction(const TZendraGradientColorStop &stop, float length) {
    // Angles are fractions of a full turn, so 90 degrees gives 0.25 and the length is not used.
    if (stop.HasAngle)
        return stop.Angle / 360;
    const TZendraCssLength &l = stop.Length;
    // A zero length makes this division infinite or NaN, as it does for the pixel cases below; the
    // caller tests the result with IsFinite.
    if (l.IsMathFunction())
        return l.CalcPercent(length) / length;
    if (l.Units == cssUnitsPercentage)
        return l.Value / 100;
    // 50% + 20px on a line of 200 gives 0.5 + 0.1 = 0.6.
    if (l.IsCalc())
        return l.Percent / 100 + l.Value / length;
    return l.Value / length;
}

} // namespace

bool BuildGradientColorPoints(TZendraGradientBase &layer, float length, int32_t functionId,
                              const std::vector<TZendraGradientColorStop> &stops, const TZendraWebColor &current) {
    // The probe serves only to classify the function id; a non-gradient leaves the layer's points
    // untouched.
    TZendraGradient probe(functionId);
    if (!probe.IsLinear() && !probe.IsRadial() && !probe.IsConic())
        return false;
    std::vector<TZendraColorPoint> &points = layer.Points;
    points.clear();
    // Runs parallel to points, not to stops, because a hint adds no point of its own.
    std::vector<bool> given;
    bool transparent = false;
    for (const TZendraGradientColorStop &stop : stops) {
        if (stop.IsHint) {
            // A hint belongs to the colour before it, so one ahead of the first colour is dropped.
            // Of two hints in a row the later wins.
            if (points.empty())
                continue;
            const float f = StopFraction(stop, length);
            points.back().Hint = f;
            points.back().HintSet = IsFinite(f);
            continue;
        }
        TZendraColorPoint point = InitColorPoint(0, stop.Color.CurrentColor ? current : stop.Color);
        const bool has = stop.HasLength || stop.HasAngle;
        if (has) {
            const float f = StopFraction(stop, length);
            // A position that is not finite becomes 0 but still counts as given, so it is not
            // spread later.
            point.Position = IsFinite(f) ? f : 0;
        }
        transparent = transparent || point.Color.A == 0;
        points.push_back(point);
        given.push_back(has);
    }
    if (points.empty())
        return false;
    const size_t n = points.size();
    // A first point without a position keeps the 0 it was made with. For a single point this also
    // marks the last one as given, so it is not moved to 1.
    given[0] = true;
    if (!given[n - 1])
        points[n - 1].Position = 1, given[n - 1] = true;
    // Given positions may not run backwards: 0, 0.6, 0.4 becomes 0, 0.6, 0.6. Points without a
    // position are skipped, as they still hold a meaningless 0.
    float largest = points[0].Position;
    for (size_t i = 1; i < n; ++i) {
        if (!given[i])
            continue;
        if (points[i].Position < largest)
            points[i].Position = largest;
        largest = std::max(largest, points[i].Position);
    }
    for (size_t i = 1; i < n; ++i) {
        if (given[i])
            continue;
        // The search ends because the last point was marked as given above. With 0, two open
        // points and 0.9, i is 1 and j is 3, so the step is 0.9 / 3 and the open points land on
        // 0.3 and 0.6.
        size_t j = i;
        while (!given[j])
            ++j;
        const float step = (points[j].Position - points[i - 1].Position) / static_cast<float>(j - i + 1);
        for (size_t k = i; k < j; ++k)
            points[k].Position = points[k - 1].Position + step;
        i = j;
    }
    // The last point has no next point to blend towards. The other hints are clamped only now,
    // when the positions on both sides are final.
    points[n - 1].HintSet = false;
    for (size_t i = 0; i + 1 < n; ++i)
        if (points[i].HintSet)
            points[i].Hint = std::clamp(points[i].Hint, points[i].Position, points[i + 1].Position);
    const bool repeating = probe.IsRepeating();
    // Padding would stretch the period of a repeating gradient, which is the distance from first
    // to last point, so only the others get it: 0.2 and 0.8 become 0, 0.2, 0.8, 1.
    if (!repeating) {
        if (points.front().Position > 0)
            points.insert(points.begin(), InitColorPoint(0, points.front().Color));
        if (points.back().Position < 1)
            points.push_back(InitColorPoint(1, points.back().Color));
    }
    // Runs before the repeat so that the copies carry the corrected colours.
    if (transparent)
        FixTransparentColorPoints(points);
    if (repeating)
        RepeatColorPoints(points, length);
    return true;
}

void FixTransparentColorPoints(std::vector<TZendraColorPoint> &points) {
    auto rgbOf = [](const TZendraColorPoint &p) { return TZendraWebColor::Init(p.Color.R, p.Color.G, p.Color.B, 0); };
    for (size_t i = 0; i < points.size(); ++i) {
        if (points[i].Color.A != 0)
            continue;
        const bool first = i == 0, last = i + 1 == points.size();
        // An end point has one neighbour to copy from; a lone point has none and stays as it is.
        if (first && !last) {
            points[i].Color = rgbOf(points[i + 1]);
        } else if (last && !first) {
            points[i].Color = rgbOf(points[i - 1]);
        } else if (!first && !last) {
            // An inner point is split in two at the same position, one for each side: red,
            // transparent, blue becomes red, red at alpha 0, blue at alpha 0, blue. The original
            // goes second and keeps its hint towards the next point.
            TZendraColorPoint before = InitColorPoint(points[i].Position, rgbOf(points[i - 1]));
            points[i].Color = rgbOf(points[i + 1]);
            points.insert(points.begin() + static_cast<std::ptrdiff_t>(i), before);
            ++i; // past the point itself
        }
    }
}

TZendraWebColor AverageColorPointsColor(const std::vector<TZendraColorPoint> &points, float period) {
    // Also keeps the even weight below from dividing by zero.
    if (points.size() == 1)
        return points[0].Color;
    double total = 0, r = 0, g = 0, b = 0;
    // The negated test catches NaN too. Without a usable period each segment weighs the same
    // instead of by its width.
    const bool even = !(period > 0) || !std::isfinite(period);
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        const double w = even ? 1.0 / static_cast<double>(points.size() - 1)
                              : (points[i + 1].Position - points[i].Position) / static_cast<double>(period);
        for (const TZendraColorPoint *p : {&points[i], &points[i + 1]}) {
            // Each end of a segment gets half its weight, scaled by alpha, so transparent points
            // add no colour. Dividing by total later restores the channel: opaque red to
            // transparent black, evenly weighted, gives red 255 at alpha 128.
            const double weight = p->Color.A / 255.0 * w * 0.5;
            total += weight;
            r += weight * p->Color.R, g += weight * p->Color.G, b += weight * p->Color.B;
        }
    }
    if (!(total > 0))
        return TZendraWebColor::Transparent();
    auto channel = [&](double sum) { return static_cast<uint8_t>(std::min(255.0, std::nearbyint(sum / total))); };
    return TZendraWebColor::Init(channel(r), channel(g), channel(b),
                                 static_cast<uint8_t>(std::min(255.0, std::nearbyint(total * 255))));
}

void RepeatColorPoints(std::vector<TZendraColorPoint> &points, float length) {
    if (points.empty())
        return;
    // Conic gradients arrive with length 0, which would make the product below 0 and turn every
    // repeat into its average colour.
    if (!(length > 0))
        length = 6283;
    const float first = points.front().Position, last = points.back().Position;
    const float period = last - first;
    // The product is the period in pixels. Returning here for tiny periods also keeps a zero
    // period out of the divisions below.
    if (length * period < 0.01f || std::isinf(period)) {
        const TZendraWebColor average = AverageColorPointsColor(points, period);
        points = {InitColorPoint(0, average), InitColorPoint(1, average)};
        return;
    }
    if (first <= 0 && last >= 1)
        return;
    // Starts with the copy that begins at or before 0. For points from 0.25 to 0.5, start is -1
    // and count is 2 + 1 + 1 = 4, giving copies that run from 0 to 1.
    const double start = std::floor(-first / static_cast<double>(period));
    double count = std::ceil((1 - last) / static_cast<double>(period)) - start + 1;
    // The integer division keeps count times the number of points within the limit.
    count = std::clamp(count, 1.0, static_cast<double>(kMaxRepeatedColorPoints / points.size()));
    std::vector<TZendraColorPoint> repeated;
    repeated.reserve(static_cast<size_t>(count) * points.size());
    for (size_t j = 0; j < static_cast<size_t>(count); ++j) {
        // Computed afresh from j rather than summed up, so rounding errors do not grow from copy
        // to copy.
        const float shift = static_cast<float>((static_cast<double>(j) + start) * period);
        for (TZendraColorPoint p : points) {
            p.Position += shift;
            if (p.HintSet)
                p.Hint += shift;
            repeated.push_back(p);
        }
    }
    points = std::move(repeated);
}

namespace {

TZendraLayerPoint GradientCenter(const TZendraGradient &g, const TZendraTileRect &r) {
    // The tile's middle stands on an axis with no flag set; a side keyword takes precedence over a
    // length.
    TZendraLayerPoint c{r.X + r.Width / 2, r.Y + r.Height / 2};
    if (g.Flags & gfLeft)
        c.X = r.X;
    else if (g.Flags & gfRight)
        c.X = r.X + r.Width;
    else if (g.Flags & gfLengthX)
        c.X = r.X + g.PositionX.CalcPercent(r.Width);
    if (g.Flags & gfTop)
        c.Y = r.Y;
    else if (g.Flags & gfBottom)
        c.Y = r.Y + r.Height;
    else if (g.Flags & gfLengthY)
        c.Y = r.Y + g.PositionY.CalcPercent(r.Height);
    return c;
}

float Distance(float dx, float dy) {
    return std::sqrt(dx * dx + dy * dy);
}

} // namespace

float SetLinearGeometry(TZendraLinearGradientLayer &layer, const TZendraGradient &g, const TZendraTileRect &r) {
    double angle = g.Angle;
    // For a corner, the angle is chosen so that the halfway colour runs through the two
    // neighbouring corners. To the top right of a 300 x 100 tile this gives 90 - 71.57 = 18.43
    // degrees, not 45.
    if (g.Flags & (gfLeft | gfRight)) {
        double w = r.Width, h = r.Height;
        if (g.Flags & gfLeft)
            h = -h;
        if (g.Flags & gfBottom)
            w = -w;
        angle = 90 - std::atan2(w, h) * 180 / std::numbers::pi;
    }
    // Brings the angle into one turn: -90 becomes 270.
    double a = angle - std::floor(angle / 360) * 360;
    if (a < 0)
        a += 360;
    const float w = r.Width, h = r.Height;
    TZendraLayerPoint start, end;
    // The axis directions are set directly because the slopes below would be infinite or divide by
    // zero.
    if (a == 0)
        start = {0, h}, end = {0, 0};
    else if (a == 90)
        start = {0, 0}, end = {w, 0};
    else if (a == 180)
        start = {0, 0}, end = {0, h};
    else if (a == 270)
        start = {w, 0}, end = {0, 0};
    else {
        // Works from the tile's centre with y upwards. The line has slope s, and it ends where the
        // perpendicular through the corner it points to, with slope p, crosses it. For 200 x 100
        // at 45 degrees, c is 150 and ix and iy are 75, so the end is (175, -25) and the start
        // (25, 125), outside the tile.
        const double hw = w / 2.0, hh = h / 2.0;
        const double s = std::tan((90 - a) * std::numbers::pi / 180), p = -1 / s;
        const double cx = a < 180 ? hw : -hw, cy = (a < 90 || a >= 270) ? hh : -hh;
        const double c = cy - p * cx, ix = c / (s - p), iy = c + ix * p;
        end = {static_cast<float>(hw + ix), static_cast<float>(hh - iy)};
        start = {static_cast<float>(hw - ix), static_cast<float>(hh + iy)};
    }
    layer.StartPoint = {start.X + r.X, start.Y + r.Y};
    layer.EndPoint = {end.X + r.X, end.Y + r.Y};
    layer.ColorSpace = g.ColorSpace;
    layer.HueMethod = g.HueMethod;
    return Distance(layer.EndPoint.X - layer.StartPoint.X, layer.EndPoint.Y - layer.StartPoint.Y);
}

float SetRadialGeometry(TZendraRadialGradientLayer &layer, const TZendraGradient &g, const TZendraTileRect &r) {
    const TZendraLayerPoint c = GradientCenter(g, r);
    layer.Center = c;
    // Absolute values, since the centre can lie outside the tile.
    const float dl = std::fabs(c.X - r.X), dr = std::fabs(r.X + r.Width - c.X);
    const float dt = std::fabs(c.Y - r.Y), db = std::fabs(r.Y + r.Height - c.Y);
    const bool circle = g.Shape == gsCircle;
    // The corner kept: the nearest or the farthest, the earlier one on ties.
    auto corner = [&](bool nearest, float &vx, float &vy) {
        const float xs[4] = {r.X, r.X + r.Width, r.X + r.Width, r.X};
        const float ys[4] = {r.Y, r.Y, r.Y + r.Height, r.Y + r.Height};
        float best = Distance(xs[0] - c.X, ys[0] - c.Y);
        vx = xs[0] - c.X, vy = ys[0] - c.Y;
        for (int i = 1; i < 4; ++i) {
            const float d = Distance(xs[i] - c.X, ys[i] - c.Y);
            if (nearest ? d < best : d > best)
                best = d, vx = xs[i] - c.X, vy = ys[i] - c.Y;
        }
        return best;
    };
    // The ellipse through a corner with the aspect ratio horizontal : vertical.
    auto ellipse = [&](float vx, float vy, float horizontal, float vertical) {
        // A side too short to give a ratio falls back to 1, a circle through the corner.
        const double k = horizontal > 0.01f && vertical > 0.01f ? static_cast<double>(horizontal) / vertical : 1.0;
        if (k == 0 || !std::isfinite(k)) {
            layer.RadiusX = layer.RadiusY = 0;
            return;
        }
        // With k = 2 and a corner at (100, 50), rx is 141.42 and ry 70.71, which puts the corner
        // exactly on the ellipse.
        const double rx = std::sqrt(k * k * vy * vy + static_cast<double>(vx) * vx);
        layer.RadiusX = static_cast<float>(rx);
        layer.RadiusY = static_cast<float>(rx / k);
    };
    float vx = 0, vy = 0;
    switch (g.Extent) {
    case geClosestSide:
        layer.RadiusX = circle ? std::min({dl, dr, dt, db}) : std::min(dl, dr);
        layer.RadiusY = circle ? layer.RadiusX : std::min(dt, db);
        break;
    case geFarthestSide:
        layer.RadiusX = circle ? std::max({dl, dr, dt, db}) : std::max(dl, dr);
        layer.RadiusY = circle ? layer.RadiusX : std::max(dt, db);
        break;
    case geClosestCorner:
    case geFarthestCorner: {
        // The corner cases borrow their aspect ratio from the matching side distances, nearest or
        // farthest.
        const bool nearest = g.Extent == geClosestCorner;
        const float d = corner(nearest, vx, vy);
        if (circle)
            layer.RadiusX = layer.RadiusY = d;
        else if (nearest)
            ellipse(vx, vy, std::min(dl, dr), std::min(dt, db));
        else
            ellipse(vx, vy, std::max(dl, dr), std::max(dt, db));
        break;
    }
    default:
        layer.RadiusX = g.RadiusX.CalcPercent(r.Width);
        // A keyword in place of the vertical radius means the horizontal one serves for both.
        layer.RadiusY = g.RadiusY.IsPredefined ? layer.RadiusX : g.RadiusY.CalcPercent(r.Height);
        break;
    }
    // The negated comparison replaces NaN as well. A positive radius also keeps the returned
    // length fit for dividing pixel stops.
    if (!(layer.RadiusX > 0.01f))
        layer.RadiusX = 0.01f;
    if (!(layer.RadiusY > 0.01f))
        layer.RadiusY = 0.01f;
    layer.ColorSpace = g.ColorSpace;
    layer.HueMethod = g.HueMethod;
    return layer.RadiusX;
}

// The sweep has no length, so 0 is returned; the radius is the distance from the centre to the
// farthest tile corner, enough to cover the tile.
float SetConicGeometry(TZendraConicGradientLayer &layer, const TZendraGradient &g, const TZendraTileRect &r) {
    layer.Center = GradientCenter(g, r);
    layer.StartAngle = g.FromAngle;
    const TZendraLayerPoint c = layer.Center;
    layer.Radius =
        std::max({Distance(r.X - c.X, r.Y - c.Y), Distance(r.X + r.Width - c.X, r.Y - c.Y),
                  Distance(r.X + r.Width - c.X, r.Y + r.Height - c.Y), Distance(r.X - c.X, r.Y + r.Height - c.Y)});
    layer.ColorSpace = g.ColorSpace;
    layer.HueMethod = g.HueMethod;
    return 0;
}

} // namespace zendra
