// Inflating a zlib stream (the RFC 1950 wrapper around DEFLATE) held in memory into a new byte
// array; the decompression is zlib's.
#pragma once

#include <cstdint>
#include <vector>

namespace zendra {

// An expected size above 0 asks for exactly that many bytes (more in the stream are ignored); 0 or
// below asks for everything the stream holds, up to 256 MiB. False for empty input, damaged or
// short data, or an unsized stream that gives nothing; the output is then empty.
bool InflateBytes(const std::vector<uint8_t> &input, std::vector<uint8_t> &output, int64_t expectedSize);

} // namespace zendra
