// The transform and transform-origin property texts turned into a list of transform operations
// and two origin lengths. Works on the property text with its own small number and unit reader,
// not on CSS tokens; nothing here fails: what cannot be read is left out or left at its start value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "css_length.h"

namespace zendra {

enum : uint8_t { tokTranslate = 0, tokScale = 1, tokRotate = 2, tokSkew = 3, tokMatrix = 4 };

// One transform function. Values by kind: scale [0] x and [1] y factor; rotate [0] degrees; skew
// [0] x and [1] y degrees; matrix [0..5] a to f. Entries a kind does not use are 0.
struct TZendraTransformOp {
    uint8_t Kind = tokTranslate;
    TZendraCssLength TranslateX, TranslateY;
    float Values[6] = {0, 0, 0, 0, 0, 0};
};

using TZendraTransformOps = std::vector<TZendraTransformOp>;
using TZendraArgArray = std::vector<std::string>;

// A whole decimal number after trimming (".5", "-.5" and "+.5" accepted).
bool ParseCssNumber(std::string_view text, float &value);
// The leading number text and the rest as a lower-cased, trimmed unit.
void SplitNumberUnit(std::string_view text, std::string &number, std::string &unit);
// A length in any unit of the length record; px for no or an unknown unit; 0 px when unreadable.
void ParseTransformLength(TZendraCssLength &length, std::string_view text);
float ParseTransformNumber(std::string_view text);
// Degrees from deg, rad, turn or grad (a bare number is degrees); 0 when unreadable.
float ParseTransformAngle(std::string_view text);
// Cut at the commas outside parentheses; a blank text gives none.
TZendraArgArray SplitTransformArgs(std::string_view text);
TZendraTransformOps ParseTransformList(std::string_view text);
void ParseOriginKeyword(TZendraCssLength &length, std::string_view word);
// Both lengths start as 50%.
void ParseTransformOrigin(std::string_view text, TZendraCssLength &x, TZendraCssLength &y);

} // namespace zendra
