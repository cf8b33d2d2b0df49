// Any bytes through the APNG decoder: no crash, no leak, and the frames' rectangles on the canvas and
// within the budget.
#include "apng_decoder.h"
#include "frame_assembly.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zendra::TReadOnlyStream stream(data, size);
    zendra::TZendraRawAnimation raw;
    if (zendra::DecodeApngFrames(&stream, raw)) {
        // Each frame's rectangle lies on the canvas and holds its pixels; with the canvas they
        // decoded on, all of them stay within the budget.
        size_t total = size_t(raw.Width) * size_t(raw.Height) * 4;
        for (const zendra::TZendraRawAnimFrame &f : raw.Frames) {
            if (f.X < 0 || f.Y < 0 || f.Width < 0 || f.Height < 0 || f.X + f.Width > raw.Width ||
                f.Y + f.Height > raw.Height || f.Pixels.size() != size_t(f.Width) * size_t(f.Height) * 4)
                std::abort();
            total += f.Pixels.size();
        }
        if (total > zendra::kAnimationFrameBudget)
            std::abort();
    }
    return 0;
}
