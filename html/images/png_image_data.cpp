/*
 * Turns one PNG image's compressed scanlines into B, G, R, A rows. Start fixes the row geometry
 * and opens the inflater; each NextRow then pulls a filter byte and a row, undoes the filter
 * against the previous row, unpacks samples narrower than a byte and converts them to pixels. Rows
 * come strictly from the top down, because the unfiltered bytes of one row are the predictor for
 * the next. The format is kept by pointer and consulted again for each row.
 */
#include "png_image_data.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace zendra {

namespace {

// Samples per pixel; 0 marks a colour type PNG does not define, which Start refuses.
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

// The predictor of the left (a), upper (b) and upper-left (c) bytes: the one nearest a + b - c.
inline uint8_t Paeth(int a, int b, int c) {
    // The distances from a + b - c to a, b and c, with the common terms cancelled. For a = 10, b =
    // 20, c = 12 the estimate is 18 and the distances are 8, 2 and 6, so b is chosen.
    int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    // Ties go to a, then b, then c. The encoder predicted with the same order, so changing it
    // would corrupt the row.
    if (pa <= pb && pa <= pc)
        return uint8_t(a);
    return uint8_t(pb <= pc ? b : c);
}

// The row's bytes after pixel-size-dependent filters; row[-bpp, 0) and above[-bpp, 0) read as 0.
template <size_t Bpp> void UndoSubAvgPaeth(uint8_t filter, uint8_t *row, const uint8_t *above, size_t rowBytes) {
    // left trails row by one pixel and, past the first pixel, reads bytes that the same loop has
    // already restored, so the loops must run forward.
    const uint8_t *left = row - Bpp, *aboveLeft = above - Bpp;
    switch (filter) {
    case 1:
        for (size_t i = 0; i < rowBytes; ++i)
            row[i] = uint8_t(row[i] + left[i]);
        break;
    case 3:
        // The sum is formed in unsigned, so 200 + 100 halves to 150 instead of wrapping at 256
        // first.
        for (size_t i = 0; i < rowBytes; ++i)
            row[i] = uint8_t(row[i] + ((unsigned(left[i]) + above[i]) >> 1));
        break;
    default:
        for (size_t i = 0; i < rowBytes; ++i)
            row[i] = uint8_t(row[i] + Paeth(left[i], above[i], aboveLeft[i]));
        break;
    }
}

// Undoes one row's filter in place; false for an unknown filter type.
bool UnfilterRow(uint8_t filter, uint8_t *row, const uint8_t *above, size_t rowBytes, size_t bpp) {
    switch (filter) {
    case 0:
        return true;
    // This filter looks only at the byte above, so the pixel size does not matter and no template
    // instance is needed.
    case 2:
        for (size_t i = 0; i < rowBytes; ++i)
            row[i] = uint8_t(row[i] + above[i]);
        return true;
    case 1:
    case 3:
    case 4:
        break;
    default:
        return false;
    }
    switch (bpp) {
    case 1:
        UndoSubAvgPaeth<1>(filter, row, above, rowBytes);
        break;
    case 2:
        UndoSubAvgPaeth<2>(filter, row, above, rowBytes);
        break;
    case 3:
        UndoSubAvgPaeth<3>(filter, row, above, rowBytes);
        break;
    case 4:
        UndoSubAvgPaeth<4>(filter, row, above, rowBytes);
        break;
    case 6:
        UndoSubAvgPaeth<6>(filter, row, above, rowBytes);
        break;
    // With the depths PngHeaderValid accepts, the one pixel size left is 8 bytes: four 16-bit
    // samples.
    default:
        UndoSubAvgPaeth<8>(filter, row, above, rowBytes);
        break;
    }
    return true;
}

// Samples below 8 bits to one byte each, most significant bits first.
void UnpackSamples(const uint8_t *row, int32_t width, int depth, uint8_t *out) {
    unsigned mask = (1u << depth) - 1;
    for (int32_t x = 0; x < width; ++x) {
        // At depth 2, pixel 5 starts at bit 10: byte 1, shifted right by 8 - 2 - 2 = 4 and masked
        // with 3.
        size_t bit = size_t(x) * depth;
        out[x] = uint8_t((row[bit / 8] >> (8 - depth - bit % 8)) & mask);
    }
}

uint16_t Sample16(const uint8_t *p) {
    return uint16_t(p[0] << 8 | p[1]);
}

void Put(uint8_t *px, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    px[0] = b, px[1] = g, px[2] = r, px[3] = a;
}

// One row of samples (one byte each below 8 bits) to B, G, R, A.
void ConvertRow(const TZendraPngFormat &f, const uint8_t *samples, size_t pixelCount, uint8_t *px) {
    int depth = f.BitDepth;
    size_t bytesPerSample = depth == 16 ? 2 : 1;
    const uint8_t *s = samples;
    switch (f.ColorType) {
    case pctGrey:
        for (size_t i = 0; i < pixelCount; ++i, px += 4) {
            unsigned v = depth == 16 ? Sample16(s + i * 2) : s[i];
            // Narrow samples are stretched so that the largest becomes 255: at depth 2, the value
            // 2 gives 2 * 255 / 3 = 170. A 16-bit sample keeps its high byte.
            uint8_t grey = depth == 16  ? uint8_t(v >> 8)
                           : depth == 8 ? uint8_t(v)
                                        : uint8_t(v * 255 / ((1u << depth) - 1));
            // The key is compared with the sample as stored, before scaling, so two 16-bit greys
            // that share a high byte are still told apart.
            Put(px, grey, grey, grey, f.HasGreyKey && f.GreyKey == v ? 0 : 255);
        }
        break;
    case pctRgb:
        if (depth == 8 && !f.HasColorKey) {
            for (size_t i = 0; i < pixelCount; ++i, px += 4, s += 3)
                Put(px, s[0], s[1], s[2], 255);
        } else if (depth == 8) {
            for (size_t i = 0; i < pixelCount; ++i, px += 4, s += 3) {
                bool keyed = f.HasColorKey && s[0] == f.RedKey && s[1] == f.GreenKey && s[2] == f.BlueKey;
                Put(px, s[0], s[1], s[2], keyed ? 0 : 255);
            }
        } else {
            for (size_t i = 0; i < pixelCount; ++i, px += 4, s += 6) {
                bool keyed = f.HasColorKey && Sample16(s) == f.RedKey && Sample16(s + 2) == f.GreenKey &&
                             Sample16(s + 4) == f.BlueKey;
                // Just the high byte of each sample is written, though the key test used all 16
                // bits.
                Put(px, s[0], s[2], s[4], keyed ? 0 : 255);
            }
        }
        break;
    case pctPalette:
        for (size_t i = 0; i < pixelCount; ++i, px += 4) {
            // A byte index reaches at most 255 * 4 = 1020, inside the 1,024-byte table, so the
            // pointer is valid even before the count is tested. Indices from PaletteCount up
            // become transparent black.
            const uint8_t *entry = f.Palette.data() + size_t(s[i]) * 4;
            if (s[i] < f.PaletteCount)
                Put(px, entry[0], entry[1], entry[2], entry[3]);
            else
                std::memset(px, 0, 4);
        }
        break;
    case pctGreyAlpha:
        // Alpha follows the grey sample, so it sits at s[1] for 8 bits and at s[2], its high byte,
        // for 16.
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
        break;
    }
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

bool TZendraPngRowDecoder::Start(const TZendraPngFormat &format, const std::vector<uint8_t> &compressed, int32_t width,
                                 int32_t height) {
    int32_t channels = ChannelsOf(format.ColorType);
    if (channels == 0 || width < 1 || height < 1 || (format.ColorType == pctPalette && !format.HasPalette))
        return false;
    Format = &format;
    Width = width;
    // The filters' step back to the left neighbour, in whole bytes: 6 for 16-bit RGB, but 1 for
    // 1-bit grey, where a byte holds eight pixels.
    Bpp = std::max<size_t>(1, (size_t(format.BitDepth) * channels + 7) / 8);
    // Rows are padded to a whole byte: ten 1-bit pixels take (10 + 7) / 8 = 2 bytes.
    RowBytes = (size_t(width) * channels * format.BitDepth + 7) / 8;
    // Each row has a filter byte in front, hence RowBytes + 1. A size the data cannot reach is
    // refused before the row buffers are allocated.
    if (!Inflater.Open(compressed.data(), compressed.size()) ||
        Inflater.CannotReach(uint64_t(RowBytes + 1) * uint64_t(height)))
        return false;
    Current.assign(Bpp + RowBytes, 0);
    Above.assign(Bpp + RowBytes, 0);
    if (format.BitDepth < 8)
        Unpacked.resize(size_t(width));
    return true;
}

bool TZendraPngRowDecoder::NextRow(uint8_t *output) {
    uint8_t filter = 0;
    uint8_t *row = Current.data() + Bpp;
    // The order of the tests is the order of the data: the filter byte, then the row it applies
    // to. Unfiltering must wait until both have arrived.
    if (!Format || !Inflater.ReadExactly(&filter, 1) || !Inflater.ReadExactly(row, RowBytes) ||
        !UnfilterRow(filter, row, Above.data() + Bpp, RowBytes, Bpp))
        return false;
    if (Format->BitDepth < 8) {
        UnpackSamples(row, Width, Format->BitDepth, Unpacked.data());
        ConvertRow(*Format, Unpacked.data(), size_t(Width), output);
    } else {
        ConvertRow(*Format, row, size_t(Width), output);
    }
    // The finished row becomes the predictor, and the older buffer is overwritten by the next
    // read. Writes begin at Bpp, so the zero bytes in front of both rows survive the swap.
    Current.swap(Above);
    return true;
}

} // namespace zendra
