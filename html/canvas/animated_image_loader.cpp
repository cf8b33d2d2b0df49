#include "animated_image_loader.h"

#include "animation_probe.h"
#include "frame_assembly.h"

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

// Frame images on the canvas the animation was loaded for.
class TCanvasFrameImages : public TZendraFrameImageMaker {
public:
    explicit TCanvasFrameImages(TZendraCanvas &canvas) : Canvas(canvas) {}
    uint64_t MakeImage(int32_t width, int32_t height, const TZendraFrameBuffer &pixels) override {
        return CreateFrameImage(Canvas, width, height, pixels);
    }
    void FreeImage(uint64_t image) override { Canvas.FreeImage(image); }

private:
    TZendraCanvas &Canvas;
};

} // namespace

TZendraImageHandle CreateFrameImage(TZendraCanvas &canvas, int32_t width, int32_t height,
                                    const TZendraFrameBuffer &pixels) {
    if (width < 1 || height < 1 || pixels.size() != size_t(width) * size_t(height) * 4)
        return 0;
    TZendraFrameBuffer premultiplied = pixels;
    Premultiply(premultiplied);
    // The canvas copies the pixels, so the premultiplied copy goes as soon as the image is made.
    return canvas.CreateImage(width, height, premultiplied.data(), width * 4);
}

std::unique_ptr<TZendraAnimatedImage> LoadAnimatedImage(TZendraCanvas &canvas, TStream *stream, size_t budget,
                                                        TZendraFrameFailure *failure) {
    TZendraRawAnimation raw;
    const bool decoded = stream && DecodeAnimatedFrames(stream, raw, budget) != TZendraAnimationFormat::None;
    if (failure)
        *failure = raw.Failure;
    if (!decoded || raw.Frames.empty())
        return nullptr;
    // The first frame's image counts against the budget like the canvas it was decoded on.
    TZendraImageHandle first = 0;
    {
        TZendraFrameComposer composer;
        first = CreateFrameImage(canvas, raw.Width, raw.Height, composer.Show(raw, 0));
    }
    if (first == 0)
        return nullptr;
    return std::make_unique<TZendraAnimatedImage>(std::move(raw), first, std::make_shared<TCanvasFrameImages>(canvas));
}

void FreeAnimatedImage(TZendraCanvas &, TZendraAnimatedImage &image) {
    image.Clear();
}

} // namespace zendra
