/*
 * Checks the text of list markers by number and style, including the numbers a style cannot
 * express, which fall back to plain decimal.
 */
#include "list_marker.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace zendra {
namespace {

// Letters count without a zero digit: 52 = 1 x 26 + 26 gives AZ and 703 = 676 + 26 + 1 gives AAA,
// while Greek wraps after 24 letters. Roman covers 1 to 3999, letters start at 1, and the
// remaining styles print decimal. The 64-bit limits guard against overflow, for instance when
// negating the minimum.
TEST(ListMarker, Styles) {
    struct Row {
        int64_t Number;
        int32_t Style;
        const char *Expected;
    } rows[] = {
        {1994, lstLowerRoman, "mcmxciv"},
        {3999, lstUpperRoman, "MMMCMXCIX"},
        {4000, lstUpperRoman, "4000"},
        {0, lstLowerRoman, "0"},
        {24, lstLowerGreek, "\xCF\x89"},         // omega
        {25, lstLowerGreek, "\xCE\xB1\xCE\xB1"}, // alpha alpha
        {18, lstLowerGreek, "\xCF\x83"},         // sigma, not the final sigma
        {1, lstLowerAlpha, "a"},
        {26, lstLowerLatin, "z"},
        {27, lstLowerAlpha, "aa"},
        {52, lstUpperAlpha, "AZ"},
        {703, lstUpperLatin, "AAA"},
        {0, lstLowerAlpha, "0"},
        {-2, lstLowerAlpha, "-2"},
        {0, lstDecimalLeadingZero, "00"},
        {7, lstDecimalLeadingZero, "07"},
        {10, lstDecimalLeadingZero, "10"},
        {-3, lstDecimalLeadingZero, "-3"},
        {5, 4, "5"},  // armenian
        {5, 9, "5"},  // hebrew
        {5, 12, "5"}, // katakana
        {5, 2, "5"},  // disc
        {5, lstNone, "5"},
        {std::numeric_limits<int64_t>::max(), lstLowerAlpha, "crpxnlskvljfhg"},
        {std::numeric_limits<int64_t>::min(), lstUpperRoman, "-9223372036854775808"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(FormatListMarker(r.Number, r.Style), r.Expected) << r.Number << " style " << r.Style;
}

} // namespace
} // namespace zendra
