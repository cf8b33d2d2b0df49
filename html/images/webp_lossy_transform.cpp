// The inverse DCT of a 4 x 4 block added to its prediction. With SSE2 the two passes run in 16-bit
// lanes, a row or a column of the block a vector, giving the same results as the integer form for
// every block an encoder makes (its sums stay within 16 bits).
#include "webp_lossy.h"

#include <algorithm>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace zendra {

#ifdef __SSE2__

namespace {

// x * 20091 / 65536 + x and x * 35468 / 65536, rounded down; 35468 does not fit a signed lane,
// so its product is taken as x * (35468 - 65536) / 65536 + x.
__m128i Mul20091(__m128i x) {
    return _mm_add_epi16(_mm_mulhi_epi16(x, _mm_set1_epi16(20091)), x);
}
__m128i Mul35468(__m128i x) {
    return _mm_add_epi16(_mm_mulhi_epi16(x, _mm_set1_epi16(int16_t(35468 - 65536))), x);
}

// One pass over four vectors of four lanes: lane i of the inputs is element i of lines 0 to 3.
void Butterfly(__m128i in0, __m128i in1, __m128i in2, __m128i in3, __m128i out[4]) {
    const __m128i a = _mm_add_epi16(in0, in2), b = _mm_sub_epi16(in0, in2);
    const __m128i c = _mm_sub_epi16(Mul35468(in1), Mul20091(in3));
    const __m128i d = _mm_add_epi16(Mul20091(in1), Mul35468(in3));
    out[0] = _mm_add_epi16(a, d);
    out[1] = _mm_add_epi16(b, c);
    out[2] = _mm_sub_epi16(b, c);
    out[3] = _mm_sub_epi16(a, d);
}

// The 4 x 4 lanes transposed: lane j of out[i] is lane i of in[j].
void Transpose(const __m128i in[4], __m128i out[4]) {
    const __m128i t01 = _mm_unpacklo_epi16(in[0], in[1]), t23 = _mm_unpacklo_epi16(in[2], in[3]);
    const __m128i low = _mm_unpacklo_epi32(t01, t23), high = _mm_unpackhi_epi32(t01, t23);
    out[0] = low;
    out[1] = _mm_unpackhi_epi64(low, low);
    out[2] = high;
    out[3] = _mm_unpackhi_epi64(high, high);
}

__m128i LoadFour(const int16_t *p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
}

} // namespace

void AddInverseDct(const int16_t *in, uint8_t *dst, int stride) {
    // Vertical pass: lane i is column i; the results are the rows of the intermediate block.
    __m128i rows[4], columns[4], sums[4], out[4];
    Butterfly(LoadFour(in), LoadFour(in + 4), LoadFour(in + 8), LoadFour(in + 12), rows);
    // Horizontal pass: lane i is row i.
    Transpose(rows, columns);
    Butterfly(columns[0], columns[1], columns[2], columns[3], sums);
    const __m128i four = _mm_set1_epi16(4);
    for (__m128i &s : sums)
        s = _mm_srai_epi16(_mm_add_epi16(s, four), 3);
    Transpose(sums, out);
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 4; ++i) {
        uint8_t *row = dst + i * stride;
        int32_t pixels;
        std::memcpy(&pixels, row, 4);
        const __m128i sum = _mm_add_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(pixels), zero), out[i]);
        pixels = _mm_cvtsi128_si32(_mm_packus_epi16(sum, zero));
        std::memcpy(row, &pixels, 4);
    }
}

#else

namespace {

int Mul20091(int a) {
    return int((int64_t(a) * 20091) >> 16) + a;
}
int Mul35468(int a) {
    return int((int64_t(a) * 35468) >> 16);
}

} // namespace

void AddInverseDct(const int16_t *in, uint8_t *dst, int stride) {
    int tmp[16];
    for (int i = 0; i < 4; ++i) {
        const int a = in[i] + in[8 + i], b = in[i] - in[8 + i];
        const int c = Mul35468(in[4 + i]) - Mul20091(in[12 + i]);
        const int d = Mul20091(in[4 + i]) + Mul35468(in[12 + i]);
        tmp[i] = a + d;
        tmp[12 + i] = a - d;
        tmp[4 + i] = b + c;
        tmp[8 + i] = b - c;
    }
    for (int i = 0; i < 4; ++i) {
        const int *row = tmp + 4 * i;
        const int a = row[0] + row[2], b = row[0] - row[2];
        const int c = Mul35468(row[1]) - Mul20091(row[3]);
        const int d = Mul20091(row[1]) + Mul35468(row[3]);
        uint8_t *out = dst + i * stride;
        out[0] = uint8_t(std::clamp(out[0] + ((a + d + 4) >> 3), 0, 255));
        out[1] = uint8_t(std::clamp(out[1] + ((b + c + 4) >> 3), 0, 255));
        out[2] = uint8_t(std::clamp(out[2] + ((b - c + 4) >> 3), 0, 255));
        out[3] = uint8_t(std::clamp(out[3] + ((a - d + 4) >> 3), 0, 255));
    }
}

#endif

} // namespace zendra
