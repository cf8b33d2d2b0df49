// BMP pictures: the core (12-byte) and info (40-byte and longer) headers; 1, 4 and 8 bits a pixel
// with a palette, plain or (4 and 8 bits) run-length encoded, 16 and 32 bits with the default
// layout or bit fields, 24 bits; rows bottom-up or, for a negative height, top-down. Pixels a
// run-length picture skips stay transparent.
#include "still_image_readers.h"

#include <bit>
#include <cstdlib>
#include <vector>

namespace zendra {

namespace {

uint32_t Le(const uint8_t *p, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// One channel of a bit-field pixel scaled to 8 bits; 255 for a field the picture does not have.
uint8_t Field(uint32_t pixel, uint32_t mask, uint8_t missing) {
    if (mask == 0)
        return missing;
    int shift = std::countr_zero(mask), bits = std::popcount(mask);
    uint32_t v = (pixel & mask) >> shift, max = (bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1);
    return uint8_t((uint64_t(v) * 255 + max / 2) / max);
}

// The default 32-bit layout is what the canvas's own export and 32-bit device-independent bitmaps
// hold: colours premultiplied by the fourth byte. A picture with a colour above its alpha cannot be
// that, and is taken as straight alpha.
bool IsPremultiplied(const std::vector<uint8_t> &pixels) {
    for (size_t i = 0; i + 3 < pixels.size(); i += 4)
        if (pixels[i] > pixels[i + 3] || pixels[i + 1] > pixels[i + 3] || pixels[i + 2] > pixels[i + 3])
            return false;
    return true;
}

constexpr uint32_t kRle8 = 1, kRle4 = 2;

struct TBmpLayout {
    int64_t Width = 0, Height = 0;
    bool TopDown = false;
    uint32_t Bits = 0, Compression = 0, Colors = 0;
    uint32_t Masks[4] = {0, 0, 0, 0}; // red, green, blue, alpha
    size_t PaletteOffset = 0, PaletteEntry = 4, PixelOffset = 0;
};

bool ReadLayout(const uint8_t *data, size_t size, TBmpLayout &b) {
    uint32_t headerSize = Le(data + 14, 4);
    b.PixelOffset = Le(data + 10, 4);
    if (headerSize == 12) {
        b.Width = Le(data + 18, 2);
        b.Height = Le(data + 20, 2);
        b.Bits = Le(data + 24, 2);
        b.PaletteEntry = 3;
    } else if (headerSize >= 40 && size >= 14 + size_t(headerSize)) {
        b.Width = int32_t(Le(data + 18, 4));
        b.Height = int32_t(Le(data + 22, 4));
        b.Bits = Le(data + 28, 2);
        b.Compression = Le(data + 30, 4);
        b.Colors = Le(data + 46, 4);
        for (int i = 0; i < 4 && headerSize >= 40 + 4u * (i + 1); ++i)
            b.Masks[i] = Le(data + 54 + 4 * i, 4);
    } else {
        return false;
    }
    b.PaletteOffset = 14 + size_t(headerSize);
    if (b.Height < 0) {
        b.TopDown = true;
        b.Height = -b.Height;
    }
    if (b.Compression == 3 && headerSize == 40) { // the masks follow the 40-byte header
        if (size < b.PaletteOffset + 12)
            return false;
        for (int i = 0; i < 3; ++i)
            b.Masks[i] = Le(data + b.PaletteOffset + 4 * i, 4);
        b.Masks[3] = 0;
        b.PaletteOffset += 12;
    }
    if (b.Compression == 0 && (b.Bits == 16 || b.Bits == 32)) {
        if (b.Bits == 16) {
            b.Masks[0] = 0x7C00, b.Masks[1] = 0x03E0, b.Masks[2] = 0x001F, b.Masks[3] = 0;
        } else {
            b.Masks[0] = 0xFF0000, b.Masks[1] = 0xFF00, b.Masks[2] = 0xFF, b.Masks[3] = 0;
        }
    }
    bool bitFields = b.Compression == 3 && (b.Bits == 16 || b.Bits == 32);
    bool plain = b.Compression == 0 &&
                 (b.Bits == 1 || b.Bits == 4 || b.Bits == 8 || b.Bits == 16 || b.Bits == 24 || b.Bits == 32);
    bool runs = ((b.Compression == kRle8 && b.Bits == 8) || (b.Compression == kRle4 && b.Bits == 4)) && !b.TopDown;
    return bitFields || plain || runs;
}

// The palette indices of a run-length picture, rows top-down; -1 for pixels it skips. Runs repeat
// one index (RLE8) or two alternating ones (RLE4); escapes end a row, end the picture, move by an
// offset, or give indices as they are, padded to 16 bits.
bool DecodeRuns(const uint8_t *data, size_t size, const TBmpLayout &b, std::vector<int16_t> &indices) {
    indices.assign(size_t(b.Width) * size_t(b.Height), -1);
    const bool four = b.Bits == 4;
    int64_t x = 0, row = 0; // row counts up from the bottom
    auto put = [&](unsigned index) {
        if (x < b.Width && row < b.Height)
            indices[size_t(b.Height - 1 - row) * size_t(b.Width) + size_t(x)] = int16_t(index);
        ++x;
    };
    size_t at = 0;
    while (at + 1 < size && row < b.Height) {
        const unsigned count = data[at], value = data[at + 1];
        at += 2;
        if (count > 0) {
            for (unsigned i = 0; i < count; ++i)
                put(four ? (i % 2 ? value & 15 : value >> 4) : value);
        } else if (value == 0) {
            x = 0, ++row;
        } else if (value == 1) {
            return true;
        } else if (value == 2) {
            if (at + 1 >= size)
                return false;
            x += data[at], row += data[at + 1];
            at += 2;
        } else {
            const size_t bytes = four ? (value + 1) / 2 : value;
            if (bytes > size - at)
                return false;
            for (unsigned i = 0; i < value; ++i)
                put(four ? (i % 2 ? data[at + i / 2] & 15 : data[at + i / 2] >> 4) : data[at + i]);
            at += bytes + (bytes & 1);
        }
    }
    return true; // a picture whose data stops early keeps what it gave
}

} // namespace

bool IsBmpData(const uint8_t *data, size_t size) {
    return size >= 26 && data[0] == 'B' && data[1] == 'M';
}

bool ReadBmpImage(const uint8_t *data, size_t size, TZendraStillImage &image) {
    TBmpLayout b;
    if (!ReadLayout(data, size, b) || !AllocateStillImage(image, b.Width, b.Height) || b.PixelOffset > size)
        return false;
    size_t paletteSize = b.Bits <= 8 ? (b.Colors ? b.Colors : (1u << b.Bits)) : 0;
    if (paletteSize > 256 || b.PaletteOffset + paletteSize * b.PaletteEntry > size)
        return false;
    const uint8_t *palette = data + b.PaletteOffset;
    if (b.Compression == kRle8 || b.Compression == kRle4) {
        std::vector<int16_t> indices;
        if (!DecodeRuns(data + b.PixelOffset, size - b.PixelOffset, b, indices))
            return false;
        for (size_t i = 0; i < indices.size(); ++i) {
            if (indices[i] < 0)
                continue; // transparent, as allocated
            const uint8_t *c = palette + size_t(indices[i] < int(paletteSize) ? indices[i] : 0) * b.PaletteEntry;
            uint8_t *out = image.Pixels.data() + i * 4;
            out[0] = c[0], out[1] = c[1], out[2] = c[2], out[3] = 255;
        }
        return true;
    }
    size_t stride = ((size_t(b.Width) * b.Bits + 31) / 32) * 4;
    if ((size - b.PixelOffset) / stride < size_t(b.Height))
        return false;
    bool anyAlpha = false;
    for (int64_t y = 0; y < b.Height; ++y) {
        const uint8_t *row = data + b.PixelOffset + size_t(b.TopDown ? y : b.Height - 1 - y) * stride;
        uint8_t *out = image.Pixels.data() + size_t(y) * size_t(b.Width) * 4;
        for (int64_t x = 0; x < b.Width; ++x, out += 4) {
            if (b.Bits <= 8) {
                unsigned perByte = 8 / b.Bits, shift = 8 - b.Bits * (1 + unsigned(x) % perByte);
                unsigned index = (row[size_t(x) / perByte] >> shift) & ((1u << b.Bits) - 1);
                if (index >= paletteSize)
                    index = 0;
                const uint8_t *c = palette + index * b.PaletteEntry;
                out[0] = c[0], out[1] = c[1], out[2] = c[2], out[3] = 255;
            } else if (b.Bits == 24) {
                const uint8_t *c = row + size_t(x) * 3;
                out[0] = c[0], out[1] = c[1], out[2] = c[2], out[3] = 255;
            } else {
                uint32_t pixel = Le(row + size_t(x) * (b.Bits / 8), int(b.Bits / 8));
                out[2] = Field(pixel, b.Masks[0], 0);
                out[1] = Field(pixel, b.Masks[1], 0);
                out[0] = Field(pixel, b.Masks[2], 0);
                out[3] = Field(pixel, b.Masks[3], 255);
                // The default 32-bit layout keeps a fourth byte that writers use for alpha or leave 0.
                if (b.Bits == 32 && b.Compression == 0) {
                    out[3] = row[size_t(x) * 4 + 3];
                    anyAlpha = anyAlpha || out[3] != 0;
                }
            }
        }
    }
    if (b.Bits == 32 && b.Compression == 0 && !anyAlpha)
        for (size_t i = 3; i < image.Pixels.size(); i += 4)
            image.Pixels[i] = 255; // an alpha byte of 0 everywhere means no alpha at all
    else if (b.Bits == 32 && b.Compression == 0)
        image.Premultiplied = IsPremultiplied(image.Pixels);
    return true;
}

} // namespace zendra
