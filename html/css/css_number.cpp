/*
 * Reads number text in one pass: the digits build an integer mantissa, while the decimal point and
 * dropped digits build a power of ten. The written exponent is added to that power, so scaling and
 * its rounding happen once, at the end.
 */
#include "css_number.h"

#include <algorithm>
#include <cstdint>

#include "zendra_strings.h"

namespace zendra {

namespace {

constexpr int kMaxSignificantDigits = 18;
constexpr int kMaxAdjustment = 1000;
constexpr int kMaxExponent = 30;
constexpr int kMinExponent = -60;
constexpr double kMaxMagnitude = 1e30;

// 10^e for |e| small enough to be exact or nearly so; multiplying by 10^e and dividing by 10^-e
// keeps the rounding to the last step.
double ScaleByPowerOfTen(double mantissa, int exponent) {
    double power = 1;
    for (int i = 0, n = exponent < 0 ? -exponent : exponent; i < n; ++i)
        power *= 10;
    return exponent < 0 ? mantissa / power : mantissa * power;
}

} // namespace

float ParseCssNumberText(std::string_view text) {
    size_t i = 0;
    double sign = 1;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        sign = text[i] == '-' ? -1 : 1;
        ++i;
    }
    uint64_t mantissa = 0;
    int significant = 0;
    int adjustment = 0;
    for (; i < text.size() && IsAsciiDigit(text[i]); ++i) {
        int digit = text[i] - '0';
        // Leading zeros keep the mantissa at 0 and use up no digits. Eighteen digits always fit in
        // 64 bits; each further integer digit only raises the power of ten.
        if (significant < kMaxSignificantDigits) {
            mantissa = mantissa * 10 + digit;
            if (mantissa != 0)
                ++significant;
        } else if (adjustment < kMaxAdjustment) {
            ++adjustment;
        }
    }
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && IsAsciiDigit(text[i]); ++i) {
            if (significant >= kMaxSignificantDigits || adjustment <= -kMaxAdjustment)
                continue;
            // "1.25" ends as mantissa 125 with adjustment -2.
            mantissa = mantissa * 10 + (text[i] - '0');
            if (mantissa != 0)
                ++significant;
            --adjustment;
        }
    }
    int exponent = 0;
    int exponentSign = 1;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
            exponentSign = text[i] == '-' ? -1 : 1;
            ++i;
        }
        // The exponent stops growing at 1000 or above, so it never exceeds 9999 and cannot
        // overflow.
        for (; i < text.size() && IsAsciiDigit(text[i]); ++i)
            if (exponent < kMaxAdjustment)
                exponent = exponent * 10 + (text[i] - '0');
    }
    // Checked before the range tests, so "0e999" is 0 and not the cap.
    if (mantissa == 0)
        return 0;
    int decimalExponent = adjustment + exponentSign * exponent;
    if (decimalExponent > kMaxExponent)
        return float(sign * kMaxMagnitude);
    if (decimalExponent < kMinExponent)
        return 0;
    double magnitude = ScaleByPowerOfTen(double(mantissa), decimalExponent);
    // 5e30 passes the exponent test and is capped here.
    return float(sign * std::min(magnitude, kMaxMagnitude));
}

} // namespace zendra
