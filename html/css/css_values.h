// Component values into keyword indices, lengths (calc(), min(), max() and clamp() included) and
// angles. Every parser answers false on a value it does not accept and leaves its outputs
// unspecified then; none raises.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "css_length.h"
#include "css_token.h"

namespace zendra {

// What ParseCssLength accepts. calc(), min(), max() and clamp() come with plfLength or
// plfPercentage.
enum : uint32_t {
    plfLength = 1,
    plfPercentage = 2,
    plfNumber = 4,
    plfInteger = 8, // plain numbers written without fraction or exponent
    plfNonNegative = 16,
};

// A calc() subexpression: pixels (or the number when IsNumber) and percent.
struct TZendraCalcTerm {
    float Value = 0;
    float Percent = 0;
    bool IsNumber = false;
};

// The sizes that font- and viewport-relative units need inside calc()-like functions; XHeight
// and ChWidth are 0 when the font gives none.
struct TZendraCalcContext {
    float FontSize = 0;
    float RootFontSize = 0;
    float XHeight = 0;
    float ChWidth = 0;
    float ViewportWidth = 0;
    float ViewportHeight = 0;
};

// The context in force; set only while the declared style parses a deferred value again.
extern const TZendraCalcContext *ActiveCalcContext;

// Token utilities.
const TZendraCssToken *SafeTokenAt(const TZendraCssTokenList &list, int index);
std::string TokenKeywordOrEmpty(const TZendraCssToken *token);
// The character of a delimiter token, else 0.
char TokenDelimiter(const TZendraCssToken *token);
// A function named var (any case) at any depth.
bool ContainsVar(const TZendraCssTokenList &list);
// A dimension in em, rem, ex, ch, vw, vh, vmin or vmax at any depth.
bool ContainsRelativeUnit(const TZendraCssTokenList &list);
// A calc, min, max or clamp function whose arguments hold a relative unit, at any depth.
bool ContainsRelativeMath(const TZendraCssTokenList &list);
// limit above limit, -limit below -limit; NaN passes.
float ClampMagnitude(float x, float limit);
// An identifier whose keyword (ASCII case ignored) is word.
bool IsKeyword(const TZendraCssToken *token, std::string_view word);

// keywords: a ";"-separated list whose identifiers give keyword lengths; empty for none.
bool ParseCssLength(const TZendraCssToken *token, TZendraCssLength &length, uint32_t flags,
                    std::string_view keywords = {});
bool EvaluateCalc(const TZendraCssTokenList &arguments, bool nonNegative, bool allowNumber, TZendraCssLength &length);
bool ParseCalcSum(const TZendraCssTokenList &list, int &index, TZendraCalcTerm &term);
bool ParseCalcProduct(const TZendraCssTokenList &list, int &index, TZendraCalcTerm &term);
bool ParseCalcFactor(const TZendraCssTokenList &list, int &index, TZendraCalcTerm &term);
bool ParseCalcLeaf(const TZendraCssToken *token, TZendraCalcTerm &term);
bool ParseMathFunction(std::string_view name, const TZendraCssTokenList &arguments, TZendraCssLength &length);
bool IsMathFunctionName(std::string_view name);
bool ParseCssAngle(const TZendraCssToken *token, float &degrees, bool allowPercentage);
// index = base + the position of the token's keyword in list.
bool ParseKeywordIndex(const TZendraCssToken *token, int32_t &index, std::string_view list, int32_t base);
bool IsPredefinedOneOf(const TZendraCssLength &length, int32_t a, int32_t b);

} // namespace zendra
