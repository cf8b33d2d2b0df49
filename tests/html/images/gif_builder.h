// Small GIF files put together by hand: images are coded without compression (a clear code every
// two indices keeps the codes at 3 bits), which is valid LZW that every decoder reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zendra::test {

class TGifBuilder {
public:
    // A GIF89a screen with a global palette of four colours (red, green, blue triples).
    TGifBuilder(uint16_t width, uint16_t height, const std::vector<uint8_t> &palette, const char *signature = "GIF89a");
    TGifBuilder &Loop(uint16_t count);
    TGifBuilder &Control(int disposal, int transparent, uint16_t delayCentiseconds);
    // One image of indices 0..3; withEnd false leaves out the end code.
    TGifBuilder &Image(uint16_t left, uint16_t top, uint16_t width, uint16_t height,
                       const std::vector<uint8_t> &indices, bool withEnd = true);
    // Image data given as LZW codes of 3 bits (minimum code size 2).
    TGifBuilder &ImageCodes(uint16_t left, uint16_t top, uint16_t width, uint16_t height,
                            const std::vector<int> &codes);
    std::vector<uint8_t> Bytes() const;

private:
    void Word(uint16_t v);
    std::vector<uint8_t> Out;
};

} // namespace zendra::test
