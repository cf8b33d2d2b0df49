// Any bytes through the animated-WebP decoder: no crash, no leak, and the frames within the budget.
#include "frame_assembly.h"
#include "webp_animation.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zendra::TReadOnlyStream stream(data, size);
    zendra::TZendraRawAnimation raw;
    if (zendra::DecodeAnimatedWebPFrames(&stream, raw)) {
        size_t total = 0, frame = size_t(raw.Width) * size_t(raw.Height) * 4;
        for (const zendra::TZendraRawAnimFrame &f : raw.Frames) {
            if (f.Pixels.size() != frame)
                std::abort();
            total += frame;
        }
        if (raw.Frames.size() > 1 && total > zendra::kAnimationFrameBudget)
            std::abort();
    }
    return 0;
}
