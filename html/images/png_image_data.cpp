#include "png_image_data.h"

#include "inflate_bytes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace zendra {

namespace {

int32_t ChannelsOf(uint8_t colorType) {
    switch (colorType) {
    case pctGrey:
    case pctPalette:
        return 1;
    case pctRgb:
        return 3;
    case pctGreyAlpha:
        return 2;
    case pctRgba:
        return 4;
    default:
        return 0;
    }
}

uint8_t Paeth(int a, int b, int c) {
    int p = a + b - c;
    int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return uint8_t(a);
    return uint8_t(pb <= pc ? b : c);
}

// Undoes each row's filter in place; rows of rowBytes after their filter-type byte.
bool UnfilterScanlines(std::vector<uint8_t> &data, size_t rowBytes, int32_t rows, size_t bpp) {
    if (data.size() != (rowBytes + 1) * size_t(rows))
        return false;
    const uint8_t *above = nullptr;
    for (int32_t y = 0; y < rows; ++y) {
        uint8_t *line = data.data() + size_t(y) * (rowBytes + 1);
        uint8_t filter = line[0];
        uint8_t *row = line + 1;
        switch (filter) {
        case 0:
            break;
        case 1:
            for (size_t i = bpp; i < rowBytes; ++i)
                row[i] = uint8_t(row[i] + row[i - bpp]);
            break;
        case 2:
            if (above)
                for (size_t i = 0; i < rowBytes; ++i)
                    row[i] = uint8_t(row[i] + above[i]);
            break;
        case 3:
            for (size_t i = 0; i < rowBytes; ++i) {
                unsigned left = i >= bpp ? row[i - bpp] : 0, up = above ? above[i] : 0;
                row[i] = uint8_t(row[i] + ((left + up) >> 1));
            }
            break;
        case 4:
            for (size_t i = 0; i < rowBytes; ++i) {
                int left = i >= bpp ? row[i - bpp] : 0, up = above ? above[i] : 0;
                int upLeft = above && i >= bpp ? above[i - bpp] : 0;
                row[i] = uint8_t(row[i] + Paeth(left, up, upLeft));
            }
            break;
        default:
            return false;
        }
        above = row;
    }
    return true;
}

// Samples below 8 bits to one byte each, most significant bits first; rows of width samples.
std::vector<uint8_t> UnpackSamples(const std::vector<uint8_t> &data, size_t rowBytes, int32_t width, int32_t rows,
                                   int depth) {
    std::vector<uint8_t> out(size_t(width) * size_t(rows));
    unsigned mask = (1u << depth) - 1;
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t *row = data.data() + size_t(y) * (rowBytes + 1) + 1;
        uint8_t *o = out.data() + size_t(y) * size_t(width);
        for (int32_t x = 0; x < width; ++x) {
            size_t bit = size_t(x) * depth;
            o[x] = uint8_t((row[bit / 8] >> (8 - depth - bit % 8)) & mask);
        }
    }
    return out;
}

uint16_t Sample16(const uint8_t *p) {
    return uint16_t(p[0] << 8 | p[1]);
}

void Put(uint8_t *px, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    px[0] = b, px[1] = g, px[2] = r, px[3] = a;
}

