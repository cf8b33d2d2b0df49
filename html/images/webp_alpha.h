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
// Undoes the filter on one row of width bytes, predicted from the output row above (null for the
// first row); in and out may be the same row.
void UnfilterAlphaRow(int filter, const uint8_t *in, const uint8_t *above, uint8_t *out, int32_t width);

} // namespace zendra
