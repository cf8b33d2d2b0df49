// The playable animation: one canvas image per frame, with the frame delays and the loop count.
#pragma once

#include <cstdint>
#include <vector>

namespace zendra {

struct TZendraAnimFrame {
    uint64_t Image = 0; // canvas image handle
    int32_t Delay = 0;  // milliseconds
};

// Does not own the canvas images its frames name: whoever drops it frees them with the canvas's
// FreeImage first.
class TZendraAnimatedImage {
public:
    // Delays below kMinFrameDelay are stored as kMinFrameDelay.
    void AddFrame(uint64_t image, int32_t delay);
    void Clear() { Frames.clear(); }
    int32_t GetFrameCount() const { return int32_t(Frames.size()); }
    TZendraAnimFrame GetFrame(int32_t index) const;

    int32_t LoopCount = 0; // 0 repeats forever
    int32_t Width = 0, Height = 0;

private:
    std::vector<TZendraAnimFrame> Frames;
};

// Keeps a zero-delay animation from busying the GUI thread.
constexpr int32_t kMinFrameDelay = 20;

} // namespace zendra
