/*
 * Turns item numbers into marker text along two routes. FormatListMarker picks a converter by
 * style; the alphabetic and Greek ones share the digit loop in Bijective and differ just in how a
 * digit index is appended, as one char or as a UTF-8 sequence. Roman numbers are built greedily
 * from a table of values. A number that a system can't express falls back to decimal digits, so a
 * marker is not left empty.
 */
#include "list_marker.h"

#include <algorithm>
#include <vector>

namespace zendra {

namespace {

constexpr char kLowerAlphabet[] = "abcdefghijklmnopqrstuvwxyz";
constexpr char kUpperAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
// alpha to rho, then sigma to omega: the final sigma is left out.
constexpr char32_t kLowerGreek[] = {0x3B1, 0x3B2, 0x3B3, 0x3B4, 0x3B5, 0x3B6, 0x3B7, 0x3B8, 0x3B9, 0x3BA, 0x3BB, 0x3BC,
                                    0x3BD, 0x3BE, 0x3BF, 0x3C0, 0x3C1, 0x3C3, 0x3C4, 0x3C5, 0x3C6, 0x3C7, 0x3C8, 0x3C9};

// The entries of kRoman run from the largest value down, and the subtractive forms (900, 400, 90
// and so on) have entries of their own. ToRoman relies on both.
struct TRomanPair {
    int32_t Value;
    const char *Lower, *Upper;
};
constexpr TRomanPair kRoman[] = {{1000, "m", "M"}, {900, "cm", "CM"}, {500, "d", "D"}, {400, "cd", "CD"},
                                 {100, "c", "C"},  {90, "xc", "XC"},  {50, "l", "L"},  {40, "xl", "XL"},
                                 {10, "x", "X"},   {9, "ix", "IX"},   {5, "v", "V"},   {4, "iv", "IV"},
                                 {1, "i", "I"}};

// Writes one to three bytes, which covers code points up to 0xFFFF. Alpha, 0x3B1, takes the middle
// branch and gives 0xCE 0xB1.
void AppendUtf8(std::string &text, char32_t c) {
    if (c < 0x80) {
        text += char(c);
    } else if (c < 0x800) {
        text += char(0xC0 | (c >> 6));
        text += char(0x80 | (c & 0x3F));
    } else {
        text += char(0xE0 | (c >> 12));
        text += char(0x80 | ((c >> 6) & 0x3F));
        text += char(0x80 | (c & 0x3F));
    }
}

// The digits of number in bijective base, most significant first, each through append.
template <typename TAppend> std::string Bijective(int64_t number, int32_t highest, TAppend append) {
    if (number <= 0)
        return std::to_string(number);
    const int64_t base = int64_t(highest) + 1;
    std::vector<int32_t> digits;
    while (number > 0) {
        // There is no zero digit, so 1 is taken off before the remainder. With base 26, 28 gives
        // index 1 (b) and leaves 1, which gives index 0 (a): "ab". 26 gives index 25 and leaves 0:
        // "z".
        int64_t i = (number - 1) % base;
        digits.push_back(int32_t(i));
        number = (number - i) / base;
    }
    std::string text;
    std::for_each(digits.rbegin(), digits.rend(), [&](int32_t d) { append(text, d); });
    return text;
}

std::string ToRoman(int64_t number, bool upper) {
    if (number < 1 || number > 3999)
        return std::to_string(number);
    std::string text;
    // Takes the largest value that still fits, as often as it fits: 1994 gives M, CM, XC, IV.
    // Above 3999 a fourth M would be needed, hence the limit.
    for (const TRomanPair &pair : kRoman)
        while (number >= pair.Value) {
            text += upper ? pair.Upper : pair.Lower;
            number -= pair.Value;
        }
    return text;
}

} // namespace

std::string ToAlphabetic(int64_t number, const char *alphabet, int32_t highest) {
    return Bijective(number, highest, [alphabet](std::string &text, int32_t d) { text += alphabet[d]; });
}

std::string ToAlphabeticCodePoints(int64_t number, const char32_t *codePoints, int32_t highest) {
    return Bijective(number, highest, [codePoints](std::string &text, int32_t d) { AppendUtf8(text, codePoints[d]); });
}

std::string ToLowerAlpha(int64_t number) {
    return ToAlphabetic(number, kLowerAlphabet, 25);
}

std::string ToUpperAlpha(int64_t number) {
    return ToAlphabetic(number, kUpperAlphabet, 25);
}

std::string ToLowerGreek(int64_t number) {
    // 23 is the last index of the 24 letters, not their count.
    return ToAlphabeticCodePoints(number, kLowerGreek, 23);
}

std::string ToLowerRoman(int64_t number) {
    return ToRoman(number, false);
}

std::string ToUpperRoman(int64_t number) {
    return ToRoman(number, true);
}

std::string FormatListMarker(int64_t number, int32_t style) {
    switch (style) {
    case lstDecimalLeadingZero: {
        std::string text = std::to_string(number);
        // Pads to two characters: 7 gives "07", while 12 and -3 are left as they are.
        return text.size() == 1 ? "0" + text : text;
    }
    case lstLowerAlpha:
    case lstLowerLatin:
        return ToLowerAlpha(number);
    case lstLowerGreek:
        return ToLowerGreek(number);
    case lstLowerRoman:
        return ToLowerRoman(number);
    case lstUpperAlpha:
    case lstUpperLatin:
        return ToUpperAlpha(number);
    case lstUpperRoman:
        return ToUpperRoman(number);
    default:
        return std::to_string(number);
    }
}

} // namespace zendra
