// The finished planes to pixels, a band of rows at a time. Each pair of luma rows shares a chroma
// row pair: the chroma is first upsampled to full width for both rows (9-3-3-1 between the chroma
// rows above and current), then every pixel is converted on its own.
#include "webp_lossy.h"

#include <algorithm>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace zendra {

namespace {

// 14-bit fixed-point BT.601 (studio range) to 8-bit.
int Clip8(int v) {
    return std::clamp(v, 0, 16383) >> 6;
}

template <TWebPPixelLayout Layout> void StorePixel(int y, int u, int v, uint8_t alpha, uint8_t *out) {
    const int luma = (y * 19077) >> 8;
    const uint8_t r = uint8_t(Clip8(luma + ((v * 26149) >> 8) - 14234));
    const uint8_t g = uint8_t(Clip8(luma - ((u * 6419) >> 8) - ((v * 13320) >> 8) + 8708));
    const uint8_t b = uint8_t(Clip8(luma + ((u * 33050) >> 8) - 17685));
    if constexpr (Layout == TWebPPixelLayout::plRGBA)
        out[0] = r, out[1] = g, out[2] = b, out[3] = alpha;
    else if constexpr (Layout == TWebPPixelLayout::plARGB)
        out[0] = alpha, out[1] = r, out[2] = g, out[3] = b;
    else if constexpr (Layout == TWebPPixelLayout::plBGRA)
        out[0] = b, out[1] = g, out[2] = r, out[3] = alpha;
    else if constexpr (Layout == TWebPPixelLayout::plRGB)
        out[0] = r, out[1] = g, out[2] = b;
    else
        out[0] = b, out[1] = g, out[2] = r;
}

#ifdef __SSE2__
// Eight pixels of a four-byte layout at once, with the same arithmetic in 16-bit lanes: a sample
// loaded into the high byte of a lane is the sample times 256, so the high half of its product
// with a constant is (sample x constant) >> 8. Every sum stays below 65536; the subtractions
// saturate at 0 and the pack at 255, which is the clip. Alpha comes from its row, or is 255.
template <TWebPPixelLayout Layout>
void StoreEight(const uint8_t *y, const uint8_t *u, const uint8_t *v, const uint8_t *alpha, uint8_t *out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i y8 = _mm_unpacklo_epi8(zero, _mm_loadl_epi64(reinterpret_cast<const __m128i *>(y)));
    const __m128i u8 = _mm_unpacklo_epi8(zero, _mm_loadl_epi64(reinterpret_cast<const __m128i *>(u)));
    const __m128i v8 = _mm_unpacklo_epi8(zero, _mm_loadl_epi64(reinterpret_cast<const __m128i *>(v)));
    const __m128i luma = _mm_mulhi_epu16(y8, _mm_set1_epi16(19077));
    const __m128i rSum = _mm_add_epi16(luma, _mm_mulhi_epu16(v8, _mm_set1_epi16(26149)));
    const __m128i r = _mm_srli_epi16(_mm_subs_epu16(rSum, _mm_set1_epi16(14234)), 6);
    const __m128i gSum =
        _mm_sub_epi16(_mm_add_epi16(luma, _mm_set1_epi16(8708)), _mm_mulhi_epu16(u8, _mm_set1_epi16(6419)));
    const __m128i g = _mm_srli_epi16(_mm_subs_epu16(gSum, _mm_mulhi_epu16(v8, _mm_set1_epi16(13320))), 6);
    const __m128i bSum = _mm_add_epi16(luma, _mm_mulhi_epu16(u8, _mm_set1_epi16(int16_t(33050))));
    const __m128i b = _mm_srli_epi16(_mm_subs_epu16(bSum, _mm_set1_epi16(17685)), 6);
    const __m128i opaque = alpha ? _mm_loadl_epi64(reinterpret_cast<const __m128i *>(alpha)) : _mm_set1_epi8(-1);
    __m128i first, second; // bytes 0-1 and 2-3 of each pixel
    if constexpr (Layout == TWebPPixelLayout::plRGBA) {
        first = _mm_unpacklo_epi8(_mm_packus_epi16(r, zero), _mm_packus_epi16(g, zero));
        second = _mm_unpacklo_epi8(_mm_packus_epi16(b, zero), opaque);
    } else if constexpr (Layout == TWebPPixelLayout::plARGB) {
        first = _mm_unpacklo_epi8(opaque, _mm_packus_epi16(r, zero));
        second = _mm_unpacklo_epi8(_mm_packus_epi16(g, zero), _mm_packus_epi16(b, zero));
    } else {
        first = _mm_unpacklo_epi8(_mm_packus_epi16(b, zero), _mm_packus_epi16(g, zero));
        second = _mm_unpacklo_epi8(_mm_packus_epi16(r, zero), opaque);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi16(first, second));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16), _mm_unpackhi_epi16(first, second));
}
#endif

