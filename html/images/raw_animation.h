// What every animated-image decoder returns: for each frame, the rectangle of the canvas that
// changed since the frame before, with the canvas's pixels there once the frame is composed, its
// delay, and the loop count. Frame 0 changes a canvas that starts fully transparent, so showing
// frame n is copying the rectangles of frames 0 to n in turn (TZendraFrameComposer).
//
// Frame pixels are 32 bits a pixel, rows top-down, stride 4 x width, bytes B, G, R, A with straight
// (not premultiplied) alpha.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zendra {

// A canvas of width x height pixels in the layout above; helpers take the width and derive the row
// count from the length.
using TZendraFrameBuffer = std::vector<uint8_t>;

struct TZendraRawAnimFrame {
    int32_t X = 0, Y = 0, Width = 0, Height = 0; // the changed rectangle; empty when nothing changed
    TZendraFrameBuffer Pixels;                   // Width x Height pixels
    int32_t Delay = 0;                           // milliseconds
};
using TZendraRawAnimFrameArray = std::vector<TZendraRawAnimFrame>;

// Why a decoder gave no animation.
enum class TZendraFrameFailure : uint8_t {
    None,
    NotThisFormat, // the probe did not answer
    Damaged,       // the data is broken before the first frame
    TooLarge,      // the canvas or an image passes the pixel cap
    OverBudget,    // the frames need more memory than the animation may keep
};

struct TZendraRawAnimation {
    int32_t Width = 0, Height = 0;
    int32_t LoopCount = 0; // 0 repeats forever
    TZendraRawAnimFrameArray Frames;
    size_t Bytes = 0; // what the frames' pixels take
    TZendraFrameFailure Failure = TZendraFrameFailure::None;
};

} // namespace zendra
