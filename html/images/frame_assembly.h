// The pixel helpers with which the decoders assemble composed frames on a frame buffer.
#pragma once

#include "raw_animation.h"

#include <cstddef>
#include <cstdint>

namespace zendra {

// The largest canvas a decoder allocates: 67,108,864 pixels (256 MiB).
constexpr int64_t kMaxFramePixels = 0x4000000;
// The most frames one animation keeps; later frames are left out.
constexpr size_t kMaxAnimationFrames = 4096;
// The most bytes one animation may use while it is decoded and kept: its working canvas and the
// changed rectangles of its frames. A file that needs more fails to load.
constexpr size_t kAnimationFrameBudget = size_t(256) << 20;

// False when width < 1, height < 1 or width x height > kMaxFramePixels; otherwise the buffer
// becomes width x height fully transparent pixels.
bool AllocFrameBuffer(TZendraFrameBuffer &buffer, int32_t width, int32_t height);
void CopyFrameBytes(const TZendraFrameBuffer &source, TZendraFrameBuffer &destination);
// Clears the rectangle, clipped to the canvas, to transparent.
void ClearFrameRect(TZendraFrameBuffer &buffer, int32_t canvasWidth, int32_t canvasHeight, int32_t x, int32_t y,
                    int32_t w, int32_t h);
// Copies saved back when both have the same non-zero length.
void RestoreFrameBytes(TZendraFrameBuffer &buffer, const TZendraFrameBuffer &saved);

// Keeps the frames a decoder composes on its canvas as the rectangles each one changed. The
// decoder names every area its composition touches (the disposal of the frame before, the frame's
// own drawing); a frame keeps the canvas's pixels over the union of those areas.
class TZendraFrameRecorder {
public:
    // Allocates the canvas within the pixel cap and the budget; false with the failure otherwise.
    bool Start(TZendraFrameBuffer &canvas, int32_t width, int32_t height, size_t budget = kAnimationFrameBudget);
    // An area of the canvas the next frame's composition changes.
    void Touch(int64_t x, int64_t y, int64_t w, int64_t h);
    // Keeps the touched area as the next frame. False once kMaxAnimationFrames are kept (the
    // decoder stops with them) or when the frame passes the budget (Failure says so).
    bool Add(const TZendraFrameBuffer &canvas, int32_t delay);
    size_t FrameCount() const { return Raw.Frames.size(); }
    bool OverBudget() const { return Raw.Failure == TZendraFrameFailure::OverBudget; }
    TZendraFrameFailure Failure() const { return Raw.Failure; }
    // The frames so far with the canvas's size; the recorder is left empty.
    void Finish(TZendraRawAnimation &raw, int32_t loopCount);

private:
    TZendraRawAnimation Raw;
    size_t Budget = 0, Used = 0;
    int64_t Left = 0, Top = 0, Right = 0, Bottom = 0; // the touched area, clipped to the canvas
};

// Shows the frames of an animation on a canvas of its own, copying each frame's rectangle in turn:
// from the frame shown before when the next comes after it, from the start otherwise.
class TZendraFrameComposer {
public:
    // The composed frame; empty when the index is out of range or the canvas cannot be made.
    const TZendraFrameBuffer &Show(const TZendraRawAnimation &raw, int32_t index);
    void Release();

private:
    TZendraFrameBuffer Canvas;
    int32_t Shown = -1;
};

// Draws sourceWidth x sourceHeight pixels (fewer rows when the source is shorter) onto the canvas at
// (x, y), clipped to it: copied, or blended over the canvas on straight alpha.
void CompositeFrame(TZendraFrameBuffer &canvas, int32_t canvasWidth, const uint8_t *source, size_t sourceLength,
                    int32_t x, int32_t y, int32_t sourceWidth, int32_t sourceHeight, bool blend);

} // namespace zendra
