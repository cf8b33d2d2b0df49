/*
 * Stores and resolves CSS lengths. The setters all reset the record to a plain state and then add
 * what their form needs, so no calc, keyword or math data from an earlier use takes effect.
 * CalcPercent later reduces any form to one clamped number, while the two unit converters work on
 * bare numbers.
 */
#include "css_length.h"

#include <algorithm>
#include <cmath>

namespace zendra {

namespace {

bool NotZero(float x) {
    return x != 0 || std::isnan(x);
}

double Operand(float value, float percent, float reference) {
    return double(value) + double(percent) * double(reference) / 100.0;
}

} // namespace

void TZendraCssLength::SetValue(float value, TZendraCssUnits units) {
    MakeCssLength(*this, value, units);
    KeywordIndex = 0;
}

// The operand arrays keep old contents, which are ignored while MathKind is mkNone.
void MakeCssLength(TZendraCssLength &length, float value, TZendraCssUnits units) {
    length.Value = value;
    length.Units = units;
    length.Percent = 0;
    length.IsPredefined = false;
    length.MathKind = mkNone;
    length.OperandCount = 0;
}

void TZendraCssLength::SetCalc(float value, float percent) {
    // A zero percentage is tested first, so a sum of two zeros becomes 0 pixels.
    if (!NotZero(percent))
        SetValue(value, cssUnitsPx);
    else if (value == 0)
        SetValue(percent, cssUnitsPercentage);
    else {
        SetValue(value, cssUnitsCalc);
        // Must follow SetValue, which clears Percent.
        Percent = percent;
    }
}

void TZendraCssLength::SetMathFunction(TZendraMathKind kind, const float *values, const float *percents, int count) {
    SetValue(values[0], cssUnitsCalc);
    Percent = percents[0];
    MathKind = kind;
    OperandCount = count;
    // The first operand lives in Value and Percent, so operand i + 1 goes to slot i; unused slots
    // are zeroed.
    for (int i = 0; i < 2; ++i) {
        OperandValues[i] = i + 1 < count ? values[i + 1] : 0;
        OperandPercents[i] = i + 1 < count ? percents[i + 1] : 0;
    }
}

void TZendraCssLength::SetPredefined(int32_t index) {
    SetValue(0, cssUnitsNone);
    KeywordIndex = index;
    IsPredefined = true;
}

// Unlike SetPredefined, this can leave a percentage unit behind, so readers must test IsPredefined
// before Units.
void MakeCssPredefined(TZendraCssLength &length, int32_t index) {
    length.KeywordIndex = index;
    length.Percent = 0;
    length.IsPredefined = true;
    length.MathKind = mkNone;
    length.OperandCount = 0;
}

bool TZendraCssLength::HasPercent() const {
    if (IsPredefined)
        return false;
    if (IsMathFunction()) {
        bool any = NotZero(Percent);
        // OperandCount includes the first operand, hence the i + 1.
        for (int i = 0; i + 1 < OperandCount; ++i)
            any = any || NotZero(OperandPercents[i]);
        return any;
    }
    return Units == cssUnitsPercentage || (Units == cssUnitsCalc && NotZero(Percent));
}

float TZendraCssLength::CalcPercent(float reference) const {
    double result;
    if (IsPredefined)
        result = 0;
    else if (IsMathFunction()) {
        double o[3] = {Operand(Value, Percent, reference), 0, 0};
        for (int i = 0; i < 2; ++i)
            o[i + 1] = Operand(OperandValues[i], OperandPercents[i], reference);
        // The minimum wins over a smaller maximum: clamp(50, 20, 10) is max(50, min(20, 10)) = 50.
        if (MathKind == mkClamp)
            result = std::max(o[0], std::min(o[1], o[2]));
        else {
            result = o[0];
            // Stops at OperandCount, or the zeros of missing operands would enter the min() or
            // max().
            for (int i = 1; i < OperandCount && i < 3; ++i)
                result = MathKind == mkMin ? std::min(result, o[i]) : std::max(result, o[i]);
        }
    } else if (Units == cssUnitsCalc)
        result = Operand(Value, Percent, reference);
    else if (Units == cssUnitsPercentage)
        result = double(Value) * double(reference) / 100.0;
    else
        result = Value;
    return ClampLengthValue(static_cast<float>(result));
}

float ClampLengthValue(float x) {
    // std::clamp would let NaN through.
    if (std::isnan(x))
        return 0;
    return std::clamp(x, -kCssLengthLimit, kCssLengthLimit);
}

bool ViewportUnitToPixels(double x, TZendraCssUnits units, double width, double height, double &out) {
    switch (units) {
    case cssUnitsVw:
    case cssUnitsCqw:
    case cssUnitsCqi:
        out = x * width / 100;
        return true;
    case cssUnitsVh:
    case cssUnitsCqh:
    case cssUnitsCqb:
        out = x * height / 100;
        return true;
    case cssUnitsVmin:
    case cssUnitsCqmin:
        out = x * std::min(width, height) / 100;
        return true;
    case cssUnitsVmax:
    case cssUnitsCqmax:
        out = x * std::max(width, height) / 100;
        return true;
    // Leaves out untouched, so callers must look at the result first.
    default:
        return false;
    }
}

bool AbsoluteUnitToPixels(float x, TZendraCssUnits units, float &out) {
    // Goes through inches: 72pt is 72 * 96 / 72 = 96 pixels.
    double px = double(x) * 96.0;
    switch (units) {
    case cssUnitsIn:
        break;
    case cssUnitsCm:
        px /= 2.54;
        break;
    case cssUnitsMm:
        px /= 25.4;
        break;
    case cssUnitsPt:
        px /= 72.0;
        break;
    case cssUnitsPc:
        px /= 6.0;
        break;
    default:
        // Pixels end up here as well, so callers have to handle them separately.
        out = 0;
        return false;
    }
    out = static_cast<float>(px);
    return true;
}

} // namespace zendra
