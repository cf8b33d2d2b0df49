// Helpers for the value tests: a value text as grouped component values, and a length described
// as text so that a table row can name what it expects.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "css_length.h"
#include "css_parser.h"

namespace zendra {

inline TZendraCssTokenList CssValue(std::string_view text) {
    return TokenizeCssValue(text, cppGroup, nullptr);
}

// As a declaration's value reaches the parsers: grouped, whitespace removed at every depth.
inline TZendraCssTokenList CssStripped(std::string_view text) {
    return TokenizeCssValue(text, cppGroup | cppStripWhitespace, nullptr);
}

// "10px", "50%", "2" (no unit), "kw3", "calc(-20px+100%)", "min(10px,5%)" and so on.
inline std::string DescribeLength(const TZendraCssLength &l) {
    static const char *const kUnits[] = {"",   "%",   "in",  "cm",  "mm",   "em",    "ex",    "pt",
                                         "pc", "px",  "vw",  "vh",  "vmin", "vmax",  "rem",   "ch",
                                         "fr", "cqw", "cqh", "cqi", "cqb",  "cqmin", "cqmax", "calc"};
    char buffer[160];
    auto part = [](float v, float p) {
        char b[64];
        std::snprintf(b, sizeof b, "%gpx%+g%%", v, p);
        return std::string(b);
    };
    if (l.IsPredefined)
        return "kw" + std::to_string(l.KeywordIndex);
    if (l.IsMathFunction()) {
        static const char *const kNames[] = {"", "min", "max", "clamp"};
        std::string out = std::string(kNames[l.MathKind]) + "(" + part(l.Value, l.Percent);
        for (int i = 0; i + 1 < l.OperandCount; ++i) {
            out += ',';
            out += part(l.OperandValues[i], l.OperandPercents[i]);
        }
        return out + ")";
    }
    if (l.Units == cssUnitsCalc)
        return "calc(" + part(l.Value, l.Percent) + ")";
    std::snprintf(buffer, sizeof buffer, "%g%s", l.Value, l.Units < 24 ? kUnits[l.Units] : "?");
    return buffer;
}

} // namespace zendra
