// The record behind the backend's font handles.
#pragma once

#include "zendra_types.h"

#include <pango/pango.h>

#include <cstdint>
#include <string>

namespace zendra {

struct TZendraCairoFont {
    PangoFontDescription *Description = nullptr;
    TZendraFontMetrics Metrics;
    uint32_t Decorations = 0; // kept with the font for its users; the canvas does not draw them
    bool SmallCaps = false;

    TZendraCairoFont() = default;
    TZendraCairoFont(const TZendraCairoFont &) = delete;
    TZendraCairoFont &operator=(const TZendraCairoFont &) = delete;
    ~TZendraCairoFont() {
        if (Description)
            pango_font_description_free(Description);
    }
};

} // namespace zendra
