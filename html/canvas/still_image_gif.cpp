// GIF stills: the first frame as the engine's own GIF decoder composes it on the logical screen
// (pixels no image covers stay transparent).
#include "gif_decoder.h"
#include "still_image_readers.h"
#include "zendra_canvas.h"

namespace zendra {

bool IsGifImageData(const uint8_t *data, size_t size) {
    TReadOnlyStream stream(data, size);
    return IsGifData(&stream);
}

bool ReadGifImage(const uint8_t *data, size_t size, TZendraStillImage &image) {
    TReadOnlyStream stream(data, size);
    TZendraRawAnimation raw;
    // One frame: the pixel cap bounds it, not an animation's budget.
    if (!DecodeGifFrames(&stream, raw, 1, SIZE_MAX) || !AllocateStillImage(image, raw.Width, raw.Height))
        return false;
    const TZendraRawAnimFrame &first = raw.Frames.front(); // what changed on a transparent screen
    CompositeFrame(image.Pixels, raw.Width, first.Pixels.data(), first.Pixels.size(), first.X, first.Y, first.Width,
                   first.Height, false);
    return true;
}

} // namespace zendra
