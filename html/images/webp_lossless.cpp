#include "webp_lossless.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zendra {

namespace {

constexpr uint8_t kLosslessSignature = 0x2f;

int32_t SubSampled(int32_t size, int32_t bits) {
    return int32_t((int64_t(size) + (int64_t(1) << bits) - 1) >> bits);
}

uint32_t AddPixels(uint32_t a, uint32_t b) {
    return (((a & 0xff00ff00u) + (b & 0xff00ff00u)) & 0xff00ff00u) |
           (((a & 0x00ff00ffu) + (b & 0x00ff00ffu)) & 0x00ff00ffu);
}
uint32_t Average(uint32_t a, uint32_t b) {
    return (((a ^ b) & 0xfefefefeu) >> 1) + (a & b);
}
#if !defined(__SSE2__)
int Channel(uint32_t pixel, int shift) {
    return int((pixel >> shift) & 0xff);
}
uint32_t Clamp255(int v) {
    return uint32_t(v < 0 ? 0 : v > 255 ? 255 : v);
}
#endif
#if defined(__SSE2__)
__m128i Bytes16(uint32_t pixel) {
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(pixel)), _mm_setzero_si128());
}
uint32_t Pack16(__m128i channels) {
    return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(channels, channels)));
}
#endif

uint32_t Select(uint32_t left, uint32_t top, uint32_t topLeft) {
#if defined(__SSE2__)
    // sum |T - TL| and sum |L - TL| over the four channels at once
    const __m128i corner = _mm_cvtsi32_si128(int(topLeft));
    const int towardsLeft = _mm_cvtsi128_si32(_mm_sad_epu8(_mm_cvtsi32_si128(int(top)), corner));
    const int towardsTop = _mm_cvtsi128_si32(_mm_sad_epu8(_mm_cvtsi32_si128(int(left)), corner));
#else
    int towardsLeft = 0, towardsTop = 0; // sum |T - TL| and sum |L - TL|
    for (int shift = 0; shift < 32; shift += 8) {
        towardsLeft += std::abs(Channel(top, shift) - Channel(topLeft, shift));
        towardsTop += std::abs(Channel(left, shift) - Channel(topLeft, shift));
    }
#endif
    return towardsLeft < towardsTop ? left : top;
}
uint32_t ClampedAddSubtractFull(uint32_t left, uint32_t top, uint32_t topLeft) {
#if defined(__SSE2__)
    return Pack16(_mm_sub_epi16(_mm_add_epi16(Bytes16(left), Bytes16(top)), Bytes16(topLeft)));
#else
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8)
        out |= Clamp255(Channel(left, shift) + Channel(top, shift) - Channel(topLeft, shift)) << shift;
    return out;
#endif
}
uint32_t ClampedAddSubtractHalf(uint32_t left, uint32_t top, uint32_t topLeft) {
    uint32_t average = Average(left, top);
#if defined(__SSE2__)
    // a + (a - TL) / 2, the halving rounded towards zero as C's division does
    const __m128i a = Bytes16(average);
    const __m128i d = _mm_sub_epi16(a, Bytes16(topLeft));
    const __m128i half = _mm_srai_epi16(_mm_add_epi16(d, _mm_srli_epi16(d, 15)), 1);
    return Pack16(_mm_add_epi16(a, half));
#else
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        int a = Channel(average, shift);
        out |= Clamp255(a + (a - Channel(topLeft, shift)) / 2) << shift;
    }
    return out;
#endif
}

// The prediction of Mode for the pixel at current (x > 0, y > 0); top points at the pixel above.
template <uint32_t Mode> uint32_t Predict(const uint32_t *current, const uint32_t *top) {
    const uint32_t left = current[-1];
    if constexpr (Mode == 1)
        return left;
    else if constexpr (Mode == 2)
        return top[0];
    else if constexpr (Mode == 3)
        return top[1];
    else if constexpr (Mode == 4)
        return top[-1];
    else if constexpr (Mode == 5)
        return Average(Average(left, top[1]), top[0]);
    else if constexpr (Mode == 6)
        return Average(left, top[-1]);
    else if constexpr (Mode == 7)
        return Average(left, top[0]);
    else if constexpr (Mode == 8)
        return Average(top[-1], top[0]);
    else if constexpr (Mode == 9)
        return Average(top[0], top[1]);
    else if constexpr (Mode == 10)
        return Average(Average(left, top[-1]), Average(top[0], top[1]));
    else if constexpr (Mode == 11)
        return Select(left, top[0], top[-1]);
    else if constexpr (Mode == 12)
        return ClampedAddSubtractFull(left, top[0], top[-1]);
    else if constexpr (Mode == 13)
        return ClampedAddSubtractHalf(left, top[0], top[-1]);
    else
        return 0xff000000u;
}

