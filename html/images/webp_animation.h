// Animated WebP (an extended file with ANIM and ANMF chunks) to composed frames, and a whole WebP
// file to premultiplied pixels.
#pragma once

#include "frame_assembly.h"
#include "memory_stream.h"
#include "raw_animation.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zendra {

// True for "RIFF", "WEBP" and a first chunk "VP8X" whose flags have the animation bit; reads 24
// bytes and restores the position.
bool IsAnimatedWebPData(TStream *stream);
// True when the animation flag was set and at least one frame was produced; the walk stops at the
// first bad chunk and keeps the frames so far.
bool DecodeAnimatedWebPFrames(TStream *stream, TZendraRawAnimation &raw, size_t budget = kAnimationFrameBudget);
// One frame's chunks (optional ALPH, then the image chunk) to width x height straight B, G, R, A
// pixels; false unless the image has exactly that size.
bool DecodeWebPFrame(const uint8_t *bytes, size_t size, size_t offset, size_t length, int32_t width, int32_t height,
                     std::vector<uint8_t> &pixels);
// A whole WebP file to premultiplied B, G, R, A pixels.
bool DecodeWebPPremultiplied(const uint8_t *data, size_t length, int32_t &width, int32_t &height,
                             std::vector<uint8_t> &pixels);

} // namespace zendra
