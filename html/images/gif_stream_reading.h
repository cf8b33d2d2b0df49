// The stream reads of the GIF decoder; each tests its byte count.
#pragma once

#include "memory_stream.h"

#include <array>
#include <cstdint>
#include <vector>

namespace zendra {

using TZendraGifPalette = std::array<uint8_t, 768>; // red, green, blue per entry

bool ReadStreamByte(TStream &stream, uint8_t &value);
bool ReadWordLE(TStream &stream, uint16_t &value);
// The data sub-blocks up to a zero-length block or a short read, concatenated; their byte count.
size_t ReadSubBlocks(TStream &stream, std::vector<uint8_t> &bytes);
// Skips sub-blocks up to a zero-length block or a failed read.
void SkipSubBlocks(TStream &stream);
// The table zero-filled, then entries read into it; false on a short read.
bool ReadColorTable(TStream &stream, int32_t entries, TZendraGifPalette &table);

} // namespace zendra
