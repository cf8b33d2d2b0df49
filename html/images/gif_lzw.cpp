/*
 * Unpacks the LZW data of one GIF image into palette indices. LzwDecode takes codes from the bit
 * reader, writes the string of a code to the output, then adds a table entry made of the previous
 * string and the new string's first byte. The table must grow in step with the encoder's, so the
 * order of these steps and the moment the code width changes are fixed.
 */
#include "gif_decoder.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace zendra {

namespace {

constexpr int32_t kTableSize = 4096;
constexpr int32_t kMaxCodeSize = 12;

// Codes least-significant bit first across the bytes.
class TCodeReader {
public:
    explicit TCodeReader(const std::vector<uint8_t> &data) : Data(data) {}
    bool Next(int32_t size, int32_t &code) {
        while (BitCount < size) {
            if (Position >= Data.size())
                return false;
            Bits |= uint32_t(Data[Position++]) << BitCount;
            BitCount += 8;
        }
        // With size 3, the bytes 0x8C 0x0B give the codes 4, 1, 6, 5; the third takes its low two
        // bits from the first byte and its high bit from the second.
        code = int32_t(Bits & ((1u << size) - 1));
        Bits >>= size;
        BitCount -= size;
        return true;
    }

private:
    const std::vector<uint8_t> &Data;
    size_t Position = 0;
    uint32_t Bits = 0;
    int32_t BitCount = 0;
};

// An entry's string is that of Prefix followed by Suffix; First and Length spare a walk down the
// chain.
struct TLzwTable {
    std::array<int16_t, kTableSize> Prefix;
    std::array<uint8_t, kTableSize> Suffix;
    std::array<uint8_t, kTableSize> First;
    std::array<uint16_t, kTableSize> Length;
};

} // namespace

bool LzwDecode(const std::vector<uint8_t> &data, int32_t minimumCodeSize, std::vector<uint8_t> &indices,
               int64_t pixelCount) {
    indices.clear();
    if (minimumCodeSize < 2 || minimumCodeSize > 8 || pixelCount < 1)
        return false;
    indices.assign(size_t(pixelCount), 0);
    const int32_t clear = 1 << minimumCodeSize, end = clear + 1;
    int32_t codeSize = minimumCodeSize + 1, next = clear + 2, previous = -1;
    // Needs no clearing: only codes below next are looked up, and clear and end are handled before
    // any lookup.
    TLzwTable table;
    std::array<uint8_t, kTableSize> text;
    for (int32_t i = 0; i < clear; ++i) {
        table.Prefix[i] = -1;
        table.Suffix[i] = table.First[i] = uint8_t(i);
        table.Length[i] = 1;
    }
    TCodeReader reader(data);
    size_t written = 0, total = size_t(pixelCount);
    for (;;) {
        int32_t code;
        if (!reader.Next(codeSize, code))
            return false;
        if (code == clear) {
            codeSize = minimumCodeSize + 1;
            next = clear + 2;
            previous = -1;
            continue;
        }
        if (code == end) {
            indices.resize(written); // what the image did not give keeps the canvas below
            return written > 0;
        }
        // The string of the code, written backwards from its last byte; the code next (not yet in
        // the table) is previous's string followed by its own first byte.
        int32_t length;
        uint8_t first;
        if (code < next) {
            length = table.Length[code];
            for (int32_t c = code, at = length - 1; at >= 0; c = table.Prefix[c], --at)
                text[at] = table.Suffix[c];
            first = table.First[code];
        } else if (code == next && previous >= 0) {
            // With minimum size 2 and codes 4, 1, 6: after 1, next is still 6, so 6 stands for 1,
            // 1 and three indices are written in all.
            length = table.Length[previous] + 1;
            for (int32_t c = previous, at = length - 2; at >= 0; c = table.Prefix[c], --at)
                text[at] = table.Suffix[c];
            first = table.First[previous];
            text[length - 1] = first;
        } else {
            return false;
        }
        // The last string may be longer than the space left; the excess is dropped.
        size_t count = std::min(size_t(length), total - written);
        std::memcpy(indices.data() + written, text.data(), count);
        written += count;
        if (written == total)
            return true;
        // The first code after a clear has no previous and adds nothing. A full table stays as it
        // is, read with 12-bit codes, until a clear.
        if (previous >= 0 && next < kTableSize) {
            table.Prefix[next] = int16_t(previous);
            table.Suffix[next] = first;
            table.First[next] = table.First[previous];
            table.Length[next] = uint16_t(table.Length[previous] + 1);
            ++next;
            // Adding entry 7 makes next 8, so codes grow from 3 bits to 4 from the following one
            // on.
            if (next == (1 << codeSize) && codeSize < kMaxCodeSize)
                ++codeSize;
        }
        previous = code;
    }
}

} // namespace zendra
