#include "webp_lossless.h"

#include <algorithm>
#include <cstdlib>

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
int Channel(uint32_t pixel, int shift) {
    return int((pixel >> shift) & 0xff);
}
uint32_t Clamp255(int v) {
    return uint32_t(v < 0 ? 0 : v > 255 ? 255 : v);
}
uint32_t Select(uint32_t left, uint32_t top, uint32_t topLeft) {
    int towardsLeft = 0, towardsTop = 0; // sum |T - TL| and sum |L - TL|
    for (int shift = 0; shift < 32; shift += 8) {
        towardsLeft += std::abs(Channel(top, shift) - Channel(topLeft, shift));
        towardsTop += std::abs(Channel(left, shift) - Channel(topLeft, shift));
    }
    return towardsLeft < towardsTop ? left : top;
}
uint32_t ClampedAddSubtractFull(uint32_t left, uint32_t top, uint32_t topLeft) {
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8)
        out |= Clamp255(Channel(left, shift) + Channel(top, shift) - Channel(topLeft, shift)) << shift;
    return out;
}
uint32_t ClampedAddSubtractHalf(uint32_t left, uint32_t top, uint32_t topLeft) {
    uint32_t average = Average(left, top), out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        int a = Channel(average, shift);
        out |= Clamp255(a + (a - Channel(topLeft, shift)) / 2) << shift;
    }
    return out;
}

// The prediction of mode for the pixel at current (x > 0, y > 0); top points at the pixel above.
uint32_t Predict(uint32_t mode, const uint32_t *current, const uint32_t *top) {
    const uint32_t left = current[-1];
    switch (mode) {
    case 1:
        return left;
    case 2:
        return top[0];
    case 3:
        return top[1];
    case 4:
        return top[-1];
    case 5:
        return Average(Average(left, top[1]), top[0]);
    case 6:
        return Average(left, top[-1]);
    case 7:
        return Average(left, top[0]);
    case 8:
        return Average(top[-1], top[0]);
    case 9:
        return Average(top[0], top[1]);
    case 10:
        return Average(Average(left, top[-1]), Average(top[0], top[1]));
    case 11:
        return Select(left, top[0], top[-1]);
    case 12:
        return ClampedAddSubtractFull(left, top[0], top[-1]);
    case 13:
        return ClampedAddSubtractHalf(left, top[0], top[-1]);
    default:
        return 0xff000000u;
    }
}

void UndoPredictor(const TLosslessTransform &t, uint32_t *pixels) {
    const int32_t width = t.Width, tileWidth = SubSampled(width, t.Bits);
    pixels[0] = AddPixels(pixels[0], 0xff000000u);
    for (int32_t x = 1; x < width; ++x)
        pixels[x] = AddPixels(pixels[x], pixels[x - 1]);
    for (int32_t y = 1; y < t.Height; ++y) {
        uint32_t *row = pixels + size_t(y) * size_t(width);
        const uint32_t *top = row - width;
        const uint32_t *modes = t.Data.data() + size_t(y >> t.Bits) * size_t(tileWidth);
        row[0] = AddPixels(row[0], top[0]);
        for (int32_t x = 1; x < width;) {
            const uint32_t mode = (modes[x >> t.Bits] >> 8) & 0xf;
            const int32_t end = std::min(width, ((x >> t.Bits) + 1) << t.Bits);
            if (mode == 1) {
                for (; x < end; ++x)
                    row[x] = AddPixels(row[x], row[x - 1]);
            } else if (mode == 2) {
                for (; x < end; ++x)
                    row[x] = AddPixels(row[x], top[x]);
            } else {
                for (; x < end; ++x)
                    row[x] = AddPixels(row[x], Predict(mode, row + x, top + x));
            }
        }
    }
}

int ColourDelta(uint32_t transform, uint32_t colour) {
    return (int(int8_t(transform)) * int(int8_t(colour))) >> 5;
}

