/*
 * Reads transform texts in two stages: the list reader lower-cases the text, finds each name and
 * its matching parentheses, cuts the arguments at top-level commas, and hands both to a table of
 * names that fills one operation. Lengths and angles are first split into number and unit, and the
 * number part must then pass the strict number reader. 3-D functions are reduced to their effect
 * in the plane or dropped. The origin reader shares the length reader but splits on blanks and
 * sorts out which word belongs to which axis.
 */
#include "css_transform.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <numbers>

#include "zendra_strings.h"

namespace zendra {

namespace {

// The casts to unsigned char matter where char is signed: UTF-8 bytes from 0x80 up would be
// negative there and be trimmed as if they were controls.
std::string_view TrimControls(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ')
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ')
        text.remove_suffix(1);
    return text;
}

std::string LowerAscii(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The position of a name is cast straight to TZendraCssUnits, so the order here must follow that
// enum exactly. Entry 0 only holds the place of the unitless value and is not matched.
constexpr std::string_view kUnitNames[] = {"none", "%",   "in",  "cm",  "mm",   "em",    "ex",   "pt",
                                           "pc",   "px",  "vw",  "vh",  "vmin", "vmax",  "rem",  "ch",
                                           "fr",   "cqw", "cqh", "cqi", "cqb",  "cqmin", "cqmax"};

} // namespace

// Checks the whole text against the decimal grammar before converting, because from_chars by
// itself would also take "inf" and "nan" and would stop quietly at trailing text. On false, value
// is left untouched.
bool ParseCssNumber(std::string_view text, float &value) {
    text = TrimControls(text);
    if (text.empty())
        return false;
    std::string s(text);
    // The digit scan below wants a digit before the point, so ".5" becomes "0.5" and "-.5" becomes
    // "-0.5".
    if (s[0] == '.')
        s.insert(s.begin(), '0');
    else if (s.size() > 1 && (s[0] == '-' || s[0] == '+') && s[1] == '.')
        s.insert(s.begin() + 1, '0');
    // A decimal number: sign, digits, fraction, exponent, and nothing else.
    size_t i = 0;
    if (s[i] == '-' || s[i] == '+')
        ++i;
    const size_t digits = i;
    while (i < s.size() && IsDigit(s[i]))
        ++i;
    if (i == digits)
        return false;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && IsDigit(s[i]))
            ++i;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '-' || s[i] == '+'))
            ++i;
        const size_t exponent = i;
        while (i < s.size() && IsDigit(s[i]))
            ++i;
        if (i == exponent)
            return false;
    }
    if (i != s.size())
        return false;
    // from_chars does not accept a leading plus sign, so it is stepped over; a minus is left for
    // it.
    const char *first = s.data() + (s[0] == '+' ? 1 : 0);
    double parsed = 0;
    auto [end, error] = std::from_chars(first, s.data() + s.size(), parsed);
    // An out-of-range result still counts as read, although from_chars then leaves its output
    // unmodified.
    if (end != s.data() + s.size() && error != std::errc::result_out_of_range)
        return false;
    value = static_cast<float>(parsed);
    return true;
}

// Only cuts, without validating: "1.2.3px" gives the number "1.2.3", which ParseCssNumber then
// refuses. Text that opens with no number gives an empty number and goes whole into unit.
void SplitNumberUnit(std::string_view text, std::string &number, std::string &unit) {
    text = TrimControls(text);
    size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;
    while (i < text.size() && (IsDigit(text[i]) || text[i] == '.'))
        ++i;
    // An "e" belongs to the number only when digits follow, with or without a sign. "1e3px" splits
    // into "1e3" and "px", while "2em" stays "2" and "em".
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        if (j < text.size() && (text[j] == '-' || text[j] == '+'))
            ++j;
        if (j < text.size() && IsDigit(text[j])) {
            while (j < text.size() && IsDigit(text[j]))
                ++j;
            i = j;
        }
    }
    number = std::string(text.substr(0, i));
    unit = LowerAscii(TrimControls(text.substr(i)));
}

void ParseTransformLength(TZendraCssLength &length, std::string_view text) {
    // The 0 px is set before reading, so the early return leaves a usable length.
    length = TZendraCssLength{};
    length.SetValue(0, cssUnitsPx);
    std::string number, unit;
    SplitNumberUnit(text, number, unit);
    float value = 0;
    if (!ParseCssNumber(number, value))
        return;
    TZendraCssUnits units = cssUnitsPx;
    for (size_t i = 1; i < std::size(kUnitNames); ++i)
        if (unit == kUnitNames[i])
            units = static_cast<TZendraCssUnits>(i);
    length.SetValue(value, units);
}

