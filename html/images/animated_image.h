// The playable animation: the changed rectangles of its frames (raw_animation.h) with their delays
// and the loop count, the canvas image of its first frame, and the maker that turns a composed
// frame into a canvas image. Each playback cursor composes the frames it shows on its own canvas.
#pragma once

#include "raw_animation.h"

#include <cstdint>
#include <memory>

namespace zendra {

// Makes and frees the canvas images frames are shown with (the loader gives one over its canvas).
class TZendraFrameImageMaker {
public:
    virtual ~TZendraFrameImageMaker() = default;
    // A canvas image of a composed frame of straight-alpha pixels; 0 on failure.
    virtual uint64_t MakeImage(int32_t width, int32_t height, const TZendraFrameBuffer &pixels) = 0;
    virtual void FreeImage(uint64_t image) = 0;
};

class TZendraAnimatedImage {
public:
    TZendraAnimatedImage() = default;
    // The frames and the image of the first; the maker makes the others' images as they are shown.
    TZendraAnimatedImage(TZendraRawAnimation frames, uint64_t firstImage,
                         std::shared_ptr<TZendraFrameImageMaker> maker);

    int32_t GetFrameCount() const { return int32_t(Raw.Frames.size()); }
    // Delays below kMinFrameDelay count as kMinFrameDelay; 0 out of range.
    int32_t GetDelay(int32_t index) const;
    // The canvas image of frame 0, owned by the animation until taken; 0 without one.
    uint64_t GetFirstImage() const { return FirstImage; }
    uint64_t TakeFirstImage();
    const TZendraRawAnimation &GetFrames() const { return Raw; }
    const std::shared_ptr<TZendraFrameImageMaker> &GetMaker() const { return Maker; }
    // What the animation keeps: its rectangles and its first frame's image.
    size_t KeptBytes() const;
    // Frees the first frame's image and the frames.
    void Clear();

    int32_t LoopCount = 0; // 0 repeats forever
    int32_t Width = 0, Height = 0;

private:
    TZendraRawAnimation Raw;
    uint64_t FirstImage = 0;
    std::shared_ptr<TZendraFrameImageMaker> Maker;
};

// Keeps a zero-delay animation from busying the GUI thread.
constexpr int32_t kMinFrameDelay = 20;

} // namespace zendra
