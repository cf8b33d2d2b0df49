// The loop filter over the finished planes, and the planes to pixels with the chroma upsampled.
#include "webp_lossy.h"

#include <algorithm>
#include <cstdlib>

namespace zendra {

namespace {

int SignedClamp(int v) {
    return std::clamp(v, -128, 127);
}
int Clamp16(int v) {
    return std::clamp(v, -16, 15);
}
uint8_t Pixel(int v) {
    return uint8_t(std::clamp(v, 0, 255));
}

// p points at q0; step crosses the edge.
bool EdgePasses(const uint8_t *p, int step, int edgeLimit) {
    const int p1 = p[-2 * step], p0 = p[-step], q0 = p[0], q1 = p[step];
    return 4 * std::abs(p0 - q0) + std::abs(p1 - q1) <= 2 * edgeLimit + 1;
}
bool InteriorPasses(const uint8_t *p, int step, int interior) {
    const int p3 = p[-4 * step], p2 = p[-3 * step], p1 = p[-2 * step], p0 = p[-step];
    const int q0 = p[0], q1 = p[step], q2 = p[2 * step], q3 = p[3 * step];
    return std::abs(p3 - p2) <= interior && std::abs(p2 - p1) <= interior && std::abs(p1 - p0) <= interior &&
           std::abs(q3 - q2) <= interior && std::abs(q2 - q1) <= interior && std::abs(q1 - q0) <= interior;
}
bool HighVariance(const uint8_t *p, int step, int threshold) {
    return std::abs(p[-2 * step] - p[-step]) > threshold || std::abs(p[step] - p[0]) > threshold;
}

void TwoTap(uint8_t *p, int step) {
    const int p1 = p[-2 * step], p0 = p[-step], q0 = p[0], q1 = p[step];
    const int a = 3 * (q0 - p0) + SignedClamp(p1 - q1);
    p[-step] = Pixel(p0 + Clamp16((a + 3) >> 3));
    p[0] = Pixel(q0 - Clamp16((a + 4) >> 3));
}

void MacroblockEdgeTaps(uint8_t *p, int step) {
    const int p2 = p[-3 * step], p1 = p[-2 * step], p0 = p[-step], q0 = p[0], q1 = p[step], q2 = p[2 * step];
    const int w = SignedClamp(3 * (q0 - p0) + SignedClamp(p1 - q1));
    const int a1 = (27 * w + 63) >> 7, a2 = (18 * w + 63) >> 7, a3 = (9 * w + 63) >> 7;
    p[-3 * step] = Pixel(p2 + a3);
    p[-2 * step] = Pixel(p1 + a2);
    p[-step] = Pixel(p0 + a1);
    p[0] = Pixel(q0 - a1);
    p[step] = Pixel(q1 - a2);
    p[2 * step] = Pixel(q2 - a3);
}

void InnerEdgeTaps(uint8_t *p, int step) {
    const int p1 = p[-2 * step], p0 = p[-step], q0 = p[0], q1 = p[step];
    const int a = 3 * (q0 - p0);
    const int f1 = Clamp16((a + 4) >> 3), f2 = Clamp16((a + 3) >> 3), f3 = (f1 + 1) >> 1;
    p[-2 * step] = Pixel(p1 + f3);
    p[-step] = Pixel(p0 + f2);
    p[0] = Pixel(q0 - f1);
    p[step] = Pixel(q1 - f3);
}

// One edge of count positions: p at q0 of the first, along steps between positions, across
// crossing the edge.
void SimpleEdge(uint8_t *p, int along, int across, int count, int edgeLimit) {
    for (int i = 0; i < count; ++i, p += along)
        if (EdgePasses(p, across, edgeLimit))
            TwoTap(p, across);
}

void NormalEdge(uint8_t *p, int along, int across, int count, int edgeLimit, const TLossyFilterParams &f,
                bool macroblockEdge) {
    for (int i = 0; i < count; ++i, p += along) {
        if (!EdgePasses(p, across, edgeLimit) || !InteriorPasses(p, across, f.Interior))
            continue;
        if (HighVariance(p, across, f.HevThreshold))
            TwoTap(p, across);
        else if (macroblockEdge)
            MacroblockEdgeTaps(p, across);
        else
            InnerEdgeTaps(p, across);
    }
}

// The four steps over one plane's area of size n at origin: left edge, inner vertical edges, top
// edge, inner horizontal edges.
void FilterArea(uint8_t *origin, int32_t stride, int n, bool left, bool top, const TLossyFilterParams &f, bool simple) {
    auto edge = [&](uint8_t *p, int along, int across, int limit, bool macroblockEdge) {
        if (simple)
            SimpleEdge(p, along, across, n, limit);
        else
            NormalEdge(p, along, across, n, limit, f, macroblockEdge);
    };
    if (left)
        edge(origin, stride, 1, f.Limit + 4, true);
    if (f.InnerEdges)
        for (int x = 4; x < n; x += 4)
            edge(origin + x, stride, 1, f.Limit, false);
    if (top)
        edge(origin, 1, stride, f.Limit + 4, true);
    if (f.InnerEdges)
        for (int y = 4; y < n; y += 4)
            edge(origin + size_t(y) * size_t(stride), 1, stride, f.Limit, false);
}

// 14-bit fixed-point BT.601 (studio range) to 8-bit.
int Clip8(int v) {
    return (v & ~16383) == 0 ? v >> 6 : v < 0 ? 0 : 255;
}
void StorePixel(int y, int u, int v, TWebPPixelLayout layout, uint8_t *out) {
    const int luma = (y * 19077) >> 8;
    const uint8_t r = uint8_t(Clip8(luma + ((v * 26149) >> 8) - 14234));
    const uint8_t g = uint8_t(Clip8(luma - ((u * 6419) >> 8) - ((v * 13320) >> 8) + 8708));
    const uint8_t b = uint8_t(Clip8(luma + ((u * 33050) >> 8) - 17685));
    switch (layout) {
    case TWebPPixelLayout::plRGBA:
        out[0] = r, out[1] = g, out[2] = b, out[3] = 255;
        break;
    case TWebPPixelLayout::plARGB:
        out[0] = 255, out[1] = r, out[2] = g, out[3] = b;
        break;
    case TWebPPixelLayout::plBGRA:
        out[0] = b, out[1] = g, out[2] = r, out[3] = 255;
        break;
    case TWebPPixelLayout::plRGB:
        out[0] = r, out[1] = g, out[2] = b;
        break;
    case TWebPPixelLayout::plBGR:
        out[0] = b, out[1] = g, out[2] = r;
        break;
    }
}

struct TChromaRows {
    const uint8_t *TopU, *TopV, *CurU, *CurV;
};

// One output row (or two), the chroma interpolated 9-3-3-1 between the chroma rows above and
// current. lower is null for a row converted alone.
void ConvertRowPair(const uint8_t *upperY, const uint8_t *lowerY, const TChromaRows &c, uint8_t *upper, uint8_t *lower,
                    int32_t width, TWebPPixelLayout layout, int bpp) {
    int tlU = c.TopU[0], tlV = c.TopV[0], lU = c.CurU[0], lV = c.CurV[0];
    StorePixel(upperY[0], (3 * tlU + lU + 2) >> 2, (3 * tlV + lV + 2) >> 2, layout, upper);
    if (lower)
        StorePixel(lowerY[0], (3 * lU + tlU + 2) >> 2, (3 * lV + tlV + 2) >> 2, layout, lower);
    const int32_t pairs = (width - 1) / 2;
    for (int32_t j = 1; j <= pairs; ++j) {
        const int tU = c.TopU[j], tV = c.TopV[j], cU = c.CurU[j], cV = c.CurV[j];
        const int sU = tlU + tU + lU + cU + 8, sV = tlV + tV + lV + cV + 8;
        const int d12U = (sU + 2 * (tU + lU)) >> 3, d03U = (sU + 2 * (tlU + cU)) >> 3;
        const int d12V = (sV + 2 * (tV + lV)) >> 3, d03V = (sV + 2 * (tlV + cV)) >> 3;
        const size_t odd = size_t(2 * j - 1), even = size_t(2 * j);
        StorePixel(upperY[odd], (d12U + tlU) >> 1, (d12V + tlV) >> 1, layout, upper + odd * size_t(bpp));
        StorePixel(upperY[even], (d03U + tU) >> 1, (d03V + tV) >> 1, layout, upper + even * size_t(bpp));
        if (lower) {
            StorePixel(lowerY[odd], (d03U + lU) >> 1, (d03V + lV) >> 1, layout, lower + odd * size_t(bpp));
            StorePixel(lowerY[even], (d12U + cU) >> 1, (d12V + cV) >> 1, layout, lower + even * size_t(bpp));
        }
        tlU = tU, tlV = tV, lU = cU, lV = cV;
    }
    if (width % 2 == 0) {
        const size_t last = size_t(width - 1);
        StorePixel(upperY[last], (3 * tlU + lU + 2) >> 2, (3 * tlV + lV + 2) >> 2, layout, upper + last * size_t(bpp));
        if (lower)
            StorePixel(lowerY[last], (3 * lU + tlU + 2) >> 2, (3 * lV + tlV + 2) >> 2, layout,
                       lower + last * size_t(bpp));
    }
}

} // namespace

TLossyFilterParams ComputeFilterParams(const TLossyDecoderState &s, int segment, bool subblockPredicted,
                                       bool hasNoNonZeroCode) {
    TLossyFilterParams f;
    int level = s.FilterLevel;
    if (s.SegmentsEnabled)
        level = s.SegmentFilterLevel[segment] + (s.SegmentDeltasAbsolute ? 0 : s.FilterLevel);
    if (s.FilterDeltasEnabled) {
        level += s.ReferenceDeltas[0];
        if (subblockPredicted)
            level += s.ModeDeltas[0];
    }
    level = std::clamp(level, 0, 63);
    f.InnerEdges = subblockPredicted || !hasNoNonZeroCode;
    if (level == 0)
        return f;
    int interior = level;
    if (s.Sharpness > 0) {
        interior >>= s.Sharpness > 4 ? 2 : 1;
        interior = std::min(interior, 9 - s.Sharpness);
    }
    f.Interior = std::max(interior, 1);
    f.Limit = 2 * level + f.Interior;
    f.HevThreshold = level >= 40 ? 2 : level >= 15 ? 1 : 0;
    return f;
}

void FilterLossyFrame(TLossyDecoderState &s) {
    if (s.FilterType == kFilterNone)
        return;
    const bool simple = s.FilterType == kFilterSimple;
    for (int mbY = 0; mbY < s.MbRows; ++mbY)
        for (int mbX = 0; mbX < s.MbColumns; ++mbX) {
            const TLossyFilterParams &f = s.FilterParams[size_t(mbY) * size_t(s.MbColumns) + size_t(mbX)];
            if (f.Limit == 0)
                continue;
            FilterArea(&s.Luma[size_t(16 * mbY) * size_t(s.LumaStride) + 16 * size_t(mbX)], s.LumaStride, 16, mbX > 0,
                       mbY > 0, f, simple);
            if (simple)
                continue;
            const size_t chroma = size_t(8 * mbY) * size_t(s.ChromaStride) + 8 * size_t(mbX);
            FilterArea(&s.ChromaU[chroma], s.ChromaStride, 8, mbX > 0, mbY > 0, f, false);
            FilterArea(&s.ChromaV[chroma], s.ChromaStride, 8, mbX > 0, mbY > 0, f, false);
        }
}

void ConvertLossyFrame(const TLossyDecoderState &s, TWebPPixelLayout layout, uint8_t *out) {
    const int bpp = WebPBytesPerPixel(layout);
    const size_t rowBytes = size_t(s.Width) * size_t(bpp);
    auto luma = [&](int32_t row) { return &s.Luma[size_t(row) * size_t(s.LumaStride)]; };
    auto chroma = [&](int32_t above, int32_t current) {
        return TChromaRows{
            &s.ChromaU[size_t(above) * size_t(s.ChromaStride)], &s.ChromaV[size_t(above) * size_t(s.ChromaStride)],
            &s.ChromaU[size_t(current) * size_t(s.ChromaStride)], &s.ChromaV[size_t(current) * size_t(s.ChromaStride)]};
    };
    ConvertRowPair(luma(0), nullptr, chroma(0, 0), out, nullptr, s.Width, layout, bpp);
    const int32_t pairs = (s.Height + 1) / 2;
    for (int32_t k = 1; k < pairs; ++k)
        ConvertRowPair(luma(2 * k - 1), luma(2 * k), chroma(k - 1, k), out + size_t(2 * k - 1) * rowBytes,
                       out + size_t(2 * k) * rowBytes, s.Width, layout, bpp);
    if (s.Height % 2 == 0 && s.Height > 1) {
        const int32_t last = s.Height - 1, c = (s.Height - 1) / 2;
        ConvertRowPair(luma(last), nullptr, chroma(c, c), out + size_t(last) * rowBytes, nullptr, s.Width, layout, bpp);
    }
}

} // namespace zendra
