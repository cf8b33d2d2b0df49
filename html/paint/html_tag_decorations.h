// The text decorations of an inline box, line by line, which its background painting draws.
#pragma once

#include "web_color.h"

namespace zendra {

class TZendraCanvas;
class TZendraHtmlTag;
class TZendraRenderItem;

// The span of one line's decorations, the edges of the line and the colour.
struct TZendraDecorationLine {
    float Start = 0, End = 0, Top = 0, Bottom = 0;
    TZendraWebColor Color;
};

// Decoration segments under the item's children, skipping replaced ones; (x, y) is the painting
// offset. Draws what lies before each replaced child and moves the line's start on.
void DrawInlineDecorations(const TZendraHtmlTag &element, TZendraCanvas *canvas, float x, float y,
                           const TZendraRenderItem &item, TZendraDecorationLine &line);
// The element's decoration lines from one x to another.
void DrawDecorationSegment(const TZendraHtmlTag &element, TZendraCanvas *canvas, const TZendraDecorationLine &line,
                           float from, float to);

} // namespace zendra
