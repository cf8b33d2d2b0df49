// The control's own glyphs drawn as vector shapes on the drawing canvas: expand buttons, check
// boxes and radio buttons, the header's sort arrow and drop mark, and the node drop mark.
#pragma once

#include "painting.h"

namespace arbolix {

enum class TATButtonStyle : uint8_t { bsRectangle, bsTriangle };

class TTreeRenderer {
public:
    explicit TTreeRenderer(TATButtonStyle style) : ButtonStyle(style) {}

    void DrawExpandButton(zendra::TZendraDrawingCanvas &canvas, const TRect &rect, bool expanded, bool hot) const;
    // Check images 1 to 24, four states each (normal, hot, pressed, disabled): radio unchecked, radio
    // checked, check box unchecked, checked, mixed, push button. Other indexes draw nothing.
    void DrawCheckBox(zendra::TZendraDrawingCanvas &canvas, const TRect &rect, int index) const;
    void DrawSortGlyph(zendra::TZendraDrawingCanvas &canvas, const TRect &rect, bool descending) const;
    void DrawHeaderDropMark(zendra::TZendraDrawingCanvas &canvas, const TRect &rect, bool pointLeft) const;
    void DrawDropMark(zendra::TZendraDrawingCanvas &canvas, const TRect &rect, bool atTop,
                      const zendra::TZendraWebColor &color) const;

    TATButtonStyle ButtonStyle;
    bool Dark = false;
};

// The system window colour's luminance is below one half.
bool IsDarkWindowColor();

} // namespace arbolix
