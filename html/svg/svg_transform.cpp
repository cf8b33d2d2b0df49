/*
 * Turns the text of an SVG transform list into a single affine matrix. The parser reads a function
 * name, lets a helper collect the numbers in its brackets, builds the matrix of that function and
 * multiplies it into the running result. Both share one index into the text, which moves forward
 * on every round, so that malformed input cannot stall the loop. Each product is bounded before it
 * becomes the operand of the next one.
 */
#include "svg_transform.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "svg_values.h"
#include "zendra_strings.h"

namespace zendra {

namespace {

constexpr double kPi = 3.14159265358979323846;

bool IsNumberChar(char c) {
    return IsAsciiDigit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

// The numbers between "(" and ")", at most six kept; the ")" is consumed.
int ReadArguments(std::string_view text, size_t &i, float (&args)[6]) {
    while (i < text.size() && text[i] != '(')
        ++i;
    if (i < text.size())
        ++i;
    int count = 0;
    while (i < text.size() && text[i] != ')') {
        char c = text[i];
        // An "e" counts only inside a number; at the start it is skipped like a separator.
        if (!IsNumberChar(c) || c == 'e' || c == 'E') {
            ++i;
            continue;
        }
        size_t start = i;
        if (c == '+' || c == '-')
            ++i;
        while (i < text.size() && (IsAsciiDigit(text[i]) || text[i] == '.' || text[i] == 'e' || text[i] == 'E')) {
            // A sign right after the "e" belongs to the exponent, while any other sign starts a
            // new number: "1e-5-3" reads as 1e-5 and -3.
            if ((text[i] == 'e' || text[i] == 'E') && i + 1 < text.size() && (text[i + 1] == '+' || text[i + 1] == '-'))
                ++i;
            ++i;
        }
        if (count < 6)
            args[count] = ParseSvgNumber(text.substr(start, i - start));
        count += count < 6 ? 1 : 0;
    }
    if (i < text.size())
        ++i;
    return count;
}

float Tangent(float degrees) {
    // At 90 degrees the tangent comes out near 1.6e16 and is cut to 1e15.
    double t = std::tan(degrees * kPi / 180.0);
    return std::isfinite(t) ? static_cast<float>(std::clamp(t, -1e15, 1e15)) : 0.0f;
}

} // namespace

void KeepMatrixFinite(TZendraMatrix &m) {
    for (float *v : {&m.A, &m.B, &m.C, &m.D, &m.E, &m.F})
        *v = std::isfinite(*v) ? std::clamp(*v, -kSvgNumberLimit, kSvgNumberLimit) : 0.0f;
}

bool IsNotIdentity(const TZendraMatrix &m) {
    return std::fabs(m.A - 1) > 1e-4f || std::fabs(m.B) > 1e-4f || std::fabs(m.C) > 1e-4f ||
           std::fabs(m.D - 1) > 1e-4f || std::fabs(m.E) > 1e-4f || std::fabs(m.F) > 1e-4f;
}

TZendraMatrix ParseSvgTransform(std::string_view text) {
    TZendraMatrix result;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() &&
               (text[i] == '\t' || text[i] == '\n' || text[i] == '\r' || text[i] == ' ' || text[i] == ','))
            ++i;
        if (i >= text.size())
            break;
        size_t start = i;
        while (i < text.size() && IsAsciiAlpha(text[i]))
            ++i;
        if (i == start) {
            ++i;
            continue;
        }
        std::string name = AsciiLowerCase(text.substr(start, i - start));
        float a[6] = {0, 0, 0, 0, 0, 0};
        // The arguments are read before the name is checked, so an unknown function is skipped
        // together with its brackets.
        int n = ReadArguments(text, i, a);
        TZendraMatrix f;
        // Missing arguments have defaults: "translate(5)" moves by 5 and 0, "scale(2)" scales both
        // axes by 2.
        if (name == "translate" && n >= 1)
            AffineTranslate(f, a[0], n >= 2 ? a[1] : 0);
        else if (name == "scale" && n >= 1)
            AffineScale(f, a[0], n >= 2 ? a[1] : a[0]);
        else if (name == "rotate" && n >= 1) {
            if (n >= 3)
                AffineRotateAround(f, a[0], a[1], a[2]);
            else
                AffineRotate(f, a[0]);
        } else if (name == "skewx" && n >= 1)
            f.C = Tangent(a[0]);
        else if (name == "skewy" && n >= 1)
            f.B = Tangent(a[0]);
        else if (name == "matrix" && n >= 6)
            f = {a[0], a[1], a[2], a[3], a[4], a[5]};
        else
            continue;
        TZendraMatrix product;
        AffineMultiply(result, product, f);
        KeepMatrixFinite(product);
        result = product;
    }
    return result;
}

} // namespace zendra
