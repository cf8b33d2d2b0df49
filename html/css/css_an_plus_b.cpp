// The An+B argument of the nth- pseudo-classes, and the test of a position against it.
#include <limits>

#include "css_selector.h"
#include "zendra_strings.h"

namespace zendra {

namespace {

constexpr std::string_view kAnPlusBSpace = " \n\r\t\f";

// An optional sign and ASCII digits, within the signed 32-bit range.
bool ReadInteger(std::string_view text, int32_t &out) {
    size_t i = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        i = 1;
    }
    if (i == text.size())
        return false;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (!IsAsciiDigit(text[i]))
            return false;
        value = value * 10 + (text[i] - '0');
        if (value > int64_t(std::numeric_limits<int32_t>::max()) + 1)
            return false;
    }
    value = negative ? -value : value;
    if (value > std::numeric_limits<int32_t>::max())
        return false;
    out = int32_t(value);
    return true;
}

} // namespace

TZendraAnPlusB ParseAnPlusB(std::string_view text) {
    TZendraAnPlusB r;
    std::string t = AsciiLowerCase(TrimChars(text, kAnPlusBSpace));
    if (t == "even" || t == "odd") {
        r.A = 2;
        r.B = t == "odd" ? 1 : 0;
        r.Valid = true;
        return r;
    }
    size_t n = t.find('n');
    if (n == std::string::npos) {
        r.Valid = ReadInteger(t, r.B);
        return r;
    }
    std::string_view a = std::string_view(t).substr(0, n);
    if (a.empty() || a == "+")
        r.A = 1;
    else if (a == "-")
        r.A = -1;
    else if (!ReadInteger(a, r.A))
        return r;
    std::string b = TrimChars(std::string_view(t).substr(n + 1), kAnPlusBSpace);
    if (b.empty()) {
        r.Valid = true;
        return r;
    }
    if (b[0] == '+' || b[0] == '-') {
        size_t digits = b.find_first_not_of(kAnPlusBSpace, 1);
        b.erase(1, (digits == std::string::npos ? b.size() : digits) - 1);
    }
    r.Valid = ReadInteger(b, r.B);
    return r;
}

bool IsNthPosition(int32_t a, int32_t b, int64_t position) {
    int64_t d = position - b;
    if (a == 0)
        return d == 0;
    // d x a < 0 is read from the signs, so no product is formed.
    if (d != 0 && (d < 0) != (a < 0))
        return false;
    return d % a == 0;
}

} // namespace zendra
