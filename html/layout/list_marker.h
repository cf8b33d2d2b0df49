// The text of a list item's marker: the item's number in the list-style-type of its style
// (roman, alphabetic, Greek or decimal). Pure functions; results are UTF-8.
#pragma once

#include <cstdint>
#include <string>

namespace zendra {

// list-style-type keyword positions that format other than in decimal.
enum : int32_t {
    lstNone = 0,
    lstDecimalLeadingZero = 7,
    lstLowerAlpha = 14,
    lstLowerGreek = 15,
    lstLowerLatin = 16,
    lstLowerRoman = 17,
    lstUpperAlpha = 18,
    lstUpperLatin = 19,
    lstUpperRoman = 20,
};

// Every style not named above, bullets and scripts without a table included, gives decimal.
std::string FormatListMarker(int64_t number, int32_t style);
// Bijective base highest + 1 over the given letters; decimal text for numbers below 1.
std::string ToAlphabetic(int64_t number, const char *alphabet, int32_t highest);
std::string ToAlphabeticCodePoints(int64_t number, const char32_t *codePoints, int32_t highest);
std::string ToLowerAlpha(int64_t number);
std::string ToUpperAlpha(int64_t number);
std::string ToLowerGreek(int64_t number);
// Decimal text outside 1..3999.
std::string ToLowerRoman(int64_t number);
std::string ToUpperRoman(int64_t number);

} // namespace zendra
