/*
 * Keeps two scroll offsets between 0 and the content extent less the viewport extent. The maxima
 * are computed on demand, so they follow whatever Update stored last. Queries and moves share
 * Moved, so CanScrollXBy and CanScrollYBy agree with the scroll that follows.
 */
#include "scroll_view.h"

#include <algorithm>

namespace zendra {

namespace {

// The offset a scroll by delta reaches, or the offset itself for an inert direction.
float Moved(float offset, float delta, float content, float maximum) {
    if (content == 0)
        return offset;
    float moved = offset + delta;
    // Offset 90 with delta 30 and maximum 100 stops at 100.
    if (moved < 0)
        return 0;
    return moved > maximum ? maximum : moved;
}

float Clamped(float offset, float maximum) {
    return offset < 0 ? 0 : std::min(offset, maximum);
}

} // namespace

TZendraScrollView::TZendraScrollView(const TZendraPosition &viewport, float contentWidth, float contentHeight)
    : Viewport(viewport), ContentWidth(contentWidth), ContentHeight(contentHeight) {}

float TZendraScrollView::GetMaxScrollX() const {
    // Content smaller than the viewport would give a negative maximum; 0 pins the offset instead.
    return std::max(0.0f, ContentWidth - Viewport.Width);
}

float TZendraScrollView::GetMaxScrollY() const {
    return std::max(0.0f, ContentHeight - Viewport.Height);
}

void TZendraScrollView::Update(const TZendraPosition &viewport, float contentWidth, float contentHeight) {
    Viewport = viewport;
    ContentWidth = contentWidth;
    ContentHeight = contentHeight;
    // Clamping must follow the assignments, since the maxima read the new sizes.
    ScrollX = Clamped(ScrollX, GetMaxScrollX());
    ScrollY = Clamped(ScrollY, GetMaxScrollY());
}

bool TZendraScrollView::CanScrollXBy(float dx) const {
    return ContentWidth != 0 && Moved(ScrollX, dx, ContentWidth, GetMaxScrollX()) != ScrollX;
}

bool TZendraScrollView::CanScrollYBy(float dy) const {
    return ContentHeight != 0 && Moved(ScrollY, dy, ContentHeight, GetMaxScrollY()) != ScrollY;
}

float TZendraScrollView::ScrollXBy(float dx) {
    float old = ScrollX;
    ScrollX = Moved(ScrollX, dx, ContentWidth, GetMaxScrollX());
    // The difference is what remains after clamping, 10 for a move from 90 by 30 towards a maximum
    // of 100.
    return ScrollX - old;
}

float TZendraScrollView::ScrollYBy(float dy) {
    float old = ScrollY;
    ScrollY = Moved(ScrollY, dy, ContentHeight, GetMaxScrollY());
    return ScrollY - old;
}

} // namespace zendra
