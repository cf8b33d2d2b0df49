// The value syntax of SMIL attributes: numbers with units, clock values, lists, and the text of
// animated values.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "svg_animation.h"
#include "zendra_strings.h"

namespace zendra {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsListSpace(char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ')
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ')
        text.remove_suffix(1);
    return text;
}

// The length of the number token at the start of the text; 0 when there is none.
size_t NumberToken(std::string_view text) {
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    size_t digits = 0;
    while (i < text.size() && IsDigit(text[i]))
        ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && IsDigit(text[i]))
            ++i, ++digits;
    }
    if (digits == 0)
        return 0;
    // The exponent counts only if a digit follows, so in "2em" the token is "2" and "em" is left
    // over for the unit.
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-'))
            ++j;
        if (j < text.size() && IsDigit(text[j])) {
            while (j < text.size() && IsDigit(text[j]))
                ++j;
            i = j;
        }
    }
    return i;
}

bool KnownUnit(std::string_view unit) {
    for (std::string_view known : {"", "%", "px", "pt", "pc", "mm", "cm", "in", "em", "rem", "deg"})
        if (unit == known)
            return true;
    return false;
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && SameTextAscii(text.substr(text.size() - suffix.size()), suffix);
}

} // namespace

// Keeps animated numbers finite and within +-1e15, so that sums and products of them cannot run
// off to infinity; NaN and infinities become 0.
double SvgAnimClamp(double value) {
    if (!std::isfinite(value))
        return 0;
    return std::clamp(value, -1e15, 1e15);
}

// The whole text has to be one number without unit or surrounding spaces; value is left alone on
// failure.
bool ParseAnimNumber(std::string_view text, double &value) {
    if (text.empty() || text.size() > 64 || NumberToken(text) != text.size())
        return false;
    // At most four characters may follow the e, the sign included.
    size_t e = text.find_last_of("eE");
    if (e != std::string_view::npos && text.size() - e - 1 > 4)
        return false;
    // from_chars takes a minus sign but no plus sign.
    if (text.front() == '+')
        text.remove_prefix(1);
    double parsed = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // An out-of-range number is accepted although from_chars stores nothing for it, so "1e999"
    // reads as the initial 0.
    if (error != std::errc() && error != std::errc::result_out_of_range)
        return false;
    if (end != text.data() + text.size())
        return false;
    value = SvgAnimClamp(parsed);
    return true;
}

// Reads a list whose numbers all carry the same unit: "10px, 20px" passes, "10px 20" fails.
// Separators may repeat or be absent, as in "10-5", which is two numbers. An empty list fails, and
// value is written only on success.
bool ParseAnimNumbers(std::string_view text, TZendraSvgAnimValue &value) {
    TZendraSvgAnimValue out;
    size_t i = 0;
    bool first = true;
    while (i < text.size()) {
        if (IsListSpace(text[i]) || text[i] == ',') {
            ++i;
            continue;
        }
        size_t length = NumberToken(text.substr(i));
        if (length == 0)
            return false;
        double number = 0;
        if (!ParseAnimNumber(text.substr(i, length), number))
            return false;
        i += length;
        size_t unitStart = i;
        while (i < text.size() && (std::isalpha(static_cast<unsigned char>(text[i])) || text[i] == '%'))
            ++i;
        std::string unit = AsciiLowerCase(text.substr(unitStart, i - unitStart));
        // The first number sets the unit for the list, and having no unit counts as a unit of its
        // own.
        if (!KnownUnit(unit) || (!first && unit != out.Unit))
            return false;
        if (out.Numbers.size() >= kSvgMaxAnimNumbers)
            return false;
        out.Unit = unit;
        out.Numbers.push_back(number);
        first = false;
    }
    if (out.Numbers.empty())
        return false;
    out.Text = std::string(text);
    out.Color = TZendraWebColor::Black();
    value = std::move(out);
    return true;
}

// Reads a time in seconds, with an optional sign, as a number with a unit ("1.5min" is 90), as
// colon-separated parts, or as "indefinite", the only form that yields infinity. A number without
// unit is seconds. On failure seconds stays unchanged.
bool ParseClockValue(std::string_view text, double &seconds) {
    text = Trim(text);
    if (text.empty())
        return false;
    if (SameTextAscii(text, "indefinite")) {
        seconds = std::numeric_limits<double>::infinity();
        return true;
    }
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
        while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ')
            text.remove_prefix(1);
        if (text.empty())
            return false;
    }
    double result = 0;
    if (text.find(':') == std::string_view::npos) {
        double scale = 1;
        // The longer suffixes are tried before the bare "s": "5ms" would otherwise lose only its s
        // and leave "5m", which is no number.
        if (text.size() > 2 && EndsWithNoCase(text, "ms"))
            scale = 0.001, text.remove_suffix(2);
        else if (text.size() > 3 && EndsWithNoCase(text, "min"))
            scale = 60, text.remove_suffix(3);
        else if (text.size() > 1 && (text.back() == 'h' || text.back() == 'H'))
            scale = 3600, text.remove_suffix(1);
        else if (text.size() > 1 && (text.back() == 's' || text.back() == 'S'))
            text.remove_suffix(1);
        // The sign has been consumed above, so a second one as in "--5" is refused here.
        if (text.empty() || text.front() == '+' || text.front() == '-' || !ParseAnimNumber(text, result))
            return false;
        result *= scale;
    } else {
        std::vector<std::string_view> parts;
        for (size_t start = 0;;) {
            size_t colon = text.find(':', start);
            parts.push_back(text.substr(start, colon == std::string_view::npos ? colon : colon - start));
            if (colon == std::string_view::npos)
                break;
            start = colon + 1;
        }
        if (parts.size() > 3)
            return false;
        for (size_t i = 0; i < parts.size(); ++i) {
            double part = 0;
            if (!ParseAnimNumber(parts[i], part) || part < 0)
                return false;
            // Only the last part may have a fraction: "1:02.5" is valid, "1.5:02" is not.
            if (i + 1 < parts.size() && parts[i].find('.') != std::string_view::npos)
                return false;
            // Each further part moves the earlier ones up by a factor of 60: "1:02:03" goes 1, 62,
            // 3723.
            result = result * 60 + part;
        }
    }
    // Finite times are capped, which keeps them distinct from "indefinite" for the isfinite tests
    // of the callers.
    result = std::min(result, kSvgLongestClock);
    seconds = negative ? -result : result;
    return true;
}

