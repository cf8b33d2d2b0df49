// Small helpers of the computed-style steps: naming the parent's value of a field for the typed
// getters' inheritance (a function of the parent's record, so that fields inside the side and
// corner records can be named too), and making the lengths the steps start from.
#pragma once

#include "css_length.h"

#define ZENDRA_FIELD(expression) [](const TZendraCssProperties &p) { return p.expression; }

namespace zendra {

inline TZendraCssLength KeywordLength(int32_t index) {
    TZendraCssLength length;
    length.SetPredefined(index);
    return length;
}

inline TZendraCssLength UnitLength(float value, TZendraCssUnits units) {
    TZendraCssLength length;
    length.SetValue(value, units);
    return length;
}

inline TZendraCssLength PixelLength(float value) {
    return UnitLength(value, cssUnitsPx);
}

} // namespace zendra
