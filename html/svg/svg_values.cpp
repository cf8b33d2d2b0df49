/*
 * Converts SVG attribute text into numbers, lengths, colours, lists and names. Most parsers trim
 * the text, cut it into pieces and hand each piece to the one number parser, which bounds the
 * result. Lengths add unit factors on top of it, and the variants with a reference or a parent
 * size resolve percentages on top of lengths. The functions keep no state between calls. Bad input
 * ends in a zero, an empty result or false, so callers need no error path of their own.
 */
#include "svg_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "zendra_strings.h"

namespace zendra {

namespace {

bool IsListSeparator(char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ',';
}

float ClampNumber(double value) {
    // Only a NaN differs from itself, and it would pass through the clamp unchanged. Infinities
    // are caught by the clamp.
    if (!(value == value))
        return 0;
    return static_cast<float>(std::clamp(value, -double(kSvgNumberLimit), double(kSvgNumberLimit)));
}

// Optional sign, digits with at most one ".", at least one digit, an optional exponent with digits.
bool IsDecimalText(std::string_view t) {
    size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
        ++i;
    size_t digits = 0;
    bool point = false;
    for (; i < t.size(); ++i) {
        if (IsAsciiDigit(t[i]))
            ++digits;
        else if (t[i] == '.' && !point)
            point = true;
        else
            break;
    }
    // "5." and ".5" pass, a lone "." or sign does not.
    if (digits == 0)
        return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-'))
            ++i;
        size_t start = i;
        while (i < t.size() && IsAsciiDigit(t[i]))
            ++i;
        if (i == start)
            return false;
    }
    // Anything left over fails the whole text, so "12px" is no number here; units must be cut off
    // before.
    return i == t.size();
}

// The up to six characters after the first "e" as a whole integer; 0 when they are not one.
int ReadExponent(std::string_view t) {
    size_t e = t.find_first_of("eE");
    if (e == std::string_view::npos)
        return 0;
    // Six characters hold at most 999999, so the sum below cannot overflow an int.
    std::string_view field = t.substr(e + 1, 6);
    size_t i = (!field.empty() && (field[0] == '+' || field[0] == '-')) ? 1 : 0;
    // This also refuses an empty field, which makes the later look at field[0] valid.
    if (i == field.size() || !std::all_of(field.begin() + i, field.end(), IsAsciiDigit))
        return 0;
    int value = 0;
    for (size_t k = i; k < field.size(); ++k)
        value = value * 10 + (field[k] - '0');
    return field[0] == '-' ? -value : value;
}

void SkipListSeparators(std::string_view text, size_t &i) {
    while (i < text.size() && IsListSeparator(text[i]))
        ++i;
}

} // namespace

std::string_view SvgTrim(std::string_view text) {
    size_t first = 0, last = text.size();
    while (first < last && static_cast<unsigned char>(text[first]) <= ' ')
        ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ')
        --last;
    return text.substr(first, last - first);
}

// Estimates the size of the number from its integer digits and exponent before converting it.
// "12e30" has 2 digits and exponent 30, so 32 reaches the bound of 31 and the result is the number
// limit. "0e99" has no non-zero digit and gives 0, and so does "1e-70", whose exponent lies below
// -60.
float ParseSvgNumber(std::string_view text) {
    std::string_view t = SvgTrim(text);
    size_t mantissaEnd = std::min(t.find_first_of("eE"), t.size());
    size_t intDigits = 0;
    bool nonZero = false;
    bool beforePoint = true;
    for (size_t i = 0; i < mantissaEnd; ++i) {
        if (t[i] == '.')
            beforePoint = false;
        else if (IsAsciiDigit(t[i])) {
            // Leading zeros add nothing to the magnitude.
            intDigits += beforePoint && (intDigits > 0 || t[i] != '0') ? 1 : 0;
            nonZero = nonZero || t[i] != '0';
        }
    }
    int exponent = ReadExponent(t);
    // The cap keeps the digit count of a very long text within the range of long before the
    // exponent is added.
    long magnitude = static_cast<long>(std::min<size_t>(intDigits, 1000000)) + exponent;
    if (magnitude < 31 && exponent >= -60) {
        // Empty text fails this check too, so t[0] below exists.
        if (!IsDecimalText(t))
            return 0;
        // std::from_chars accepts a leading minus but no plus.
        std::string_view digits = t[0] == '+' ? t.substr(1) : t;
        double value = 0;
        auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // A number too small for a double leaves value at 0, which is the wanted result, so out of
        // range is no error here.
        if (result.ec != std::errc() && result.ec != std::errc::result_out_of_range)
            return 0;
        return ClampNumber(value);
    }
    if (magnitude >= 31 && nonZero)
        return !t.empty() && t[0] == '-' ? -kSvgNumberLimit : kSvgNumberLimit;
    return 0;
}

