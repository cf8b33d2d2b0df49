// One PNG image's compressed data to straight-alpha B, G, R, A pixels, in the format that the
// header, palette and transparency chunks gave.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "inflate_bytes.h"

namespace zendra {

enum TZendraPngColorType : uint8_t { pctGrey = 0, pctRgb = 2, pctPalette = 3, pctGreyAlpha = 4, pctRgba = 6 };

struct TZendraPngFormat {
    int32_t CanvasWidth = 0, CanvasHeight = 0;
    uint8_t BitDepth = 0, ColorType = 0, InterlaceMethod = 0;
    bool HasPalette = false;
    std::array<uint8_t, 1024> Palette{}; // red, green, blue, alpha per entry
    int32_t PaletteCount = 0;
    bool HasGreyKey = false;
    uint16_t GreyKey = 0;
    bool HasColorKey = false;
    uint16_t RedKey = 0, GreenKey = 0, BlueKey = 0;
};

// True for a size of at least 1 x 1, no interlacing and a colour type and bit depth PNG allows.
bool PngHeaderValid(const TZendraPngFormat &format);
// One image's compressed data read a row at a time: each row is inflated, unfiltered against the
// row above and converted to B, G, R, A, so no whole-image intermediate is kept.
class TZendraPngRowDecoder {
public:
    // False for a colour type or size it cannot decode, a palette image without a palette, data
    // that cannot hold width x height pixels, or when inflating cannot start. The format and the
    // compressed data must outlive the decoder.
    bool Start(const TZendraPngFormat &format, const std::vector<uint8_t> &compressed, int32_t width, int32_t height);
    // Writes the next row's width pixels to output; false for damaged or short data.
    bool NextRow(uint8_t *output);

private:
    const TZendraPngFormat *Format = nullptr;
    TZendraInflater Inflater;
    int32_t Width = 0;
    size_t RowBytes = 0, Bpp = 0;
    // Two rows, each after Bpp zero bytes so that the left neighbours of the first pixel read as 0;
    // Above starts as a zero row.
    std::vector<uint8_t> Current, Above, Unpacked;
};

} // namespace zendra
