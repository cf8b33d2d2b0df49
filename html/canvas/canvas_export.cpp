// The captured picture written as PNG (through libpng) or as a 32-bit bottom-up BMP.
#include "zendra_canvas.h"

#include <png.h>

#include <array>
#include <fstream>
#include <optional>

namespace zendra {

namespace {

struct TCapturedPixels {
    uint8_t *Bits = nullptr;
    int32_t Width = 0, Height = 0, Stride = 0;
};

// Runs write with the captured picture and frees it afterwards, also when write throws.
template <class Write> void WithCapturedPixels(TZendraCanvas &canvas, Write write) {
    TCapturedPixels p;
    if (!canvas.ReadPixels(p.Bits, p.Width, p.Height, p.Stride))
        return;
    struct TFree {
        TZendraCanvas &Canvas;
        uint8_t *Bits;
        ~TFree() { Canvas.FreePixels(Bits); }
    } release{canvas, p.Bits};
    if (p.Bits && p.Width > 0 && p.Height > 0)
        write(p);
}

// Straight colour from premultiplied: alpha 0 and 255 keep the bytes as they are.
uint8_t Unpremultiply(uint8_t c, uint8_t a) {
    if (a == 0 || a == 255)
        return c;
    unsigned v = (unsigned(c) * 255 + a / 2) / a;
    return uint8_t(v > 255 ? 255 : v);
}

// The PNG colour layout the picture needs: RGB when opaque, RGB with a transparent colour key
// when the only transparency is one fully transparent colour, RGBA otherwise.
struct TPngLayout {
    bool Alpha = false;
    std::optional<png_color_16> Key;
};

using TRgba = std::array<uint8_t, 4>;

TRgba StraightPixel(const TCapturedPixels &p, int32_t x, int32_t y) {
    const uint8_t *px = p.Bits + size_t(y) * p.Stride + size_t(x) * 4;
    return {Unpremultiply(px[2], px[3]), Unpremultiply(px[1], px[3]), Unpremultiply(px[0], px[3]), px[3]};
}

TPngLayout ChoosePngLayout(const TCapturedPixels &p) {
    std::optional<TRgba> key;
    bool keyUsable = true, transparent = false;
    for (int32_t y = 0; y < p.Height; ++y)
        for (int32_t x = 0; x < p.Width; ++x) {
            TRgba c = StraightPixel(p, x, y);
            if (c[3] == 255)
                continue;
            transparent = true;
            if (c[3] != 0 || (key && *key != c))
                keyUsable = false;
            key = c;
        }
    TPngLayout layout;
    if (!transparent)
        return layout;
    if (keyUsable) {
        // The key must not also name an opaque pixel.
        for (int32_t y = 0; y < p.Height && keyUsable; ++y)
            for (int32_t x = 0; x < p.Width && keyUsable; ++x) {
                TRgba c = StraightPixel(p, x, y);
                keyUsable = !(c[3] == 255 && c[0] == (*key)[0] && c[1] == (*key)[1] && c[2] == (*key)[2]);
            }
    }
    if (keyUsable) {
        png_color_16 k{};
        k.red = png_uint_16((*key)[0] * 257);
        k.green = png_uint_16((*key)[1] * 257);
        k.blue = png_uint_16((*key)[2] * 257);
        layout.Key = k;
    } else {
        layout.Alpha = true;
    }
    return layout;
}

void WritePngBytes(png_structp png, png_bytep data, size_t length) {
    auto *out = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void FlushNothing(png_structp) {}

// The picture's rows through libpng; errors leave by longjmp to EncodePng.
void WritePngImage(png_structp png, png_infop info, const TCapturedPixels &p, const TPngLayout &layout,
                   uint8_t *rowBytes) {
    int channels = layout.Alpha ? 4 : 3;
    png_set_IHDR(png, info, png_uint_32(p.Width), png_uint_32(p.Height), 16,
                 layout.Alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (layout.Key)
        png_set_tRNS(png, info, nullptr, 0, &*layout.Key);
    png_write_info(png, info);
    for (int32_t y = 0; y < p.Height; ++y) {
        for (int32_t x = 0; x < p.Width; ++x) {
            TRgba c = StraightPixel(p, x, y);
            for (int k = 0; k < channels; ++k) {
                unsigned v = c[k] * 257u; // big-endian 16-bit samples
                rowBytes[(size_t(x) * channels + k) * 2] = uint8_t(v >> 8);
                rowBytes[(size_t(x) * channels + k) * 2 + 1] = uint8_t(v);
            }
        }
        png_write_row(png, rowBytes);
    }
    png_write_end(png, info);
}

// Encodes into memory: libpng reports errors by longjmp, so nothing that can throw (the caller's
// stream) runs inside it, and the function holding the setjmp keeps no state of its own across it.
bool EncodePng(const TCapturedPixels &p, std::vector<uint8_t> &out) {
    TPngLayout layout = ChoosePngLayout(p);
    std::vector<uint8_t> rowBytes(size_t(p.Width) * 4 * 2);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, WritePngBytes, FlushNothing);
    WritePngImage(png, info, p, layout, rowBytes.data());
    png_destroy_write_struct(&png, &info);
    return true;
}

void PutLe(std::vector<uint8_t> &out, size_t offset, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out[offset + i] = uint8_t(value >> (8 * i));
}

void WriteBmp(const TCapturedPixels &p, TStream &stream) {
    // The picture is within the canvas's pixel cap, so every size fits the header's 32-bit fields.
    uint32_t imageBytes = uint32_t(p.Width) * uint32_t(p.Height) * 4;
    std::vector<uint8_t> header(54, 0);
    header[0] = 'B';
    header[1] = 'M';
    PutLe(header, 2, 54 + imageBytes, 4);
    PutLe(header, 10, 54, 4);
    PutLe(header, 14, 40, 4);
    PutLe(header, 18, uint32_t(p.Width), 4);
    PutLe(header, 22, uint32_t(p.Height), 4);
    PutLe(header, 26, 1, 2);
    PutLe(header, 28, 32, 2);
    PutLe(header, 34, imageBytes, 4);
    stream.Write(header.data(), header.size());
    for (int32_t y = p.Height - 1; y >= 0; --y)
        stream.Write(p.Bits + size_t(y) * p.Stride, size_t(p.Width) * 4);
}

bool WriteFile(const std::string &fileName, const TMemoryStream &bytes) {
    std::ofstream file(fileName, std::ios::binary | std::ios::trunc);
    if (!file)
        return false;
    file.write(reinterpret_cast<const char *>(bytes.Bytes().data()), std::streamsize(bytes.Bytes().size()));
    return bool(file.flush());
}

} // namespace

void TZendraCanvas::SaveAsPng(TStream &stream) {
    WithCapturedPixels(*this, [&](const TCapturedPixels &p) {
        std::vector<uint8_t> bytes;
        if (CanvasSizeAllowed(p.Width, p.Height) && EncodePng(p, bytes))
            stream.Write(bytes.data(), bytes.size());
    });
}

void TZendraCanvas::SaveAsBmp(TStream &stream) {
    WithCapturedPixels(*this, [&](const TCapturedPixels &p) {
        if (CanvasSizeAllowed(p.Width, p.Height))
            WriteBmp(p, stream);
    });
}

bool TZendraCanvas::SaveAsPngFile(const std::string &fileName) {
    TMemoryStream bytes;
    SaveAsPng(bytes);
    return WriteFile(fileName, bytes);
}

bool TZendraCanvas::SaveAsBmpFile(const std::string &fileName) {
    TMemoryStream bytes;
    SaveAsBmp(bytes);
    return WriteFile(fileName, bytes);
}

} // namespace zendra
