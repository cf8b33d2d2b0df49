// The loop filter over the planes, a macroblock row at a time.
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
// The same filters sixteen positions along an edge at once, a byte a position: lane i of P3 to
// Q3 holds the pixels across the edge at position i. The filter arithmetic runs on the signed
// forms (pixel - 128), where saturating adds and subtractions are the clamps to -128..127 of the
// per-position code and, applied last, its clip to 0..255. Every filter is computed for every
// lane, its adjustment set to 0 where the lane's tests fail.
struct TEdgeBytes {
    __m128i P3, P2, P1, P0, Q0, Q1, Q2, Q3;
};

__m128i AbsDiff(__m128i a, __m128i b) {
    return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}
// All bits set in the lanes where v <= limit (limit at most 254).
__m128i AtMost(__m128i v, int limit) {
    return _mm_cmpeq_epi8(_mm_subs_epu8(v, _mm_set1_epi8(char(limit))), _mm_setzero_si128());
}
__m128i Signed(__m128i v) {
    return _mm_xor_si128(v, _mm_set1_epi8(char(0x80)));
}
// Signed bytes shifted right by Bits, through the high bytes of 16-bit lanes.
template <int Bits> __m128i ShiftRight(__m128i v) {
    const __m128i zero = _mm_setzero_si128();
    return _mm_packs_epi16(_mm_srai_epi16(_mm_unpacklo_epi8(zero, v), 8 + Bits),
                           _mm_srai_epi16(_mm_unpackhi_epi8(zero, v), 8 + Bits));
}
// 4 |p0 - q0| + |p1 - q1| <= 2 x limit + 1, taken as 2 |p0 - q0| + |p1 - q1| / 2 <= limit.
__m128i EdgePasses(const TEdgeBytes &e, int edgeLimit) {
    const __m128i d0 = AbsDiff(e.P0, e.Q0);
    const __m128i half1 = _mm_and_si128(_mm_srli_epi16(AbsDiff(e.P1, e.Q1), 1), _mm_set1_epi8(0x7f));
    return AtMost(_mm_adds_epu8(_mm_adds_epu8(d0, d0), half1), edgeLimit);
}
// outer + 3 (q0 - p0), clamped (outer is p1 - q1 clamped, or 0).
__m128i StepOf(__m128i outer, __m128i p0, __m128i q0) {
    const __m128i d = _mm_subs_epi8(q0, p0);
    return _mm_adds_epi8(_mm_adds_epi8(_mm_adds_epi8(outer, d), d), d);
}
// The two-tap step of a (0 in the lanes left alone) on the signed p0 and q0.
void TwoTap(__m128i a, __m128i &p0, __m128i &q0) {
    p0 = _mm_adds_epi8(p0, ShiftRight<3>(_mm_adds_epi8(a, _mm_set1_epi8(3))));
    q0 = _mm_subs_epi8(q0, ShiftRight<3>(_mm_adds_epi8(a, _mm_set1_epi8(4))));
}

void SimpleBytes(TEdgeBytes &e, int edgeLimit) {
    __m128i p0 = Signed(e.P0), q0 = Signed(e.Q0);
    const __m128i a = StepOf(_mm_subs_epi8(Signed(e.P1), Signed(e.Q1)), p0, q0);
    TwoTap(_mm_and_si128(a, EdgePasses(e, edgeLimit)), p0, q0);
    e.P0 = Signed(p0);
    e.Q0 = Signed(q0);
}

// (weight x w + 63) >> 7 of the signed bytes w, in 16-bit lanes.
__m128i Tap(__m128i w, int weight) {
    const __m128i zero = _mm_setzero_si128(), factor = _mm_set1_epi16(int16_t(weight)), round = _mm_set1_epi16(63);
    const __m128i low = _mm_srai_epi16(_mm_unpacklo_epi8(zero, w), 8),
                  high = _mm_srai_epi16(_mm_unpackhi_epi8(zero, w), 8);
    return _mm_packs_epi16(_mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(low, factor), round), 7),
                           _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(high, factor), round), 7));
}

