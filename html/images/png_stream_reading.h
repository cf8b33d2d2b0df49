// Big-endian reads of the PNG decoder.
#pragma once

#include "memory_stream.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zendra {

// PNG's largest chunk length: lengths are unsigned and at most 2^31 - 1.
constexpr uint32_t kMaxPngChunkLength = 0x7FFFFFFF;

bool ReadU32BE(TStream &stream, uint32_t &value);
uint16_t GetU16BE(const std::vector<uint8_t> &bytes, size_t position);
uint32_t GetU32BE(const std::vector<uint8_t> &bytes, size_t position);
bool ChunkTypeIs(const uint8_t (&type)[4], const char (&name)[5]);
bool ReadPngSignature(TStream &stream);

} // namespace zendra