// Undoes the prediction of one mode over row[x, end), the mode chosen once for the run.
template <uint32_t Mode> void UndoPredictionRun(uint32_t *row, const uint32_t *top, int32_t x, int32_t end) {
    for (; x < end; ++x)
        row[x] = AddPixels(row[x], Predict<Mode>(row + x, top + x));
}
#if defined(__SSE2__)
// The left pixel's prediction is a running sum of bytes: four pixels at once, each lane adding the
// lanes before it (two shifted adds) and then the last pixel of the four before.
template <> void UndoPredictionRun<1>(uint32_t *row, const uint32_t *, int32_t x, int32_t end) {
    __m128i carry = _mm_set1_epi32(int(row[x - 1]));
    for (; x + 4 <= end; x += 4) {
        __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x));
        p = _mm_add_epi8(p, _mm_slli_si128(p, 4));
        p = _mm_add_epi8(p, _mm_slli_si128(p, 8));
        p = _mm_add_epi8(p, carry);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(row + x), p);
        carry = _mm_shuffle_epi32(p, 0xff);
    }
    for (; x < end; ++x)
        row[x] = AddPixels(row[x], row[x - 1]);
}
#endif

using TPredictionRun = void (*)(uint32_t *, const uint32_t *, int32_t, int32_t);
template <uint32_t... Modes>
constexpr std::array<TPredictionRun, 16> PredictionRuns(std::integer_sequence<uint32_t, Modes...>) {
    return {UndoPredictionRun<Modes>...};
}
constexpr std::array<TPredictionRun, 16> kPredictionRuns = PredictionRuns(std::make_integer_sequence<uint32_t, 16>());

// Undoes the prediction of rows [y0, y1) held at rows; above is the row before y0 with its
// predictions undone and one pixel of room after it (unused for the first row of the image).
void UndoPredictorRows(const TLosslessTransform &t, uint32_t *rows, int32_t y0, int32_t y1, uint32_t *above) {
    const int32_t width = t.Width, tileWidth = SubSampled(width, t.Bits);
    for (int32_t y = y0; y < y1; ++y) {
        uint32_t *row = rows + size_t(y - y0) * size_t(width);
        if (y == 0) {
            row[0] = AddPixels(row[0], 0xff000000u);
            for (int32_t x = 1; x < width; ++x)
                row[x] = AddPixels(row[x], row[x - 1]);
            continue;
        }
        uint32_t *top = y == y0 ? above : row - width;
        const uint32_t *modes = t.Data.data() + size_t(y >> t.Bits) * size_t(tileWidth);
        row[0] = AddPixels(row[0], top[0]);
        // The last pixel's top-right neighbour is the first pixel of its own row, which follows
        // the row above where the rows are held together.
        top[width] = row[0];
        for (int32_t x = 1; x < width;) {
            const uint32_t mode = (modes[x >> t.Bits] >> 8) & 0xf;
            const int32_t end = std::min(width, ((x >> t.Bits) + 1) << t.Bits);
            kPredictionRuns[mode](row, top, x, end);
            x = end;
        }
    }
}

int ColourDelta(uint32_t transform, uint32_t colour) {
    return (int(int8_t(transform)) * int(int8_t(colour))) >> 5;
}

