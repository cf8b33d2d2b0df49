// The pixel helpers with which the decoders assemble composed frames on a frame buffer.
#pragma once

#include "raw_animation.h"

#include <cstddef>
#include <cstdint>

namespace zendra {

// The largest canvas a decoder allocates: 67,108,864 pixels (256 MiB).
constexpr int64_t kMaxFramePixels = 0x4000000;
// The most frames one animation keeps.
constexpr size_t kMaxAnimationFrames = 4096;
// The most frame bytes one animation keeps. Every frame is a whole canvas, so a tiny file with a
// large screen would otherwise keep one canvas per frame; past this the decoders stop with the
// frames so far.
constexpr size_t kAnimationFrameBudget = size_t(256) << 20;

// False when width < 1, height < 1 or width x height > kMaxFramePixels; otherwise the buffer
// becomes width x height fully transparent pixels.
bool AllocFrameBuffer(TZendraFrameBuffer &buffer, int32_t width, int32_t height);
void CopyFrameBytes(const TZendraFrameBuffer &source, TZendraFrameBuffer &destination);
// Clears the rectangle, clipped to the canvas, to transparent.
void ClearFrameRect(TZendraFrameBuffer &buffer, int32_t canvasWidth, int32_t canvasHeight, int32_t x, int32_t y,
                    int32_t w, int32_t h);
// Copies saved back when both have the same non-zero length.
void RestoreFrameBytes(TZendraFrameBuffer &buffer, const TZendraFrameBuffer &saved);
// Appends a copy of pixels with the delay. With n frames present it refuses the frame when
// n >= kMaxAnimationFrames or when n > 0 and the n + 1 frames would pass kAnimationFrameBudget.
// When the copy cannot be allocated it keeps the first (n + 1) / 2 frames and answers false.
bool AppendRawFrame(const TZendraFrameBuffer &pixels, int32_t delay, TZendraRawAnimFrameArray &frames);
// The same, taking the pixels over instead of copying them (they are left empty either way).
bool AppendRawFrame(TZendraFrameBuffer &&pixels, int32_t delay, TZendraRawAnimFrameArray &frames);
// Draws sourceWidth x sourceHeight pixels (fewer rows when the source is shorter) onto the canvas at
// (x, y), clipped to it: copied, or blended over the canvas on straight alpha.
void CompositeFrame(TZendraFrameBuffer &canvas, int32_t canvasWidth, const uint8_t *source, size_t sourceLength,
                    int32_t x, int32_t y, int32_t sourceWidth, int32_t sourceHeight, bool blend);

} // namespace zendra
