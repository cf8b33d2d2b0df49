// Still pictures decoded into canvas pixels: PNG and JPEG (CMYK too) through libpng and
// libjpeg-turbo, BMP (run-length encoded too), PNM and PAM by readers of our own, GIF (its first
// frame) by the engine's GIF decoder, TIFF through libtiff. The size in the header is checked
// against the canvas's pixel cap before any pixel is decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zendra {

struct TZendraStillImage {
    std::vector<uint8_t> Pixels; // B, G, R, A premultiplied, rows top-down, stride 4 x width
    int32_t Width = 0, Height = 0;
    bool Premultiplied = false; // a reader's pixels already are; always true once decoded
};

// False for formats none of the readers knows, broken data and pictures beyond the pixel cap.
bool DecodeStillImage(const uint8_t *data, size_t size, TZendraStillImage &image);

// c x a / 255 rounded to the nearest: the one rule for every picture that becomes a canvas image.
inline uint8_t PremultiplyChannel(uint8_t c, uint8_t a) {
    return uint8_t((unsigned(c) * a + 127) / 255);
}

// Premultiplies straight B, G, R, A pixels in place.
void PremultiplyPixels(std::vector<uint8_t> &pixels);

} // namespace zendra
