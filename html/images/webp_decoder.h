// The WebP decoder's front: the RIFF container, the choice of codec, the pixel layouts of the
// result and the merging of a separate alpha plane into a lossy image. Takes the simple lossy
// ("VP8 ") and lossless ("VP8L") files and extended ("VP8X") files whose image is one top-level
// image chunk; animations have none and give no image.
//
// Leniency: the RIFF size field is not read (the chunks run to the end of the buffer), chunks are
// found by tag in any order, a file with both image chunks is taken as lossless, and an "ALPH"
// chunk that does not decode leaves the lossy image opaque.
#pragma once

#include "webp_lossless.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zendra {

struct TRiffChunk {
    char FourCC[4];
    uint32_t Size = 0;
    const uint8_t *Payload = nullptr;
};

enum class TWebPImageKind { None, Lossy, Lossless };

struct TWebPRiffInfo {
    TWebPImageKind Kind = TWebPImageKind::None;
    TRiffChunk Image;
    bool AlphaFlag = false; // the extended header's alpha bit
};

// The first top-level chunk with the tag among length bytes from start. The walk stops at the end
// of the data and at the first chunk that would pass it.
bool FindRiffChunk(const uint8_t *start, size_t length, const char (&fourcc)[5], TRiffChunk &chunk);
TWebPRiffInfo ParseWebPRiff(const uint8_t *data, size_t size);

// The whole file to width x height pixels of the layout, rows packed top-down, straight alpha
// (255 for lossy images without alpha). Empty on any failure; width and height are 0 then.
std::vector<uint8_t> WebPDecodeAs(const uint8_t *data, size_t size, TWebPPixelLayout layout, int32_t &width,
                                  int32_t &height);
inline std::vector<uint8_t> WebPDecode(const uint8_t *data, size_t size, int32_t &width, int32_t &height) {
    return WebPDecodeAs(data, size, TWebPPixelLayout::plBGRA, width, height);
}

} // namespace zendra
