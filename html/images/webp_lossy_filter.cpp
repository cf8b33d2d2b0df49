// The loop filter over the finished planes.
#include "webp_lossy.h"

#include <algorithm>
#include <cstdlib>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace zendra {

namespace {

#ifndef __SSE2__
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

#endif

#ifdef __SSE2__
// The same filters eight positions along an edge at once, in 16-bit lanes: lane i of P3 to Q3
// holds the pixels across the edge at position i. Every filter is computed for every lane and
// kept only where the lane's tests pass, which gives the results of the per-position code.
struct TEdgeLanes {
    __m128i P3, P2, P1, P0, Q0, Q1, Q2, Q3;
};

__m128i AbsDiff(__m128i a, __m128i b) {
    return _mm_or_si128(_mm_subs_epu16(a, b), _mm_subs_epu16(b, a));
}
__m128i ClampLanes(__m128i v, int low, int high) {
    return _mm_min_epi16(_mm_max_epi16(v, _mm_set1_epi16(int16_t(low))), _mm_set1_epi16(int16_t(high)));
}
__m128i Select(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}
// Lanes where 4 |p0 - q0| + |p1 - q1| <= 2 x limit + 1.
__m128i EdgeLanesPass(const TEdgeLanes &e, int edgeLimit) {
    const __m128i d0 = AbsDiff(e.P0, e.Q0);
    const __m128i sum = _mm_add_epi16(_mm_slli_epi16(d0, 2), AbsDiff(e.P1, e.Q1));
    return _mm_xor_si128(_mm_cmpgt_epi16(sum, _mm_set1_epi16(int16_t(2 * edgeLimit + 1))), _mm_set1_epi16(-1));
}

// The two-tap step on p0 and q0 of the lanes in mask.
void TwoTapLanes(TEdgeLanes &e, __m128i mask) {
    const __m128i a = _mm_add_epi16(_mm_mullo_epi16(_mm_sub_epi16(e.Q0, e.P0), _mm_set1_epi16(3)),
                                    ClampLanes(_mm_sub_epi16(e.P1, e.Q1), -128, 127));
    const __m128i f1 = ClampLanes(_mm_srai_epi16(_mm_add_epi16(a, _mm_set1_epi16(4)), 3), -16, 15);
    const __m128i f2 = ClampLanes(_mm_srai_epi16(_mm_add_epi16(a, _mm_set1_epi16(3)), 3), -16, 15);
    e.P0 = Select(mask, ClampLanes(_mm_add_epi16(e.P0, f2), 0, 255), e.P0);
    e.Q0 = Select(mask, ClampLanes(_mm_sub_epi16(e.Q0, f1), 0, 255), e.Q0);
}

void SimpleLanes(TEdgeLanes &e, int edgeLimit) {
    TwoTapLanes(e, EdgeLanesPass(e, edgeLimit));
}

template <bool MacroblockEdge> void NormalLanes(TEdgeLanes &e, int edgeLimit, const TLossyFilterParams &f) {
    __m128i interior = _mm_max_epi16(AbsDiff(e.P3, e.P2), AbsDiff(e.P2, e.P1));
    interior = _mm_max_epi16(interior, _mm_max_epi16(AbsDiff(e.Q3, e.Q2), AbsDiff(e.Q2, e.Q1)));
    const __m128i nearP = AbsDiff(e.P1, e.P0), nearQ = AbsDiff(e.Q1, e.Q0);
    interior = _mm_max_epi16(interior, _mm_max_epi16(nearP, nearQ));
    const __m128i pass =
        _mm_andnot_si128(_mm_cmpgt_epi16(interior, _mm_set1_epi16(int16_t(f.Interior))), EdgeLanesPass(e, edgeLimit));
    const __m128i hev = _mm_cmpgt_epi16(_mm_max_epi16(nearP, nearQ), _mm_set1_epi16(int16_t(f.HevThreshold)));
    const __m128i smooth = _mm_andnot_si128(hev, pass);
    const __m128i step = _mm_mullo_epi16(_mm_sub_epi16(e.Q0, e.P0), _mm_set1_epi16(3));
    TEdgeLanes out = e;
    TwoTapLanes(out, _mm_and_si128(hev, pass));
    auto pixel = [](__m128i v) { return ClampLanes(v, 0, 255); };
    if constexpr (MacroblockEdge) {
        const __m128i w = ClampLanes(_mm_add_epi16(step, ClampLanes(_mm_sub_epi16(e.P1, e.Q1), -128, 127)), -128, 127);
        auto tap = [&](int weight) {
            return _mm_srai_epi16(
                _mm_add_epi16(_mm_mullo_epi16(w, _mm_set1_epi16(int16_t(weight))), _mm_set1_epi16(63)), 7);
        };
        const __m128i a1 = tap(27), a2 = tap(18), a3 = tap(9);
        out.P2 = Select(smooth, pixel(_mm_add_epi16(e.P2, a3)), out.P2);
        out.P1 = Select(smooth, pixel(_mm_add_epi16(e.P1, a2)), out.P1);
        out.P0 = Select(smooth, pixel(_mm_add_epi16(e.P0, a1)), out.P0);
        out.Q0 = Select(smooth, pixel(_mm_sub_epi16(e.Q0, a1)), out.Q0);
        out.Q1 = Select(smooth, pixel(_mm_sub_epi16(e.Q1, a2)), out.Q1);
        out.Q2 = Select(smooth, pixel(_mm_sub_epi16(e.Q2, a3)), out.Q2);
    } else {
        const __m128i f1 = ClampLanes(_mm_srai_epi16(_mm_add_epi16(step, _mm_set1_epi16(4)), 3), -16, 15);
        const __m128i f2 = ClampLanes(_mm_srai_epi16(_mm_add_epi16(step, _mm_set1_epi16(3)), 3), -16, 15);
        const __m128i f3 = _mm_srai_epi16(_mm_add_epi16(f1, _mm_set1_epi16(1)), 1);
        out.P1 = Select(smooth, pixel(_mm_add_epi16(e.P1, f3)), out.P1);
        out.P0 = Select(smooth, pixel(_mm_add_epi16(e.P0, f2)), out.P0);
        out.Q0 = Select(smooth, pixel(_mm_sub_epi16(e.Q0, f1)), out.Q0);
        out.Q1 = Select(smooth, pixel(_mm_sub_epi16(e.Q1, f3)), out.Q1);
    }
    e = out;
}

__m128i LoadEight(const uint8_t *p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), _mm_setzero_si128());
}
void StoreEight(uint8_t *p, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i *>(p), _mm_packus_epi16(v, v));
}

