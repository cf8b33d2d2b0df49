// GIF stills: the first frame as the engine's own GIF decoder composes it on the logical screen
// (pixels no image covers stay transparent).
#include "gif_decoder.h"
#include "still_image_readers.h"
#include "zendra_canvas.h"

#include <utility>

namespace zendra {

bool IsGifImageData(const uint8_t *data, size_t size) {
    TReadOnlyStream stream(data, size);
    return IsGifData(&stream);
}

bool ReadGifImage(const uint8_t *data, size_t size, TZendraStillImage &image) {
    TReadOnlyStream stream(data, size);
    TZendraRawAnimation raw;
    if (!DecodeGifFrames(&stream, raw, 1) || !CanvasSizeAllowed(raw.Width, raw.Height))
        return false;
    image.Width = raw.Width;
    image.Height = raw.Height;
    image.Pixels = std::move(raw.Frames.front().Pixels);
    return true;
}

} // namespace zendra
