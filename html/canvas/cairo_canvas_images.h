// The records behind the backend's image handles.
#pragma once

#include <cairo.h>

#include <cstdint>

namespace zendra {

// A canvas image: its pixels in a cairo image surface the record owns.
struct TZendraCairoImage {
    cairo_surface_t *Surface = nullptr;
    int32_t Width = 0, Height = 0;

    ~TZendraCairoImage() { cairo_surface_destroy(Surface); }
};

} // namespace zendra
