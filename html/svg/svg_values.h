// The SVG value parsers: numbers, lengths at 96 px per inch, colours, number and dash lists,
// view boxes, url() references and font families. Every one is total: bad text gives 0, an
// empty list or false, never an exception, a NaN or an infinity.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "web_color.h"

namespace zendra {

using TZendraSingleArray = std::vector<float>;

// Magnitude bound of every parsed number.
inline constexpr float kSvgNumberLimit = 1e15f;

// The text (blanks around it allowed) as a decimal number; 0 when it does not convert.
float ParseSvgNumber(std::string_view text);
// A length in user units; "50%" gives the fraction 0.5.
float ParseSvgLength(std::string_view text);
// A length whose percentage is of reference.
float ParseSvgLengthRef(std::string_view text, float reference);
// False unless the text (after control characters and blanks) starts like a number.
bool TryParseSvgLength(std::string_view text, float &value);
// Percentages and em (rem) units are multiples of the parent size.
float ParseFontSizeValue(std::string_view text, float parentSize);
// False leaves colour untouched.
bool ParseSvgColor(std::string_view text, TZendraWebColor &color);
TZendraSingleArray ParseNumberList(std::string_view text);
// Empty (a solid line) for a negative entry or all zeros; an odd list is repeated once.
TZendraSingleArray ParseDashArray(std::string_view text);
// Absent fields are 0.
void ParseViewBox(std::string_view text, float &x, float &y, float &width, float &height);
// The id of url(#id) or of any text with "#id"; empty without "#".
std::string ExtractUrlId(std::string_view text);
// The first family of a list, quotes removed.
std::string FirstFontFamily(std::string_view text);

// Leading and trailing bytes up to the space character removed.
std::string_view SvgTrim(std::string_view text);

} // namespace zendra