void UndoColourTransform(const TLosslessTransform &t, uint32_t *pixels) {
    const int32_t tileWidth = SubSampled(t.Width, t.Bits);
    for (int32_t y = 0; y < t.Height; ++y) {
        uint32_t *row = pixels + size_t(y) * size_t(t.Width);
        const uint32_t *tiles = t.Data.data() + size_t(y >> t.Bits) * size_t(tileWidth);
        for (int32_t x = 0; x < t.Width; ++x) {
            const uint32_t tile = tiles[x >> t.Bits], pixel = row[x];
            const uint32_t greenToRed = tile & 0xff, greenToBlue = (tile >> 8) & 0xff, redToBlue = (tile >> 16) & 0xff;
            const uint32_t green = (pixel >> 8) & 0xff;
            const int red = int((pixel >> 16) & 0xff) + ColourDelta(greenToRed, green);
            const int blue =
                int(pixel & 0xff) + ColourDelta(greenToBlue, green) + ColourDelta(redToBlue, uint32_t(red) & 0xff);
            row[x] = (pixel & 0xff00ff00u) | (uint32_t(red & 0xff) << 16) | uint32_t(blue & 0xff);
        }
    }
}

void UndoSubtractGreen(const TLosslessTransform &t, uint32_t *pixels) {
    const size_t count = size_t(t.Width) * size_t(t.Height);
    for (size_t i = 0; i < count; ++i) {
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
// the palette colours (value gives them), rows of the transform's width at out, from a table of
// the values of all 256 packed bytes.
template <typename T, typename Value>
void UnpackColourIndexes(const TLosslessTransform &t, const uint32_t *pixels, T *out, Value value) {
    const uint32_t *palette = t.Data.data();
    const int32_t packedWidth = SubSampled(t.Width, t.Bits);
    const int indexBits = 8 >> t.Bits, perPixel = 1 << t.Bits;
    const uint32_t indexMask = (1u << indexBits) - 1;
    std::vector<T> runs(size_t(256) << t.Bits);
    for (uint32_t byte = 0; byte < 256; ++byte)
        for (int k = 0; k < perPixel; ++k)
            runs[(byte << t.Bits) + uint32_t(k)] = value(palette[(byte >> (k * indexBits)) & indexMask]);
    auto unpack = t.Bits == 0   ? UnpackRow<0, T>
                  : t.Bits == 1 ? UnpackRow<1, T>
                  : t.Bits == 2 ? UnpackRow<2, T>
                                : UnpackRow<3, T>;
    for (int32_t y = 0; y < t.Height; ++y)
        unpack(pixels + size_t(y) * size_t(packedWidth), runs.data(), t.Width, out + size_t(y) * size_t(t.Width));
}

// The palette colours of the packed pixels, in a buffer of the transform's size; unpacked ones
// (bits 0) in place.
void UndoColourIndexing(const TLosslessTransform &t, std::vector<uint32_t> &pixels) {
    const uint32_t *palette = t.Data.data();
    if (t.Bits == 0) {
        for (uint32_t &pixel : pixels)
            pixel = palette[(pixel >> 8) & 0xff];
        return;
    }
    std::vector<uint32_t> out(size_t(t.Width) * size_t(t.Height));
    UnpackColourIndexes(t, pixels.data(), out.data(), [](uint32_t colour) { return colour; });
    pixels.swap(out);
}

} // namespace

bool TLosslessDecoder::ReadLosslessStream(int32_t &width, int32_t height, bool mainLevel,
                                          std::vector<uint32_t> &pixels) {
    while (mainLevel && Reader.ReadBits(1)) {
        if (TransformCount == 4)
            return false;
        TLosslessTransform &t = Transforms[TransformCount++];
        t.Type = int32_t(Reader.ReadBits(2));
        t.Width = width;
        t.Height = height;
        if (t.Type == kPredictorTransform || t.Type == kColourTransform) {
            t.Bits = 2 + int32_t(Reader.ReadBits(3));
            int32_t tileWidth = SubSampled(width, t.Bits);
            if (!ReadLosslessStream(tileWidth, SubSampled(height, t.Bits), false, t.Data))
                return false;
        } else if (t.Type == kColourIndexingTransform) {
            const int32_t colours = 1 + int32_t(Reader.ReadBits(8));
            t.Bits = colours > 16 ? 0 : colours > 4 ? 1 : colours > 2 ? 2 : 3;
            width = SubSampled(width, t.Bits);
            int32_t paletteWidth = colours;
            std::vector<uint32_t> read;
            if (!ReadLosslessStream(paletteWidth, 1, false, read))
                return false;
            t.Data.assign(size_t(1) << (8 >> t.Bits), 0);
            t.Data[0] = read[0];
            for (int32_t i = 1; i < colours; ++i)
                t.Data[size_t(i)] = AddPixels(t.Data[size_t(i) - 1], read[size_t(i)]);
        }
    }
    TVP8LMeta meta;
    if (Reader.ReadBits(1)) {
        meta.CacheBits = int32_t(Reader.ReadBits(4));
        if (meta.CacheBits < 1 || meta.CacheBits > 11)
            return false;
    }
    if (!ReadPrefixCodeGroups(width, height, meta.CacheBits, mainLevel, *this, meta))
        return false;
    if (meta.CacheBits > 0)
        meta.Cache.assign(size_t(1) << meta.CacheBits, 0);
    if (Reader.EndOfStream || int64_t(width) * height > kMaxWebPPixels)
        return false;
    pixels.assign(size_t(width) * size_t(height), 0);
    if (!DecodeEntropyPixels(Reader, meta, pixels.data(), width, height)) {
        std::vector<uint32_t>().swap(pixels);
        return false;
    }
    return true;
}

void TLosslessDecoder::UndoTransforms(std::vector<uint32_t> &pixels, int32_t last) {
    for (int32_t i = TransformCount - 1; i >= last; --i) {
        const TLosslessTransform &t = Transforms[i];
        switch (t.Type) {
        case kPredictorTransform:
            UndoPredictor(t, pixels.data());
            break;
        case kColourTransform:
            UndoColourTransform(t, pixels.data());
            break;
        case kSubtractGreenTransform:
            UndoSubtractGreen(t, pixels.data());
            break;
        default:
            UndoColourIndexing(t, pixels);
            break;
        }
    }
}

bool TLosslessDecoder::DecodeLosslessImage(int32_t width, int32_t height, std::vector<uint32_t> &pixels) {
    if (width < 1 || height < 1 || int64_t(width) * height > kMaxWebPPixels)
        return false;
    int32_t streamWidth = width;
    if (!ReadLosslessStream(streamWidth, height, true, pixels))
        return false;
    UndoTransforms(pixels, 0);
    return true;
}

bool TLosslessDecoder::DecodeLosslessGreen(int32_t width, int32_t height, std::vector<uint8_t> &green) {
    std::vector<uint32_t> pixels;
    if (width < 1 || height < 1 || int64_t(width) * height > kMaxWebPPixels)
        return false;
    int32_t streamWidth = width;
    if (!ReadLosslessStream(streamWidth, height, true, pixels))
        return false;
    const bool indexedLast = TransformCount > 0 && Transforms[0].Type == kColourIndexingTransform;
    UndoTransforms(pixels, indexedLast ? 1 : 0);
    green.resize(size_t(width) * size_t(height));
    auto greenOf = [](uint32_t colour) { return uint8_t(colour >> 8); };
    if (indexedLast) {
        UnpackColourIndexes(Transforms[0], pixels.data(), green.data(), greenOf);
    } else {
        for (size_t i = 0; i < green.size(); ++i)
            green[i] = greenOf(pixels[i]);
    }
    return true;
}

void StoreArgbPixels(const uint32_t *argb, size_t count, TWebPPixelLayout layout, uint8_t *out) {
    static constexpr int kShifts[5][4] = {
        {16, 8, 0, 24}, {24, 16, 8, 0}, {0, 8, 16, 24}, {16, 8, 0, -1}, {0, 8, 16, -1}};
    const int *shift = kShifts[int(layout)];
    const int bytes = WebPBytesPerPixel(layout);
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
    std::vector<uint32_t> argb;
    if (!decoder.DecodeLosslessImage(w, h, argb))
        return false;
    pixels.resize(argb.size() * size_t(WebPBytesPerPixel(layout)));
    StoreArgbPixels(argb.data(), argb.size(), layout, pixels.data());
    width = w;
    height = h;
    return true;
}

} // namespace zendra