// Splits at semicolons and trims the entries. A final semicolon adds no entry ("a;b;" gives two),
// but an empty one in the middle is kept, and empty text gives one empty entry. An empty result
// therefore means that the limit was exceeded.
std::vector<std::string> SplitAnimList(std::string_view text, size_t limit) {
    std::vector<std::string> entries;
    for (size_t start = 0;;) {
        size_t semicolon = text.find(';', start);
        std::string_view entry =
            text.substr(start, semicolon == std::string_view::npos ? std::string_view::npos : semicolon - start);
        if (semicolon == std::string_view::npos) {
            if (!Trim(entry).empty() || entries.empty())
                entries.emplace_back(Trim(entry));
            break;
        }
        entries.emplace_back(Trim(entry));
        if (entries.size() > limit)
            return {};
        start = semicolon + 1;
    }
    if (entries.size() > limit)
        return {};
    return entries;
}

// Entries that are unreadable or indefinite are skipped rather than failing the list; false means
// that no finite time is left. The result is ascending, which the interval search and the choice
// of an end time rely on.
bool ParseTimeList(std::string_view text, std::vector<double> &times) {
    times.clear();
    for (const std::string &entry : SplitAnimList(text, kSvgMaxAnimListEntries)) {
        double t = 0;
        if (ParseClockValue(entry, t) && std::isfinite(t))
            times.push_back(t);
    }
    std::sort(times.begin(), times.end());
    // The cut comes after the sort, so the earliest times are the ones kept.
    if (times.size() > kSvgMaxAnimTimes)
        times.resize(kSvgMaxAnimTimes);
    return !times.empty();
}

std::string FormatAnimNumber(double value) {
    value = SvgAnimClamp(value);
    // Rounding residue such as 1e-17 would print with an exponent, and a negative zero as "-0";
    // both become a plain 0.
    if (std::fabs(value) < 1e-9)
        value = 0;
    // to_chars never consults the locale.
    char text[48];
    auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 9);
    return error == std::errc() ? std::string(text, end) : "0";
}

std::string FormatAnimValue(const TZendraSvgAnimValue &value, TSvgAnimKind kind) {
    switch (kind) {
    case TSvgAnimKind::Numbers: {
        std::string out;
        for (double number : value.Numbers) {
            if (!out.empty())
                out += ' ';
            out += FormatAnimNumber(number) + value.Unit;
        }
        return out;
    }
    case TSvgAnimKind::Color: {
        const TZendraWebColor &c = value.Color;
        return "rgba(" + std::to_string(c.R) + "," + std::to_string(c.G) + "," + std::to_string(c.B) + "," +
               FormatAnimNumber(c.A / 255.0) + ")";
    }
    default:
        return value.Text;
    }
}

// Compares only the field that the kind uses, and exactly: as numbers "1.0" and "1" are the same,
// as text they differ.
bool SameAnimValue(const TZendraSvgAnimValue &a, const TZendraSvgAnimValue &b, TSvgAnimKind kind) {
    switch (kind) {
    case TSvgAnimKind::Numbers:
        return a.Numbers == b.Numbers && a.Unit == b.Unit;
    case TSvgAnimKind::Color:
        return a.Color.Equals(b.Color);
    default:
        return a.Text == b.Text;
    }
}

// Finds the curve parameter t whose x coordinate is the given x by halving the interval, then
// returns the y coordinate there. This needs a curve that never runs backwards in x, which holds
// while X1 and X2 lie within 0 to 1. With control points (0.42, 0) and (0.58, 1), x 0.5 is met at
// once by t 0.5 and gives 0.5. The result may leave 0 to 1 when Y1 or Y2 do.
double KeySplineAt(const TZendraSvgSpline &s, double x) {
    // Written as a negation so that NaN ends here too.
    if (!(x > 0))
        return 0;
    if (x >= 1)
        return 1;
    auto bezier = [](double t, double p1, double p2) {
        double u = 1 - t;
        return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
    };
    double low = 0, high = 1, t = x;
    for (int i = 0; i < 40; ++i) {
        double bx = bezier(t, s.X1, s.X2);
        if (std::fabs(bx - x) < 1e-7)
            break;
        if (bx < x)
            low = t;
        else
            high = t;
        t = (low + high) / 2;
    }
    return SvgAnimClamp(bezier(t, s.Y1, s.Y2));
}

} // namespace zendra