// Undoes the colour transform of one tile's multipliers over pixels[0, count).
void UndoColourRun(uint32_t tile, uint32_t *pixels, int32_t count) {
    const uint32_t greenToRed = tile & 0xff, greenToBlue = (tile >> 8) & 0xff, redToBlue = (tile >> 16) & 0xff;
    int32_t x = 0;
#if defined(__SSE2__)
    // Four pixels at a time: every product of two signed bytes fits in 16 bits, so each 32-bit lane
    // multiplies in its low half (the high half of the sign-extended value times 0).
    const __m128i toRed = _mm_set1_epi32(int(int8_t(greenToRed)) & 0xffff);
    const __m128i toBlue = _mm_set1_epi32(int(int8_t(greenToBlue)) & 0xffff);
    const __m128i redTo = _mm_set1_epi32(int(int8_t(redToBlue)) & 0xffff);
    const __m128i low = _mm_set1_epi32(0xff), kept = _mm_set1_epi32(int(0xff00ff00u));
    for (; x + 4 <= count; x += 4) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pixels + x));
        const __m128i green = _mm_srai_epi32(_mm_slli_epi32(p, 16), 24);
        const __m128i red =
            _mm_and_si128(_mm_add_epi32(_mm_srli_epi32(p, 16), _mm_srai_epi16(_mm_mullo_epi16(green, toRed), 5)), low);
        const __m128i signedRed = _mm_srai_epi32(_mm_slli_epi32(red, 24), 24);
        const __m128i blue =
            _mm_and_si128(_mm_add_epi32(_mm_add_epi32(p, _mm_srai_epi16(_mm_mullo_epi16(green, toBlue), 5)),
                                        _mm_srai_epi16(_mm_mullo_epi16(signedRed, redTo), 5)),
                          low);
        const __m128i out = _mm_or_si128(_mm_and_si128(p, kept), _mm_or_si128(_mm_slli_epi32(red, 16), blue));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(pixels + x), out);
    }
#endif
    for (; x < count; ++x) {
        const uint32_t pixel = pixels[x];
        const uint32_t green = (pixel >> 8) & 0xff;
        const int red = int((pixel >> 16) & 0xff) + ColourDelta(greenToRed, green);
        const int blue =
            int(pixel & 0xff) + ColourDelta(greenToBlue, green) + ColourDelta(redToBlue, uint32_t(red) & 0xff);
        pixels[x] = (pixel & 0xff00ff00u) | (uint32_t(red & 0xff) << 16) | uint32_t(blue & 0xff);
    }
}

void UndoColourRows(const TLosslessTransform &t, uint32_t *rows, int32_t y0, int32_t y1) {
    const int32_t tileWidth = SubSampled(t.Width, t.Bits);
    for (int32_t y = y0; y < y1; ++y) {
        uint32_t *row = rows + size_t(y - y0) * size_t(t.Width);
        const uint32_t *tiles = t.Data.data() + size_t(y >> t.Bits) * size_t(tileWidth);
        for (int32_t x = 0; x < t.Width;) {
            const int32_t end = std::min(t.Width, ((x >> t.Bits) + 1) << t.Bits);
            UndoColourRun(tiles[x >> t.Bits], row + x, end - x);
            x = end;
        }
    }
}

void UndoSubtractGreen(uint32_t *pixels, size_t count) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i greenMask = _mm_set1_epi32(0xff);
    for (; i + 4 <= count; i += 4) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pixels + i));
        const __m128i green = _mm_and_si128(_mm_srli_epi32(p, 8), greenMask);
        const __m128i add = _mm_or_si128(green, _mm_slli_epi32(green, 16));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(pixels + i), _mm_add_epi8(p, add));
    }
#endif
    for (; i < count; ++i) {
        const uint32_t pixel = pixels[i], green = (pixel >> 8) & 0xff;
        pixels[i] = (pixel & 0xff00ff00u) | (((pixel & 0x00ff00ffu) + (green << 16 | green)) & 0x00ff00ffu);
    }
}

// One row of packed pixels to colours (or their green bytes), each packed byte's run of 2^Bits
// from runs.
template <int Bits, typename T> void UnpackRow(const uint32_t *packed, const T *runs, int32_t width, T *row) {
    constexpr int perPixel = 1 << Bits;
    const int32_t whole = width >> Bits;
    for (int32_t p = 0; p < whole; ++p) {
        const T *run = runs + (size_t((packed[p] >> 8) & 0xff) << Bits);
        for (int k = 0; k < perPixel; ++k)
            row[(p << Bits) + k] = run[k];
    }
    if (const int32_t rest = width - (whole << Bits); rest > 0) {
        const T *run = runs + (size_t((packed[whole] >> 8) & 0xff) << Bits);
        for (int k = 0; k < rest; ++k)
            row[(whole << Bits) + k] = run[k];
    }
}

