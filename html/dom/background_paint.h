// The geometry of one background layer of an element's box and its painting through the host.
// The computed background (css_background.h) holds the values; this adds the boxes.
#pragma once

#include <cstdint>

#include "border_geometry.h"
#include "css_background.h"
#include "zendra_types.h"

namespace zendra {

class TZendraCanvas;
class TZendraContainer;
class TZendraElement;
class TZendraRenderItem;

struct TZendraBackgroundLayer {
    TZendraPosition BorderBox;
    TZendraBorderRadii Radii; // the element's corners fitted to the border box
    TZendraPosition ClipBox;
    TZendraPosition ImageRect; // the first tile; zero for the colour layer
    uint8_t Attachment = 0, Repeat = 0;
    bool IsRoot = false;

    void Clear() { *this = TZendraBackgroundLayer{}; }
};

// Layer index of the element's box with that content box; false (layer untouched) for an index
// at or beyond the layer count. viewport is used by fixed root layers, and may be none.
bool GetBackgroundLayer(const TZendraBackground &background, int32_t index, const TZendraPosition &contentBox,
                        const TZendraElement &element, const TZendraRenderItem &item, TZendraBackgroundLayer &layer,
                        const TZendraPosition *viewport);
// Paints one layer through the host; current is the element's colour.
void DrawBackgroundLayer(const TZendraBackground &background, TZendraCanvas *canvas, int32_t index,
                         const TZendraBackgroundLayer &layer, TZendraContainer &host, const TZendraWebColor &current);

} // namespace zendra
