// Netpbm pictures: P1 to P6 (bitmaps, grey maps and pixel maps, as text or binary) and P7 (PAM:
// black and white, grey or RGB tuples, each with or without straight alpha), samples of up to 16
// bits scaled to 8.
#include "still_image_readers.h"

#include <cctype>
#include <string_view>

namespace zendra {

namespace {

// A cursor over the file, used for the header and, in the text kinds, for the raster too. It
// starts past the two bytes of the magic, which the probe has checked.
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
        // The bound keeps v below 10^10 however many digits follow, far inside int64_t.
        while (Offset < Size && std::isdigit(Data[Offset]) && v < 1'000'000'000)
            v = v * 10 + (Data[Offset++] - '0');
        return v;
    }
};

// A PAM header: its WIDTH, HEIGHT, DEPTH, MAXVAL and TUPLTYPE lines up to ENDHDR.
struct TPamHeader {
    // -1 stands for a line that never came or held no number. TupleType points into the file's
    // bytes and is valid only as long as they are.
    int64_t Width = -1, Height = -1, Depth = -1, MaxValue = -1;
    std::string_view TupleType;
};

// Takes the header a line at a time and leaves Offset on the first byte of the raster, just after
// the newline of ENDHDR. Blanks are skipped only before a header line, so raster bytes that look
// like blanks are kept. A key given twice keeps its last value.
bool ReadPamHeader(TPnmReader &in, TPamHeader &h) {
    for (;;) {
        while (in.Offset < in.Size && std::isspace(in.Data[in.Offset]))
            ++in.Offset;
        const size_t start = in.Offset;
        while (in.Offset < in.Size && in.Data[in.Offset] != '\n')
            ++in.Offset;
        if (in.Offset >= in.Size)
            return false;
        std::string_view line(reinterpret_cast<const char *>(in.Data) + start, in.Offset - start);
        ++in.Offset;
        const size_t blank = line.find_first_of(" \t");
        const std::string_view key = line.substr(0, blank);
        std::string_view value = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
        while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back())))
            value.remove_suffix(1);
        while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front())))
            value.remove_prefix(1);
        // A carriage return is not among the blanks that end the key, so it stays on a bare
        // ENDHDR; values have theirs trimmed above.
        if (key == "ENDHDR" || key == "ENDHDR\r")
            return true;
        if (key.empty() || key[0] == '#')
            continue;
        int64_t number = -1;
        // Nine digits at most. A character that is no digit makes the number negative and the
        // digits after it keep it so: 1x5 goes 1, -1, -5.
        if (!value.empty() && value.size() < 10 && std::isdigit(static_cast<unsigned char>(value[0]))) {
            number = 0;
            for (char c : value)
                number = std::isdigit(static_cast<unsigned char>(c)) ? number * 10 + (c - '0') : -1;
        }
        if (key == "WIDTH")
            h.Width = number;
        else if (key == "HEIGHT")
            h.Height = number;
        else if (key == "DEPTH")
            h.Depth = number;
        else if (key == "MAXVAL")
            h.MaxValue = number;
        else if (key == "TUPLTYPE")
            h.TupleType = value;
    }
}

// PAM tuples: the depth says grey (1), grey and alpha (2), RGB (3) or RGB and alpha (4), whatever
// the tuple type's name; black and white is grey of maximum value 1, 1 being white.
bool ReadPamImage(const uint8_t *data, size_t size, TZendraStillImage &image) {
    TPnmReader in{data, size};
    TPamHeader h;
    if (!ReadPamHeader(in, h) || h.Depth < 1 || h.Depth > 4 || h.MaxValue < 1 || h.MaxValue > 65535 ||
        (h.TupleType.starts_with("BLACKANDWHITE") && h.MaxValue != 1) || !AllocateStillImage(image, h.Width, h.Height))
        return false;
    const int sampleBytes = h.MaxValue > 255 ? 2 : 1, depth = int(h.Depth);
    const bool colour = depth >= 3, alpha = depth == 2 || depth == 4;
    const size_t rowBytes = size_t(h.Width) * size_t(depth) * size_t(sampleBytes);
    // Dividing the bytes left avoids a product of height and row size that could overflow.
    if ((size - in.Offset) / rowBytes < size_t(h.Height))
        return false;
    for (int64_t y = 0; y < h.Height; ++y) {
        const uint8_t *row = data + in.Offset + size_t(y) * rowBytes;
        for (int64_t x = 0; x < h.Width; ++x) {
            uint8_t sample[4];
            for (int c = 0; c < depth; ++c) {
                const uint8_t *at = row + (size_t(x) * size_t(depth) + size_t(c)) * size_t(sampleBytes);
                const int64_t v = sampleBytes == 2 ? (at[0] << 8) | at[1] : at[0];
                if (v > h.MaxValue)
                    return false;
                // Rounded to the nearest: 500 of a maximum of 1000 gives (127500 + 500) / 1000 =
                // 128.
                sample[c] = uint8_t((v * 255 + h.MaxValue / 2) / h.MaxValue);
            }
            uint8_t *out = image.Pixels.data() + (size_t(y) * size_t(h.Width) + size_t(x)) * 4;
            out[2] = sample[0];
            out[1] = colour ? sample[1] : sample[0];
            out[0] = colour ? sample[2] : sample[0];
            // Alpha is the last sample of the tuple. Premultiplied stays false, so
            // DecodeStillImage multiplies the colours by it afterwards.
            out[3] = alpha ? sample[depth - 1] : 255;
        }
    }
    return true;
}

} // namespace

bool IsPnmData(const uint8_t *data, size_t size) {
    return size >= 3 && data[0] == 'P' && data[1] >= '1' && data[1] <= '7' && std::isspace(data[2]);
}

// data[1] is read without a look at size, so IsPnmData must have accepted the bytes first.
bool ReadPnmImage(const uint8_t *data, size_t size, TZendraStillImage &image) {
    if (data[1] == '7')
        return ReadPamImage(data, size, image);
    TPnmReader in{data, size};
    int kind = data[1] - '0';
    // Kinds 1 and 4 are bitmaps, 2 and 5 grey, 3 and 6 colour; the first three are text.
    bool text = kind <= 3, bitmap = kind == 1 || kind == 4;
    int channels = kind == 3 || kind == 6 ? 3 : 1;
    int64_t width = in.Number(), height = in.Number();
    // A bitmap's header has no maximum value.
    int64_t maxValue = bitmap ? 1 : in.Number();
    if (maxValue < 1 || maxValue > 65535 || !AllocateStillImage(image, width, height))
        return false;
    // Only one byte, since the raster may itself begin with a byte that looks like a blank.
    if (!text)
        ++in.Offset; // the single blank after the header
    int sampleBytes = maxValue > 255 ? 2 : 1;
    // Bitmap rows are padded to whole bytes, the leftmost pixel in the highest bit: 10 pixels take
    // 17 / 8 = 2 bytes, and x = 10 in a wider row is bit 5 of byte 1.
    size_t rowBytes = bitmap ? size_t(width + 7) / 8 : size_t(width) * channels * sampleBytes;
    // Offset may now lie one past the end, where size - in.Offset would wrap. A text raster has no
    // byte size to check here; running short shows up below as -1 from Number.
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
