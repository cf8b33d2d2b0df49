// WebP fixtures for the tests and the benchmark: files taken apart into their top-level chunks and
// put together again, and libwebp's decodes (the reference, linked into tests only).
#pragma once

#include "raw_animation.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zendra::test {

struct TWebPChunk {
    std::string Tag;
    std::vector<uint8_t> Payload;
};

// The top-level chunks of a RIFF/WEBP file (empty for anything else).
std::vector<TWebPChunk> SplitWebP(const std::vector<uint8_t> &file);
// A RIFF/WEBP file of the chunks, odd payloads padded, the RIFF size exact.
std::vector<uint8_t> JoinWebP(const std::vector<TWebPChunk> &chunks);
// One chunk's bytes: tag, size, payload, padding.
std::vector<uint8_t> ChunkBytes(const TWebPChunk &chunk);

// libwebp's still decode as B, G, R, A; empty when it fails.
std::vector<uint8_t> LibwebpBgra(const std::vector<uint8_t> &file, int32_t &width, int32_t &height);
// libwebp's animation decoder: composed B, G, R, A frames with their durations.
bool LibwebpAnimation(const std::vector<uint8_t> &file, TZendraRawAnimation &raw);

// "" when every pixel agrees exactly where the reference alpha is 0 or 255 and within 1 elsewhere.
// Pixels both sides leave fully transparent agree whatever their colour (libwebp keeps the colour
// of a transparent frame pixel over a disposed area, the frame helpers clear it).
std::string ComposedFrameDifference(const std::vector<uint8_t> &ours, const std::vector<uint8_t> &theirs,
                                    int32_t width);

} // namespace zendra::test
