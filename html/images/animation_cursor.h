// Playback cursors: the host keeps a list of them, advances them from its animation timer and
// repaints what a cursor reports as changed. Times are clock milliseconds (animation_clock.h).
#pragma once

#include "animated_image.h"
#include "frame_assembly.h"

#include <cstdint>

namespace zendra {

class TZendraAnimationCursorBase {
public:
    // target: what the host repaints when the cursor changes (null for the whole view).
    explicit TZendraAnimationCursorBase(void *target) : Target(target) {}
    virtual ~TZendraAnimationCursorBase() = default;

    virtual void ShiftTime(uint64_t delta) = 0;
    // True when the picture changed.
    virtual bool Advance(uint64_t now) = 0;
    // The clock time of the next change, -1 when nothing is due.
    virtual int64_t NextDueTime() = 0;

    void Pause(uint64_t now);
    void Resume(uint64_t now);

    void *Target = nullptr;
    bool Finished = false;
    uint64_t PausedAt = 0; // 0: not paused
};

// Steps through an animated image's frames by their delays, for its loop count, composing the
// frame it shows on a canvas of its own (frame 0 is the animation's own image).
class TZendraAnimationCursor : public TZendraAnimationCursorBase {
public:
    // image: not owned; it outlives the cursor.
    TZendraAnimationCursor(const TZendraAnimatedImage *image, void *target, uint64_t start);
    ~TZendraAnimationCursor() override;
    TZendraAnimationCursor(const TZendraAnimationCursor &) = delete;
    TZendraAnimationCursor &operator=(const TZendraAnimationCursor &) = delete;

    void ShiftTime(uint64_t delta) override { NextDue += delta; }
    bool Advance(uint64_t now) override;
    int64_t NextDueTime() override;
    // The current frame's canvas image, made when first asked for; 0 without one.
    uint64_t GetCurrentImage();

    const TZendraAnimatedImage *Image = nullptr;
    int32_t FrameIndex = 0;
    uint64_t NextDue = 0;
    int32_t CompletedLoops = 0;

private:
    bool Plays() const { return Image && Image->GetFrameCount() >= 2; }
    void FreeShown();

    TZendraFrameComposer Composer;
    uint64_t Shown = 0; // the image this cursor made, of frame ShownIndex
    int32_t ShownIndex = -1;
};

} // namespace zendra
