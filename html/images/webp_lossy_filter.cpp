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

// Every filter works on the pixels across one edge: p3, p2, p1, p0 before it (p0 next to it), q0
// to q3 after it. p points at q0; step (across) crosses the edge, along moves to the next position.
inline bool EdgePasses(int p1, int p0, int q0, int q1, int edgeLimit) {
    return 4 * std::abs(p0 - q0) + std::abs(p1 - q1) <= 2 * edgeLimit + 1;
}

// The two-tap step: p0 and q0 only.
inline void TwoTap(uint8_t *p, int step, int p1, int p0, int q0, int q1) {
    const int a = 3 * (q0 - p0) + SignedClamp(p1 - q1);
    p[-step] = Pixel(p0 + Clamp16((a + 3) >> 3));
    p[0] = Pixel(q0 - Clamp16((a + 4) >> 3));
}

void SimpleEdge(uint8_t *p, int along, int across, int count, int edgeLimit) {
    for (int i = 0; i < count; ++i, p += along) {
        const int p1 = p[-2 * across], p0 = p[-across], q0 = p[0], q1 = p[across];
        if (EdgePasses(p1, p0, q0, q1, edgeLimit))
            TwoTap(p, across, p1, p0, q0, q1);
    }
}

template <bool MacroblockEdge>
void NormalEdge(uint8_t *p, int along, int across, int count, int edgeLimit, const TLossyFilterParams &f) {
    const int interior = f.Interior, threshold = f.HevThreshold;
    for (int i = 0; i < count; ++i, p += along) {
        const int p1 = p[-2 * across], p0 = p[-across], q0 = p[0], q1 = p[across];
        if (!EdgePasses(p1, p0, q0, q1, edgeLimit))
            continue;
        const int p3 = p[-4 * across], p2 = p[-3 * across], q2 = p[2 * across], q3 = p[3 * across];
        if (std::abs(p3 - p2) > interior || std::abs(p2 - p1) > interior || std::abs(p1 - p0) > interior ||
            std::abs(q3 - q2) > interior || std::abs(q2 - q1) > interior || std::abs(q1 - q0) > interior)
            continue;
        if (std::abs(p1 - p0) > threshold || std::abs(q1 - q0) > threshold) {
            TwoTap(p, across, p1, p0, q0, q1);
        } else if (MacroblockEdge) {
            const int w = SignedClamp(3 * (q0 - p0) + SignedClamp(p1 - q1));
            const int a1 = (27 * w + 63) >> 7, a2 = (18 * w + 63) >> 7, a3 = (9 * w + 63) >> 7;
            p[-3 * across] = Pixel(p2 + a3);
            p[-2 * across] = Pixel(p1 + a2);
            p[-across] = Pixel(p0 + a1);
            p[0] = Pixel(q0 - a1);
            p[across] = Pixel(q1 - a2);
            p[2 * across] = Pixel(q2 - a3);
        } else {
            const int a = 3 * (q0 - p0);
            const int f1 = Clamp16((a + 4) >> 3), f2 = Clamp16((a + 3) >> 3), f3 = (f1 + 1) >> 1;
            p[-2 * across] = Pixel(p1 + f3);
            p[-across] = Pixel(p0 + f2);
            p[0] = Pixel(q0 - f1);
            p[across] = Pixel(q1 - f3);
        }
    }
}

