/*
 * Finds the reader for a picture by probing its bytes and hands back premultiplied canvas pixels.
 * The first probe that accepts the data settles the reader, whose failure is final.
 * AllocateStillImage gives readers their buffer, and DecodeStillImage premultiplies what they
 * leave straight.
 */
#include "still_image.h"
#include "still_image_readers.h"
#include "zendra_canvas.h"

namespace zendra {

void PremultiplyPixels(std::vector<uint8_t> &pixels) {
    for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
        uint8_t a = pixels[i + 3];
        // At alpha 255 the rule gives the colour back; 200 at alpha 128 becomes 25727 / 255 = 100.
        if (a == 255)
            continue;
        for (int k = 0; k < 3; ++k)
            pixels[i + k] = PremultiplyChannel(pixels[i + k], a);
    }
}

bool AllocateStillImage(TZendraStillImage &image, int64_t width, int64_t height) {
    if (!CanvasSizeAllowed(width, height))
        return false;
    image.Width = int32_t(width);
    image.Height = int32_t(height);
    // Zeros are transparent pixels, which ReadBmpImage counts on where a run-length picture skips.
    image.Pixels.assign(size_t(width) * size_t(height) * 4, 0);
    return true;
}

bool DecodeStillImage(const uint8_t *data, size_t size, TZendraStillImage &image) {
    image = TZendraStillImage{};
    using TProbe = bool (*)(const uint8_t *, size_t);
    using TReader = bool (*)(const uint8_t *, size_t, TZendraStillImage &);
    // WebP first: a WebP the decoder refuses goes on to the other readers, which refuse it too.
    static const std::pair<TProbe, TReader> kReaders[] = {
        {IsWebPImageData, ReadWebPImage}, {IsPngData, ReadPngImage}, {IsJpegData, ReadJpegImage},
        {IsBmpData, ReadBmpImage},        {IsPnmData, ReadPnmImage}, {IsGifImageData, ReadGifImage},
        {IsTiffData, ReadTiffImage}};
    if (!data || size == 0)
        return false;
    for (auto [probe, read] : kReaders) {
        if (!probe(data, size))
            continue;
        if (read(data, size, image)) {
            if (!image.Premultiplied)
                PremultiplyPixels(image.Pixels);
            image.Premultiplied = true;
            return true;
        }
        break;
    }
    // A reader may have filled part of the image before it failed.
    image = TZendraStillImage{};
    return false;
}

} // namespace zendra
