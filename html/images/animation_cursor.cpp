/*
 * Steps through an animation's frames by due time and supplies the canvas image of the current
 * one. Advance() only moves the index and the due time; GetCurrentImage() composes on demand and
 * keeps at most one image of its own.
 */
#include "animation_cursor.h"

namespace zendra {

void TZendraAnimationCursorBase::Pause(uint64_t now) {
    if (PausedAt == 0)
        PausedAt = now;
}

void TZendraAnimationCursorBase::Resume(uint64_t now) {
    if (PausedAt == 0)
        return;
    // Paused at 1000 and resumed at 1500, the due time moves 500 later, so the frame keeps its
    // remaining time.
    if (PausedAt < now)
        ShiftTime(now - PausedAt);
    PausedAt = 0;
}

TZendraAnimationCursor::TZendraAnimationCursor(const TZendraAnimatedImage *image, void *target, uint64_t start)
    : TZendraAnimationCursorBase(target), Image(image) {
    if (Image && Image->GetFrameCount() >= 1)
        NextDue = start + uint64_t(Image->GetDelay(0));
}

TZendraAnimationCursor::~TZendraAnimationCursor() {
    FreeShown();
}

void TZendraAnimationCursor::FreeShown() {
    if (Shown && Image && Image->GetMaker())
        Image->GetMaker()->FreeImage(Shown);
    Shown = 0;
    ShownIndex = -1;
}

bool TZendraAnimationCursor::Advance(uint64_t now) {
    if (Finished || !Plays() || now < NextDue)
        return false;
    if (FrameIndex < Image->GetFrameCount() - 1) {
        ++FrameIndex;
    } else {
        ++CompletedLoops;
        // The index stays on the last frame, which remains the current image.
        if (Image->LoopCount > 0 && CompletedLoops >= Image->LoopCount) {
            Finished = true;
            return false;
        }
        FrameIndex = 0;
    }
    uint64_t delay = uint64_t(Image->GetDelay(FrameIndex));
    // Due at 100 with delay 50: called at 120 the next is due at 150, called at 200 at 250.
    NextDue += delay;
    // A late timer skips no frame and does not catch up.
    if (now >= NextDue)
        NextDue = now + delay;
    return true;
}

int64_t TZendraAnimationCursor::NextDueTime() {
    if (Finished || !Plays())
        return -1;
    return int64_t(NextDue);
}

uint64_t TZendraAnimationCursor::GetCurrentImage() {
    if (!Image || FrameIndex < 0 || FrameIndex >= Image->GetFrameCount())
        return 0;
    if (FrameIndex == 0 && Image->GetFirstImage()) {
        FreeShown();
        return Image->GetFirstImage();
    }
    if (ShownIndex == FrameIndex)
        return Shown;
    FreeShown();
    const TZendraFrameBuffer &pixels = Composer.Show(Image->GetFrames(), FrameIndex);
    if (pixels.empty() || !Image->GetMaker())
        return 0;
    Shown = Image->GetMaker()->MakeImage(Image->Width, Image->Height, pixels);
    // After a failure the index stays -1, so the next call tries again.
    ShownIndex = Shown ? FrameIndex : -1;
    return Shown;
}

} // namespace zendra
