/*
 * Builds a GIF file as one growing byte buffer: the constructor writes the signature, screen and
 * palette, and each chained call appends its block right after the last. A control block therefore
 * has to come directly before the image it governs. Pixel indices become LZW codes, are packed
 * into bits and then cut into sub-blocks.
 */
#include "gif_builder.h"

#include <algorithm>
#include <cstring>

namespace zendra::test {

namespace {

constexpr int kClear = 4, kEnd = 5;

// Packs 3-bit codes from the lowest bit up, as GIF's LZW reads them: {4, 1, 1, 5} gives 0x4C,
// 0x0A. Codes must be 0..7, since a larger one would spill into its neighbour.
std::vector<uint8_t> PackCodes(const std::vector<int> &codes) {
    std::vector<uint8_t> bytes;
    uint32_t bits = 0;
    int count = 0;
    for (int code : codes) {
        bits |= uint32_t(code) << count;
        count += 3;
        while (count >= 8) {
            bytes.push_back(uint8_t(bits));
            bits >>= 8;
            count -= 8;
        }
    }
    if (count > 0)
        bytes.push_back(uint8_t(bits));
    return bytes;
}

} // namespace

TGifBuilder::TGifBuilder(uint16_t width, uint16_t height, const std::vector<uint8_t> &palette, const char *signature) {
    Out.assign(signature, signature + 6);
    Word(width);
    Word(height);
    Out.push_back(0x81); // global palette of 4 entries
    Out.push_back(0);
    Out.push_back(0);
    std::vector<uint8_t> table(palette);
    // Pads or cuts the palette to the 12 bytes that the screen flags announce.
    table.resize(12, 0);
    Out.insert(Out.end(), table.begin(), table.end());
}

void TGifBuilder::Word(uint16_t v) {
    Out.push_back(uint8_t(v));
    Out.push_back(uint8_t(v >> 8));
}

TGifBuilder &TGifBuilder::Loop(uint16_t count) {
    const char *name = "NETSCAPE2.0";
    Out.insert(Out.end(), {0x21, 0xFF, 11});
    Out.insert(Out.end(), name, name + 11);
    Out.insert(Out.end(), {3, 1});
    Word(count);
    Out.push_back(0);
    return *this;
}

TGifBuilder &TGifBuilder::Control(int disposal, int transparent, uint16_t delayCentiseconds) {
    Out.insert(Out.end(), {0x21, 0xF9, 4});
    Out.push_back(uint8_t(disposal << 2 | (transparent >= 0 ? 1 : 0)));
    Word(delayCentiseconds);
    Out.push_back(uint8_t(transparent >= 0 ? transparent : 0));
    Out.push_back(0);
    return *this;
}

TGifBuilder &TGifBuilder::Image(uint16_t left, uint16_t top, uint16_t width, uint16_t height,
                                const std::vector<uint8_t> &indices, bool withEnd) {
    std::vector<int> codes;
    for (size_t i = 0; i < indices.size(); ++i) {
        // After a clear, the second index adds table entry 6; a third would add 7 and widen the
        // codes to 4 bits.
        if (i % 2 == 0)
            codes.push_back(kClear);
        codes.push_back(indices[i]);
    }
    if (withEnd)
        codes.push_back(kEnd);
    return ImageCodes(left, top, width, height, codes);
}

TGifBuilder &TGifBuilder::ImageCodes(uint16_t left, uint16_t top, uint16_t width, uint16_t height,
                                     const std::vector<int> &codes) {
    Out.push_back(0x2C);
    Word(left);
    Word(top);
    Word(width);
    Word(height);
    Out.push_back(0);
    Out.push_back(2); // minimum code size
    std::vector<uint8_t> data = PackCodes(codes);
    // The length byte limits a sub-block to 255 bytes; a zero length ends the data.
    for (size_t at = 0; at < data.size(); at += 255) {
        size_t n = std::min<size_t>(255, data.size() - at);
        Out.push_back(uint8_t(n));
        Out.insert(Out.end(), data.begin() + at, data.begin() + at + n);
    }
    Out.push_back(0);
    return *this;
}

std::vector<uint8_t> TGifBuilder::Bytes() const {
    // The trailer goes on a copy, so more blocks can still be appended afterwards.
    std::vector<uint8_t> b(Out);
    b.push_back(0x3B);
    return b;
}

} // namespace zendra::test
