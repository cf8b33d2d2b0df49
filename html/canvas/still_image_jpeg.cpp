// JPEG through libjpeg-turbo, read from memory, decoded straight into B, G, R, A (CMYK and YCCK
// pictures through their inks). Errors come
// back by longjmp from the error handler; nothing with a destructor is made after the setjmp.
#include "still_image_readers.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace zendra {

namespace {

struct TJpegErrors {
    jpeg_error_mgr Manager;
    std::jmp_buf Jump;
};

[[noreturn]] void ExitByJump(j_common_ptr info) {
    std::longjmp(reinterpret_cast<TJpegErrors *>(info->err)->Jump, 1);
}

void IgnoreMessage(j_common_ptr) {}

// Ink to light: each colour is what its ink and the black ink leave of full light. Files with an
// Adobe marker store every ink inverted (255 is no ink), as Photoshop writes them.
void CmykToBgra(std::vector<uint8_t> &pixels, bool inverted) {
    for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
        unsigned light[4]; // what each ink lets through
        for (int k = 0; k < 4; ++k)
            light[k] = inverted ? pixels[i + size_t(k)] : 255u - pixels[i + size_t(k)];
        const unsigned red = (light[0] * light[3] + 127) / 255, green = (light[1] * light[3] + 127) / 255;
        const unsigned blue = (light[2] * light[3] + 127) / 255;
        pixels[i] = uint8_t(blue), pixels[i + 1] = uint8_t(green), pixels[i + 2] = uint8_t(red), pixels[i + 3] = 255;
    }
}

} // namespace

bool IsJpegData(const uint8_t *data, size_t size) {
    return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

bool ReadJpegImage(const uint8_t *data, size_t size, TZendraStillImage &image) {
    jpeg_decompress_struct info{};
    TJpegErrors errors{};
    info.err = jpeg_std_error(&errors.Manager);
    errors.Manager.error_exit = ExitByJump;
    errors.Manager.output_message = IgnoreMessage;
    if (setjmp(errors.Jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    if (!AllocateStillImage(image, info.image_width, info.image_height)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // CMYK and YCCK pictures come out as C, M, Y, K, four bytes a pixel like B, G, R, A.
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    jpeg_start_decompress(&info);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = image.Pixels.data() + size_t(info.output_scanline) * image.Width * 4;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    const bool inverted = info.saw_Adobe_marker;
    jpeg_destroy_decompress(&info);
    if (cmyk)
        CmykToBgra(image.Pixels, inverted);
    return true;
}

} // namespace zendra
