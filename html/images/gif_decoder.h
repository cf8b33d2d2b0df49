// GIF87a and GIF89a (with the NETSCAPE2.0 loop extension) to composed frames.
#pragma once

#include "frame_assembly.h"
#include "memory_stream.h"
#include "raw_animation.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zendra {

// True for a stream that starts "GIF87a" or "GIF89a"; the position is restored.
bool IsGifData(TStream *stream);
// One frame per image of the file, up to maxFrames (a still reader asks for 1); a still GIF gives
// one frame. True when at least one frame was decoded (frames before a damaged image stand);
// otherwise raw is left empty but for the failure. Frames that pass the budget fail the file.
bool DecodeGifFrames(TStream *stream, TZendraRawAnimation &raw, size_t maxFrames = SIZE_MAX,
                     size_t budget = kAnimationFrameBudget);

// GIF's variable-length LZW, codes packed least-significant bit first, into pixelCount indices;
// after an early end code only the indices decoded so far. False for a minimum code size outside
// 2..8, data that runs out before the end, a bad code, or an end code before any index.
bool LzwDecode(const std::vector<uint8_t> &data, int32_t minimumCodeSize, std::vector<uint8_t> &indices,
               int64_t pixelCount);

} // namespace zendra
