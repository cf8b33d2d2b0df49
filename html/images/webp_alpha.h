// The alpha plane of a lossy WebP image from its "ALPH" chunk: raw or lossless-coded bytes, undone
// from one of three prediction filters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zendra {

enum TAlphaFilter { kAlphaFilterNone, kAlphaFilterHorizontal, kAlphaFilterVertical, kAlphaFilterGradient };

// width x height alpha bytes, rows top-down; false (and plane empty) when the chunk does not decode.
bool DecodeAlphaChunk(const uint8_t *payload, size_t size, int32_t width, int32_t height, std::vector<uint8_t> &plane);
// Undoes the filter row by row, each row predicted from the output row above; source and
// destination may be the same buffer.
void UnfilterAlphaPlane(int filter, const uint8_t *source, uint8_t *destination, int32_t width, int32_t height);

} // namespace zendra