float ParseSvgLength(std::string_view text) {
    std::string_view t = SvgTrim(text);
    // A lone "%" does not count as a percentage and ends as 0.
    if (t.size() > 1 && t.back() == '%')
        return ClampNumber(double(ParseSvgNumber(t.substr(0, t.size() - 1))) / 100.0);
    // "rem" has to come before "em": otherwise "2rem" would match "em" and leave "2r", which
    // converts to 0. At 96 units per inch "2.54cm" gives 96. The em units keep factor 1, so
    // ParseFontSizeValue can multiply by the font size afterwards.
    static constexpr struct {
        std::string_view suffix;
        double factor;
    } kUnits[] = {{"rem", 1}, {"px", 1},         {"cm", 96.0 / 2.54}, {"mm", 96.0 / 25.4},
                  {"in", 96}, {"pt", 4.0 / 3.0}, {"pc", 16},          {"em", 1}};
    for (const auto &unit : kUnits) {
        // Units in any letter case, as CSS takes them.
        if (t.size() >= unit.suffix.size() && SameTextAscii(t.substr(t.size() - unit.suffix.size()), unit.suffix))
            return ClampNumber(ParseSvgNumber(t.substr(0, t.size() - unit.suffix.size())) * unit.factor);
    }
    return ParseSvgNumber(t);
}

float ParseSvgLengthRef(std::string_view text, float reference) {
    std::string_view t = SvgTrim(text);
    // "25%" of 200 gives 50. The product is formed in double and then clamped.
    if (t.size() >= 2 && t.back() == '%')
        return ClampNumber(double(reference) * ParseSvgNumber(t.substr(0, t.size() - 1)) / 100.0);
    return ParseSvgLength(t);
}

bool TryParseSvgLength(std::string_view text, float &value) {
    size_t i = 0;
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 33)
        ++i;
    if (i == text.size())
        return false;
    char c = text[i];
    // Only the first character decides, and value stays untouched on false. "5abc" therefore
    // returns true with value 0.
    if (c != '+' && c != '-' && c != '.' && !IsAsciiDigit(c))
        return false;
    value = ParseSvgLength(text.substr(i));
    return true;
}

float ParseFontSizeValue(std::string_view text, float parentSize) {
    std::string_view t = text;
    while (!t.empty() && static_cast<unsigned char>(t.back()) < 33)
        t.remove_suffix(1);
    // "rem" ends in "em" as well, so it is also taken relative to parentSize. "150%" with a parent
    // of 20 gives 1.5 times 20, that is 30.
    bool relative = (!t.empty() && t.back() == '%') || (t.size() >= 2 && SameTextAscii(t.substr(t.size() - 2), "em"));
    float value = ParseSvgLength(text);
    return relative ? ClampNumber(double(value) * parentSize) : value;
}

namespace {

// rgb() and rgba(): up to four components after the "(".
bool ParseRgbFunction(std::string_view t, TZendraWebColor &color) {
    // The caller has matched "rgb(" or "rgba(", so the bracket exists.
    size_t i = t.find('(') + 1;
    double values[4] = {0, 0, 0, 0};
    bool alphaPercent = false;
    int count = 0;
    while (count < 4) {
        while (i < t.size() && (t[i] == '\t' || t[i] == ' ' || t[i] == ',' || t[i] == '/'))
            ++i;
        if (i >= t.size() || t[i] == ')')
            break;
        size_t start = i;
        while (i < t.size() && (t[i] == '-' || t[i] == '.' || IsAsciiDigit(t[i])))
            ++i;
        if (i == start)
            break;
        double v = ParseSvgNumber(t.substr(start, i - start));
        if (i < t.size() && t[i] == '%') {
            ++i;
            // "50%" becomes 127.5 and is rounded to 128 below.
            if (count < 3)
                v = v * 255.0 / 100.0;
            else
                alphaPercent = true;
        }
        values[count++] = v;
    }
    // The caller's colour is written only after three components have been read.
    if (count < 3)
        return false;
    auto channel = [](double v) { return static_cast<uint8_t>(std::clamp(std::nearbyint(v), 0.0, 255.0)); };
    TZendraWebColor result = TZendraWebColor::Init(channel(values[0]), channel(values[1]), channel(values[2]), 255);
    // Alpha is a fraction or a percentage: 0.5 and "50%" both give 128.
    if (count == 4)
        result.A = channel(alphaPercent ? values[3] * 255.0 / 100.0 : values[3] * 255.0);
    color = result;
    return true;
}

} // namespace

