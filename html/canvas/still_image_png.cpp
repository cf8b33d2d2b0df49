// PNG through libpng, read from memory. libpng reports errors by longjmp: nothing with a
// destructor is made between the setjmp and the end of the decoding.
#include "still_image_readers.h"

#include <png.h>

#include <cstring>

namespace zendra {

namespace {

struct TPngSource {
    const uint8_t *Data;
    size_t Size, Offset;
};

void ReadFromMemory(png_structp png, png_bytep out, size_t length) {
    auto *source = static_cast<TPngSource *>(png_get_io_ptr(png));
    if (length > source->Size - source->Offset)
        png_error(png, "truncated");
    std::memcpy(out, source->Data + source->Offset, length);
    source->Offset += length;
}

void IgnoreWarning(png_structp, png_const_charp) {}

// Leaves quietly: the load fails without a message.
[[noreturn]] void LeaveOnError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

// The header, the transforms to B, G, R, A and the rows; errors leave by longjmp to ReadPngImage.
bool ReadPngRows(png_structp png, png_infop info, TZendraStillImage &image, std::vector<png_bytep> &rows) {
    png_read_info(png, info);
    png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    if (!AllocateStillImage(image, width, height))
        return false;
    int colorType = png_get_color_type(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
        rows[y] = image.Pixels.data() + size_t(y) * width * 4;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    return true;
}

} // namespace

bool IsPngData(const uint8_t *data, size_t size) {
    return size >= 8 && png_sig_cmp(data, 0, 8) == 0;
}

bool ReadPngImage(const uint8_t *data, size_t size, TZendraStillImage &image) {
    TPngSource source{data, size, 0};
    std::vector<png_bytep> rows;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, LeaveOnError, IgnoreWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &source, ReadFromMemory);
    bool read = ReadPngRows(png, info, image, rows);
    png_destroy_read_struct(&png, &info, nullptr);
    return read;
}

} // namespace zendra
