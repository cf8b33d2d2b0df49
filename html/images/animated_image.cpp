/*
 * Holds an animation's frames and owns its first frame's canvas image until that is taken or
 * freed.
 */
#include "animated_image.h"

#include <algorithm>
#include <utility>

namespace zendra {

// The class declares LoopCount, Width and Height before Raw, so they are initialized from frames
// before it is moved from.
TZendraAnimatedImage::TZendraAnimatedImage(TZendraRawAnimation frames, uint64_t firstImage,
                                           std::shared_ptr<TZendraFrameImageMaker> maker)
    : LoopCount(frames.LoopCount), Width(frames.Width), Height(frames.Height), Raw(std::move(frames)),
      FirstImage(firstImage), Maker(std::move(maker)) {}

int32_t TZendraAnimatedImage::GetDelay(int32_t index) const {
    if (index < 0 || index >= GetFrameCount())
        return 0;
    return std::max(Raw.Frames[size_t(index)].Delay, kMinFrameDelay);
}

uint64_t TZendraAnimatedImage::TakeFirstImage() {
    // Leaves 0 behind, so Clear() won't free an image the caller now owns.
    return std::exchange(FirstImage, 0);
}

size_t TZendraAnimatedImage::KeptBytes() const {
    return Raw.Bytes + (FirstImage ? size_t(Width) * size_t(Height) * 4 : 0);
}

void TZendraAnimatedImage::Clear() {
    if (FirstImage && Maker)
        Maker->FreeImage(FirstImage);
    FirstImage = 0;
    Raw = {};
}

} // namespace zendra