bool ParseSvgColor(std::string_view text, TZendraWebColor &color) {
    std::string current(SvgTrim(text));
    // Each round replaces var() by its shorter fallback, so nested ones come to an end. "var(--a,
    // var(--b, red))" becomes "var(--b, red)" and then "red". The test for empty text and "none"
    // applies to each fallback as well.
    for (;;) {
        if (current.empty() || current == "none")
            return false;
        std::string lower = AsciiLowerCase(current);
        if (lower.rfind("var(", 0) != 0)
            break;
        // The fallback after the first comma inside var(), less var()'s closing bracket.
        size_t comma = std::string::npos;
        int level = 0;
        for (size_t i = 0; i < current.size(); ++i) {
            if (current[i] == '(')
                ++level;
            else if (current[i] == ')')
                --level;
            else if (current[i] == ',' && level == 1) {
                // Commas inside deeper brackets, as in a nested rgb(), are at a higher level and
                // do not count.
                comma = i;
                break;
            }
        }
        if (comma == std::string::npos)
            return false;
        std::string fallback = current.substr(comma + 1);
        size_t close = fallback.rfind(')');
        if (close != std::string::npos)
            fallback.erase(close, 1);
        current = std::string(SvgTrim(fallback));
    }
    std::string lower = AsciiLowerCase(current);
    if (lower.rfind("rgb(", 0) == 0 || lower.rfind("rgba(", 0) == 0)
        return ParseRgbFunction(current, color);
    return ParseWebColor(current, color);
}

TZendraSingleArray ParseNumberList(std::string_view text) {
    TZendraSingleArray list;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        SkipListSeparators(text, i);
        if (i >= n)
            break;
        size_t start = i;
        if (text[i] == '+' || text[i] == '-')
            ++i;
        bool digits = false, point = false;
        // A second point ends the number, as a sign does, so "1.5.5" gives 1.5 and 0.5, and
        // "10-20" gives 10 and -20.
        while (i < n && (IsAsciiDigit(text[i]) || (text[i] == '.' && !point))) {
            point = point || text[i] == '.';
            digits = digits || text[i] != '.';
            ++i;
        }
        if (digits && i < n && (text[i] == 'e' || text[i] == 'E')) {
            size_t sign = (i + 1 < n && (text[i + 1] == '+' || text[i + 1] == '-')) ? 1 : 0;
            // The "e" is taken only when a digit follows, so "1em" still yields 1.
            if (i + 1 + sign < n && IsAsciiDigit(text[i + 1 + sign])) {
                i += 1 + sign;
                while (i < n && IsAsciiDigit(text[i]))
                    ++i;
            }
        }
        if (!digits) {
            // A bare sign or point goes silently; anything else costs one character.
            if (i == start)
                ++i;
            continue;
        }
        // At most 200 characters of one entry are converted, though all of it is consumed.
        list.push_back(ParseSvgNumber(text.substr(start, std::min<size_t>(i - start, 200))));
    }
    return list;
}

TZendraSingleArray ParseDashArray(std::string_view text) {
    TZendraSingleArray list = ParseNumberList(text);
    bool negative = std::any_of(list.begin(), list.end(), [](float v) { return v < 0; });
    // An empty list passes this test as well and returns empty.
    bool allZero = std::all_of(list.begin(), list.end(), [](float v) { return v == 0; });
    if (negative || allZero)
        return {};
    if (list.size() % 2 != 0) {
        // The count is fixed first because the list grows in the loop: 5 3 2 becomes 5 3 2 5 3 2.
        size_t count = list.size();
        for (size_t i = 0; i < count; ++i)
            list.push_back(list[i]);
    }
    return list;
}

void ParseViewBox(std::string_view text, float &x, float &y, float &width, float &height) {
    float fields[4] = {0, 0, 0, 0};
    size_t i = 0;
    // Fields after the fourth are ignored, and each field may carry a unit.
    for (int field = 0; field < 4; ++field) {
        while (i < text.size() && (IsListSeparator(text[i]) || text[i] == '\f'))
            ++i;
        size_t start = i;
        while (i < text.size() && !IsListSeparator(text[i]) && text[i] != '\f')
            ++i;
        if (i > start)
            fields[field] = ParseSvgLength(text.substr(start, i - start));
    }
    x = fields[0];
    y = fields[1];
    width = fields[2];
    height = fields[3];
}

std::string ExtractUrlId(std::string_view text) {
    size_t hash = text.find('#');
    if (hash == std::string_view::npos)
        return {};
    std::string_view rest = text.substr(hash + 1);
    // Without a closing bracket the id runs to the end of the text, so "url(#a)" and "#a" both
    // give "a".
    std::string id(SvgTrim(rest.substr(0, rest.find(')'))));
    if (id.size() > 1 && id[0] == '\'')
        id = id.substr(1, id.size() - 2);
    return id;
}

std::string FirstFontFamily(std::string_view text) {
    // Quotes go before the cut at the comma, so "'Open Sans', serif" gives Open Sans.
    std::string unquoted;
    for (char c : text) {
        if (c != '\'' && c != '"')
            unquoted += c;
    }
    return std::string(SvgTrim(std::string_view(unquoted).substr(0, unquoted.find(','))));
}

} // namespace zendra