// Eight lanes of eight: lane j of v[i] becomes lane i of v[j].
void Transpose8(__m128i v[8]) {
    const __m128i a0 = _mm_unpacklo_epi16(v[0], v[1]), a1 = _mm_unpackhi_epi16(v[0], v[1]);
    const __m128i a2 = _mm_unpacklo_epi16(v[2], v[3]), a3 = _mm_unpackhi_epi16(v[2], v[3]);
    const __m128i a4 = _mm_unpacklo_epi16(v[4], v[5]), a5 = _mm_unpackhi_epi16(v[4], v[5]);
    const __m128i a6 = _mm_unpacklo_epi16(v[6], v[7]), a7 = _mm_unpackhi_epi16(v[6], v[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    v[0] = _mm_unpacklo_epi64(b0, b4), v[1] = _mm_unpackhi_epi64(b0, b4);
    v[2] = _mm_unpacklo_epi64(b1, b5), v[3] = _mm_unpackhi_epi64(b1, b5);
    v[4] = _mm_unpacklo_epi64(b2, b6), v[5] = _mm_unpackhi_epi64(b2, b6);
    v[6] = _mm_unpacklo_epi64(b3, b7), v[7] = _mm_unpackhi_epi64(b3, b7);
}

// Runs the filter over count positions (a multiple of eight) of the edge at p. A vertical edge
// (across 1) has its positions in rows, whose eight pixels around the edge are transposed into
// lanes and back.
template <typename Filter> void FilterEdgeLanes(uint8_t *p, int32_t stride, bool vertical, int count, Filter filter) {
    for (int start = 0; start < count; start += 8) {
        __m128i v[8];
        if (vertical) {
            uint8_t *rows = p + size_t(start) * size_t(stride) - 4;
            for (int r = 0; r < 8; ++r)
                v[r] = LoadEight(rows + size_t(r) * size_t(stride));
            Transpose8(v);
        } else {
            for (int k = 0; k < 8; ++k)
                v[k] = LoadEight(p + start + (k - 4) * stride);
        }
        TEdgeLanes e{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
        filter(e);
        __m128i w[8] = {e.P3, e.P2, e.P1, e.P0, e.Q0, e.Q1, e.Q2, e.Q3};
        if (vertical) {
            Transpose8(w);
            uint8_t *rows = p + size_t(start) * size_t(stride) - 4;
            for (int r = 0; r < 8; ++r)
                StoreEight(rows + size_t(r) * size_t(stride), w[r]);
        } else {
            for (int k = 1; k < 7; ++k) // p3 and q3 never change
                StoreEight(p + start + (k - 4) * stride, w[k]);
        }
    }
}
#endif

// The four steps over one plane's area of size n at origin: left edge, inner vertical edges, top
// edge, inner horizontal edges.
void FilterArea(uint8_t *origin, int32_t stride, int n, bool left, bool top, const TLossyFilterParams &f, bool simple) {
    auto edge = [&](uint8_t *p, bool vertical, int limit, bool macroblockEdge) {
#ifdef __SSE2__
        if (simple)
            FilterEdgeLanes(p, stride, vertical, n, [&](TEdgeLanes &e) { SimpleLanes(e, limit); });
        else if (macroblockEdge)
            FilterEdgeLanes(p, stride, vertical, n, [&](TEdgeLanes &e) { NormalLanes<true>(e, limit, f); });
        else
            FilterEdgeLanes(p, stride, vertical, n, [&](TEdgeLanes &e) { NormalLanes<false>(e, limit, f); });
#else
        const int along = vertical ? stride : 1, across = vertical ? 1 : stride;
        if (simple)
            SimpleEdge(p, along, across, n, limit);
        else if (macroblockEdge)
            NormalEdge<true>(p, along, across, n, limit, f);
        else
            NormalEdge<false>(p, along, across, n, limit, f);
#endif
    };
    if (left)
        edge(origin, true, f.Limit + 4, true);
    if (f.InnerEdges)
        for (int x = 4; x < n; x += 4)
            edge(origin + x, true, f.Limit, false);
    if (top)
        edge(origin, false, f.Limit + 4, true);
    if (f.InnerEdges)
        for (int y = 4; y < n; y += 4)
            edge(origin + size_t(y) * size_t(stride), false, f.Limit, false);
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
