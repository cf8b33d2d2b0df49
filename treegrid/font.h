// The component library's font as the tree and its header keep it.
#pragma once

#include "options.h"

#include <cstdint>
#include <string>

namespace arbolix {

struct TATFont {
    std::string Name = "default";
    int32_t Size = 0;   // points; 0 means Height applies
    int32_t Height = 0; // pixels, negative for the character height
    int32_t PixelsPerInch = 96;
    TColor Color = clSystemColor | 18; // clBtnText
    uint8_t Style = 0;                 // 1 bold, 2 italic, 4 underline, 8 strike-out
};

} // namespace arbolix
