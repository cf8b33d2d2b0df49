// Any bytes through the still-image readers (PNG, JPEG, BMP, PNM, GIF, TIFF): no crash, no leak,
// and a decoded picture within the pixel cap with exactly its pixels.
#include "still_image.h"
#include "zendra_canvas.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zendra::TZendraStillImage image;
    if (zendra::DecodeStillImage(data, size, image) &&
        (!zendra::CanvasSizeAllowed(image.Width, image.Height) ||
         image.Pixels.size() != size_t(image.Width) * size_t(image.Height) * 4))
        std::abort();
    return 0;
}
