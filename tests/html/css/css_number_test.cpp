/*
 * Checks that CSS number text becomes the nearest float, with results capped at 1e30 in either
 * direction and values too small for a float read as 0.
 */
#include "css_number.h"

#include <gtest/gtest.h>

using namespace zendra;

namespace {

TEST(CssNumber, BoundedValues) {
    const struct {
        const char *input;
        float expected;
    } cases[] = {
        {"0", 0},
        {"-0", 0},
        {"12", 12},
        {"+12.5", 12.5f},
        {"-.25", -0.25f},
        {"0.1", 0.1f},
        {"1.5e-3", 0.0015f},
        {"5E+2", 500},
        {"0000000000000000000000001", 1},         // leading zeros are not significant digits
        {"123456789012345678901", 1.2345679e20f}, // digits past the 18th scale only
        {"0.123456789012345678901", 0.12345679f},
        {"1e30", 1e30f},
        {"1e31", 1e30f},
        {"-1e31", -1e30f},
        {"99e29", 1e30f}, // within the exponent range, still capped
        {"1e999999999999", 1e30f},
        {"1e-60", 0}, // below the float range
        {"1e-61", 0},
        {"1e-45", 1.4e-45f},
        {"1e-999999999", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ParseCssNumberText(c.input), c.expected) << c.input;
}

// Thousands of digits must neither overflow nor lose the scale: 5000 zeros after the point leave a
// value too small for a float, hence 0, and 5000 nines stop at the 1e30 cap.
TEST(CssNumber, LongFractionStaysBounded) {
    std::string zeros = "0." + std::string(5000, '0') + "1";
    EXPECT_EQ(ParseCssNumberText(zeros), 0);
    std::string digits = std::string(5000, '9');
    EXPECT_EQ(ParseCssNumberText(digits), 1e30f);
}

} // namespace
