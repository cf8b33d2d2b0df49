#include "animated_image.h"

#include <algorithm>

namespace zendra {

void TZendraAnimatedImage::AddFrame(uint64_t image, int32_t delay) {
    Frames.push_back(TZendraAnimFrame{image, std::max(delay, kMinFrameDelay)});
}

TZendraAnimFrame TZendraAnimatedImage::GetFrame(int32_t index) const {
    if (index < 0 || index >= GetFrameCount())
        return {};
    return Frames[size_t(index)];
}

} // namespace zendra