float ParseTransformNumber(std::string_view text) {
    float value = 0;
    return ParseCssNumber(text, value) ? value : 0;
}

// A unit that matches none of the tests, "deg" among them, falls through to plain degrees.
// 0.25turn gives 90 and so does 100grad.
float ParseTransformAngle(std::string_view text) {
    std::string number, unit;
    SplitNumberUnit(text, number, unit);
    float value = 0;
    if (!ParseCssNumber(number, value))
        return 0;
    if (unit == "rad")
        return static_cast<float>(value * 180 / std::numbers::pi);
    if (unit == "turn")
        return value * 360;
    if (unit == "grad")
        return value * 0.9f;
    return value;
}

// Pieces are not trimmed, so "1, 2" gives "1" and " 2"; the number readers trim later. The blank
// test comes first because the last piece is added unconditionally and would otherwise turn an
// empty text into one empty argument.
TZendraArgArray SplitTransformArgs(std::string_view text) {
    TZendraArgArray args;
    if (TrimControls(text).empty())
        return args;
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '(')
            ++depth;
        else if (text[i] == ')')
            --depth;
        else if (text[i] == ',' && depth == 0) {
            args.emplace_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    args.emplace_back(text.substr(start));
    return args;
}

namespace {

// One function of the list by its name and arguments; false for no operation.
bool MakeTransformOp(std::string_view name, const TZendraArgArray &a, TZendraTransformOp &op) {
    const size_t n = a.size();
    // An argument that is absent reads as empty text, which the number and angle readers turn into
    // 0. The view points into a, so it must not outlive the array.
    auto arg = [&](size_t i) -> std::string_view { return i < n ? std::string_view(a[i]) : std::string_view(); };
    // Expects a lower-cased name. The third argument of translate3d is ignored, and a missing
    // argument leaves its axis at 0 px.
    if (name == "translate" || name == "translatex" || name == "translatey" || name == "translate3d") {
        op.Kind = tokTranslate;
        op.TranslateX.SetValue(0, cssUnitsPx);
        op.TranslateY.SetValue(0, cssUnitsPx);
        if (name == "translatey") {
            if (n > 0)
                ParseTransformLength(op.TranslateY, arg(0));
        } else {
            if (n > 0)
                ParseTransformLength(op.TranslateX, arg(0));
            if (name != "translatex" && n > 1)
                ParseTransformLength(op.TranslateY, arg(1));
        }
        return true;
    }
    if (name == "scale" || name == "scalex" || name == "scaley" || name == "scale3d") {
        op.Kind = tokScale;
        // Factors start at 1, not at the 0 of a fresh operation, so an axis the function does not
        // name keeps its size. scale(2) copies its single factor to both axes.
        op.Values[0] = op.Values[1] = 1;
        if (name == "scalex") {
            if (n > 0)
                op.Values[0] = ParseTransformNumber(arg(0));
        } else if (name == "scaley") {
            if (n > 0)
                op.Values[1] = ParseTransformNumber(arg(0));
        } else if (n > 0) {
            op.Values[0] = ParseTransformNumber(arg(0));
            op.Values[1] = n > 1 ? ParseTransformNumber(arg(1)) : op.Values[0];
        }
        return true;
    }
    if (name == "rotate" || name == "rotatez") {
        op.Kind = tokRotate;
        op.Values[0] = n > 0 ? ParseTransformAngle(arg(0)) : 0;
        return true;
    }
    if (name == "rotate3d") {
        // Only a turn about the z axis stays within the plane, so any x or y part drops the
        // function. A z part of 0 leaves no axis at all. The length of z does not matter but its
        // sign does: rotate3d(0,0,-2,30deg) becomes a rotation by -30.
        if (n < 4 || ParseTransformNumber(arg(0)) != 0 || ParseTransformNumber(arg(1)) != 0)
            return false;
        const float z = ParseTransformNumber(arg(2));
        if (z == 0)
            return false;
        op.Kind = tokRotate;
        op.Values[0] = ParseTransformAngle(arg(3)) * (z < 0 ? -1 : 1);
        return true;
    }
    if (name == "rotatex" || name == "rotatey") {
        // A turn about an axis in the plane shows as a squeeze across it.
        const float c = static_cast<float>(std::cos(ParseTransformAngle(arg(0)) * std::numbers::pi / 180));
        op.Kind = tokScale;
        op.Values[0] = name == "rotatex" ? 1 : c;
        op.Values[1] = name == "rotatex" ? c : 1;
        return true;
    }
    if (name == "skew" || name == "skewx" || name == "skewy") {
        op.Kind = tokSkew;
        if (name == "skewy")
            op.Values[1] = ParseTransformAngle(arg(0));
        else {
            op.Values[0] = ParseTransformAngle(arg(0));
            if (name == "skew" && n > 1)
                op.Values[1] = ParseTransformAngle(arg(1));
        }
        return true;
    }
    if (name == "matrix" || name == "matrix3d") {
        static constexpr int kMatrix[6] = {0, 1, 2, 3, 4, 5};
        static constexpr int kMatrix3d[6] = {0, 1, 4, 5, 12, 13}; // the 2-D part, column-major
        const bool flat = name == "matrix";
        // Too few arguments drop the function; extra ones are ignored. matrix3d needs all 16 even
        // though six are used.
        if (n < (flat ? 6u : 16u))
            return false;
        op.Kind = tokMatrix;
        for (int i = 0; i < 6; ++i)
            op.Values[i] = ParseTransformNumber(arg((flat ? kMatrix : kMatrix3d)[i]));
        return true;
    }
    return false;
}

} // namespace

