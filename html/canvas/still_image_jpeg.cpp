// JPEG through libjpeg-turbo, read from memory, decoded straight into B, G, R, A. Errors come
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
    // Grey and YCbCr/RGB pictures only; CMYK ones are refused.
    if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK ||
        !AllocateStillImage(image, info.image_width, info.image_height)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&info);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = image.Pixels.data() + size_t(info.output_scanline) * image.Width * 4;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

} // namespace zendra
