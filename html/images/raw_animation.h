// What every animated-image decoder returns: whole-canvas frames, each already composed with the
// frames before it, with their delays and the loop count.
//
// Frame pixels are 32 bits a pixel, rows top-down, stride 4 x width, bytes B, G, R, A with straight
// (not premultiplied) alpha.
#pragma once

#include <cstdint>
#include <vector>

namespace zendra {

// A canvas of width x height pixels in the layout above; helpers take the width and derive the row
// count from the length.
using TZendraFrameBuffer = std::vector<uint8_t>;

struct TZendraRawAnimFrame {
    TZendraFrameBuffer Pixels;
    int32_t Delay = 0; // milliseconds
};
using TZendraRawAnimFrameArray = std::vector<TZendraRawAnimFrame>;

struct TZendraRawAnimation {
    int32_t Width = 0, Height = 0;
    int32_t LoopCount = 0; // 0 repeats forever
    TZendraRawAnimFrameArray Frames;
};

} // namespace zendra
