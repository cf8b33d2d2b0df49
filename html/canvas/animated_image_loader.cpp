#include "animated_image_loader.h"

#include "animation_probe.h"

namespace zendra {

namespace {

void Premultiply(TZendraFrameBuffer &pixels) {
    for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
        unsigned a = pixels[i + 3];
        if (a == 255)
            continue;
        for (int k = 0; k < 3; ++k)
            pixels[i + k] = uint8_t((pixels[i + k] * a + 127) / 255);
    }
}

} // namespace

TZendraImageHandle CreateFrameImage(TZendraCanvas &canvas, int32_t width, int32_t height,
                                    const TZendraFrameBuffer &pixels) {
    if (width < 1 || height < 1 || pixels.size() != size_t(width) * size_t(height) * 4)
        return 0;
    TZendraFrameBuffer premultiplied = pixels;
    Premultiply(premultiplied);
    return canvas.CreateImage(width, height, premultiplied.data(), width * 4);
}

std::unique_ptr<TZendraAnimatedImage> LoadAnimatedImage(TZendraCanvas &canvas, TStream *stream) {
    TZendraRawAnimation raw;
    if (!stream || DecodeAnimatedFrames(stream, raw) == TZendraAnimationFormat::None || raw.Frames.empty())
        return nullptr;
    auto image = std::make_unique<TZendraAnimatedImage>();
    image->Width = raw.Width;
    image->Height = raw.Height;
    image->LoopCount = raw.LoopCount;
    for (TZendraRawAnimFrame &frame : raw.Frames) {
        TZendraImageHandle handle = CreateFrameImage(canvas, raw.Width, raw.Height, frame.Pixels);
        TZendraFrameBuffer().swap(frame.Pixels);
        if (handle == 0) {
            FreeAnimatedImage(canvas, *image);
            return nullptr;
        }
        image->AddFrame(handle, frame.Delay);
    }
    return image;
}

void FreeAnimatedImage(TZendraCanvas &canvas, TZendraAnimatedImage &image) {
    for (int32_t i = 0; i < image.GetFrameCount(); ++i)
        canvas.FreeImage(image.GetFrame(i).Image);
    image.Clear();
}

} // namespace zendra
