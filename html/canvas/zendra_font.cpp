/*
 * Resets a font description, tests whether a family list begins with the monospace keyword, and
 * flattens a description into one string that serves as a cache key.
 */
#include "zendra_font.h"

#include <cstdio>
#include <string_view>

#include "zendra_strings.h"

namespace zendra {

void InitFontDescription(TZendraFontDescription &description) {
    description = TZendraFontDescription{};
}

bool IsMonospaceFamily(std::string_view family) {
    size_t i = 0;
    while (i < family.size() && (family[i] == ' ' || family[i] == '\t' || family[i] == '"' || family[i] == '\''))
        ++i;
    // For the list "monospace", serif the loop above skips the opening quote and this search stops
    // at the closing one, leaving the bare word.
    size_t end = family.find_first_of(",\"'", i);
    std::string_view first = family.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    while (!first.empty() && (first.back() == ' ' || first.back() == '\t'))
        first.remove_suffix(1);
    return first.size() == 9 && SameTextAscii(first, "monospace");
}

std::string MakeFontKey(const TZendraFontDescription &d) {
    // %g keeps six significant digits, so sizes 16 and 16.00001 give the same key.
    auto number = [](float v) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(v));
        return std::string(buffer);
    };
    return d.Family + ":sz=" + number(d.Size) + ":st=" + std::to_string(d.Italic) + ":va=" + std::to_string(d.Variant) +
           ":w=" + std::to_string(d.Weight) + ":ephs=" + d.EmphasisStyle + ":ephc=" + d.EmphasisColor.ToHex() +
           ":ephp=" + std::to_string(d.EmphasisPosition);
}

} // namespace zendra