template <bool MacroblockEdge> void NormalBytes(TEdgeBytes &e, int edgeLimit, const TLossyFilterParams &f) {
    const __m128i nearP = AbsDiff(e.P1, e.P0), nearQ = AbsDiff(e.Q1, e.Q0), near = _mm_max_epu8(nearP, nearQ);
    __m128i interior = _mm_max_epu8(_mm_max_epu8(AbsDiff(e.P3, e.P2), AbsDiff(e.P2, e.P1)),
                                    _mm_max_epu8(AbsDiff(e.Q3, e.Q2), AbsDiff(e.Q2, e.Q1)));
    interior = _mm_max_epu8(interior, near);
    const __m128i pass = _mm_and_si128(AtMost(interior, f.Interior), EdgePasses(e, edgeLimit));
    const __m128i hev = _mm_xor_si128(AtMost(near, f.HevThreshold), _mm_set1_epi8(-1));
    __m128i p1 = Signed(e.P1), p0 = Signed(e.P0), q0 = Signed(e.Q0), q1 = Signed(e.Q1);
    __m128i outer = _mm_subs_epi8(p1, q1);
    if constexpr (!MacroblockEdge)
        outer = _mm_and_si128(outer, hev); // inner edges use p1 and q1 only where the variance is high
    const __m128i a = _mm_and_si128(StepOf(outer, p0, q0), pass);
    if constexpr (MacroblockEdge) {
        TwoTap(_mm_and_si128(a, hev), p0, q0);
        const __m128i w = _mm_andnot_si128(hev, a);
        const __m128i a1 = Tap(w, 27), a2 = Tap(w, 18), a3 = Tap(w, 9);
        p0 = _mm_adds_epi8(p0, a1);
        q0 = _mm_subs_epi8(q0, a1);
        p1 = _mm_adds_epi8(p1, a2);
        q1 = _mm_subs_epi8(q1, a2);
        e.P2 = Signed(_mm_adds_epi8(Signed(e.P2), a3));
        e.Q2 = Signed(_mm_subs_epi8(Signed(e.Q2), a3));
    } else {
        const __m128i f1 = ShiftRight<3>(_mm_adds_epi8(a, _mm_set1_epi8(4)));
        TwoTap(a, p0, q0);
        const __m128i f3 = _mm_andnot_si128(hev, ShiftRight<1>(_mm_adds_epi8(f1, _mm_set1_epi8(1))));
        p1 = _mm_adds_epi8(p1, f3);
        q1 = _mm_subs_epi8(q1, f3);
    }
    e.P1 = Signed(p1);
    e.P0 = Signed(p0);
    e.Q0 = Signed(q0);
    e.Q1 = Signed(q1);
}

__m128i LoadTwoHalves(const uint8_t *low, const uint8_t *high) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(low)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i *>(high)));
}
void StoreTwoHalves(uint8_t *low, uint8_t *high, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i *>(low), v);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(high), _mm_unpackhi_epi64(v, v));
}

// Two 8 x 8 byte blocks transposed side by side: byte j of each half of v[i] becomes byte i of
// the same half of v[j].
void TransposeHalves(__m128i v[8]) {
    __m128i a[8], b[8];
    for (int i = 0; i < 4; ++i) {
        a[i] = _mm_unpacklo_epi8(v[2 * i], v[2 * i + 1]);     // left halves of rows 2i, 2i + 1
        a[4 + i] = _mm_unpackhi_epi8(v[2 * i], v[2 * i + 1]); // right halves
    }
    for (int h = 0; h < 8; h += 4) {
        b[h] = _mm_unpacklo_epi16(a[h], a[h + 1]);
        b[h + 1] = _mm_unpackhi_epi16(a[h], a[h + 1]);
        b[h + 2] = _mm_unpacklo_epi16(a[h + 2], a[h + 3]);
        b[h + 3] = _mm_unpackhi_epi16(a[h + 2], a[h + 3]);
    }
    for (int h = 0; h < 8; h += 4) {
        a[h] = _mm_unpacklo_epi32(b[h], b[h + 2]);     // columns 0, 1
        a[h + 1] = _mm_unpackhi_epi32(b[h], b[h + 2]); // 2, 3
        a[h + 2] = _mm_unpacklo_epi32(b[h + 1], b[h + 3]);
        a[h + 3] = _mm_unpackhi_epi32(b[h + 1], b[h + 3]);
    }
    for (int k = 0; k < 4; ++k) {
        v[2 * k] = _mm_unpacklo_epi64(a[k], a[4 + k]);
        v[2 * k + 1] = _mm_unpackhi_epi64(a[k], a[4 + k]);
    }
}

