// The animated-image probes in their order: which decoder takes a stream.
#pragma once

#include "frame_assembly.h"
#include "memory_stream.h"
#include "raw_animation.h"

namespace zendra {

// Which decoder took a stream.
enum class TZendraAnimationFormat { None, Gif, Apng, WebP };

// The first probe that answers decides: GIF, then APNG, then animated WebP. None when no probe
// answered (raw.Failure NotThisFormat) or the decoder failed (raw.Failure says why).
TZendraAnimationFormat DecodeAnimatedFrames(TStream *stream, TZendraRawAnimation &raw,
                                            size_t budget = kAnimationFrameBudget);

} // namespace zendra
