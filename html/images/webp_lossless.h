// Lossless WebP image streams: the header, the recursive reading of the main image (with its
// transforms, colour cache and code groups) and of the sub-images transforms are made of, the
// inverse transforms, and the ARGB result turned into bytes. Lossless alpha planes use the same
// stream reader without the header.
#pragma once

#include "webp_lossless_prefix_codes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace zendra {

// The most pixels one image of any codec may have.
constexpr int64_t kMaxWebPPixels = 0x4000000;

enum TLosslessTransformType {
    kPredictorTransform,
    kColourTransform,
    kSubtractGreenTransform,
    kColourIndexingTransform
};

struct TLosslessTransform {
    int32_t Type = 0;
    int32_t Bits = 0;              // tile-size exponent, or the packing exponent of colour indexing
    int32_t Width = 0, Height = 0; // the image size where the transform was read
    std::vector<uint32_t> Data;    // tile parameters, or the expanded palette
};

class TLosslessDecoder {
public:
    TLosslessBitReader Reader;
    TLosslessTransform Transforms[4];
    int32_t TransformCount = 0;

    // Gets rows [y0, y1) of the main image, rows the width of the state they are in apart.
    using TBandSink = std::function<void(const uint32_t *rows, int32_t y0, int32_t y1)>;

    // Reads a sub-image (no transforms, no code groups): width x height ARGB pixels.
    bool ReadLosslessStream(int32_t width, int32_t height, std::vector<uint32_t> &pixels);
    // Reads and decodes the main image, handing it to sink band by band with its transforms undone
    // (but a colour-indexing transform read first, with leaveIndexing: the sink gets its packed
    // pixels). Refuses more than kMaxWebPPixels before anything is read.
    bool DecodeMainImage(int32_t width, int32_t height, bool leaveIndexing, const TBandSink &sink);
    // The same image's green bytes alone (an alpha plane).
    bool DecodeLosslessGreen(int32_t width, int32_t height, std::vector<uint8_t> &green);

private:
    // Reads the main image's transforms; width shrinks where colour indexing packs pixels.
    bool ReadTransforms(int32_t &width, int32_t height);
    // Reads a level's colour cache and code groups (with the group image on the main level).
    bool ReadEntropyCodes(int32_t width, int32_t height, bool mainLevel, TVP8LMeta &meta);
    bool IndexedLast() const { return TransformCount > 0 && Transforms[0].Type == kColourIndexingTransform; }
};

// Byte order of a decoded WebP buffer, one byte a channel in the order the name gives.
enum class TWebPPixelLayout : int32_t { plRGBA = 0, plARGB = 1, plBGRA = 2, plRGB = 3, plBGR = 4 };
constexpr int WebPBytesPerPixel(TWebPPixelLayout layout) {
    return layout == TWebPPixelLayout::plRGB || layout == TWebPPixelLayout::plBGR ? 3 : 4;
}
// Writes ARGB pixels into bytes of the layout.
void StoreArgbPixels(const uint32_t *argb, size_t count, TWebPPixelLayout layout, uint8_t *out);

// A "VP8L" payload to pixels of the layout; false (and pixels empty) on failure.
bool DecodeLosslessChunk(const uint8_t *payload, size_t size, TWebPPixelLayout layout, std::vector<uint8_t> &pixels,
                         int32_t &width, int32_t &height);

} // namespace zendra
