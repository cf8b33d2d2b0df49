// One PNG image's compressed data to straight-alpha B, G, R, A pixels, in the format that the
// header, palette and transparency chunks gave.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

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
// Inflates, unfilters and converts width x height pixels; false for damaged data.
bool DecodePngImageData(const TZendraPngFormat &format, const std::vector<uint8_t> &compressed, int32_t width,
                        int32_t height, std::vector<uint8_t> &pixels);

} // namespace zendra