// Samples (one byte each below 8 bits; rows packed without filter bytes) to B, G, R, A.
bool ConvertToBGRA(const TZendraPngFormat &f, const uint8_t *samples, size_t sampleBytes, size_t pixelCount,
                   std::vector<uint8_t> &pixels) {
    int depth = f.BitDepth;
    size_t bytesPerSample = depth == 16 ? 2 : 1;
    if (sampleBytes != pixelCount * size_t(ChannelsOf(f.ColorType)) * bytesPerSample)
        return false;
    if (f.ColorType == pctPalette && !f.HasPalette)
        return false;
    pixels.resize(pixelCount * 4);
    uint8_t *px = pixels.data();
    const uint8_t *s = samples;
    switch (f.ColorType) {
    case pctGrey:
        for (size_t i = 0; i < pixelCount; ++i, px += 4) {
            unsigned v = depth == 16 ? Sample16(s + i * 2) : s[i];
            uint8_t grey = depth == 16  ? uint8_t(v >> 8)
                           : depth == 8 ? uint8_t(v)
                                        : uint8_t(v * 255 / ((1u << depth) - 1));
            Put(px, grey, grey, grey, f.HasGreyKey && f.GreyKey == v ? 0 : 255);
        }
        break;
    case pctRgb:
        if (depth == 8) {
            for (size_t i = 0; i < pixelCount; ++i, px += 4, s += 3) {
                bool keyed = f.HasColorKey && s[0] == f.RedKey && s[1] == f.GreenKey && s[2] == f.BlueKey;
                Put(px, s[0], s[1], s[2], keyed ? 0 : 255);
            }
        } else {
            for (size_t i = 0; i < pixelCount; ++i, px += 4, s += 6) {
                bool keyed = f.HasColorKey && Sample16(s) == f.RedKey && Sample16(s + 2) == f.GreenKey &&
                             Sample16(s + 4) == f.BlueKey;
                Put(px, s[0], s[2], s[4], keyed ? 0 : 255);
            }
        }
        break;
    case pctPalette:
        for (size_t i = 0; i < pixelCount; ++i, px += 4) {
            const uint8_t *entry = f.Palette.data() + size_t(s[i]) * 4;
            if (s[i] < f.PaletteCount)
                Put(px, entry[0], entry[1], entry[2], entry[3]);
            else
                std::memset(px, 0, 4);
        }
        break;
    case pctGreyAlpha:
        for (size_t i = 0, step = 2 * bytesPerSample; i < pixelCount; ++i, px += 4, s += step)
            Put(px, s[0], s[0], s[0], s[bytesPerSample]);
        break;
    case pctRgba:
        if (depth == 8) {
            for (size_t i = 0; i < pixelCount; ++i, px += 4, s += 4)
                Put(px, s[0], s[1], s[2], s[3]);
        } else {
            for (size_t i = 0; i < pixelCount; ++i, px += 4, s += 8)
                Put(px, s[0], s[2], s[4], s[6]);
        }
        break;
    default:
        return false;
    }
    return true;
}

} // namespace

bool PngHeaderValid(const TZendraPngFormat &f) {
    if (f.CanvasWidth < 1 || f.CanvasHeight < 1 || f.InterlaceMethod != 0)
        return false;
    switch (f.ColorType) {
    case pctGrey:
        return f.BitDepth == 1 || f.BitDepth == 2 || f.BitDepth == 4 || f.BitDepth == 8 || f.BitDepth == 16;
    case pctRgb:
    case pctGreyAlpha:
    case pctRgba:
        return f.BitDepth == 8 || f.BitDepth == 16;
    case pctPalette:
        return f.BitDepth == 1 || f.BitDepth == 2 || f.BitDepth == 4 || f.BitDepth == 8;
    default:
        return false;
    }
}

bool DecodePngImageData(const TZendraPngFormat &format, const std::vector<uint8_t> &compressed, int32_t width,
                        int32_t height, std::vector<uint8_t> &pixels) {
    pixels.clear();
    int32_t channels = ChannelsOf(format.ColorType);
    if (channels == 0 || width < 1 || height < 1)
        return false;
    size_t bpp = std::max<size_t>(1, (size_t(format.BitDepth) * channels + 7) / 8);
    size_t rowBytes = (size_t(width) * channels * format.BitDepth + 7) / 8;
    std::vector<uint8_t> data;
    if (!InflateBytes(compressed, data, int64_t((rowBytes + 1) * size_t(height))))
        return false;
    if (!UnfilterScanlines(data, rowBytes, height, bpp))
        return false;
    size_t pixelCount = size_t(width) * size_t(height);
    if (format.BitDepth < 8) {
        std::vector<uint8_t> unpacked = UnpackSamples(data, rowBytes, width, height, format.BitDepth);
        return ConvertToBGRA(format, unpacked.data(), unpacked.size(), pixelCount, pixels);
    }
    // Drop the filter bytes: the rows become one run of samples.
    for (int32_t y = 0; y < height; ++y)
        std::memmove(data.data() + size_t(y) * rowBytes, data.data() + size_t(y) * (rowBytes + 1) + 1, rowBytes);
    return ConvertToBGRA(format, data.data(), rowBytes * size_t(height), pixelCount, pixels);
}

} // namespace zendra
