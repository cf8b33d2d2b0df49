// The view core's SVG picture: a whole-SVG source drawn through the canvas renderer, scaled into
// the view, with its SMIL clock on a timed cursor that wakes the view only when the picture's
// timeline says it changes next.
#include "html_view_core.h"

#include "components/loop/timer_source.h"
#include "svg_canvas_renderer.h"

#include <cmath>

namespace zendra {

TZendraTimedAnimationCursor::TZendraTimedAnimationCursor(std::unique_ptr<TZendraSvgAnimTimeline> timeline, void *target,
                                                         uint64_t start)
    : TZendraAnimationCursorBase(target), Timeline(std::move(timeline)), Start(start) {}

int64_t TZendraTimedAnimationCursor::NextDueTime() {
    if (!Timeline || PausedAt)
        return -1;
    const double next = Timeline->NextChangeTime(Seconds);
    if (!std::isfinite(next))
        return -1;
    // Something changing now is due one tick after the frame shown; the timer keeps 15 ms.
    const double ms = std::max(std::ceil(next * 1000.0), std::floor(Seconds * 1000.0) + 1);
    return int64_t(Start) + int64_t(ms);
}

bool TZendraTimedAnimationCursor::Advance(uint64_t now) {
    const int64_t due = NextDueTime();
    if (due < 0 || int64_t(now) < due)
        return false;
    Seconds = double(now - Start) / 1000.0;
    return true;
}

bool TZendraHtmlViewCore::LoadPicture(std::string_view text) {
    if (!IsSvgData(text.data(), int32_t(std::min<size_t>(text.size(), INT32_MAX))))
        return false;
    auto picture = std::make_unique<TZendraSvgCanvasRenderer>(Canvas);
    if (picture->LoadSvgText(text, SvgWidth, SvgHeight)) {
        Picture = std::move(picture);
        if (Picture->HasAnimations()) {
            auto cursor =
                std::make_unique<TZendraTimedAnimationCursor>(Picture->CreateTimeline(), nullptr, tvui::GetTickCount());
            SvgCursor = cursor.get();
            Cursors.push_back(std::move(cursor));
            Reschedule();
        }
    }
    Repaint();
    return true;
}

void TZendraHtmlViewCore::PaintPicture(const TZendraWebColor &background) {
    const float width = ViewWidth(), height = ViewHeight();
    Canvas->FillRect(0, 0, width, height, background);
    const bool dark = Container.ColorScheme == zcsDark || (Container.ColorScheme == zcsAuto && IsSystemDarkMode());
    Picture->SetCurrentColor(dark ? TZendraWebColor::Init(255, 255, 255, 255) : TZendraWebColor::Black());
    if (SvgCursor)
        Picture->SetAnimationTime(SvgCursor->Seconds);
    Picture->RenderSvgToRect(0, 0, width, height);
}

} // namespace zendra
