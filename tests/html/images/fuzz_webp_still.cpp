// Any bytes through the WebP still decoder: no crash, no leak, and a result exactly the size it
// reports. Run with -rss_limit_mb and -malloc_limit_mb: a small file must not make the decoder
// allocate beyond its picture.
#include "webp_decoder.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    int32_t width = 0, height = 0;
    const std::vector<uint8_t> pixels = zendra::WebPDecode(data, size, width, height);
    if (pixels.size() != size_t(width) * size_t(height) * 4)
        std::abort();
    return 0;
}
