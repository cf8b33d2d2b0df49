// The scroll state of one box whose overflow is scroll or auto: its viewport (the box's content
// rectangle), the extent of its content and the two offsets, kept within 0 and the maxima. It
// draws nothing and raises nothing; painting and hit testing shift the box's children by it.
#pragma once

#include "zendra_types.h"

namespace zendra {

class TZendraScrollView {
public:
    TZendraScrollView(const TZendraPosition &viewport, float contentWidth, float contentHeight);

    float GetScrollX() const { return ScrollX; }
    float GetScrollY() const { return ScrollY; }
    float GetMaxScrollX() const;
    float GetMaxScrollY() const;
    const TZendraPosition &GetViewport() const { return Viewport; }
    // Stores both, then pulls each offset back into 0 .. its maximum.
    void Update(const TZendraPosition &viewport, float contentWidth, float contentHeight);
    // Whether ScrollXBy / ScrollYBy with that delta would move; never for a content extent of 0.
    bool CanScrollXBy(float dx) const;
    bool CanScrollYBy(float dy) const;
    // Moves the offset and answers the distance actually moved.
    float ScrollXBy(float dx);
    float ScrollYBy(float dy);

private:
    TZendraPosition Viewport;
    float ContentWidth, ContentHeight;
    float ScrollX = 0, ScrollY = 0;
};

} // namespace zendra
