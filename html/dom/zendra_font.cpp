/*
 * Resets font descriptions, tests whether a family list starts with monospace, builds a text key
 * from a description, and maps a horizontal position to a byte offset in UTF-8 text. The helpers
 * keep no state and do not call each other. Text widths come from the container.
 */
#include "zendra_font.h"

#include <cmath>
#include <cstdio>
#include <string_view>

#include "zendra_container.h"
#include "zendra_strings.h"

namespace zendra {

void InitFontDescription(TZendraFontDescription &description) {
    description = TZendraFontDescription{};
}

bool IsMonospaceFamily(std::string_view family) {
    size_t i = 0;
    while (i < family.size() && (family[i] == ' ' || family[i] == '\t' || family[i] == '"' || family[i] == '\''))
        ++i;
    // Only the first family counts: "Monospace", serif is cut to Monospace and passes, while
    // Arial, monospace does not.
    size_t end = family.find_first_of(",\"'", i);
    std::string_view first = family.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    while (!first.empty() && (first.back() == ' ' || first.back() == '\t'))
        first.remove_suffix(1);
    return first.size() == 9 && SameTextAscii(first, "monospace");
}

std::string MakeFontKey(const TZendraFontDescription &d) {
    auto number = [](float v) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(v));
        return std::string(buffer);
    };
    return d.Family + ":sz=" + number(d.Size) + ":st=" + std::to_string(d.Italic) + ":va=" + std::to_string(d.Variant) +
           ":w=" + std::to_string(d.Weight) + ":ephs=" + d.EmphasisStyle + ":ephc=" + d.EmphasisColor.ToHex() +
           ":ephp=" + std::to_string(d.EmphasisPosition);
}

// Measures the prefix up to each character boundary and keeps the nearest. With boundaries at 0,
// 10 and 20, x = 14 gives distances 14, 4 and 6, so the middle one wins; a tie keeps the earlier
// offset.
size_t CharIndexAtX(TZendraContainer &container, std::string_view text, void *font, float x) {
    size_t best = 0;
    float bestDistance = std::fabs(x);
    for (size_t i = 1; i <= text.size(); ++i) {
        if (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            continue; // inside a character
        const float distance = std::fabs(container.TextWidth(text.substr(0, i), font) - x);
        if (distance < bestDistance)
            best = i, bestDistance = distance;
    }
    return best;
}

} // namespace zendra
