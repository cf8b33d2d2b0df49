/*
 * Turns component value tokens into lengths, angles and keyword positions, and does the arithmetic
 * of calc(). ParseCssLength chooses by token kind and hands functions to EvaluateCalc or
 * ParseMathFunction. Both run the same recursive descent, from sum to product to factor to leaf,
 * with an index that moves past what was consumed. A term keeps pixels and percent apart, because
 * the size a percentage refers to is not known here. Font- and viewport-relative units inside
 * these functions depend on the shared ActiveCalcContext, which must be set before the parse
 * starts.
 */
#include "css_values.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "css_keywords.h"
#include "zendra_strings.h"

namespace zendra {

// Not owned here, so the context must outlive the parse that reads it. While this is null,
// PixelsPerUnit gives 0 for relative units and a calc() that holds one fails.
const TZendraCalcContext *ActiveCalcContext = nullptr;

namespace {

// Bounds intermediate results. Multiplying two values at this limit overflows a float to infinity,
// and the clamp that follows brings it back to 1e30.
constexpr float kCalcLimit = 1e30f;
constexpr float kNumberLimit = 1e9f;
// The order is tied to TZendraCssUnits: ParseCssLength casts the position plus one to that enum. A
// new unit must take the same place in both.
constexpr std::string_view kLengthUnits =
    "%;in;cm;mm;em;ex;pt;pc;px;vw;vh;vmin;vmax;rem;ch;fr;cqw;cqh;cqi;cqb;cqmin;cqmax";
constexpr std::string_view kRelativeUnits = "em;rem;ex;ch;vw;vh;vmin;vmax";

bool IsFunction(const TZendraCssToken *token, std::string_view name) {
    return token && token->Kind == ctkFunction && SameTextAscii(token->Text, name);
}

bool IsCalcLikeName(std::string_view name) {
    return SameTextAscii(name, "calc") || IsMathFunctionName(name);
}

// Tests a token before its children and stops at the first match. The predicate gets the address
// of a list element, so it need not check for null.
template <typename Predicate> bool AnyDeep(const TZendraCssTokenList &list, const Predicate &predicate) {
    for (const auto &t : list)
        if (predicate(&t) || (IsBlockToken(&t) && AnyDeep(t.Children, predicate)))
            return true;
    return false;
}

// May leave index at the end of the list, so callers must check the bounds before they read a
// token. index must not be negative.
void SkipWhitespace(const TZendraCssTokenList &list, int &index) {
    while (index < int(list.size()) && IsCssWhitespace(&list[index]))
        ++index;
}

TZendraCalcTerm Clamped(TZendraCalcTerm t) {
    t.Value = ClampMagnitude(t.Value, kCalcLimit);
    t.Percent = ClampMagnitude(t.Percent, kCalcLimit);
    return t;
}

// The factor of a leaf dimension in pixels per unit; 0 when the unit cannot be had here.
double PixelsPerUnit(std::string_view unit) {
    const TZendraCalcContext *c = ActiveCalcContext;
    // The case numbers are positions in this string, so an insertion in the middle shifts all the
    // cases after it. Absolute units follow from 96 pixels to the inch: 12pt is 12 * 96 / 72 = 16
    // pixels.
    switch (KeywordPosition(unit, "px;pt;in;cm;mm;pc;em;rem;ex;ch;vw;vh;vmin;vmax")) {
    case 0:
        return 1;
    case 1:
        return 96.0 / 72.0;
    case 2:
        return 96;
    case 3:
        return 96 / 2.54;
    case 4:
        return 96 / 25.4;
    case 5:
        return 96.0 / 6.0;
    case 6:
        return c ? c->FontSize : 0;
    case 7:
        return c ? c->RootFontSize : 0;
    case 8:
        return c ? c->XHeight : 0;
    case 9:
        return c ? c->ChWidth : 0;
    case 10:
        // One vw is a hundredth of the viewport width, so a width of 800 gives 8 pixels per unit.
        return c ? c->ViewportWidth / 100.0 : 0;
    case 11:
        return c ? c->ViewportHeight / 100.0 : 0;
    case 12:
        return c ? std::min(c->ViewportWidth, c->ViewportHeight) / 100.0 : 0;
    case 13:
        return c ? std::max(c->ViewportWidth, c->ViewportHeight) / 100.0 : 0;
    default:
        return 0;
    }
}

// Folds the operands of min() or max() with one part into one pure length and one pure percentage.
bool ReduceMinMax(TZendraMathKind kind, std::vector<TZendraCalcTerm> &operands) {
    auto pick = [kind](float a, float b) { return kind == mkMin ? std::min(a, b) : std::max(a, b); };
    std::vector<TZendraCalcTerm> kept;
    bool haveLength = false, havePercent = false;
    TZendraCalcTerm length, percent;
    for (const TZendraCalcTerm &o : operands) {
        // A term with both parts zero lands here and counts as a length.
        if (o.Percent == 0) {
            length.Value = haveLength ? pick(length.Value, o.Value) : o.Value;
            haveLength = true;
        } else if (o.Value == 0) {
            percent.Percent = havePercent ? pick(percent.Percent, o.Percent) : o.Percent;
            havePercent = true;
        } else
            kept.push_back(o);
    }
    if (haveLength)
        kept.push_back(length);
    if (havePercent)
        kept.push_back(percent);
    operands = std::move(kept);
    // ParseMathFunction copies the operands into arrays of three, so a longer list must be refused
    // here.
    return operands.size() <= 3;
}

} // namespace

// The pointer refers into the list and is good until the list changes.
const TZendraCssToken *SafeTokenAt(const TZendraCssTokenList &list, int index) {
    return index >= 0 && index < int(list.size()) ? &list[index] : nullptr;
}

std::string TokenKeywordOrEmpty(const TZendraCssToken *token) {
    return TokenKeyword(token);
}

// A delimiter's kind is its character code. Null gives 0, so the calc parsers can treat the end of
// the list as "no operator follows".
char TokenDelimiter(const TZendraCssToken *token) {
    return token && token->Kind >= 1 && token->Kind <= 127 ? char(token->Kind) : 0;
}

bool ContainsVar(const TZendraCssTokenList &list) {
    return AnyDeep(list, [](const TZendraCssToken *t) { return IsFunction(t, "var"); });
}

bool ContainsRelativeUnit(const TZendraCssTokenList &list) {
    return AnyDeep(list, [](const TZendraCssToken *t) {
        return t->Kind == ctkDimension && KeywordPosition(t->Text, kRelativeUnits) >= 0;
    });
}

// A relative unit outside such a function does not count: 2em alone gives false, calc(1px + 2em)
// gives true.
bool ContainsRelativeMath(const TZendraCssTokenList &list) {
    return AnyDeep(list, [](const TZendraCssToken *t) {
        return t->Kind == ctkFunction && IsCalcLikeName(t->Text) && ContainsRelativeUnit(t->Children);
    });
}

float ClampMagnitude(float x, float limit) {
    if (x > limit)
        return limit;
    if (x < -limit)
        return -limit;
    return x;
}

bool IsKeyword(const TZendraCssToken *token, std::string_view word) {
    return token && token->Kind == ctkIdent && SameTextAscii(token->Text, word);
}

bool ParseCssLength(const TZendraCssToken *token, TZendraCssLength &length, uint32_t flags, std::string_view keywords) {
    if (!token)
        return false;
    bool nonNegative = flags & plfNonNegative;
    switch (token->Kind) {
    case ctkIdent: {
        int32_t k = keywords.empty() ? -1 : KeywordPosition(token->Text, keywords);
        if (k < 0)
            return false;
        length.SetPredefined(k);
        return true;
    }
    case ctkNumber:
        // plfInteger is the stricter flag: with it set, a number whose NumberType is not 0 fails
        // even if plfNumber is set too.
        if ((nonNegative && token->Value < 0) || ((flags & plfInteger) && token->NumberType != 0))
            return false;
        // A zero needs no unit and no number flag, and is stored as 0 pixels. With plfLength
        // alone, 0 passes here while 5 fails at the next check.
        if (token->Value == 0) {
            length.SetValue(0, cssUnitsPx);
            return true;
        }
        if (!(flags & (plfNumber | plfInteger)))
            return false;
        length.SetValue(ClampMagnitude(token->Value, kNumberLimit), cssUnitsNone);
        return true;
    case ctkPercentage:
        if (!(flags & plfPercentage) || (nonNegative && token->Value < 0))
            return false;
        length.SetValue(ClampMagnitude(token->Value, kCssLengthLimit), cssUnitsPercentage);
        return true;
    case ctkDimension: {
        if (!(flags & plfLength) || (nonNegative && token->Value < 0))
            return false;
        // The unit is stored as written, so 2em needs no context here, and 1fr is accepted
        // although calc() refuses it. As an example of the cast below, px is at position 8 and
        // becomes enum value 9.
        int32_t k = KeywordPosition(token->Text, kLengthUnits);
        if (k < 0)
            return false;
        length.SetValue(ClampMagnitude(token->Value, kCssLengthLimit), TZendraCssUnits(k + 1));
        return true;
    }
    case ctkFunction:
        if (!(flags & (plfLength | plfPercentage)))
            return false;
        if (SameTextAscii(token->Text, "calc"))
            return EvaluateCalc(token->Children, nonNegative, flags & (plfNumber | plfInteger), length);
        if (IsMathFunctionName(token->Text))
            return ParseMathFunction(token->Text, token->Children, length);
        return false;
    default:
        return false;
    }
}

bool EvaluateCalc(const TZendraCssTokenList &arguments, bool nonNegative, bool allowNumber, TZendraCssLength &length) {
    if (arguments.empty())
        return false;
    int index = 0;
    TZendraCalcTerm term;
    if (!ParseCalcSum(arguments, index, term))
        return false;
    term.Value = ClampMagnitude(term.Value, kCssLengthLimit);
    term.Percent = ClampMagnitude(term.Percent, kCssLengthLimit);
    // The result is cut to zero just when neither part is positive, as for calc(-5px). With 10px -
    // 5% the sign depends on what the percentage refers to, so both parts stay.
    if (nonNegative && term.Value <= 0 && term.Percent <= 0)
        term.Value = term.Percent = 0;
    // A zero without a unit skips this branch and becomes a zero length, whatever allowNumber
    // says. calc(2 * 3) gives the plain number 6 when numbers are allowed and fails otherwise.
    if (term.IsNumber && term.Value != 0) {
        if (!allowNumber)
            return false;
        length.SetValue(term.Value, cssUnitsNone);
        return true;
    }
    length.SetCalc(term.Value, term.Percent);
    return true;
}

// Works from left to right, adding pixels and percent separately: 10px - 20% + 5px ends as Value
// 15 and Percent -20.
bool ParseCalcSum(const TZendraCssTokenList &list, int &index, TZendraCalcTerm &term) {
    if (!ParseCalcProduct(list, index, term))
        return false;
    for (;;) {
        // Looks ahead on a copy. If no operator follows, index stays right behind the last
        // operand, and any whitespace there is left to the caller.
        int next = index;
        SkipWhitespace(list, next);
        char op = TokenDelimiter(SafeTokenAt(list, next));
        if (op != '+' && op != '-')
            return true;
        ++next;
        TZendraCalcTerm right;
        if (!ParseCalcProduct(list, next, right))
            return false;
        // A number and a length do not add up unless the number is zero: 0 + 5px gives 5px, 1 +
        // 5px fails.
        if (term.IsNumber != right.IsNumber) {
            const TZendraCalcTerm &number = term.IsNumber ? term : right;
            if (number.Value != 0)
                return false;
            term.IsNumber = false;
        }
        float sign = op == '+' ? 1.0f : -1.0f;
        term.Value += sign * right.Value;
        term.Percent += sign * right.Percent;
        term = Clamped(term);
        index = next;
    }
}

// Sits below ParseCalcSum, so products bind tighter than sums. At least one side of a
// multiplication must be a plain number.
bool ParseCalcProduct(const TZendraCssTokenList &list, int &index, TZendraCalcTerm &term) {
    if (!ParseCalcFactor(list, index, term))
        return false;
    for (;;) {
        int next = index;
        SkipWhitespace(list, next);
        char op = TokenDelimiter(SafeTokenAt(list, next));
        if (op != '*' && op != '/')
            return true;
        ++next;
        TZendraCalcTerm right;
        if (!ParseCalcFactor(list, next, right))
            return false;
        if (op == '/') {
            // The divisor must be a plain number other than zero; 10px / 2px fails.
            if (!right.IsNumber || right.Value == 0)
                return false;
            term.Value /= right.Value;
            term.Percent /= right.Value;
        } else if (right.IsNumber) {
            term.Value *= right.Value;
            term.Percent *= right.Value;
        } else if (term.IsNumber) {
            // With the number on the left, the result takes over the right operand's parts and
            // type. In 2 * 10% the factor 2 is saved, term becomes 10% and ends as 20%.
            float factor = term.Value;
            term = right;
            term.Value *= factor;
            term.Percent *= factor;
        } else
            return false;
        // Besides large products, this catches a division by a tiny number that ran to infinity.
        term = Clamped(term);
        index = next;
    }
}

bool ParseCalcFactor(const TZendraCssTokenList &list, int &index, TZendraCalcTerm &term) {
    SkipWhitespace(list, index);
    const TZendraCssToken *token = SafeTokenAt(list, index);
    if (!token)
        return false;
    bool ok;
    // A nested calc() or parenthesis holds its content as children, so it is parsed with an index
    // of its own and counts as one token in this list. A nested min(), max() or clamp() falls to
    // ParseCalcLeaf, which refuses it.
    if (IsFunction(token, "calc") || token->Kind == ctkParenBlock) {
        int inner = 0;
        ok = ParseCalcSum(token->Children, inner, term);
    } else
        ok = ParseCalcLeaf(token, term);
    if (ok)
        ++index;
    return ok;
}

bool ParseCalcLeaf(const TZendraCssToken *token, TZendraCalcTerm &term) {
    term = {};
    switch (token ? token->Kind : 0) {
    case ctkPercentage:
        term.Percent = token->Value;
        return true;
    case ctkNumber:
        term.Value = token->Value;
        term.IsNumber = true;
        return true;
    case ctkDimension: {
        double factor = PixelsPerUnit(token->Text);
        // Failing here keeps a unit that cannot be resolved from silently counting as 0 pixels.
        if (factor == 0)
            return false;
        term.Value = ClampMagnitude(static_cast<float>(token->Value * factor), kCalcLimit);
        return true;
    }
    default:
        return false;
    }
}

bool IsMathFunctionName(std::string_view name) {
    return SameTextAscii(name, "min") || SameTextAscii(name, "max") || SameTextAscii(name, "clamp");
}

// Reads comma-separated sums. ParseCalcSum stops at a comma because it is no operator, and after a
// trailing comma it finds no factor, so min(1px,) fails.
bool ParseMathFunction(std::string_view name, const TZendraCssTokenList &arguments, TZendraCssLength &length) {
    if (arguments.empty() || !IsMathFunctionName(name))
        return false;
    TZendraMathKind kind = SameTextAscii(name, "min") ? mkMin : SameTextAscii(name, "max") ? mkMax : mkClamp;
    std::vector<TZendraCalcTerm> operands;
    int index = 0;
    for (;;) {
        TZendraCalcTerm term;
        if (!ParseCalcSum(arguments, index, term))
            return false;
        term.IsNumber = false; // a plain number counts as pixels
        operands.push_back(term);
        SkipWhitespace(arguments, index);
        if (index >= int(arguments.size()))
            break;
        if (TokenDelimiter(&arguments[index]) != ',')
            return false;
        ++index;
    }
    // clamp() needs exactly three operands and keeps their order, since each position has its own
    // meaning. min() and max() take any number that ReduceMinMax can bring down to three.
    if (kind == mkClamp ? operands.size() != 3 : !ReduceMinMax(kind, operands))
        return false;
    // Entries past the operand count stay unset, so readers must go by the count that is passed
    // along.
    float values[3], percents[3];
    for (size_t i = 0; i < operands.size(); ++i) {
        values[i] = operands[i].Value;
        percents[i] = operands[i].Percent;
    }
    length.SetMathFunction(kind, values, percents, int(operands.size()));
    return true;
}

// Converts to degrees without wrapping or clamping, so 450deg stays 450. Where percentages are
// allowed, 100% is a full turn and 25% gives 90.
bool ParseCssAngle(const TZendraCssToken *token, float &degrees, bool allowPercentage) {
    if (!token)
        return false;
    if (token->Kind == ctkPercentage && allowPercentage) {
        degrees = static_cast<float>(double(token->Value) / 100.0 * 360.0);
        return true;
    }
    if (token->Kind == ctkNumber && token->Value == 0) {
        degrees = 0;
        return true;
    }
    if (token->Kind != ctkDimension)
        return false;
    // Converts in double and rounds to float once at the end: 100grad becomes 90, and so does
    // 0.25turn.
    double v = token->Value;
    switch (KeywordPosition(token->Text, "deg;grad;rad;turn")) {
    case 0:
        break;
    case 1:
        v *= 0.9;
        break;
    case 2:
        v *= 180.0 / std::numbers::pi;
        break;
    case 3:
        v *= 360.0;
        break;
    default:
        return false;
    }
    degrees = static_cast<float>(v);
    return true;
}

bool ParseKeywordIndex(const TZendraCssToken *token, int32_t &index, std::string_view list, int32_t base) {
    if (!token || token->Kind != ctkIdent)
        return false;
    int32_t k = KeywordPosition(token->Text, list);
    if (k < 0)
        return false;
    index = base + k;
    return true;
}

// KeywordIndex is compared only when IsPredefined is set, so a numeric length never matches.
bool IsPredefinedOneOf(const TZendraCssLength &length, int32_t a, int32_t b) {
    return length.IsPredefined && (length.KeywordIndex == a || length.KeywordIndex == b);
}

} // namespace zendra
