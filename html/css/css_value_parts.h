// Value parsers over the length parser: colours, background positions and sizes, border widths
// and parts, the one-to-four-value box lists, the parts of the font shorthand, and URLs. Like
// the length parser they answer false (or a count of 0) on a value they do not accept, leave
// their outputs unspecified then, and never raise.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "css_length.h"
#include "css_token.h"
#include "web_color.h"

namespace zendra {

// A run of tokens the parsers read: a whole value or one comma-separated part of it.
using TZendraTokenSpan = std::span<TZendraCssToken *const>;
std::vector<TZendraCssToken *> TokenRefs(const TZendraCssTokenList &list);

// Position keyword indices, resolved to the percentages 0, 100, 0, 100 and 50.
constexpr std::string_view kPositionKeywords = "left;right;top;bottom;center";
enum : int32_t { kPosLeft, kPosRight, kPosTop, kPosBottom, kPosCenter };
constexpr std::string_view kBorderStyleKeywords = "none;hidden;dotted;dashed;solid;double;groove;ridge;inset;outset";
constexpr std::string_view kFontWeightKeywords = "normal;bold;bolder;lighter";
constexpr std::string_view kBackgroundSizeKeywords = "auto;cover;contain";

bool ParseCssColor(const TZendraCssToken *token, TZendraWebColor &color);
// name lower-cased: rgb, rgba, hsl or hsla.
bool ParseColorFunction(std::string_view name, const TZendraCssTokenList &arguments, TZendraWebColor &color);
// A colour, or "auto" or "currentcolor" as the current colour.
bool ParseColorOrAuto(const TZendraCssToken *token, TZendraWebColor &color);

// One or two tokens from index; with resolve, keywords become percentages.
bool ParseBackgroundPosition(TZendraTokenSpan list, int &index, TZendraCssLength &x, TZendraCssLength &y, bool resolve);
bool ParseBackgroundSize(TZendraTokenSpan list, int &index, TZendraCssSize &size);
// A resolved position and an optional "/" size (auto auto without).
bool ParseBackgroundPositionSize(TZendraTokenSpan list, int &index, TZendraCssLength &x, TZendraCssLength &y,
                                 TZendraCssSize &size);

// thin, medium, thick (1, 3, 5 px) or a length, not negative, no percentage.
bool ParseBorderWidth(const TZendraCssToken *token, TZendraCssLength &length);
// Width, style and colour in any order; 3px, none and the current colour when missing.
bool ParseBorderParts(TZendraTokenSpan list, TZendraCssLength &width, int32_t &style, TZendraWebColor &color);

// One or two lengths; one serves for both.
bool ParseLengthPair(TZendraTokenSpan list, TZendraCssLength &first, TZendraCssLength &second, uint32_t flags);
// One to four values each; the count read, or 0 for none, more than four or one refused.
int ParseLengthBox(TZendraTokenSpan list, TZendraCssLength (&values)[4], uint32_t flags,
                   std::string_view keywords = {});
int ParseKeywordBox(TZendraTokenSpan list, int32_t (&values)[4], std::string_view keywords);
int ParseColorBox(TZendraTokenSpan list, TZendraWebColor (&values)[4]);
int ParseBorderWidthBox(TZendraTokenSpan list, TZendraCssLength (&values)[4]);

// A keyword of normal;bold;bolder;lighter, or a number from 1 to 1000.
bool ParseFontWeight(const TZendraCssToken *token, TZendraCssLength &weight);
// The optional style, variant and weight that open the font shorthand; true when it read any.
bool ParseFontPrefix(TZendraTokenSpan list, int &index, int32_t &style, int32_t &variant, TZendraCssLength &weight);
bool IsFamilyIdent(const TZendraCssToken *token);
// The families from first to the end joined with ","; quoted where a family holds "," or '"'.
bool ParseFontFamilyList(TZendraTokenSpan list, int first, std::string &text);

// url(...), or url("...") and src("...") with one string; trimmed.
bool ParseUrlToken(const TZendraCssToken *token, std::string &url);
// "none" as the empty text, or a URL.
bool ParseImageUrl(const TZendraCssToken *token, std::string &url);

} // namespace zendra
