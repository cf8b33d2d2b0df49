// How elements paint: an HTML element's box (background layers, borders, the outline and, for
// inline boxes, the text decorations; a list item's marker) through the document's host, then the
// element's own content (TZendraElement::Draw). (x, y) is added to the box's position.
#pragma once

#include <cstdint>
#include <string>

#include "zendra_types.h"

namespace zendra {

class TZendraBackground;
class TZendraCanvas;
class TZendraElement;
class TZendraHtmlTag;
class TZendraRenderItem;

// The element's box, when it is an HTML element, then its content.
void PaintElement(TZendraElement &element, TZendraCanvas *canvas, float x, float y, const TZendraPosition *clip,
                  const TZendraRenderItem &item);
// The background layers, borders, outline and, for inline boxes, the text decorations.
void DrawElementBackground(const TZendraHtmlTag &element, TZendraCanvas *canvas, float x, float y,
                           const TZendraPosition *clip, const TZendraRenderItem &item);
// The background that paints for the element: the root paints the body's when it has none of its
// own, and the body then paints none. ownOnly: just the element's own, when not empty.
const TZendraBackground *ElementBackground(const TZendraHtmlTag &element, bool ownOnly);
// A list item's marker, clipped to the content box when the item clips its overflow.
void DrawListItemMarker(const TZendraHtmlTag &element, TZendraCanvas *canvas, float x, float y,
                        const TZendraRenderItem &item);
// A list item's marker at the content box; its text for an item number in the list style.
void PaintListMarker(const TZendraHtmlTag &element, TZendraCanvas *canvas, const TZendraPosition &content,
                     const TZendraRenderItem &item);
std::string ListMarkerText(const TZendraHtmlTag &element, int64_t index);

} // namespace zendra
