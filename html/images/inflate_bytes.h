// Inflating a zlib stream (the RFC 1950 wrapper around DEFLATE) held in memory, either into a new
// byte array at once or piece by piece into the caller's buffers; the decompression is zlib's.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zendra {

// An expected size above 0 asks for exactly that many bytes (more in the stream are ignored); 0 or
// below asks for everything the stream holds, up to 256 MiB. False for empty input, damaged or
// short data, or an unsized stream that gives nothing; the output is then empty.
bool InflateBytes(const std::vector<uint8_t> &input, std::vector<uint8_t> &output, int64_t expectedSize);

// One zlib stream read in pieces. The input stays the caller's and must outlive the inflater.
class TZendraInflater {
public:
    TZendraInflater() = default;
    TZendraInflater(const TZendraInflater &) = delete;
    TZendraInflater &operator=(const TZendraInflater &) = delete;
    ~TZendraInflater();

    // False for empty input, input above 4 GiB - 1, or when zlib cannot start.
    bool Open(const uint8_t *input, size_t size);
    // True when no stream of the opened input's length can give this many bytes.
    bool CannotReach(uint64_t size) const;
    // Fills output[0, count) as far as the stream goes: the count produced (fewer once the stream
    // or its input ends), or -1 for damaged data.
    int64_t Read(uint8_t *output, size_t count);
    // Exactly count bytes, or false.
    bool ReadExactly(uint8_t *output, size_t count) { return Read(output, count) == int64_t(count); }

private:
    z_stream Stream{};
    uint64_t InputSize = 0;
    bool Opened = false, Ended = false;
};

} // namespace zendra
