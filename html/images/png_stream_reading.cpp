/*
 * Decodes the big-endian integers, chunk tags and signature of PNG data, from a stream or from a
 * position in a byte buffer.
 */
#include "png_stream_reading.h"

#include <cstring>

namespace zendra {

bool ReadU32BE(TStream &stream, uint32_t &value) {
    uint8_t b[4];
    if (stream.Read(b, 4) != 4)
        return false;
    value = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    return true;
}

// The indexing is unchecked: the caller must ensure that position + 2 does not exceed the buffer's
// size.
uint16_t GetU16BE(const std::vector<uint8_t> &bytes, size_t position) {
    return uint16_t(bytes[position] << 8 | bytes[position + 1]);
}

uint32_t GetU32BE(const std::vector<uint8_t> &bytes, size_t position) {
    return uint32_t(bytes[position]) << 24 | uint32_t(bytes[position + 1]) << 16 | uint32_t(bytes[position + 2]) << 8 |
           bytes[position + 3];
}

bool ChunkTypeIs(const uint8_t (&type)[4], const char (&name)[5]) {
    // The fifth character of name is the literal's terminating zero, so four are compared.
    return std::memcmp(type, name, 4) == 0;
}

bool ReadPngSignature(TStream &stream) {
    static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    uint8_t b[8];
    return stream.Read(b, 8) == 8 && std::memcmp(b, kSignature, 8) == 0;
}

} // namespace zendra
