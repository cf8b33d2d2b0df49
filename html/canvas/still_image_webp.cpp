// WebP stills: the whole file through the engine's own WebP decoder (lossy, lossless, with or
// without an alpha chunk), premultiplied as animation frames are.
#include "still_image_readers.h"
#include "webp_animation.h"
#include "zendra_canvas.h"

#include <cstring>

namespace zendra {

bool IsWebPImageData(const uint8_t *data, size_t size) {
    return size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0;
}

bool ReadWebPImage(const uint8_t *data, size_t size, TZendraStillImage &image) {
    int32_t width = 0, height = 0;
    if (!DecodeWebPPremultiplied(data, size, width, height, image.Pixels) || !CanvasSizeAllowed(width, height))
        return false;
    image.Width = width;
    image.Height = height;
    image.Premultiplied = true;
    return true;
}

} // namespace zendra
