// Filling the geometry of one background layer (background_layer.h) from an element's box, and
// painting the layer through the host. The computed background (css_background.h) holds the values.
#pragma once

#include <cstdint>

#include "background_layer.h"
#include "css_background.h"
#include "zendra_types.h"

namespace zendra {

class TZendraCanvas;
class TZendraContainer;
class TZendraElement;
class TZendraRenderItem;

// Layer index of the element's box with that content box; false (layer untouched) for an index
// at or beyond the layer count. viewport is used by fixed root layers, and may be none.
bool GetBackgroundLayer(const TZendraBackground &background, int32_t index, const TZendraPosition &contentBox,
                        const TZendraElement &element, const TZendraRenderItem &item, TZendraBackgroundLayer &layer,
                        const TZendraPosition *viewport);
// Paints one layer through the host; current is the element's colour.
void DrawBackgroundLayer(const TZendraBackground &background, TZendraCanvas *canvas, int32_t index,
                         const TZendraBackgroundLayer &layer, TZendraContainer &host, const TZendraWebColor &current);

} // namespace zendra
