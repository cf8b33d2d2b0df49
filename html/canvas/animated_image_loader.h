// Animated images onto a canvas: every decoded frame turned into a canvas image.
#pragma once

#include "animated_image.h"
#include "animation_probe.h"
#include "zendra_canvas.h"

#include <memory>

namespace zendra {

// A canvas image of one straight-alpha frame (premultiplied on the way); 0 on failure.
TZendraImageHandle CreateFrameImage(TZendraCanvas &canvas, int32_t width, int32_t height,
                                    const TZendraFrameBuffer &pixels);
// Decodes the stream and makes one canvas image per frame, releasing each frame's pixels once its
// image is made. Null when nothing decoded or an image could not be made (those made are freed).
std::unique_ptr<TZendraAnimatedImage> LoadAnimatedImage(TZendraCanvas &canvas, TStream *stream);
// Frees the animation's canvas images and empties it.
void FreeAnimatedImage(TZendraCanvas &canvas, TZendraAnimatedImage &image);

} // namespace zendra
