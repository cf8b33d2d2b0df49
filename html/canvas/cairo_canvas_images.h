// The records behind the backend's image handles.
#pragma once

#include <memory>

#include "svg_picture.h"

#include <cairo.h>

#include <cstdint>

namespace zendra {

// A canvas image: its pixels in a cairo image surface the record owns.
struct TZendraCairoImage {
    cairo_surface_t *Surface = nullptr;
    int32_t Width = 0, Height = 0;
    // An SVG image: drawn from its document, the surface holding it at its own size for tiling
    // and masks.
    std::unique_ptr<TZendraSvgPicture> Svg;

    ~TZendraCairoImage() { cairo_surface_destroy(Surface); }
};

} // namespace zendra
