/*
 * Turns runs of token pointers into typed values, leaning on the length and keyword parsers for
 * single tokens. List parsers that take an index move it past what they consumed, so the shorthand
 * parsers can chain them and leave the remaining tokens to the caller. Reading beyond the run
 * yields a null token, which ends a value just as a token of the wrong kind does. Keywords are
 * held as an index into a list of names and are turned into percentages or pixels through small
 * tables that must keep the same order.
 */
#include "css_value_parts.h"

#include <algorithm>
#include <cmath>

#include "css_keywords.h"
#include "css_values.h"
#include "string_id.h"
#include "zendra_strings.h"

namespace zendra {

namespace {

// Indexed by the kPos values, so left and top give 0, right and bottom 100, center 50.
constexpr float kPositionPercents[] = {0, 100, 0, 100, 50};
// Follows the order "thin;medium;thick" in ParseBorderWidth.
constexpr float kBorderWidthPixels[] = {1, 3, 5};

// Lets callers look at the token after the current one without a bounds check of their own.
const TZendraCssToken *At(TZendraTokenSpan list, int index) {
    return index >= 0 && index < int(list.size()) ? list[index] : nullptr;
}

// Clamping before the cast keeps the value within a byte. nearbyint follows the current rounding
// mode; in the default one halves go to the even neighbour, so 127.5 becomes 128 and 2.5 becomes
// 2.
uint8_t RoundChannel(double x) {
    return static_cast<uint8_t>(std::nearbyint(std::clamp(x, 0.0, 255.0)));
}

bool IsPositionKeyword(const TZendraCssLength &l) {
    return l.IsPredefined;
}
bool IsVertical(const TZendraCssLength &l) {
    return IsPredefinedOneOf(l, kPosTop, kPosBottom);
}
bool IsHorizontal(const TZendraCssLength &l) {
    return IsPredefinedOneOf(l, kPosLeft, kPosRight);
}

// The index is used on the table unchecked, so the length must have been read with
// kPositionKeywords or built from a kPos value.
void ResolvePosition(TZendraCssLength &l) {
    if (l.IsPredefined)
        l.SetValue(kPositionPercents[l.KeywordIndex], cssUnitsPercentage);
}

TZendraCssLength Keyword(int32_t index) {
    TZendraCssLength l;
    l.SetPredefined(index);
    return l;
}

// A family that needs quotes gets them, inner double quotes doubled.
void AppendFamily(std::string &out, const std::string &family) {
    if (!out.empty())
        out += ',';
    if (family.find_first_of(",\"") == std::string::npos) {
        out += family;
        return;
    }
    out += '"';
    for (char c : family) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

// Demands that every entry is a value, so the list must hold no whitespace tokens. The entries of
// values past the returned count are not written; spreading one to three values over four sides is
// left to the caller.
template <typename T, typename Read> int ParseBox(TZendraTokenSpan list, T (&values)[4], const Read &read) {
    if (list.empty() || list.size() > 4)
        return 0;
    for (size_t i = 0; i < list.size(); ++i)
        if (!read(list[i], values[i]))
            return 0;
    return int(list.size());
}

} // namespace

// The pointers refer into the list, so it must stay alive and must not grow while they are used.
// The const_cast only fits the span's element type; the tokens of a list that was declared const
// must not be written through them.
std::vector<TZendraCssToken *> TokenRefs(const TZendraCssTokenList &list) {
    std::vector<TZendraCssToken *> refs;
    refs.reserve(list.size());
    for (const TZendraCssToken &t : list)
        refs.push_back(const_cast<TZendraCssToken *>(&t));
    return refs;
}

bool ParseCssColor(const TZendraCssToken *token, TZendraWebColor &color) {
    if (!token)
        return false;
    switch (token->Kind) {
    case ctkHash:
        // The "#" is put back in front of the token's text before the hex parser gets it.
        return ParseHexColor("#" + token->Text, color);
    case ctkIdent:
        if (SameTextAscii(token->Text, "currentcolor")) {
            color = TZendraWebColor::MakeCurrentColor();
            return true;
        }
        return LookupNamedColor(token->Text, color);
    case ctkFunction: {
        // No accepted name is longer than four characters, so other functions are turned away
        // before a lower-cased copy is made.
        if (token->Children.empty() || token->Text.size() > 4)
            return false;
        std::string name = AsciiLowerCase(token->Text);
        if (name != "rgb" && name != "rgba" && name != "hsl" && name != "hsla")
            return false;
        return ParseColorFunction(name, token->Children, color);
    }
    default:
        return false;
    }
}

// Collects up to four numbers into c, with channels and alpha on a 0 to 255 scale, and converts
// hsl at the end. Alpha starts at 255, so three values give an opaque colour.
bool ParseColorFunction(std::string_view name, const TZendraCssTokenList &arguments, TZendraWebColor &color) {
    bool hsl = name.starts_with("hsl");
    double c[4] = {0, 0, 0, 255};
    int count = 0;
    for (const auto &t : arguments) {
        // Separators are skipped wherever they stand, which lets the comma form and the "r g b /
        // a" form share this loop.
        if (IsCssWhitespace(&t) || IsCssDelim(&t, ',') || IsCssDelim(&t, '/'))
            continue;
        if (count == 4)
            return false;
        bool number = t.Kind == ctkNumber, percent = t.Kind == ctkPercentage;
        double v = t.Value;
        if (count == 3) {
            if (!number && !percent)
                return false;
            // Both 0.5 and 50% give 127.5, which rounds to 128.
            c[3] = std::clamp(number ? v * 255 : v / 100 * 255, 0.0, 255.0);
        } else if (hsl) {
            if (count == 0 && t.Kind == ctkDimension) {
                float degrees;
                if (!ParseCssAngle(&t, degrees, false))
                    return false;
                v = degrees;
            } else if (!number && !percent)
                return false;
            // The hue is kept unclamped here because it wraps around later; saturation and
            // lightness are held to 0 to 100.
            c[count] = count == 0 ? v : std::clamp(v, 0.0, 100.0);
        } else {
            if (!number && !percent)
                return false;
            c[count] = std::clamp(number ? v : v / 100 * 255, 0.0, 255.0);
        }
        ++count;
    }
    if (count < 3)
        return false;
    if (hsl) {
        // Brings the hue into one turn: 750 becomes 30, and -30 stays -30 after the subtraction,
        // then becomes 330.
        double h = c[0] - std::trunc(c[0] / 360) * 360;
        if (h < 0)
            h += 360;
        float r, g, b;
        HslToRgb(static_cast<float>(h), static_cast<float>(c[1]), static_cast<float>(c[2]), r, g, b);
        c[0] = double(r) * 255;
        c[1] = double(g) * 255;
        c[2] = double(b) * 255;
    }
    color = TZendraWebColor::Init(RoundChannel(c[0]), RoundChannel(c[1]), RoundChannel(c[2]), RoundChannel(c[3]));
    return true;
}

bool ParseColorOrAuto(const TZendraCssToken *token, TZendraWebColor &color) {
    if (ParseCssColor(token, color))
        return true;
    if (!IsKeyword(token, "auto") && !IsKeyword(token, "currentcolor"))
        return false;
    color = TZendraWebColor::MakeCurrentColor();
    return true;
}

// index, x and y change only on success. The second token is taken whenever it reads as a length
// or position keyword, and then the pair has to be valid; there is no falling back to one token.
bool ParseBackgroundPosition(TZendraTokenSpan list, int &index, TZendraCssLength &x, TZendraCssLength &y,
                             bool resolve) {
    TZendraCssLength first, second;
    if (!ParseCssLength(At(list, index), first, plfLength | plfPercentage, kPositionKeywords))
        return false;
    if (ParseCssLength(At(list, index + 1), second, plfLength | plfPercentage, kPositionKeywords)) {
        // Puts the horizontal part first when keywords show the reverse order, as in "top left" or
        // "center left". A vertical keyword followed by a plain length is not swapped, so "top
        // 10px" is refused by the next test, as are "left right" and "top bottom", which stay
        // wrong in either order.
        if ((IsVertical(first) && IsPositionKeyword(second)) || (IsPositionKeyword(first) && IsHorizontal(second)))
            std::swap(first, second);
        if (IsVertical(first) || IsHorizontal(second))
            return false;
        index += 2;
    } else {
        // One token leaves the other axis centred: "top" becomes center top, and "10px" becomes
        // 10px center.
        second = Keyword(kPosCenter);
        if (IsVertical(first)) {
            second = first;
            first = Keyword(kPosCenter);
        }
        index += 1;
    }
    if (resolve) {
        ResolvePosition(first);
        ResolvePosition(second);
    }
    x = first;
    y = second;
    return true;
}

bool ParseBackgroundSize(TZendraTokenSpan list, int &index, TZendraCssSize &size) {
    TZendraCssLength width, height;
    if (!ParseCssLength(At(list, index), width, plfLength | plfPercentage | plfNonNegative, kBackgroundSizeKeywords))
        return false;
    // Index 0 is auto, which may still be followed by a height. cover and contain stand alone and
    // are stored in both dimensions.
    if (width.IsPredefined && width.KeywordIndex != 0) { // cover or contain
        size = MakeCssSize(width, width);
        index += 1;
        return true;
    }
    if (ParseCssLength(At(list, index + 1), height, plfLength | plfPercentage | plfNonNegative, "auto"))
        index += 2;
    else {
        // Index 0 means auto both here and in the one-word list used for the height, so a missing
        // height and a written auto come out the same.
        height = Keyword(0);
        index += 1;
    }
    size = MakeCssSize(width, height);
    return true;
}

bool ParseBackgroundPositionSize(TZendraTokenSpan list, int &index, TZendraCssLength &x, TZendraCssLength &y,
                                 TZendraCssSize &size) {
    if (!ParseBackgroundPosition(list, index, x, y, true))
        return false;
    if (!IsCssDelim(At(list, index), '/')) {
        size = MakeCssSize(Keyword(0), Keyword(0));
        return true;
    }
    // If no size follows, index goes back to the slash, not to the start: the position before it
    // stays consumed although the result is false.
    int slash = index++;
    if (ParseBackgroundSize(list, index, size))
        return true;
    index = slash;
    return false;
}

bool ParseBorderWidth(const TZendraCssToken *token, TZendraCssLength &length) {
    if (!ParseCssLength(token, length, plfLength | plfNonNegative, "thin;medium;thick"))
        return false;
    if (length.IsPredefined)
        length.SetValue(kBorderWidthPixels[length.KeywordIndex], cssUnitsPx);
    return true;
}

// Each token is offered to the parts still unread, and the first parser that takes it wins. Since
// a part is closed once read, a repeat such as "solid solid" finds no taker and fails the whole
// value. An empty list succeeds with the defaults.
bool ParseBorderParts(TZendraTokenSpan list, TZendraCssLength &width, int32_t &style, TZendraWebColor &color) {
    width.SetValue(3, cssUnitsPx);
    style = 0;
    color = TZendraWebColor::MakeCurrentColor();
    bool haveWidth = false, haveStyle = false, haveColor = false;
    for (const TZendraCssToken *t : list) {
        if (!haveWidth && ParseBorderWidth(t, width))
            haveWidth = true;
        else if (!haveStyle && ParseKeywordIndex(t, style, kBorderStyleKeywords, 0))
            haveStyle = true;
        else if (!haveColor && ParseCssColor(t, color))
            haveColor = true;
        else
            return false;
    }
    return true;
}

bool ParseLengthPair(TZendraTokenSpan list, TZendraCssLength &first, TZendraCssLength &second, uint32_t flags) {
    if (list.empty() || list.size() > 2 || !ParseCssLength(list[0], first, flags))
        return false;
    if (list.size() == 1) {
        second = first;
        return true;
    }
    return ParseCssLength(list[1], second, flags);
}

int ParseLengthBox(TZendraTokenSpan list, TZendraCssLength (&values)[4], uint32_t flags, std::string_view keywords) {
    return ParseBox(list, values, [&](const TZendraCssToken *t, TZendraCssLength &l) {
        return ParseCssLength(t, l, flags, keywords);
    });
}

int ParseKeywordBox(TZendraTokenSpan list, int32_t (&values)[4], std::string_view keywords) {
    return ParseBox(list, values,
                    [&](const TZendraCssToken *t, int32_t &k) { return ParseKeywordIndex(t, k, keywords, 0); });
}

int ParseColorBox(TZendraTokenSpan list, TZendraWebColor (&values)[4]) {
    return ParseBox(list, values, [](const TZendraCssToken *t, TZendraWebColor &c) { return ParseCssColor(t, c); });
}

int ParseBorderWidthBox(TZendraTokenSpan list, TZendraCssLength (&values)[4]) {
    return ParseBox(list, values, [](const TZendraCssToken *t, TZendraCssLength &l) { return ParseBorderWidth(t, l); });
}

// A keyword is stored as a predefined index and a number as a unitless value, so readers must
// check IsPredefined to tell index 1 from weight 1.
bool ParseFontWeight(const TZendraCssToken *token, TZendraCssLength &weight) {
    int32_t k;
    if (ParseKeywordIndex(token, k, kFontWeightKeywords, 0)) {
        weight.SetPredefined(k);
        return true;
    }
    // Written as a negated range so that a NaN, for which both comparisons are false, is refused
    // too.
    if (!token || token->Kind != ctkNumber || !(token->Value >= 1 && token->Value <= 1000))
        return false;
    weight.SetValue(token->Value, cssUnitsNone);
    return true;
}

// Reads at most three tokens and stops at the first that fits no open part, leaving index there.
// In "italic bold 12px" it sets style 1 and weight bold, and index ends at 12px. Outputs are reset
// first, so parts not given count as normal.
bool ParseFontPrefix(TZendraTokenSpan list, int &index, int32_t &style, int32_t &variant, TZendraCssLength &weight) {
    style = variant = 0;
    weight.SetPredefined(0);
    bool haveStyle = false, haveVariant = false, haveWeight = false;
    int start = index;
    for (int looked = 0; looked < 3; ++looked) {
        const TZendraCssToken *t = At(list, index);
        if (!t)
            break;
        // "normal" could mean any of the three parts. It uses up one of the three turns but closes
        // none of them, so "normal bold" still reads the weight.
        if (IsKeyword(t, "normal")) {
        } else if (!haveStyle && ParseKeywordIndex(t, style, "normal;italic", 0))
            haveStyle = true;
        else if (!haveStyle && IsKeyword(t, "oblique")) {
            // oblique shares the index of italic.
            style = 1;
            haveStyle = true;
        } else if (!haveVariant && ParseKeywordIndex(t, variant, GetPropertyKeywords(zsid_font_variant), 0)) {
            // Any variant keyword beyond the first is folded into index 1.
            variant = std::min(variant, 1);
            haveVariant = true;
        } else if (!haveWeight && ParseFontWeight(t, weight))
            haveWeight = true;
        else
            break;
        ++index;
    }
    return index > start;
}

// These words are refused only as bare identifiers; a quoted family of the same name arrives as a
// string token and does not pass through here.
bool IsFamilyIdent(const TZendraCssToken *token) {
    if (!token || token->Kind != ctkIdent)
        return false;
    return KeywordPosition(token->Text, "default;initial;inherit;unset") < 0;
}

bool ParseFontFamilyList(TZendraTokenSpan list, int first, std::string &text) {
    text.clear();
    int n = int(list.size());
    // The loop admits start == n on purpose: after a trailing comma it sees one more, empty part
    // and refuses it. A first at the end of the list fails the same way.
    for (int start = std::max(first, 0); start <= n;) {
        int end = start;
        while (end < n && !IsCssDelim(list[end], ','))
            ++end;
        std::string family;
        if (end - start == 1 && list[start]->Kind == ctkString)
            family = list[start]->Text;
        else {
            bool any = false;
            // Joins the words with single spaces whether or not whitespace tokens lie between
            // them, so Times New Roman becomes one family. text may already hold earlier families
            // when this returns false.
            for (int i = start; i < end; ++i) {
                if (IsCssWhitespace(list[i]))
                    continue;
                if (!IsFamilyIdent(list[i]))
                    return false;
                if (any)
                    family += ' ';
                family += list[i]->Text;
                any = true;
            }
            if (!any)
                return false;
        }
        AppendFamily(text, family);
        start = end + 1;
        if (end == n)
            break;
    }
    return !text.empty();
}

// Handles both shapes of a URL: a finished url token, and a function whose only child is a string.
// Any additional child, whitespace included, makes the function form fail.
bool ParseUrlToken(const TZendraCssToken *token, std::string &url) {
    if (!token)
        return false;
    if (token->Kind == ctkUrl)
        url = token->Text;
    else if (token->Kind == ctkFunction && (SameTextAscii(token->Text, "url") || SameTextAscii(token->Text, "src")) &&
             token->Children.size() == 1 && token->Children[0].Kind == ctkString)
        url = token->Children[0].Text;
    else
        return false;
    url = TrimChars(url, " \n\r\t\f");
    return true;
}

bool ParseImageUrl(const TZendraCssToken *token, std::string &url) {
    if (IsKeyword(token, "none")) {
        url.clear();
        return true;
    }
    return ParseUrlToken(token, url);
}

} // namespace zendra
