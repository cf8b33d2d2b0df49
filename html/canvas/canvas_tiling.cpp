// Repeating an image over an area at a tile size, on a grid through an origin.
#include "zendra_canvas.h"

#include <algorithm>
#include <cmath>

namespace zendra {

namespace {

bool AllFinite(std::initializer_list<float> values) {
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

// The first grid line at or before the area's start.
double GridStart(double area, double origin, double tile) {
    double offset = (area - origin) / tile;
    double fraction = offset - std::trunc(offset);
    if (fraction < 0)
        fraction += 1;
    return area - fraction * tile;
}

} // namespace

void TZendraCanvas::DrawImageTiled(TZendraImageHandle image, float ox, float oy, float tw, float th, float ax, float ay,
                                   float aw, float ah) {
    // Non-finite sizes would reach the integer loop bounds below.
    if (image == 0 || !AllFinite({ox, oy, tw, th, ax, ay, aw, ah}) || tw <= 0 || th <= 0 || aw <= 0 || ah <= 0)
        return;
    double nxEstimate = double(aw) / tw + 2, nyEstimate = double(ah) / th + 2;
    if (nxEstimate * nyEstimate > 4096) {
        // Many small tiles: draw a pattern of about 256 CSS pixels a side once and tile that.
        double kx = std::ceil(std::max(1.0, std::min(std::min(nxEstimate, 256.0), 256.0 / tw)));
        double ky = std::ceil(std::max(1.0, std::min(std::min(nyEstimate, 256.0), 256.0 / th)));
        float sx, sy;
        GetTransformScale(sx, sy);
        int32_t pw = int32_t(std::ceil(std::min(4096.0, std::max(1.0, std::max(1.0, double(sx)) * kx * tw))));
        int32_t ph = int32_t(std::ceil(std::min(4096.0, std::max(1.0, std::max(1.0, double(sy)) * ky * th))));
        if (kx * ky > 1 && BeginOffscreen(pw, ph)) {
            ConcatTransform(float(pw / (kx * tw)), 0, 0, float(ph / (ky * th)), 0, 0);
            for (int i = 0; i < int(ky); ++i)
                for (int j = 0; j < int(kx); ++j)
                    DrawImage(image, float(j * tw), float(i * th), tw, th);
            TZendraImageHandle pattern = EndOffscreen();
            if (pattern == 0)
                return;
            DrawImageTiled(pattern, ox, oy, float(kx * tw), float(ky * th), ax, ay, aw, ah);
            FreeImage(pattern);
            return;
        }
    }
    if (nxEstimate * nyEstimate > 1000000) {
        if (nxEstimate > 1000)
            tw = aw / 998;
        if (nyEstimate > 1000)
            th = ah / 998;
    }
    double sx0 = GridStart(ax, ox, tw), sy0 = GridStart(ay, oy, th);
    int64_t nx = int64_t(std::ceil((ax + aw - sx0) / tw)), ny = int64_t(std::ceil((ay + ah - sy0) / th));
    for (int64_t i = 0; i < ny; ++i)
        for (int64_t j = 0; j < nx; ++j)
            DrawImage(image, float(sx0 + j * tw), float(sy0 + i * th), tw, th);
}

} // namespace zendra
