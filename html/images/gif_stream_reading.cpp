/*
 * Pulls bytes, little-endian words, length-prefixed data blocks and colour tables out of a stream
 * for GIF decoding.
 */
#include "gif_stream_reading.h"

namespace zendra {

bool ReadStreamByte(TStream &stream, uint8_t &value) {
    return stream.Read(&value, 1) == 1;
}

bool ReadWordLE(TStream &stream, uint16_t &value) {
    uint8_t b[2];
    if (stream.Read(b, 2) != 2)
        return false;
    value = uint16_t(b[0] | b[1] << 8);
    return true;
}

size_t ReadSubBlocks(TStream &stream, std::vector<uint8_t> &bytes) {
    bytes.clear();
    size_t count = 0;
    uint8_t length;
    while (ReadStreamByte(stream, length) && length != 0) {
        // Growing to twice the need keeps resizes rare: a first block of 255 makes room for 510,
        // so a second one fits as it is. The surplus is cut off after the loop.
        if (bytes.size() < count + length)
            bytes.resize((count + length) * 2);
        size_t got = stream.Read(bytes.data() + count, length);
        count += got;
        if (got < length)
            break;
    }
    bytes.resize(count);
    return count;
}

void SkipSubBlocks(TStream &stream) {
    uint8_t length;
    while (ReadStreamByte(stream, length) && length != 0)
        stream.Seek(length, TSeekOrigin::Current);
}

bool ReadColorTable(TStream &stream, int32_t entries, TZendraGifPalette &table) {
    table.fill(0);
    size_t bytes = size_t(entries) * 3;
    // The size test comes first, so 257 entries (771 bytes against 768) fail without reading.
    return bytes <= table.size() && stream.Read(table.data(), bytes) == bytes;
}

} // namespace zendra