// The packed pixels of a colour-indexing transform (one per 2^bits output pixels) to T values of
// the palette colours (value gives them), from a table of the values of all 256 packed bytes.
template <typename T> class TColourIndexUnpacker {
public:
    template <typename Value> TColourIndexUnpacker(const TLosslessTransform &t, Value value) : Transform(t) {
        const uint32_t *palette = t.Data.data();
        const int indexBits = 8 >> t.Bits, perPixel = 1 << t.Bits;
        const uint32_t indexMask = (1u << indexBits) - 1;
        Runs.resize(size_t(256) << t.Bits);
        for (uint32_t byte = 0; byte < 256; ++byte)
            for (int k = 0; k < perPixel; ++k)
                Runs[(byte << t.Bits) + uint32_t(k)] = value(palette[(byte >> (k * indexBits)) & indexMask]);
        Unpack = t.Bits == 0   ? UnpackRow<0, T>
                 : t.Bits == 1 ? UnpackRow<1, T>
                 : t.Bits == 2 ? UnpackRow<2, T>
                               : UnpackRow<3, T>;
    }
    // count rows of packed pixels to rows of the transform's width at out.
    void Rows(const uint32_t *packed, int32_t count, T *out) const {
        const int32_t packedWidth = SubSampled(Transform.Width, Transform.Bits);
        for (int32_t y = 0; y < count; ++y)
            Unpack(packed + size_t(y) * size_t(packedWidth), Runs.data(), Transform.Width,
                   out + size_t(y) * size_t(Transform.Width));
    }

private:
    const TLosslessTransform &Transform;
    std::vector<T> Runs;
    void (*Unpack)(const uint32_t *, const T *, int32_t, T *) = nullptr;
};

// At most this many pixels in a band: the band's rows stay in the processor's cache from the
// entropy decoding through the transforms to the pixels written out.
constexpr int32_t kBandPixels = 48 * 1024;

// Undoes the transforms of the main image band by band as the entropy decoder finishes its rows,
// in a buffer of its own: the decoded pixels stay as they are for the backward references and the
// colour cache that read them.
class TLosslessBands {
public:
    // The transforms from the last read down to index stop are undone; sink gets each band in the
    // state they leave (at the width of the transform at index stop - 1, or the image's).
    TLosslessBands(const TLosslessTransform *transforms, int32_t count, int32_t stop, int32_t streamWidth,
                   int32_t width, const TLosslessDecoder::TBandSink &sink)
        : Transforms(transforms), Count(count), Stop(stop), StreamWidth(streamWidth), Sink(sink) {
        BandRows = std::max(1, kBandPixels / width);
        Band.resize(size_t(BandRows) * size_t(width));
        for (int32_t i = count - 1; i >= stop; --i) {
            const TLosslessTransform &t = transforms[i];
            if (t.Type == kPredictorTransform)
                Above.resize(size_t(t.Width) + 1);
            else if (t.Type == kColourIndexingTransform && t.Bits > 0) {
                Unpacked.resize(Band.size());
                Indexes.emplace_back(t, [](uint32_t colour) { return colour; });
            }
        }
    }
    int32_t RowsPerBand() const { return BandRows; }

