// The view core's animation clock: one cursor per running animation, a timer rescheduled to the
// earliest frame due (never sooner than 15 ms) and stopped when nothing is due, and repaints of
// only the boxes whose picture changed while they are in view.
#include "html_view_core.h"

#include "animation_clock.h"
#include "render_box.h"

#include "components/loop/timer_source.h"

#include <algorithm>

namespace zendra {

// Cursors owns the new cursor; the returned pointer is borrowed and is valid until
// ReleaseAnimation erases it or the view core clears the list.
TZendraAnimationCursor *TZendraHtmlViewCore::StartFrameAnimation(TZendraElement &element, TZendraAnimatedImage &image) {
    auto cursor = std::make_unique<TZendraAnimationCursor>(&image, &element, tvui::GetTickCount());
    TZendraAnimationCursor *started = cursor.get();
    Cursors.push_back(std::move(cursor));
    Reschedule();
    return started;
}

// The pointer is only compared, so one that is not in the list is ignored. While other cursors
// remain the timer keeps its interval, and the next tick works out a new one.
void TZendraHtmlViewCore::ReleaseAnimation(TZendraAnimationCursorBase *cursor) {
    auto it = std::find_if(Cursors.begin(), Cursors.end(), [cursor](const auto &c) { return c.get() == cursor; });
    if (it != Cursors.end())
        Cursors.erase(it);
    if (Cursors.empty())
        AnimationTimer.SetEnabled(false);
}

bool TZendraHtmlViewCore::IsAnimationInUse(const TZendraAnimatedImage &image) const {
    return std::any_of(Cursors.begin(), Cursors.end(), [&image](const auto &c) {
        // The list holds cursors by their base type, so those that are not frame cursors are
        // skipped.
        const auto *frames = dynamic_cast<const TZendraAnimationCursor *>(c.get());
        return frames && frames->Image == &image;
    });
}

// A negative due time means that the cursor waits for no frame. With due times 500, -1 and 300 the
// timer is set for 300.
void TZendraHtmlViewCore::Reschedule() {
    int64_t due = -1;
    for (const auto &cursor : Cursors) {
        const int64_t next = cursor->NextDueTime();
        if (next >= 0 && (due < 0 || next < due))
            due = next;
    }
    AnimationTimer.SetEnabled(false);
    if (due < 0)
        return;
    AnimationTimer.SetInterval(uint32_t(GetTimerInterval(tvui::GetTickCount(), uint64_t(due))));
    AnimationTimer.SetEnabled(true);
}

void TZendraHtmlViewCore::AnimationTick() {
    if (Cursors.empty()) {
        AnimationTimer.SetEnabled(false);
        return;
    }
    // The tick counts as busy work, during which ReleaseDocument sets documents aside instead of
    // destroying them.
    TBusy busy(*this);
    const uint64_t now = tvui::GetTickCount();
    TZendraPosition visible;
    visible.Init(0, ScrollY, ViewWidth(), ViewHeight());
    for (size_t i = 0; i < Cursors.size(); ++i) {
        TZendraAnimationCursorBase &cursor = *Cursors[i];
        if (!cursor.Advance(now))
            continue;
        // Without a target element there is no box to narrow the repaint to, so the whole view is
        // repainted.
        if (!cursor.Target) {
            Repaint();
            continue;
        }
        const TZendraRenderItem *item = static_cast<TZendraElement *>(cursor.Target)->GetRenderItem();
        if (!item)
            continue;
        const TZendraPosition box = static_cast<const TZendraRenderBox *>(item)->GetAbsolutePosition();
        // Boxes and the visible area are in document coordinates, while the repaint is relative to
        // the view: a box at Y 900 with ScrollY 800 is repainted at 100.
        if (box.Width > 0 && box.Height > 0 && box.Intersects(visible))
            RepaintCss(box.X, box.Y - ScrollY, box.Width, box.Height);
    }
    Reschedule();
}

void TZendraHtmlViewCore::PauseAnimations() {
    // A stopped timer means that nothing is due or the cursors are already paused, so a repeated
    // call does not pause them again.
    if (!AnimationTimer.Running())
        return;
    const uint64_t now = tvui::GetTickCount();
    for (const auto &cursor : Cursors)
        cursor->Pause(now);
    AnimationTimer.SetEnabled(false);
}

void TZendraHtmlViewCore::ResumeAnimations() {
    if (Cursors.empty())
        return;
    // One time for all cursors keeps them in step. They are resumed before Reschedule asks for
    // their due times.
    const uint64_t now = tvui::GetTickCount();
    for (const auto &cursor : Cursors)
        cursor->Resume(now);
    Reschedule();
}

} // namespace zendra