// A function that makes no operation is skipped and the rest are still read. Reading stops when no
// further "(" is found, so "none" gives an empty list. name views s, which therefore has to stay
// alive and unchanged through the loop.
TZendraTransformOps ParseTransformList(std::string_view text) {
    TZendraTransformOps ops;
    const std::string s = LowerAscii(text);
    size_t i = 0;
    while (true) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == ','))
            ++i;
        if (i >= s.size())
            break;
        const size_t open = s.find('(', i);
        if (open == std::string::npos)
            break;
        const std::string_view name = TrimControls(std::string_view(s).substr(i, open - i));
        size_t close = open + 1;
        // Counts nested parentheses to find the matching one. If it is missing, close ends at
        // s.size(): "rotate(45deg" still yields its argument, and i then lies past the end, which
        // finishes the outer loop.
        for (int depth = 1; close < s.size(); ++close) {
            if (s[close] == '(')
                ++depth;
            else if (s[close] == ')' && --depth == 0)
                break;
        }
        const TZendraArgArray args = SplitTransformArgs(std::string_view(s).substr(open + 1, close - open - 1));
        i = close + 1;
        TZendraTransformOp op;
        if (MakeTransformOp(name, args, op))
            ops.push_back(op);
    }
    return ops;
}

// Percentages are the same for both axes, so the caller decides which axis by the length it
// passes. The word must already be lower-cased.
void ParseOriginKeyword(TZendraCssLength &length, std::string_view word) {
    if (word == "left" || word == "top")
        length.SetValue(0, cssUnitsPercentage);
    else if (word == "right" || word == "bottom")
        length.SetValue(100, cssUnitsPercentage);
    else if (word == "center")
        length.SetValue(50, cssUnitsPercentage);
    else
        ParseTransformLength(length, word);
}

void ParseTransformOrigin(std::string_view text, TZendraCssLength &x, TZendraCssLength &y) {
    x = TZendraCssLength{};
    y = TZendraCssLength{};
    x.SetValue(50, cssUnitsPercentage);
    y.SetValue(50, cssUnitsPercentage);
    const std::string s = LowerAscii(TrimControls(text));
    // These views point into s, so s must outlive them.
    std::vector<std::string_view> words;
    for (size_t i = 0; i < s.size();) {
        if (s[i] == ' ' || s[i] == '\t') {
            ++i;
            continue;
        }
        size_t j = s.find_first_of(" \t", i);
        if (j == std::string::npos)
            j = s.size();
        words.push_back(std::string_view(s).substr(i, j - i));
        i = j;
    }
    if (words.empty())
        return;
    auto vertical = [](std::string_view w) { return w == "top" || w == "bottom"; };
    // A single word sets one axis and the other keeps its 50%: "top" gives 50% 0%, while "20px"
    // gives 20px 50%.
    if (words.size() == 1) {
        ParseOriginKeyword(vertical(words[0]) ? y : x, words[0]);
        return;
    }
    // Words come as x then y unless a keyword shows the reverse: "top 20px" and "center left" are
    // both swapped. A third word is not read.
    const bool swapped = vertical(words[0]) || words[1] == "left" || words[1] == "right";
    ParseOriginKeyword(swapped ? y : x, words[0]);
    ParseOriginKeyword(swapped ? x : y, words[1]);
}

} // namespace zendra
