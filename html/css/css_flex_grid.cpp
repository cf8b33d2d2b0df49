// The flex, flex-flow and gap shorthands, grid lines and their shorthands, grid track lists and
// the alignment values with their first/last baseline and safe/unsafe bits.
#include <cstdint>
#include <vector>

#include "css_keywords.h"
#include "css_style.h"
#include "css_token_list.h"
#include "string_id.h"
#include "zendra_strings.h"

namespace zendra {

namespace {

// ExpandFlex writes auto as Keyword(0), so auto has to stay the first word of this list.
constexpr std::string_view kFlexBasisKeywords = "auto;content;fit-content;min-content;max-content";
constexpr std::string_view kTrackKeywords = "auto;min-content;max-content";
constexpr std::string_view kAlignmentKeywords =
    "auto;normal;stretch;baseline;center;start;end;self-start;self-end;flex-start;flex-end";
// Added to a word's position in kAlignmentKeywords. Those positions run from 0 to 10, well below
// the lowest bit, so word and modifier can be told apart again: last baseline is 3 + 512 = 515.
constexpr int32_t kFirstBaseline = 256, kLastBaseline = 512, kUnsafe = 1024, kSafe = 2048;
constexpr int32_t kMaxRepeat = 1000;

TZendraCssLength Keyword(int32_t index) {
    TZendraCssLength l;
    l.SetPredefined(index);
    return l;
}

// Leaves value untouched when the token is missing, no number or negative. ExpandFlex relies on
// that: a failed try keeps the default and the same token can then be tried as a basis.
bool FlexNumber(const TZendraCssToken *t, float &value) {
    if (!t || t->Kind != ctkNumber || t->Value < 0)
        return false;
    value = t->Value;
    return true;
}

bool FlexBasis(const TZendraCssToken *t, TZendraCssLength &basis) {
    return ParseCssLength(t, basis, plfLength | plfPercentage | plfNonNegative, kFlexBasisKeywords);
}

bool IsInteger(const TZendraCssToken *t) {
    return t && t->Kind == ctkNumber && t->NumberType == 0;
}

// The result is -1 without a comma and 0 when the list starts with one, so the callers' test comma
// < 1 covers both cases.
int FirstComma(const TZendraCssTokenList &arguments) {
    for (size_t i = 0; i < arguments.size(); ++i)
        if (IsCssDelim(&arguments[i], ','))
            return int(i);
    return -1;
}

bool TrackSize(const TZendraCssToken *t, TZendraCssLength &length) {
    return ParseCssLength(t, length, plfLength | plfPercentage | plfNonNegative, kTrackKeywords);
}

// One track (a minmax() takes three entries) appended to tracks.
bool ParseGridTrack(const TZendraCssToken *t, std::vector<TZendraCssLength> &tracks) {
    // A minmax() becomes a marker followed by its two sizes, so whoever walks the list has to take
    // three entries at once when it meets kGridMinMaxMarker.
    if (t->Kind == ctkFunction && SameTextAscii(t->Text, "minmax")) {
        int comma = FirstComma(t->Children);
        TZendraCssLength minimum, maximum;
        // There has to be something on both sides of the comma: with three children and the comma
        // at 1, the test 1 >= 2 is false and both sizes are read. Both are parsed before the first
        // push_back, so a refused minmax() leaves tracks as it was.
        if (comma < 1 || comma >= int(t->Children.size()) - 1 || !TrackSize(&t->Children[0], minimum) ||
            !TrackSize(&t->Children[comma + 1], maximum))
            return false;
        tracks.push_back(Keyword(kGridMinMaxMarker));
        tracks.push_back(minimum);
        tracks.push_back(maximum);
        return true;
    }
    TZendraCssLength length;
    if (!TrackSize(t, length))
        return false;
    tracks.push_back(length);
    return true;
}

// The range is half open: the token at end is not copied.
TZendraCssTokenList CopyRange(const TZendraCssTokenList &tokens, size_t begin, size_t end) {
    return TZendraCssTokenList(tokens.begin() + long(begin), tokens.begin() + long(end));
}

} // namespace

// Works out all three longhands before storing any, so a value that doesn't fit returns early and
// leaves earlier declarations in force. Parts left out keep the defaults set here, 1 1 0%: "2"
// gives 2 1 0% and "10px" gives 1 1 10px.
void TZendraStyle::ExpandFlex(const TZendraCssTokenList &tokens, bool important) {
    float grow = 1, shrink = 1, number;
    TZendraCssLength basis;
    basis.SetValue(0, cssUnitsPercentage);
    auto t = [&](int i) { return SafeTokenAt(tokens, i); };
    switch (tokens.size()) {
    case 1:
        // The words stand for whole triples: initial is 0 1 auto, auto is 1 1 auto and none is 0 0
        // auto.
        if (IsKeyword(t(0), "initial")) {
            grow = 0;
            basis = Keyword(0);
        } else if (IsKeyword(t(0), "auto"))
            basis = Keyword(0);
        else if (IsKeyword(t(0), "none")) {
            grow = shrink = 0;
            basis = Keyword(0);
        } else if (!FlexNumber(t(0), grow) && !FlexBasis(t(0), basis))
            return;
        break;
    case 2:
        // A number in first place is the grow factor, and the second token is tried as shrink
        // before basis. So "1 0" means grow 1, shrink 0 with the basis still 0%, while "2 30%" and
        // "30% 2" both give 2 1 30%.
        if (FlexNumber(t(0), grow)) {
            if (!FlexNumber(t(1), shrink) && !FlexBasis(t(1), basis))
                return;
        } else if (!FlexBasis(t(0), basis) || !FlexNumber(t(1), grow))
            return;
        break;
    case 3:
        // The basis may stand at either end but not between the numbers: "1 0 auto" and "auto 1 0"
        // give the same result.
        if (FlexNumber(t(0), number)) {
            grow = number;
            if (!FlexNumber(t(1), shrink) || !FlexBasis(t(2), basis))
                return;
        } else if (!FlexBasis(t(0), basis) || !FlexNumber(t(1), grow) || !FlexNumber(t(2), shrink))
            return;
        break;
    default:
        return;
    }
    StoreProperty(zsid_flex_grow, TZendraPropertyValue::InitNumber(grow, important));
    StoreProperty(zsid_flex_shrink, TZendraPropertyValue::InitNumber(shrink, important));
    StoreProperty(zsid_flex_basis, TZendraPropertyValue::InitLength(basis, important));
}

// Takes the two parts in either order, each at most once. A second direction, a second wrap or an
// unknown word drops the whole declaration. Both longhands are stored even when one part was
// given, so the shorthand also replaces an earlier value of the other.
void TZendraStyle::ExpandFlexFlow(const TZendraCssTokenList &tokens, bool important) {
    int32_t direction = 0, wrap = 0;
    bool haveDirection = false, haveWrap = false;
    for (const auto &t : tokens) {
        if (!haveDirection && ParseKeywordIndex(&t, direction, GetPropertyKeywords(zsid_flex_direction), 0))
            haveDirection = true;
        else if (!haveWrap && ParseKeywordIndex(&t, wrap, GetPropertyKeywords(zsid_flex_wrap), 0))
            haveWrap = true;
        else
            return;
    }
    StoreProperty(zsid_flex_direction, TZendraPropertyValue::InitKeyword(direction, important));
    StoreProperty(zsid_flex_wrap, TZendraPropertyValue::InitKeyword(wrap, important));
}

void TZendraStyle::ExpandGap(const TZendraCssTokenList &tokens, bool important) {
    TZendraCssLength box[4];
    int n = ParseLengthBox(TokenRefs(tokens), box, plfLength | plfPercentage | plfNonNegative, "normal");
    if (n == 0)
        return;
    StoreProperty(zsid_row_gap, TZendraPropertyValue::InitLength(box[0], important));
    // With a single length the column gap repeats the row gap: "10px" gives 10px for both, "10px
    // 20px" gives rows 10px and columns 20px.
    StoreProperty(zsid_column_gap, TZendraPropertyValue::InitLength(box[n >= 2 ? 1 : 0], important));
}

// Splits the value at its first slash and hands each part to the matching longhand. In "1 / span
// 2" the slash is token 1, so start gets token 0 and end gets tokens 2 and 3.
void TZendraStyle::ExpandGridLine(int32_t propertyId, const TZendraCssTokenList &tokens, bool important) {
    bool column = propertyId == zsid_grid_column;
    int32_t start = column ? zsid_grid_column_start : zsid_grid_row_start;
    int32_t end = column ? zsid_grid_column_end : zsid_grid_row_end;
    size_t slash = 0;
    while (slash < tokens.size() && !IsCssDelim(&tokens[slash], '/'))
        ++slash;
    // Without a slash the end line is stored as auto, so an end set by an earlier declaration
    // doesn't survive the shorthand.
    if (slash == tokens.size()) {
        AddProperty(start, tokens, "", important);
        StoreProperty(end, TZendraPropertyValue::InitLength(Keyword(0), important));
        return;
    }
    // A slash with nothing before or after it drops both halves, not just the empty one.
    if (slash == 0 || slash + 1 == tokens.size())
        return;
    AddProperty(start, CopyRange(tokens, 0, slash), "", important);
    AddProperty(end, CopyRange(tokens, slash + 1, tokens.size()), "", important);
}

void TZendraStyle::ParseGridTemplate(int32_t propertyId, const TZendraCssTokenList &tokens, bool important) {
    // The word none is stored as a single length and not as a list, so readers of the property
    // have to expect both forms.
    if (tokens.size() == 1 && IsKeyword(&tokens[0], "none")) {
        StoreProperty(propertyId, TZendraPropertyValue::InitLength(Keyword(0), important));
        return;
    }
    std::vector<TZendraCssLength> list;
    // Counted apart from list.size(), since a minmax() is one track but three entries; the limit
    // is on tracks.
    size_t trackCount = 0;
    for (const auto &t : tokens) {
        if (t.Kind == ctkFunction && SameTextAscii(t.Text, "repeat")) {
            const TZendraCssTokenList &args = t.Children;
            int comma = FirstComma(args);
            const TZendraCssToken *count = SafeTokenAt(args, 0);
            // The count has to be a whole number of at least 1. A word in its place, such as
            // auto-fill, drops the whole declaration.
            if (comma < 1 || comma >= int(args.size()) - 1 || !IsInteger(count) || count->Value < 1)
                return;
            // The cap is applied before the cast, because converting a value outside the range of
            // int32_t is undefined.
            int32_t times = count->Value > kMaxRepeat ? kMaxRepeat : int32_t(count->Value);
            std::vector<TZendraCssLength> run;
            size_t runTracks = 0;
            // The run is parsed once and then copied. In repeat(3, 10px minmax(20px, auto)) it has
            // 2 tracks in 4 entries, so the list grows by 12 entries and trackCount by 6.
            for (size_t i = comma + 1; i < args.size(); ++i, ++runTracks)
                if (!ParseGridTrack(&args[i], run))
                    return;
            // However many tracks a run holds, the whole list stays within the track limit.
            for (int32_t k = 0; k < times && trackCount + runTracks <= kMaxGridTracks; ++k) {
                list.insert(list.end(), run.begin(), run.end());
                trackCount += runTracks;
            }
        } else {
            if (!ParseGridTrack(&t, list))
                return;
            // A plain track past the limit drops the declaration, whereas a repeat() just stops
            // before the copy that would cross it.
            if (++trackCount > kMaxGridTracks)
                return;
        }
    }
    // The list can be empty when the value had no tokens, or when one run alone is longer than the
    // limit and so was not copied at all.
    if (!list.empty())
        StoreProperty(propertyId, TZendraPropertyValue::InitLengthList(std::move(list), important));
}

void TZendraStyle::ParseAlignment(int32_t propertyId, const TZendraCssTokenList &tokens, bool important) {
    if (tokens.empty() || tokens.size() > 2)
        return;
    for (const auto &t : tokens)
        if (t.Kind != ctkIdent)
            return;
    // The keyword list is shared between the alignment properties, but align-items has no auto, so
    // it is refused here.
    if (propertyId == zsid_align_items && IsKeyword(&tokens[0], "auto"))
        return;
    int32_t value;
    if (tokens.size() == 1) {
        if (!ParseKeywordIndex(&tokens[0], value, kAlignmentKeywords, 0))
            return;
    } else {
        const TZendraCssToken *first = &tokens[0], *second = &tokens[1];
        // Puts baseline second, so that "baseline last" goes through the same test as "last
        // baseline".
        if (IsKeyword(first, "baseline"))
            std::swap(first, second);
        // Serves only to check that the word may follow safe or unsafe. It is a position in the
        // shorter list, where center is 0; the stored value needs the position in
        // kAlignmentKeywords, where center is 4, so safe center is 4 + 2048 = 2052.
        int32_t k;
        if (IsKeyword(second, "baseline") && (IsKeyword(first, "first") || IsKeyword(first, "last")))
            value = KeywordPosition("baseline", kAlignmentKeywords) +
                    (IsKeyword(first, "first") ? kFirstBaseline : kLastBaseline);
        else if (ParseKeywordIndex(second, k, "center;start;end;self-start;self-end;flex-start;flex-end", 0) &&
                 (IsKeyword(first, "safe") || IsKeyword(first, "unsafe")))
            value = KeywordPosition(second->Text, kAlignmentKeywords) + (IsKeyword(first, "safe") ? kSafe : kUnsafe);
        else
            return;
    }
    StoreProperty(propertyId, TZendraPropertyValue::InitKeyword(value, important));
}

void TZendraStyle::ParseGridLine(int32_t propertyId, const TZendraCssTokenList &tokens, bool important) {
    TZendraCssLength line;
    const TZendraCssToken *first = SafeTokenAt(tokens, 0), *second = SafeTokenAt(tokens, 1);
    if (tokens.size() == 1 && IsKeyword(first, "auto"))
        line = Keyword(0);
    else if (tokens.size() == 1 && IsInteger(first) && first->Value != 0)
        line.SetValue(first->Value, first->Value > 0 ? cssUnitsNone : cssUnitsFr);
    else if (tokens.size() == 2 && IsKeyword(first, "span") && IsInteger(second) && second->Value > 0)
        line.SetValue(-second->Value, cssUnitsNone);
    else
        return;
    StoreProperty(propertyId, TZendraPropertyValue::InitLength(line, important));
}

} // namespace zendra
