// The format readers behind DecodeStillImage. Each answers straight B, G, R, A pixels (or
// premultiplied ones, saying so in Premultiplied), or false when the bytes are not its format, are
// broken, or give a size beyond the canvas's pixel cap.
#pragma once

#include "still_image.h"

namespace zendra {

bool IsPngData(const uint8_t *data, size_t size);
bool ReadPngImage(const uint8_t *data, size_t size, TZendraStillImage &image);
bool IsJpegData(const uint8_t *data, size_t size);
bool ReadJpegImage(const uint8_t *data, size_t size, TZendraStillImage &image);
bool IsBmpData(const uint8_t *data, size_t size);
bool ReadBmpImage(const uint8_t *data, size_t size, TZendraStillImage &image);
bool IsPnmData(const uint8_t *data, size_t size);
bool ReadPnmImage(const uint8_t *data, size_t size, TZendraStillImage &image);
bool IsGifImageData(const uint8_t *data, size_t size);
bool ReadGifImage(const uint8_t *data, size_t size, TZendraStillImage &image);
bool IsTiffData(const uint8_t *data, size_t size);
bool ReadTiffImage(const uint8_t *data, size_t size, TZendraStillImage &image);
bool IsWebPImageData(const uint8_t *data, size_t size);
bool ReadWebPImage(const uint8_t *data, size_t size, TZendraStillImage &image);

// Sizes the pixel buffer for width x height; false beyond the cap.
bool AllocateStillImage(TZendraStillImage &image, int64_t width, int64_t height);

} // namespace zendra