// Runs the filter over sixteen positions of an edge: eight at first and eight at second. A
// vertical edge (across 1) has its positions in rows, whose eight pixels around the edge are
// transposed into lanes and back.
template <typename Filter>
void FilterEdgeBytes(uint8_t *first, uint8_t *second, int32_t stride, bool vertical, Filter filter) {
    __m128i v[8];
    const ptrdiff_t step = vertical ? stride : 1, across = vertical ? 1 : stride;
    uint8_t *low = first - 4 * across, *high = second - 4 * across;
    if (vertical) {
        for (int r = 0; r < 8; ++r)
            v[r] = LoadTwoHalves(low + r * step, high + r * step);
        TransposeHalves(v);
    } else {
        for (int k = 0; k < 8; ++k)
            v[k] = LoadTwoHalves(low + k * across, high + k * across);
    }
    TEdgeBytes e{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
    filter(e);
    __m128i w[8] = {e.P3, e.P2, e.P1, e.P0, e.Q0, e.Q1, e.Q2, e.Q3};
    if (vertical) {
        TransposeHalves(w);
        for (int r = 0; r < 8; ++r)
            StoreTwoHalves(low + r * step, high + r * step, w[r]);
    } else {
        for (int k = 1; k < 7; ++k) // p3 and q3 never change
            StoreTwoHalves(low + k * across, high + k * across, w[k]);
    }
}
#endif

// The four steps over one plane's area of size n at origin: left edge, inner vertical edges, top
// edge, inner horizontal edges; over a chroma area, the V area at twin alongside.
void FilterArea(uint8_t *origin, uint8_t *twin, int32_t stride, int n, bool left, bool top, const TLossyFilterParams &f,
                bool simple) {
    auto edge = [&](ptrdiff_t offset, bool vertical, int limit, bool macroblockEdge) {
        uint8_t *p = origin + offset;
#ifdef __SSE2__
        // Sixteen positions: the whole luma edge, or the eight of each chroma area.
        uint8_t *second = twin ? twin + offset : vertical ? p + 8 * ptrdiff_t(stride) : p + 8;
        if (simple)
            FilterEdgeBytes(p, second, stride, vertical, [&](TEdgeBytes &e) { SimpleBytes(e, limit); });
        else if (macroblockEdge)
            FilterEdgeBytes(p, second, stride, vertical, [&](TEdgeBytes &e) { NormalBytes<true>(e, limit, f); });
        else
            FilterEdgeBytes(p, second, stride, vertical, [&](TEdgeBytes &e) { NormalBytes<false>(e, limit, f); });
#else
        const int along = vertical ? stride : 1, across = vertical ? 1 : stride;
        for (uint8_t *q : {p, twin ? twin + offset : nullptr}) {
            if (!q)
                continue;
            if (simple)
                SimpleEdge(q, along, across, n, limit);
            else if (macroblockEdge)
                NormalEdge<true>(q, along, across, n, limit, f);
            else
                NormalEdge<false>(q, along, across, n, limit, f);
        }
#endif
    };
    if (left)
        edge(0, true, f.Limit + 4, true);
    if (f.InnerEdges)
        for (int x = 4; x < n; x += 4)
            edge(x, true, f.Limit, false);
    if (top)
        edge(0, false, f.Limit + 4, true);
    if (f.InnerEdges)
        for (int y = 4; y < n; y += 4)
            edge(ptrdiff_t(y) * stride, false, f.Limit, false);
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

void FilterLossyRow(TLossyDecoderState &s, int32_t mbY) {
    if (s.FilterType == kFilterNone)
        return;
    const bool simple = s.FilterType == kFilterSimple;
    for (int mbX = 0; mbX < s.MbColumns; ++mbX) {
        const TLossyFilterParams &f = s.FilterParams[size_t(mbY) * size_t(s.MbColumns) + size_t(mbX)];
        if (f.Limit == 0)
            continue;
        FilterArea(&s.Luma[size_t(16 * mbY) * size_t(s.LumaStride) + 16 * size_t(mbX)], nullptr, s.LumaStride, 16,
                   mbX > 0, mbY > 0, f, simple);
        if (simple)
            continue;
        const size_t chroma = size_t(8 * mbY) * size_t(s.ChromaStride) + 8 * size_t(mbX);
        FilterArea(&s.ChromaU[chroma], &s.ChromaV[chroma], s.ChromaStride, 8, mbX > 0, mbY > 0, f, false);
    }
}

} // namespace zendra