// The four steps over one plane's area of size n at origin: left edge, inner vertical edges, top
// edge, inner horizontal edges.
void FilterArea(uint8_t *origin, int32_t stride, int n, bool left, bool top, const TLossyFilterParams &f, bool simple) {
    auto edge = [&](uint8_t *p, int along, int across, int limit, bool macroblockEdge) {
        if (simple)
            SimpleEdge(p, along, across, n, limit);
        else if (macroblockEdge)
            NormalEdge<true>(p, along, across, n, limit, f);
        else
            NormalEdge<false>(p, along, across, n, limit, f);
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
template <TWebPPixelLayout Layout> inline void StorePixel(int y, int u, int v, uint8_t *out) {
    const int luma = (y * 19077) >> 8;
    const uint8_t r = uint8_t(Clip8(luma + ((v * 26149) >> 8) - 14234));
    const uint8_t g = uint8_t(Clip8(luma - ((u * 6419) >> 8) - ((v * 13320) >> 8) + 8708));
    const uint8_t b = uint8_t(Clip8(luma + ((u * 33050) >> 8) - 17685));
    if constexpr (Layout == TWebPPixelLayout::plRGBA)
        out[0] = r, out[1] = g, out[2] = b, out[3] = 255;
    else if constexpr (Layout == TWebPPixelLayout::plARGB)
        out[0] = 255, out[1] = r, out[2] = g, out[3] = b;
    else if constexpr (Layout == TWebPPixelLayout::plBGRA)
        out[0] = b, out[1] = g, out[2] = r, out[3] = 255;
    else if constexpr (Layout == TWebPPixelLayout::plRGB)
        out[0] = r, out[1] = g, out[2] = b;
    else
        out[0] = b, out[1] = g, out[2] = r;
}

struct TChromaRows {
    const uint8_t *TopU, *TopV, *CurU, *CurV;
};

// One output row (or two), the chroma interpolated 9-3-3-1 between the chroma rows above and
// current. lower is null for a row converted alone.
template <TWebPPixelLayout Layout>
void ConvertRowPair(const uint8_t *upperY, const uint8_t *lowerY, const TChromaRows &c, uint8_t *upper, uint8_t *lower,
                    int32_t width) {
    constexpr int bpp = Layout == TWebPPixelLayout::plRGB || Layout == TWebPPixelLayout::plBGR ? 3 : 4;
    int tlU = c.TopU[0], tlV = c.TopV[0], lU = c.CurU[0], lV = c.CurV[0];
    StorePixel<Layout>(upperY[0], (3 * tlU + lU + 2) >> 2, (3 * tlV + lV + 2) >> 2, upper);
    if (lower)
        StorePixel<Layout>(lowerY[0], (3 * lU + tlU + 2) >> 2, (3 * lV + tlV + 2) >> 2, lower);
    const int32_t pairs = (width - 1) / 2;
    for (int32_t j = 1; j <= pairs; ++j) {
        const int tU = c.TopU[j], tV = c.TopV[j], cU = c.CurU[j], cV = c.CurV[j];
        const int sU = tlU + tU + lU + cU + 8, sV = tlV + tV + lV + cV + 8;
        const int d12U = (sU + 2 * (tU + lU)) >> 3, d03U = (sU + 2 * (tlU + cU)) >> 3;
        const int d12V = (sV + 2 * (tV + lV)) >> 3, d03V = (sV + 2 * (tlV + cV)) >> 3;
        const size_t odd = size_t(2 * j - 1), even = size_t(2 * j);
        StorePixel<Layout>(upperY[odd], (d12U + tlU) >> 1, (d12V + tlV) >> 1, upper + odd * size_t(bpp));
        StorePixel<Layout>(upperY[even], (d03U + tU) >> 1, (d03V + tV) >> 1, upper + even * size_t(bpp));
        if (lower) {
            StorePixel<Layout>(lowerY[odd], (d03U + lU) >> 1, (d03V + lV) >> 1, lower + odd * size_t(bpp));
            StorePixel<Layout>(lowerY[even], (d12U + cU) >> 1, (d12V + cV) >> 1, lower + even * size_t(bpp));
        }
        tlU = tU, tlV = tV, lU = cU, lV = cV;
    }
    if (width % 2 == 0) {
        const size_t last = size_t(width - 1);
        StorePixel<Layout>(upperY[last], (3 * tlU + lU + 2) >> 2, (3 * tlV + lV + 2) >> 2, upper + last * size_t(bpp));
        if (lower)
            StorePixel<Layout>(lowerY[last], (3 * lU + tlU + 2) >> 2, (3 * lV + tlV + 2) >> 2,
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

namespace {

template <TWebPPixelLayout Layout> void ConvertFrame(const TLossyDecoderState &s, uint8_t *out) {
    const size_t rowBytes = size_t(s.Width) * size_t(WebPBytesPerPixel(Layout));
    auto luma = [&](int32_t row) { return &s.Luma[size_t(row) * size_t(s.LumaStride)]; };
    auto chroma = [&](int32_t above, int32_t current) {
        return TChromaRows{
            &s.ChromaU[size_t(above) * size_t(s.ChromaStride)], &s.ChromaV[size_t(above) * size_t(s.ChromaStride)],
            &s.ChromaU[size_t(current) * size_t(s.ChromaStride)], &s.ChromaV[size_t(current) * size_t(s.ChromaStride)]};
    };
    ConvertRowPair<Layout>(luma(0), nullptr, chroma(0, 0), out, nullptr, s.Width);
    const int32_t pairs = (s.Height + 1) / 2;
    for (int32_t k = 1; k < pairs; ++k)
        ConvertRowPair<Layout>(luma(2 * k - 1), luma(2 * k), chroma(k - 1, k), out + size_t(2 * k - 1) * rowBytes,
                               out + size_t(2 * k) * rowBytes, s.Width);
    if (s.Height % 2 == 0 && s.Height > 1) {
        const int32_t last = s.Height - 1, c = (s.Height - 1) / 2;
        ConvertRowPair<Layout>(luma(last), nullptr, chroma(c, c), out + size_t(last) * rowBytes, nullptr, s.Width);
    }
}

} // namespace

void ConvertLossyFrame(const TLossyDecoderState &s, TWebPPixelLayout layout, uint8_t *out) {
    switch (layout) {
    case TWebPPixelLayout::plRGBA:
        ConvertFrame<TWebPPixelLayout::plRGBA>(s, out);
        break;
    case TWebPPixelLayout::plARGB:
        ConvertFrame<TWebPPixelLayout::plARGB>(s, out);
        break;
    case TWebPPixelLayout::plBGRA:
        ConvertFrame<TWebPPixelLayout::plBGRA>(s, out);
        break;
    case TWebPPixelLayout::plRGB:
        ConvertFrame<TWebPPixelLayout::plRGB>(s, out);
        break;
    case TWebPPixelLayout::plBGR:
        ConvertFrame<TWebPPixelLayout::plBGR>(s, out);
        break;
    }
}

} // namespace zendra