template <TWebPPixelLayout Layout>
void StorePixelRow(const uint8_t *y, const uint8_t *u, const uint8_t *v, const uint8_t *alpha, int32_t width,
                   uint8_t *out) {
    constexpr int bpp = WebPBytesPerPixel(Layout);
    int32_t i = 0;
#ifdef __SSE2__
    if constexpr (bpp == 4)
        for (; i + 8 <= width; i += 8)
            StoreEight<Layout>(y + i, u + i, v + i, alpha ? alpha + i : nullptr, out + size_t(i) * bpp);
#endif
    for (; i < width; ++i)
        StorePixel<Layout>(y[i], u[i], v[i], alpha ? alpha[i] : uint8_t(255), out + size_t(i) * bpp);
}

// One chroma plane at full width for the luma rows above (upper) and below (lower) the middle of
// the chroma rows top and current: each sample leans 9-3-3-1 towards its nearest chroma sample.
void UpsamplePair(const uint8_t *top, const uint8_t *current, int32_t width, uint8_t *upper, uint8_t *lower) {
    upper[0] = uint8_t((3 * top[0] + current[0] + 2) >> 2);
    lower[0] = uint8_t((3 * current[0] + top[0] + 2) >> 2);
    const int32_t pairs = (width - 1) / 2;
    for (int32_t j = 1; j <= pairs; ++j) {
        const int tl = top[j - 1], t = top[j], l = current[j - 1], c = current[j];
        const int sum = tl + t + l + c + 8;
        const int d12 = (sum + 2 * (t + l)) >> 3, d03 = (sum + 2 * (tl + c)) >> 3;
        upper[2 * j - 1] = uint8_t((d12 + tl) >> 1);
        upper[2 * j] = uint8_t((d03 + t) >> 1);
        lower[2 * j - 1] = uint8_t((d03 + l) >> 1);
        lower[2 * j] = uint8_t((d12 + c) >> 1);
    }
    if (width % 2 == 0) {
        const size_t last = size_t(width - 1);
        upper[last] = uint8_t((3 * top[pairs] + current[pairs] + 2) >> 2);
        lower[last] = uint8_t((3 * current[pairs] + top[pairs] + 2) >> 2);
    }
}

} // namespace

TLossyRowConverter::TLossyRowConverter(const TLossyDecoderState &state, TWebPPixelLayout layout, const uint8_t *alpha,
                                       uint8_t *out)
    : State(state), Alpha(WebPBytesPerPixel(layout) == 4 ? alpha : nullptr), Out(out),
      RowBytes(size_t(state.Width) * size_t(WebPBytesPerPixel(layout))), Scratch(4 * size_t(state.Width)) {
    switch (layout) {
    case TWebPPixelLayout::plRGBA:
        Store = StorePixelRow<TWebPPixelLayout::plRGBA>;
        break;
    case TWebPPixelLayout::plARGB:
        Store = StorePixelRow<TWebPPixelLayout::plARGB>;
        break;
    case TWebPPixelLayout::plBGRA:
        Store = StorePixelRow<TWebPPixelLayout::plBGRA>;
        break;
    case TWebPPixelLayout::plRGB:
        Store = StorePixelRow<TWebPPixelLayout::plRGB>;
        break;
    case TWebPPixelLayout::plBGR:
        Store = StorePixelRow<TWebPPixelLayout::plBGR>;
        break;
    }
}

void TLossyRowConverter::Upsample(int32_t above, int32_t current) {
    const size_t width = size_t(State.Width);
    uint8_t *upperU = Scratch.data(), *upperV = upperU + width, *lowerU = upperV + width, *lowerV = lowerU + width;
    const size_t a = size_t(above) * size_t(State.ChromaStride), c = size_t(current) * size_t(State.ChromaStride);
    UpsamplePair(&State.ChromaU[a], &State.ChromaU[c], State.Width, upperU, lowerU);
    UpsamplePair(&State.ChromaV[a], &State.ChromaV[c], State.Width, upperV, lowerV);
}

void TLossyRowConverter::StoreRow(int32_t row, const uint8_t *u, const uint8_t *v) {
    const size_t width = size_t(State.Width);
    Store(&State.Luma[size_t(row) * size_t(State.LumaStride)], u, v, Alpha ? Alpha + size_t(row) * width : nullptr,
          State.Width, Out + size_t(row) * RowBytes);
}

// Row 0 alone from chroma row 0; then rows 2k - 1 and 2k together from chroma rows k - 1 and k;
// an even height's last row alone from its chroma row.
void TLossyRowConverter::ConvertRowsTo(int32_t end) {
    const size_t width = size_t(State.Width);
    const uint8_t *upperU = Scratch.data(), *upperV = upperU + width, *lowerU = upperV + width,
                  *lowerV = lowerU + width;
    if (Done == 0 && end > 0) {
        Upsample(0, 0);
        StoreRow(0, upperU, upperV);
        Done = 1;
    }
    for (; Done < end; Done += 2) {
        const int32_t k = (Done + 1) / 2;
        if (Done + 1 < State.Height) {
            Upsample(k - 1, k);
            StoreRow(Done, upperU, upperV);
            StoreRow(Done + 1, lowerU, lowerV);
        } else {
            Upsample(k - 1, k - 1);
            StoreRow(Done, upperU, upperV);
        }
    }
}

} // namespace zendra
