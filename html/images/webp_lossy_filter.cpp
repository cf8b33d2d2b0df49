// The loop filter over the finished planes.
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

} // namespace zendra
