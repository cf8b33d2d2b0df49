/*
 * Measures each prefix of the text that ends between UTF-8 characters and keeps the one nearest to
 * x.
 */
#include "text_offset.h"

#include <cmath>

#include "zendra_container.h"

namespace zendra {

size_t CharIndexAtX(TZendraContainer &container, std::string_view text, void *font, float x) {
    size_t best = 0;
    float bestDistance = std::fabs(x);
    for (size_t i = 1; i <= text.size(); ++i) {
        if (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            continue; // inside a character
        const float distance = std::fabs(container.TextWidth(text.substr(0, i), font) - x);
        // Strictly less, so a tie keeps the shorter prefix: widths 10 and 20 with x 15 give the
        // first.
        if (distance < bestDistance)
            best = i, bestDistance = distance;
    }
    return best;
}

} // namespace zendra