    // Rows [y0, y1) of the decoded pixels, rows StreamWidth apart.
    void Rows(const uint32_t *decoded, int32_t y0, int32_t y1) {
        for (int32_t from = y0; from < y1; from += BandRows) {
            const int32_t to = std::min(y1, from + BandRows);
            std::memcpy(Band.data(), decoded + size_t(from) * size_t(StreamWidth),
                        size_t(to - from) * size_t(StreamWidth) * sizeof(uint32_t));
            size_t index = 0;
            for (int32_t i = Count - 1; i >= Stop; --i) {
                const TLosslessTransform &t = Transforms[i];
                switch (t.Type) {
                case kPredictorTransform:
                    UndoPredictorRows(t, Band.data(), from, to, Above.data());
                    std::memcpy(Above.data(), Band.data() + size_t(to - from - 1) * size_t(t.Width),
                                size_t(t.Width) * sizeof(uint32_t));
                    break;
                case kColourTransform:
                    UndoColourRows(t, Band.data(), from, to);
                    break;
                case kSubtractGreenTransform:
                    UndoSubtractGreen(Band.data(), size_t(to - from) * size_t(t.Width));
                    break;
                default:
                    if (t.Bits == 0) {
                        const uint32_t *palette = t.Data.data();
                        for (uint32_t &pixel : std::span(Band.data(), size_t(to - from) * size_t(t.Width)))
                            pixel = palette[(pixel >> 8) & 0xff];
                    } else {
                        Indexes[index++].Rows(Band.data(), to - from, Unpacked.data());
                        Band.swap(Unpacked);
                    }
                    break;
                }
            }
            Sink(Band.data(), from, to);
        }
    }

private:
    const TLosslessTransform *Transforms;
    int32_t Count, Stop, StreamWidth;
    const TLosslessDecoder::TBandSink &Sink;
    int32_t BandRows = 1;
    std::vector<uint32_t> Band, Unpacked;
    std::vector<uint32_t> Above; // the last row the predictor undid, one pixel of room after it
    std::vector<TColourIndexUnpacker<uint32_t>> Indexes;
};

} // namespace

bool TLosslessDecoder::ReadTransforms(int32_t &width, int32_t height) {
    while (Reader.ReadBits(1)) {
        if (TransformCount == 4)
            return false;
        TLosslessTransform &t = Transforms[TransformCount++];
        t.Type = int32_t(Reader.ReadBits(2));
        t.Width = width;
        t.Height = height;
        if (t.Type == kPredictorTransform || t.Type == kColourTransform) {
            t.Bits = 2 + int32_t(Reader.ReadBits(3));
            if (!ReadLosslessStream(SubSampled(width, t.Bits), SubSampled(height, t.Bits), t.Data))
                return false;
        } else if (t.Type == kColourIndexingTransform) {
            const int32_t colours = 1 + int32_t(Reader.ReadBits(8));
            t.Bits = colours > 16 ? 0 : colours > 4 ? 1 : colours > 2 ? 2 : 3;
            width = SubSampled(width, t.Bits);
            std::vector<uint32_t> read;
            if (!ReadLosslessStream(colours, 1, read))
                return false;
            t.Data.assign(size_t(1) << (8 >> t.Bits), 0);
            t.Data[0] = read[0];
            for (int32_t i = 1; i < colours; ++i)
                t.Data[size_t(i)] = AddPixels(t.Data[size_t(i) - 1], read[size_t(i)]);
        }
    }
    return true;
}

bool TLosslessDecoder::ReadEntropyCodes(int32_t width, int32_t height, bool mainLevel, TVP8LMeta &meta) {
    if (Reader.ReadBits(1)) {
        meta.CacheBits = int32_t(Reader.ReadBits(4));
        if (meta.CacheBits < 1 || meta.CacheBits > 11)
            return false;
    }
    if (!ReadPrefixCodeGroups(width, height, meta.CacheBits, mainLevel, *this, meta))
        return false;
    if (meta.CacheBits > 0)
        meta.Cache.assign(size_t(1) << meta.CacheBits, 0);
    return !Reader.EndOfStream && int64_t(width) * height <= kMaxWebPPixels;
}

bool TLosslessDecoder::ReadLosslessStream(int32_t width, int32_t height, std::vector<uint32_t> &pixels) {
    TVP8LMeta meta;
    if (!ReadEntropyCodes(width, height, false, meta))
        return false;
    pixels.assign(size_t(width) * size_t(height), 0);
    if (!DecodeEntropyPixels(Reader, meta, pixels.data(), width, height)) {
        std::vector<uint32_t>().swap(pixels);
        return false;
    }
    return true;
}

