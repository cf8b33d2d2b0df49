// The value record every CSS length lives in from parsing to layout: a number with a unit, a
// keyword of its property, a calc() sum of pixels and percent, or a min(), max() or clamp() of up
// to three such operands. Layout resolves what stays relative with CalcPercent.
#pragma once

#include <cstdint>

namespace zendra {

enum TZendraCssUnits : uint8_t {
    cssUnitsNone = 0,
    cssUnitsPercentage = 1,
    cssUnitsIn = 2,
    cssUnitsCm = 3,
    cssUnitsMm = 4,
    cssUnitsEm = 5,
    cssUnitsEx = 6,
    cssUnitsPt = 7,
    cssUnitsPc = 8,
    cssUnitsPx = 9,
    cssUnitsVw = 10,
    cssUnitsVh = 11,
    cssUnitsVmin = 12,
    cssUnitsVmax = 13,
    cssUnitsRem = 14,
    cssUnitsCh = 15,
    cssUnitsFr = 16,
    cssUnitsCqw = 17,
    cssUnitsCqh = 18,
    cssUnitsCqi = 19,
    cssUnitsCqb = 20,
    cssUnitsCqmin = 21,
    cssUnitsCqmax = 22,
    cssUnitsCalc = 23,
};

enum TZendraMathKind : uint8_t { mkNone, mkMin, mkMax, mkClamp };

// Resolved lengths stay within this magnitude.
constexpr float kCssLengthLimit = 10000000.0f;

struct TZendraCssLength {
    float Value = 0;   // the number; the absolute part of calc or of the first operand
    float Percent = 0; // the percentage part of calc or of the first operand
    int32_t KeywordIndex = 0;
    TZendraCssUnits Units = cssUnitsNone;
    bool IsPredefined = false;
    TZendraMathKind MathKind = mkNone;
    int32_t OperandCount = 0;
    float OperandValues[2] = {0, 0}; // second and third operand
    float OperandPercents[2] = {0, 0};

    void SetValue(float value, TZendraCssUnits units);
    // A sum with one part zero is stored as pixels or as a percentage.
    void SetCalc(float value, float percent);
    // count is 1 to 3; clamp's operands are minimum, preferred, maximum.
    void SetMathFunction(TZendraMathKind kind, const float *values, const float *percents, int count);
    void SetPredefined(int32_t index);

    bool IsCalc() const { return Units == cssUnitsCalc && MathKind == mkNone; }
    bool IsMathFunction() const { return MathKind != mkNone; }
    bool HasPercent() const;
    int32_t PredefinedIndex() const { return IsPredefined ? KeywordIndex : 0; }
    float GetValue() const { return IsPredefined ? 0 : Value; }
    // The value against a reference size: percentages, calc and math functions resolved; other
    // units as they stand (not converted); clamped by ClampLengthValue.
    float CalcPercent(float reference) const;
};

struct TZendraCssSize {
    TZendraCssLength Width;
    TZendraCssLength Height;
};

// As SetValue, keeping KeywordIndex.
void MakeCssLength(TZendraCssLength &length, float value, TZendraCssUnits units);
// Marks a keyword, keeping Value and Units as they were.
void MakeCssPredefined(TZendraCssLength &length, int32_t index);
inline TZendraCssSize MakeCssSize(const TZendraCssLength &width, const TZendraCssLength &height) {
    return {width, height};
}

// NaN gives 0; the rest is clamped to the length limit.
float ClampLengthValue(float x);
// in, cm, mm, pt and pc at 96 pixels per inch; false (and 0) for any other unit.
bool AbsoluteUnitToPixels(float x, TZendraCssUnits units, float &out);
// Viewport and container units against a width x height box (vw/cqw/cqi of the width, vh/cqh/cqb
// of the height, the smaller or larger for vmin/cqmin and vmax/cqmax); false for any other unit.
bool ViewportUnitToPixels(double x, TZendraCssUnits units, double width, double height, double &out);

} // namespace zendra
