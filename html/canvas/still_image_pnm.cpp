// Netpbm pictures: P1 to P6 (bitmaps, grey maps and pixel maps, as text or binary), samples of up
// to 16 bits scaled to 8.
#include "still_image_readers.h"

#include <cctype>

namespace zendra {

namespace {

struct TPnmReader {
    const uint8_t *Data;
    size_t Size, Offset = 2;

    // The next decimal number of the header or of a text raster, comments skipped; -1 at the end.
    int64_t Number() {
        for (;;) {
            while (Offset < Size && std::isspace(Data[Offset]))
                ++Offset;
            if (Offset < Size && Data[Offset] == '#') {
                while (Offset < Size && Data[Offset] != '\n' && Data[Offset] != '\r')
                    ++Offset;
                continue;
            }
            break;
        }
        if (Offset >= Size || !std::isdigit(Data[Offset]))
            return -1;
        int64_t v = 0;
        while (Offset < Size && std::isdigit(Data[Offset]) && v < 1'000'000'000)
            v = v * 10 + (Data[Offset++] - '0');
        return v;
    }
};

} // namespace

bool IsPnmData(const uint8_t *data, size_t size) {
    return size >= 3 && data[0] == 'P' && data[1] >= '1' && data[1] <= '6' && std::isspace(data[2]);
}

bool ReadPnmImage(const uint8_t *data, size_t size, TZendraStillImage &image) {
    TPnmReader in{data, size};
    int kind = data[1] - '0';
    bool text = kind <= 3, bitmap = kind == 1 || kind == 4;
    int channels = kind == 3 || kind == 6 ? 3 : 1;
    int64_t width = in.Number(), height = in.Number();
    int64_t maxValue = bitmap ? 1 : in.Number();
    if (maxValue < 1 || maxValue > 65535 || !AllocateStillImage(image, width, height))
        return false;
    if (!text)
        ++in.Offset; // the single blank after the header
    int sampleBytes = maxValue > 255 ? 2 : 1;
    size_t rowBytes = bitmap ? size_t(width + 7) / 8 : size_t(width) * channels * sampleBytes;
    if (!text && (in.Offset > size || (size - in.Offset) / rowBytes < size_t(height)))
        return false;
    for (int64_t y = 0; y < height; ++y) {
        const uint8_t *row = data + in.Offset + size_t(y) * rowBytes;
        for (int64_t x = 0; x < width; ++x) {
            uint8_t rgb[3];
            for (int c = 0; c < channels; ++c) {
                int64_t v;
                if (text)
                    v = in.Number();
                else if (bitmap)
                    v = (row[size_t(x) / 8] >> (7 - x % 8)) & 1;
                else if (sampleBytes == 2)
                    v = (row[(size_t(x) * channels + c) * 2] << 8) | row[(size_t(x) * channels + c) * 2 + 1];
                else
                    v = row[size_t(x) * channels + c];
                if (v < 0 || v > maxValue)
                    return false;
                if (bitmap)
                    v = 1 - v; // 1 is black
                rgb[c] = uint8_t((v * 255 + maxValue / 2) / maxValue);
            }
            if (channels == 1)
                rgb[1] = rgb[2] = rgb[0];
            uint8_t *out = image.Pixels.data() + (size_t(y) * size_t(width) + size_t(x)) * 4;
            out[0] = rgb[2], out[1] = rgb[1], out[2] = rgb[0], out[3] = 255;
        }
    }
    return true;
}

} // namespace zendra
