// The geometry of one background layer as the host paints it: the element's border box with its
// corners fitted to it, the box painting is clipped to, and the first image tile.
#pragma once

#include <cstdint>

#include "border_geometry.h"
#include "zendra_types.h"

namespace zendra {

struct TZendraBackgroundLayer {
    TZendraPosition BorderBox;
    TZendraBorderRadii Radii; // the element's corners fitted to the border box
    TZendraPosition ClipBox;
    TZendraPosition ImageRect; // the first tile; zero for a colour layer
    uint8_t Attachment = 0, Repeat = 0;
    bool IsRoot = false;

    void Clear() { *this = TZendraBackgroundLayer{}; }
};

} // namespace zendra
