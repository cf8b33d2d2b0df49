// A forward-only stream that decodes Base64 (RFC 4648 alphabet) read from another stream,
// leniently:
// - bytes outside the alphabet (line breaks, spaces, anything else) are skipped;
// - "=" after the second or third character of a group of four ends the data there: the group
//   gives its whole bytes and everything after it is ignored; an "=" anywhere else is skipped;
// - at the end of the source a group of two or three characters gives its one or two whole bytes
//   (missing padding is accepted) and a lone character, which holds no whole byte, is dropped;
// - leftover bits of a final group are ignored.
// Decoding never fails; writing and seeking (other than asking the position) raise EStreamError.
#pragma once

#include <cstddef>
#include <cstdint>

#include "memory_stream.h"

namespace zendra {

class TBase64DecodingStream : public TStream {
public:
    // source is read forward from its current position; it must outlive this stream.
    explicit TBase64DecodingStream(TStream &source) : Source(source) {}
    TBase64DecodingStream(const TBase64DecodingStream &) = delete;
    TBase64DecodingStream &operator=(const TBase64DecodingStream &) = delete;

    size_t Read(void *buffer, size_t count) override;
    size_t Write(const void *buffer, size_t count) override;
    uint64_t Seek(int64_t offset, TSeekOrigin origin) override;

private:
    // Decodes the next block of source bytes into Ready (which may stay empty when the block
    // holds only skipped bytes).
    void Refill();
    void FlushGroup();

    TStream &Source;
    uint8_t Input[1024];
    uint32_t Bits = 0; // the characters of the current group, 6 bits each
    int GroupCount = 0;
    uint8_t Ready[sizeof Input]; // decoded, not yet handed out: at most 3 per 4 input bytes
    size_t ReadyPos = 0, ReadyLen = 0;
    bool Ended = false;
    uint64_t Decoded = 0; // bytes handed out so far
};

} // namespace zendra
