// Animated PNG (PNG with the acTL, fcTL and fdAT chunks) to composed frames. Plain PNG files
// without an animation control chunk are not taken; interlaced images are refused; checksums are
// not tested.
#pragma once

#include "memory_stream.h"
#include "frame_assembly.h"
#include "raw_animation.h"

namespace zendra {

// True for the PNG signature followed by an acTL among the first 32 chunks, before any IDAT or
// IEND; reads chunk headers only and restores the position.
bool IsApngData(TStream *stream);
// True when an acTL was seen and at least one frame was produced; otherwise raw is left empty.
bool DecodeApngFrames(TStream *stream, TZendraRawAnimation &raw, size_t budget = kAnimationFrameBudget);

} // namespace zendra
