// Any bytes as a lossless image payload: no crash, no leak, the size as reported, and nothing
// beyond the pixel cap. With -malloc_limit_mb the code groups' tables and palette packing cannot
// grow past the picture.
#include "webp_lossless.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> pixels;
    int32_t width = 0, height = 0;
    if (zendra::DecodeLosslessChunk(data, size, zendra::TWebPPixelLayout::plRGB, pixels, width, height) &&
        (pixels.size() != size_t(width) * size_t(height) * 3 || int64_t(width) * height > zendra::kMaxWebPPixels))
        std::abort();
    return 0;
}
