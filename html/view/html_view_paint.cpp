// The view core's picture: painting the dirty rectangle, layout when it is due, the viewport and
// the zoom, the scroll offset, and the overlay scroll bar with its fade.
#include "html_view_core.h"

#include "document_layout.h"

#include <algorithm>
#include <cmath>

namespace zendra {

// A missing or non-positive DPI scale counts as 1, so with the clamped zoom the result stays above
// zero and callers may divide by it. Zoom 1.5 at DPI scale 2 gives 3, so 1200 device px are 400
// CSS px.
double TZendraHtmlViewCore::GetEffectiveScale() const {
    const double dpi = Owner.DpiScale ? Owner.DpiScale() : 1.0;
    return Zoom * (dpi > 0 ? dpi : 1.0);
}

float TZendraHtmlViewCore::ViewWidth() const {
    return Owner.ClientWidth ? float(Owner.ClientWidth() / GetEffectiveScale()) : 0;
}

float TZendraHtmlViewCore::ViewHeight() const {
    return Owner.ClientHeight ? float(Owner.ClientHeight() / GetEffectiveScale()) : 0;
}

// Rounds to the nearest CSS px: at scale 1.5, device x = 100 becomes 67.
void TZendraHtmlViewCore::ToCss(int32_t x, int32_t y, int32_t &cssX, int32_t &cssY) const {
    const double scale = GetEffectiveScale();
    cssX = int32_t(std::lround(x / scale));
    cssY = int32_t(std::lround(y / scale));
}

void TZendraHtmlViewCore::Repaint() {
    if (Owner.Invalidate)
        Owner.Invalidate();
}

// The rectangle is relative to the view, not the page. Without the InvalidateRect hook the whole
// view is repainted.
void TZendraHtmlViewCore::RepaintCss(float x, float y, float width, float height) {
    const double scale = GetEffectiveScale();
    if (Owner.InvalidateRect)
        Owner.InvalidateRect(float(x * scale), float(y * scale), float(width * scale), float(height * scale));
    else
        Repaint();
}

// Paint calls this before layout because a zoom change alters the CSS size of the view without
// going through Resize.
void TZendraHtmlViewCore::ApplyViewport() {
    Container.ViewportWidth = std::round(ViewWidth());
    Container.ViewportHeight = std::round(ViewHeight());
}

// Unlike SetScrollY, this neither asks for a repaint nor shows the bar, so Paint can use it
// between layout and drawing. ContentHeight must be current.
void TZendraHtmlViewCore::ClampScroll() {
    const float y = std::clamp(ScrollY, 0.0f, ScrollRange());
    if (y == ScrollY)
        return;
    ScrollY = y;
    if (OnScrollChanged)
        OnScrollChanged();
}

// Layout is postponed to here, so several changes between two paints cost one layout. The
// before-paint event runs first, so a zoom it sets is already in the scale read below.
void TZendraHtmlViewCore::Paint(TZendraDeviceContext target, const TZendraPosition &dirty) {
    TBusy busy(*this);
    if (OnBeforePaint)
        OnBeforePaint();
    const auto scale = float(GetEffectiveScale());
    Canvas->SetScale(scale);
    Canvas->BeginPaint(target);
    const float width = ViewWidth(), height = ViewHeight();
    TZendraPosition clip;
    clip.Init(dirty.X / scale, dirty.Y / scale, dirty.Width / scale, dirty.Height / scale);
    TZendraWebColor background = TZendraWebColor::Init(255, 255, 255, 255);
    if (Owner.BackgroundColor)
        Owner.BackgroundColor(background);
    if (Picture)
        PaintPicture(background);
    else
        Canvas->FillRect(clip.X, clip.Y, clip.Width, clip.Height, background);
    if (Document && NeedsLayout) {
        ApplyViewport();
        TZendraDocument *laidOut = Document.get();
        RenderDocument(*laidOut, std::round(width));
        // Layout may lead to the page being replaced. NeedsLayout then stays set, nothing is drawn
        // from the new document, and a later paint lays it out.
        if (Document.get() == laidOut) {
            const float previous = ContentHeight;
            ContentHeight = Document->ContentHeight;
            if (previous != ContentHeight && OnScrollChanged)
                OnScrollChanged();
            NeedsLayout = false;
            // The new content may be shorter than the old scroll offset, so the offset is
            // corrected before the page is drawn with it.
            ClampScroll();
        }
    }
    if (Document && !NeedsLayout)
        DrawDocument(*Document, Canvas, 0, -ScrollY, clip);
    // Drawn after the page so that it lies on top, and skipped when the dirty rectangle ends left
    // of the bar. The height test also keeps BarGeometry from dividing by a zero content height.
    if (ContentHeight > height && BarVisible() && BarZoneLeft() <= clip.Right())
        PaintBar(clip);
    Canvas->EndPaint();
    if (OnAfterPaint)
        OnAfterPaint();
}

void TZendraHtmlViewCore::Resize() {
    const float width = std::round(ViewWidth()), height = std::round(ViewHeight());
    Container.ViewportWidth = width;
    Container.ViewportHeight = height;
    const double scale = GetEffectiveScale();
    // Whole CSS px are compared, so a change that rounds to the same size causes no new layout.
    // The unrounded height may still differ, hence the clamp. LastWidth starts at -1, so the first
    // call gets past this test.
    if (int32_t(width) == LastWidth && int32_t(height) == LastHeight && scale == LastScale) {
        if (!NeedsLayout)
            ClampScroll();
        return;
    }
    LastWidth = int32_t(width);
    LastHeight = int32_t(height);
    LastScale = scale;
    ApplyMediaChange();
}

void TZendraHtmlViewCore::ApplyMediaChange() {
    // Styles are reapplied just when a media feature changed, but layout is redone in either case
    // because the size itself may differ.
    if (Document && Document->UpdateMediaFeatures())
        Document->ReapplyStyles();
    NeedsLayout = true;
    Repaint();
}

void TZendraHtmlViewCore::SetZoom(double zoom) {
    zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
    if (zoom == Zoom)
        return;
    Zoom = zoom;
    Canvas->SetScale(float(GetEffectiveScale()));
    NeedsLayout = true;
    Repaint();
}

void TZendraHtmlViewCore::SetColorScheme(TZendraColorScheme scheme) {
    if (scheme == Container.ColorScheme)
        return;
    Container.ColorScheme = scheme;
    ApplyMediaChange();
}

// While layout is due, ContentHeight is out of date, so the lower end is not enforced here; Paint
// clamps after layout. The minimum comes before the maximum because short content gives a negative
// limit: 300 - 600 = -300 ends as 0.
void TZendraHtmlViewCore::SetScrollY(float y) {
    if (!NeedsLayout)
        y = std::min(y, ContentHeight - ViewHeight());
    y = std::max(y, 0.0f);
    if (y == ScrollY)
        return;
    const bool fading = Scrollbar.GetMode() == TZendraScrollbarSettings::kFading;
    // Full opacity has to be set first, as StartFade does nothing for a bar that is already
    // invisible.
    if (fading)
        ShowBar();
    ScrollY = y;
    if (OnScrollChanged)
        OnScrollChanged();
    Repaint();
    if (fading)
        StartFade();
}

bool TZendraHtmlViewCore::BarVisible() const {
    switch (Scrollbar.GetMode()) {
    case TZendraScrollbarSettings::kAlwaysShown:
        return true;
    case TZendraScrollbarSettings::kFading:
        return ScrollbarOpacity > 0;
    default:
        return false;
    }
}

float TZendraHtmlViewCore::BarZoneLeft() const {
    return ViewWidth() - float(Scrollbar.GetWidth() + 2 * Scrollbar.GetMargin());
}

// Callers make sure ContentHeight is not zero. A view of 600 over content of 2400 with margin 2
// has a track of 596 and a thumb of 149; at ScrollY 600 the thumb top is 600 / 1800 * 447 + 2 =
// 151.
void TZendraHtmlViewCore::BarGeometry(float &trackHeight, float &thumbTop, float &thumbHeight) const {
    const float height = ViewHeight(), margin = float(Scrollbar.GetMargin());
    trackHeight = height - 2 * margin;
    // Long pages would shrink the thumb too far to grab: content of 60000 gives about 6 px, raised
    // to the minimum of 16 by default.
    thumbHeight = std::max(height / ContentHeight * trackHeight, float(Scrollbar.GetMinimumThumb()));
    const float range = ContentHeight - height;
    thumbTop = range <= 0 ? margin : ScrollY / range * (trackHeight - thumbHeight) + margin;
}

void TZendraHtmlViewCore::PaintBar(const TZendraPosition &) {
    float trackHeight, thumbTop, thumbHeight;
    BarGeometry(trackHeight, thumbTop, thumbHeight);
    const auto barWidth = float(Scrollbar.GetWidth()), margin = float(Scrollbar.GetMargin());
    const float left = ViewWidth() - barWidth - margin;
    TZendraWebColor thumb = Scrollbar.GetThumbColor(), track = Scrollbar.GetTrackColor();
    // Fading scales each colour's own alpha, so the default thumb alpha of 160 is drawn as 80 at
    // half opacity.
    if (Scrollbar.GetMode() == TZendraScrollbarSettings::kFading) {
        thumb.A = uint8_t(std::lround(thumb.A * ScrollbarOpacity));
        track.A = uint8_t(std::lround(track.A * ScrollbarOpacity));
    }
    if (track.A != 0)
        Canvas->FillRect(left, margin, barWidth, trackHeight, track);
    Canvas->FillRoundedRect(left, thumbTop, barWidth, thumbHeight, barWidth * 0.5f, thumb);
}

void TZendraHtmlViewCore::RepaintBar() {
    const float left = BarZoneLeft();
    RepaintCss(left, 0, ViewWidth() - left, ViewHeight());
}

void TZendraHtmlViewCore::ShowBar() {
    // The timer stops even when the bar is already opaque; otherwise a fade just started would go
    // on during a new scroll or hover.
    FadeTimer.SetEnabled(false);
    if (ScrollbarOpacity == 1)
        return;
    ScrollbarOpacity = 1;
    RepaintBar();
}

// Refused while the pointer is over the bar or drags the thumb; SetOverBar and MouseUp call this
// again when that ends.
void TZendraHtmlViewCore::StartFade() {
    if (ScrollbarOpacity > 0 && !OverBar && !DraggingThumb)
        FadeTimer.SetEnabled(true);
}

void TZendraHtmlViewCore::FadeTick() {
    // Grabbing the thumb does not stop a running fade, so the tick checks for it and stops here.
    if (OverBar || DraggingThumb) {
        FadeTimer.SetEnabled(false);
        return;
    }
    ScrollbarOpacity = std::max(0.0f, ScrollbarOpacity - 0.1f);
    // Repeatedly subtracting 0.1 in floating point can leave a tiny remainder. Setting exact zero
    // makes BarVisible false, and the repaint below then removes the bar.
    if (ScrollbarOpacity < 1e-4f) {
        ScrollbarOpacity = 0;
        FadeTimer.SetEnabled(false);
    }
    RepaintBar();
}

// Acts on a change alone, so moves within the zone do not restart anything. The state is stored in
// every mode, though it affects the bar just while fading is chosen.
void TZendraHtmlViewCore::SetOverBar(bool over) {
    if (over == OverBar)
        return;
    OverBar = over;
    if (Scrollbar.GetMode() != TZendraScrollbarSettings::kFading)
        return;
    if (over)
        ShowBar();
    else
        StartFade();
}

} // namespace zendra