bool TLosslessDecoder::DecodeMainImage(int32_t width, int32_t height, bool leaveIndexing, const TBandSink &sink) {
    if (width < 1 || height < 1 || int64_t(width) * height > kMaxWebPPixels)
        return false;
    int32_t streamWidth = width;
    TVP8LMeta meta;
    if (!ReadTransforms(streamWidth, height) || !ReadEntropyCodes(streamWidth, height, true, meta))
        return false;
    const int32_t stop = leaveIndexing && IndexedLast() ? 1 : 0;
    // Every pixel is written before anything reads it, so the buffer starts uncleared.
    const std::unique_ptr<uint32_t[]> decoded(new uint32_t[size_t(streamWidth) * size_t(height)]);
    TLosslessBands bands(Transforms, TransformCount, stop, streamWidth, width, sink);
    const int32_t step = bands.RowsPerBand();
    int32_t done = 0;
    const std::function<void(int32_t)> rowsDone = [&](int32_t rows) {
        if (rows - done < step && rows < height)
            return;
        bands.Rows(decoded.get(), done, rows);
        done = rows;
    };
    return DecodeEntropyPixels(Reader, meta, decoded.get(), streamWidth, height, &rowsDone);
}

bool TLosslessDecoder::DecodeLosslessGreen(int32_t width, int32_t height, std::vector<uint8_t> &green) {
    green.resize(size_t(width) * size_t(height));
    auto greenOf = [](uint32_t colour) { return uint8_t(colour >> 8); };
    std::unique_ptr<TColourIndexUnpacker<uint8_t>> index;
    const TBandSink sink = [&](const uint32_t *rows, int32_t y0, int32_t y1) {
        uint8_t *out = green.data() + size_t(y0) * size_t(width);
        if (IndexedLast()) {
            if (!index)
                index = std::make_unique<TColourIndexUnpacker<uint8_t>>(Transforms[0], greenOf);
            index->Rows(rows, y1 - y0, out);
            return;
        }
        for (size_t i = 0; i < size_t(y1 - y0) * size_t(width); ++i)
            out[i] = greenOf(rows[i]);
    };
    // A colour-indexing transform undone last gives the green bytes straight from the palette.
    if (!DecodeMainImage(width, height, true, sink)) {
        green.clear();
        return false;
    }
    return true;
}

void StoreArgbPixels(const uint32_t *argb, size_t count, TWebPPixelLayout layout, uint8_t *out) {
    static constexpr int kShifts[5][4] = {
        {16, 8, 0, 24}, {24, 16, 8, 0}, {0, 8, 16, 24}, {16, 8, 0, -1}, {0, 8, 16, -1}};
    const int *shift = kShifts[int(layout)];
    const int bytes = WebPBytesPerPixel(layout);
    if (layout == TWebPPixelLayout::plBGRA && std::endian::native == std::endian::little) {
        std::memcpy(out, argb, count * sizeof *argb); // the pixels' own bytes
        return;
    }
    if (layout == TWebPPixelLayout::plBGRA) {
        for (size_t i = 0; i < count; ++i, out += 4) {
            const uint32_t p = argb[i];
            out[0] = uint8_t(p);
            out[1] = uint8_t(p >> 8);
            out[2] = uint8_t(p >> 16);
            out[3] = uint8_t(p >> 24);
        }
        return;
    }
    for (size_t i = 0; i < count; ++i, out += bytes)
        for (int k = 0; k < bytes; ++k)
            out[k] = uint8_t(argb[i] >> shift[k]);
}

bool DecodeLosslessChunk(const uint8_t *payload, size_t size, TWebPPixelLayout layout, std::vector<uint8_t> &pixels,
                         int32_t &width, int32_t &height) {
    pixels.clear();
    if (!payload || size < 5 || payload[0] != kLosslessSignature)
        return false;
    TLosslessDecoder decoder;
    decoder.Reader.Init(payload + 1, size - 1);
    const int32_t w = 1 + int32_t(decoder.Reader.ReadBits(14)), h = 1 + int32_t(decoder.Reader.ReadBits(14));
    decoder.Reader.ReadBits(1); // alpha hint
    if (decoder.Reader.ReadBits(3) != 0)
        return false;
    const size_t rowBytes = size_t(w) * size_t(WebPBytesPerPixel(layout));
    pixels.resize(rowBytes * size_t(h));
    const TLosslessDecoder::TBandSink store = [&](const uint32_t *rows, int32_t y0, int32_t y1) {
        StoreArgbPixels(rows, size_t(y1 - y0) * size_t(w), layout, pixels.data() + size_t(y0) * rowBytes);
    };
    if (!decoder.DecodeMainImage(w, h, false, store)) {
        pixels.clear();
        return false;
    }
    width = w;
    height = h;
    return true;
}

} // namespace zendra
