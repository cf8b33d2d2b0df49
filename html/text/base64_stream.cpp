/*
 * Turns Base64 text pulled from another stream into bytes on demand. Read hands out what waits in
 * Ready and calls Refill when that runs dry; Refill packs characters into Bits and calls
 * FlushGroup at four characters, at an accepted pad or at the end of the source. Bits and
 * GroupCount survive from one Refill to the next, so a group may straddle two blocks.
 */
#include "base64_stream.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace zendra {

namespace {

constexpr int kSkip = -1, kPad = -2;

constexpr std::array<int8_t, 256> MakeDecodeTable() {
    std::array<int8_t, 256> table{};
    for (int i = 0; i < 256; ++i)
        table[i] = kSkip;
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        table[uint8_t(alphabet[i])] = int8_t(i);
    table['='] = kPad;
    return table;
}

constexpr std::array<int8_t, 256> kDecode = MakeDecodeTable();

} // namespace

void TBase64DecodingStream::FlushGroup() {
    // A group of n characters holds n * 6 bits: 2 give one byte, 3 give two, 4 give three.
    int bytes = GroupCount == 4 ? 3 : GroupCount - 1;
    // Shifts a short group up to the place it would have in a full 24 bits. For "TQ" Bits is
    // 0x4D0, moved by 12 to 0x4D0000, which gives the one byte 0x4D. With 0 or 1 characters the
    // byte count is -1 or 0 and the loop stores nothing.
    uint32_t bits = Bits << (6 * (4 - GroupCount));
    for (int i = 0; i < bytes; ++i)
        Ready[ReadyLen++] = uint8_t(bits >> (16 - 8 * i));
    Bits = 0;
    GroupCount = 0;
}

void TBase64DecodingStream::Refill() {
    ReadyPos = ReadyLen = 0;
    size_t length = Source.Read(Input, sizeof Input);
    if (length == 0) {
        Ended = true;
        FlushGroup();
        return;
    }
    for (size_t i = 0; i < length; ++i) {
        int value = kDecode[Input[i]];
        if (value == kSkip)
            continue;
        if (value == kPad) {
            if (GroupCount >= 2) {
                Ended = true;
                FlushGroup();
                return;
            }
            continue;
        }
        Bits = (Bits << 6) | uint32_t(value);
        if (++GroupCount == 4)
            FlushGroup();
    }
}

size_t TBase64DecodingStream::Read(void *buffer, size_t count) {
    auto *out = static_cast<uint8_t *>(buffer);
    size_t done = 0;
    while (done < count) {
        if (ReadyPos == ReadyLen) {
            // Ended counts only once Ready is drained, since the Refill that sets it may still
            // leave bytes to hand out.
            if (Ended)
                break;
            Refill();
            continue;
        }
        size_t n = std::min(count - done, ReadyLen - ReadyPos);
        std::memcpy(out + done, Ready + ReadyPos, n);
        ReadyPos += n;
        done += n;
    }
    Decoded += done;
    return done;
}

size_t TBase64DecodingStream::Write(const void *, size_t) {
    throw EStreamError("Stream write not supported");
}

uint64_t TBase64DecodingStream::Seek(int64_t offset, TSeekOrigin origin) {
    if (offset == 0 && origin == TSeekOrigin::Current)
        return Decoded;
    throw EStreamError("Seek not supported on a decoding stream");
}

} // namespace zendra
