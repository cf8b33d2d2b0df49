// Animated images onto a canvas: the first frame turned into a canvas image, and the maker of the
// images of the others.
#pragma once

#include "animated_image.h"
#include "animation_probe.h"
#include "frame_assembly.h"
#include "zendra_canvas.h"

#include <memory>

namespace zendra {

// A canvas image of one straight-alpha frame (premultiplied on the way); 0 on failure.
TZendraImageHandle CreateFrameImage(TZendraCanvas &canvas, int32_t width, int32_t height,
                                    const TZendraFrameBuffer &pixels);
// Decodes the stream within the budget and makes the canvas image of the first frame; the others
// are composed when a cursor shows them. Null when nothing decoded (failure, when given, says
// why) or the image could not be made.
std::unique_ptr<TZendraAnimatedImage> LoadAnimatedImage(TZendraCanvas &canvas, TStream *stream,
                                                        size_t budget = kAnimationFrameBudget,
                                                        TZendraFrameFailure *failure = nullptr);
// Frees the animation's first image and its frames; cursors free the images they made.
void FreeAnimatedImage(TZendraCanvas &canvas, TZendraAnimatedImage &image);

} // namespace zendra
