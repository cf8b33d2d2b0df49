/*
 * Turns CSS declarations into a map from property id to parsed value. Text, tokens or a parser
 * yield raw declarations, which AddRawDeclaration names and hands to AddProperty. That method
 * keeps values with var() or relative math as token lists and tries the rest as a longhand, then a
 * shorthand, then a custom property. StoreProperty gives each value an order number, and
 * StoreWithOrder lets importance and then order decide which declaration stays. ResolveDeferred
 * later parses the held-back math again with a calculation context, under the order it was
 * declared with.
 */
#include "css_style.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "css_keywords.h"
#include "css_parser.h"
#include "css_tokenizer.h"
#include "css_shorthand_table.h"
#include "css_token_list.h"
#include "string_id.h"
#include "zendra_strings.h"

namespace zendra {

namespace {

constexpr uint32_t kLengthOrPercent = plfLength | plfPercentage;
constexpr uint32_t kNotNegative = kLengthOrPercent | plfNonNegative;
constexpr uint32_t kNotNegativeOrNumber = kNotNegative | plfNumber;
// Integers are held within this magnitude because it fits an int32_t, whose largest value is about
// 2.147e9.
constexpr float kIntegerLimit = 1e9f;

// The keyword-valued properties whose value is one identifier of their list.
bool IsKeywordProperty(int32_t id) {
    switch (id) {
    case zsid_display:
    case zsid_visibility:
    case zsid_user_select:
    case zsid_position:
    case zsid_float:
    case zsid_clear:
    case zsid_appearance:
    case zsid_box_sizing:
    case zsid_overflow:
    case zsid_overflow_x:
    case zsid_text_align:
    case zsid_vertical_align:
    case zsid_text_transform:
    case zsid_white_space:
    case zsid_font_style:
    case zsid_font_variant:
    case zsid_text_decoration_style:
    case zsid_list_style_type:
    case zsid_list_style_position:
    case zsid_border_top_style:
    case zsid_border_right_style:
    case zsid_border_bottom_style:
    case zsid_border_left_style:
    case zsid_border_collapse:
    case zsid_table_layout:
    case zsid_flex_direction:
    case zsid_flex_wrap:
    case zsid_justify_content:
    case zsid_align_content:
    case zsid_caption_side:
    case zsid_overflow_wrap:
        return true;
    default:
        return false;
    }
}

// Keywords and flags of the properties whose value is one length.
struct LengthRow {
    // The accepted keywords, separated by semicolons; empty where the property takes none.
    std::string_view Keywords;
    uint32_t Flags;
};

// The row is filled only when the result is true, so a caller must not read it after false.
bool LengthProperty(int32_t id, LengthRow &row) {
    constexpr std::string_view kSizing = "auto;fit-content;min-content;max-content";
    constexpr std::string_view kMaxSizing = "none;fit-content;min-content;max-content";
    switch (id) {
    case zsid_z_index:
        row = {"auto", plfInteger};
        return true;
    case zsid_text_indent:
        row = {"", kLengthOrPercent};
        return true;
    case zsid_padding_top:
    case zsid_padding_right:
    case zsid_padding_bottom:
    case zsid_padding_left:
        // Padding refuses negative lengths, while the offsets and margins below allow them along
        // with auto.
        row = {"", kNotNegative};
        return true;
    case zsid_top:
    case zsid_right:
    case zsid_bottom:
    case zsid_left:
    case zsid_margin_top:
    case zsid_margin_right:
    case zsid_margin_bottom:
    case zsid_margin_left:
        row = {"auto", kLengthOrPercent};
        return true;
    case zsid_width:
    case zsid_height:
    case zsid_min_width:
    case zsid_min_height:
        row = {kSizing, kNotNegative};
        return true;
    case zsid_max_width:
    case zsid_max_height:
        row = {kMaxSizing, kNotNegative};
        return true;
    case zsid_line_height:
        // A bare number is accepted next to lengths and percentages, as in a line height of 1.5.
        row = {"normal", kNotNegativeOrNumber};
        return true;
    case zsid_font_size:
        row = {"xx-small;x-small;small;medium;large;x-large;xx-large;smaller;larger", kNotNegative};
        return true;
    case zsid_text_decoration_thickness:
        row = {"auto;from-font", kNotNegative};
        return true;
    case zsid_flex_basis:
        row = {"auto;content;fit-content;min-content;max-content", kNotNegative};
        return true;
    case zsid_row_gap:
    case zsid_column_gap:
        row = {"normal", kNotNegative};
        return true;
    default:
        return false;
    }
}

// An id without an alias comes back unchanged, so any id may be passed. The longhand and shorthand
// switches then need a case for the target name only.
int32_t Alias(int32_t id) {
    switch (id) {
    case zsid_word_wrap:
        return zsid_overflow_wrap;
    case zsid_grid_gap:
        return zsid_gap;
    case zsid_grid_row_gap:
        return zsid_row_gap;
    case zsid_grid_column_gap:
        return zsid_column_gap;
    case zsid_font_variant_caps:
        return zsid_font_variant;
    default:
        return id;
    }
}

bool IsCustomPropertyName(std::string_view name) {
    // At least one character must follow the two dashes, so "--" alone is not a custom property
    // name.
    return name.size() >= 3 && name.starts_with("--");
}

const TZendraCssToken *OnlyToken(const TZendraCssTokenList &tokens) {
    // Null stands for an empty list as well as for several tokens, so code that reads the token
    // directly has to test it first.
    return tokens.size() == 1 ? &tokens[0] : nullptr;
}

// The corner radius longhands and the ids their two axes are stored under.
bool CornerAxes(int32_t id, int32_t &x, int32_t &y) {
    // The four x ids are followed by the four y ids in the same corner order. An id two places
    // into the corner range therefore maps to the third x id and, four further on, the third y id.
    static_assert(zsid_border_top_left_radius_y - zsid_border_top_left_radius_x == 4);
    if (id < zsid_border_top_left_radius || id > zsid_border_bottom_left_radius)
        return false;
    x = zsid_border_top_left_radius_x + (id - zsid_border_top_left_radius);
    y = x + 4;
    return true;
}

// The tokens of a declaration list but its whitespace: every value loses its whitespace at every
// depth, and between names, colons, values and "!important" whitespace carries nothing, so it is
// dropped as it is read rather than stored and stripped.
TZendraCssTokenList TokenizeWithoutWhitespace(std::string_view text) {
    TZendraCssTokenList tokens;
    TZendraCssTokenizer tokenizer(text);
    for (;;) {
        auto token = tokenizer.NextToken();
        // The end token only stops the loop and is not stored, so empty text gives an empty list.
        if (token.Kind == ctkEnd)
            return tokens;
        if (token.Kind != ctkWhitespace)
            tokens.push_back(std::move(token));
    }
}

} // namespace

std::string_view MapVendorPropertyName(std::string_view name) {
    // The result views either a literal or the caller's own characters, so the name passed in must
    // outlive it.
    if (name == "-webkit-user-select" || name == "-moz-user-select" || name == "-ms-user-select")
        return "user-select";
    return name;
}

void TZendraStyle::Clear() {
    Properties.clear();
    // Numbering restarts with the empty map, and the flags drop with it, since StoreWithOrder only
    // ever raises them.
    Counter = 0;
    HasVarValues = HasDeferredValues = false;
}

void TZendraStyle::ParseDeclarations(std::string_view text, const std::string &baseUrl) {
    // The declaration reader groups a flat list as it goes; the list is thrown away afterwards,
    // so its tokens are taken over rather than copied.
    TZendraCssRawDeclarationList declarations;
    TZendraCssRawRuleList nested;
    // The reader needs somewhere to put nested rules; they are collected in this local list and
    // dropped with it.
    ParseRawDeclarations(TokenizeWithoutWhitespace(text), declarations, nested);
    AddRawDeclarations(declarations, baseUrl);
}

void TZendraStyle::AddDeclarations(const TZendraCssTokenList &tokens, const std::string &baseUrl) {
    TZendraCssRawDeclarationList declarations;
    TZendraCssRawRuleList nested; // nested rules are dropped here
    ParseRawDeclarations(tokens, declarations, nested);
    AddRawDeclarations(declarations, baseUrl);
}

void TZendraStyle::AddDeclarations(TZendraCssTokenList &&tokens, const std::string &baseUrl) {
    TZendraCssRawDeclarationList declarations;
    TZendraCssRawRuleList nested; // nested rules are dropped here
    ParseRawDeclarations(std::move(tokens), declarations, nested);
    AddRawDeclarations(declarations, baseUrl);
}

// Nested rules are dropped here.
void TZendraStyle::AddDeclarations(TZendraCssParser &parser, const std::string &baseUrl) {
    // The parser's own declaration object is filled anew on each round, so its contents are valid
    // only until the next read.
    TZendraCssRawDeclaration &declaration = parser.Declaration;
    TZendraCssRawRuleList nested;
    while (parser.ConsumeNextDeclaration(declaration, nested)) {
        AddRawDeclaration(declaration, baseUrl);
        // Emptying the list each round keeps dropped rules from piling up while a long block is
        // read.
        nested.clear();
    }
}

void TZendraStyle::AddRawDeclarations(TZendraCssRawDeclarationList &declarations, const std::string &baseUrl) {
    for (TZendraCssRawDeclaration &d : declarations)
        AddRawDeclaration(d, baseUrl);
}

void TZendraStyle::AddRawDeclaration(TZendraCssRawDeclaration &declaration, const std::string &baseUrl) {
    // The value is stripped in place, which is why the declaration is not const. AddProperty tells
    // single values from lists by counting tokens, so a remaining space would make one keyword
    // look like two tokens.
    StripWhitespaceTokens(declaration.Value, nullptr);
    // The reader has lower-cased every name but a custom property's, which is kept as written:
    // every name is interned as it stands.
    int32_t id = InternString(MapVendorPropertyName(declaration.Name));
    AddProperty(id, declaration.Value, baseUrl, declaration.Important);
}

void TZendraStyle::AddPropertyText(int32_t propertyId, std::string_view text, const std::string &baseUrl,
                                   bool important) {
    // The text is grouped and stripped of whitespace here, because AddProperty expects its tokens
    // in that form.
    AddProperty(propertyId, TokenizeCssValue(text, cppGroup | cppStripWhitespace, nullptr), baseUrl, important);
}

void TZendraStyle::AddProperty(int32_t propertyId, const TZendraCssTokenList &tokens, const std::string &baseUrl,
                               bool important) {
    std::string_view name = IdToString(propertyId);
    // An empty value is ignored for ordinary properties but is meaningful for a custom one, so
    // names starting with two dashes go on.
    if (tokens.empty() && !name.starts_with("--"))
        return;
    // This test comes before any parsing, since the value is unknown until its variables are
    // replaced. The whole list is copied under the id as declared, together with the base URL, so
    // that it can be parsed later.
    if (ContainsVar(tokens)) {
        TZendraCssTokenList copy;
        CopyTokens(tokens, copy);
        StoreProperty(propertyId, TZendraPropertyValue::InitTokens(std::move(copy), baseUrl, true, important));
        return;
    }
    // Without a context such math cannot be turned into a value yet, so the tokens are kept and
    // marked Deferred. While ResolveDeferredProperty runs, the context is set and the same tokens
    // fall through to the parsing below instead of being deferred again.
    if (!ActiveCalcContext && ContainsRelativeMath(tokens)) {
        TZendraCssTokenList copy;
        CopyTokens(tokens, copy);
        TZendraPropertyValue v = TZendraPropertyValue::InitTokens(std::move(copy), baseUrl, false, important);
        v.Deferred = true;
        StoreProperty(propertyId, std::move(v));
        return;
    }
    const TZendraCssToken *token = OnlyToken(tokens);
    // The keyword is handled ahead of the property switches, so no longhand or shorthand parser
    // has to know it.
    if (IsKeyword(token, "inherit")) {
        SetInherit(propertyId, important);
        return;
    }
    int32_t id = Alias(propertyId);
    // The vertical axis has no slot of its own: zsid_overflow holds it and zsid_overflow_x the
    // horizontal one. A declared overflow-y is therefore redirected to zsid_overflow, and the two
    // flags remember which name was written.
    bool declaredOverflow = id == zsid_overflow, declaredOverflowY = id == zsid_overflow_y;
    if (declaredOverflowY)
        id = zsid_overflow;
    // One keyword for overflow sets both axes. The horizontal one is stored here, and AddLonghand
    // stores the vertical one below; for overflow-y this step is skipped, so the horizontal axis
    // keeps its value.
    if (declaredOverflow && token)
        if (int32_t k = KeywordPosition(token->Kind == ctkIdent ? token->Text : "", GetPropertyKeywords(id)); k >= 0)
            StoreProperty(zsid_overflow_x, TZendraPropertyValue::InitKeyword(k, important));
    // With two keywords the first is horizontal and the second vertical: "hidden scroll" puts
    // hidden in zsid_overflow_x and scroll in zsid_overflow. Both must parse or neither is stored,
    // and overflow-y accepts no pair.
    if (id == zsid_overflow && tokens.size() == 2) {
        if (declaredOverflowY)
            return;
        int32_t x, y;
        std::string_view list = GetPropertyKeywords(zsid_overflow);
        if (ParseKeywordIndex(&tokens[0], x, list, 0) && ParseKeywordIndex(&tokens[1], y, list, 0)) {
            StoreProperty(zsid_overflow_x, TZendraPropertyValue::InitKeyword(x, important));
            StoreProperty(zsid_overflow, TZendraPropertyValue::InitKeyword(y, important));
        }
        return;
    }
    // True means that the id was recognised, not that the value was valid. A known property with a
    // bad value ends here and leaves any earlier declaration in place.
    if (AddLonghand(id, tokens, baseUrl, important) || AddShorthand(id, tokens, baseUrl, important))
        return;
    // Only ids that neither switch knows get this far. Custom properties are kept as tokens, even
    // empty ones, and other unknown names are dropped.
    if (IsCustomPropertyName(name) && (tokens.empty() || IsValidDeclarationValue(tokens, 0))) {
        TZendraCssTokenList copy;
        CopyTokens(tokens, copy);
        StoreProperty(propertyId, TZendraPropertyValue::InitTokens(std::move(copy), baseUrl, false, important));
    }
}

void TZendraStyle::AddKeywordProperty(int32_t id, const TZendraCssToken *token, bool important) {
    if (!token || token->Kind != ctkIdent)
        return;
    std::string_view list = GetPropertyKeywords(id);
    int32_t k = KeywordPosition(token->Text, list);
    // Of the properties handled here, initial is translated only for display and visibility; for
    // the others nothing is stored.
    if (IsKeyword(token, "initial")) {
        if (id == zsid_display)
            k = KeywordPosition("inline", list);
        else if (id == zsid_visibility)
            k = KeywordPosition("visible", list);
        else
            return;
    } else if (id == zsid_font_style && IsKeyword(token, "oblique"))
        k = 1;
    else if (id == zsid_font_variant && k > 1)
        k = 1;
    if (k >= 0)
        StoreProperty(id, TZendraPropertyValue::InitKeyword(k, important));
}

bool TZendraStyle::AddLonghand(int32_t id, const TZendraCssTokenList &tokens, const std::string &baseUrl,
                               bool important) {
    const TZendraCssToken *token = OnlyToken(tokens);
    // The two table-like tests take the plain cases, and the switch below holds only properties
    // with a parser or storage form of their own.
    if (IsKeywordProperty(id)) {
        AddKeywordProperty(id, token, important);
        return true;
    }
    LengthRow row;
    if (LengthProperty(id, row)) {
        AddLengthProperty(id, token, row.Keywords, row.Flags, important);
        return true;
    }
    TZendraWebColor color;
    TZendraCssLength length;
    std::string text;
    int32_t x, y;
    switch (id) {
    case zsid_color:
        // For the color property itself the current colour can only be the parent's, so the
        // keyword is stored as inheritance.
        if (IsKeyword(token, "currentcolor"))
            SetInherit(id, important);
        else if (ParseCssColor(token, color))
            StoreProperty(id, TZendraPropertyValue::InitColor(color, important));
        return true;
    case zsid_background_color:
    case zsid_outline_color:
    case zsid_border_top_color:
    case zsid_border_right_color:
    case zsid_border_bottom_color:
    case zsid_border_left_color:
        if (ParseCssColor(token, color))
            StoreProperty(id, TZendraPropertyValue::InitColor(color, important));
        return true;
    case zsid_text_decoration_color:
    case zsid_text_emphasis_color:
        if (ParseColorOrAuto(token, color))
            StoreProperty(id, TZendraPropertyValue::InitColor(color, important));
        return true;
    case zsid_border_top_width:
    case zsid_border_right_width:
    case zsid_border_bottom_width:
    case zsid_border_left_width:
    case zsid_outline_width:
        if (ParseBorderWidth(token, length))
            StoreProperty(id, TZendraPropertyValue::InitLength(length, important));
        return true;
    case zsid_outline_style:
        if (ParseKeywordIndex(token, x, kBorderStyleKeywords, 0))
            StoreProperty(id, TZendraPropertyValue::InitKeyword(x, important));
        return true;
    case zsid_border_radius_x:
    case zsid_border_radius_y: {
        // Sets one axis of all four corners and leaves the other axis as it was. A count of zero
        // means that the value did not parse, and nothing is stored.
        TZendraCssLength box[4];
        if (int n = ParseLengthBox(TokenRefs(tokens), box, kNotNegative))
            StoreBoxLengths(id == zsid_border_radius_x ? zsid_border_top_left_radius_x : zsid_border_top_left_radius_y,
                            box, n, important);
        return true;
    }
    case zsid_border_spacing: {
        TZendraCssLength second;
        // The two axes are kept under ids of their own, and both are stored or neither is.
        if (ParseLengthPair(TokenRefs(tokens), length, second, plfLength | plfNonNegative)) {
            StoreProperty(zsid__zendra_border_spacing_x, TZendraPropertyValue::InitLength(length, important));
            StoreProperty(zsid__zendra_border_spacing_y, TZendraPropertyValue::InitLength(second, important));
        }
        return true;
    }
    case zsid_list_style_image:
        if (ParseImageUrl(token, text)) {
            StoreProperty(id, TZendraPropertyValue::InitString(text, important));
            // The base URL that was in force for this declaration is stored beside the image with
            // the same importance, so a later declaration replaces both together.
            StoreProperty(zsid_list_style_image_baseurl, TZendraPropertyValue::InitString(baseUrl, important));
        }
        return true;
    case zsid_font_family:
        if (ParseFontFamilyList(TokenRefs(tokens), 0, text))
            StoreProperty(id, TZendraPropertyValue::InitString(text, important));
        return true;
    case zsid_font_weight:
        if (ParseFontWeight(token, length))
            StoreProperty(id, TZendraPropertyValue::InitLength(length, important));
        return true;
    case zsid_text_emphasis_style:
    case zsid_content:
    case zsid_cursor:
    case zsid_transform:
    case zsid_transform_origin:
    case zsid_fill:
    case zsid_stroke:
    case zsid_stroke_width:
    case zsid_fill_opacity:
    case zsid_stroke_opacity:
    case zsid_fill_rule:
        // These values are not checked here: the whole token list is written back as text and left
        // for the reader of the property to interpret.
        StoreProperty(id, TZendraPropertyValue::InitString(TokensToText(tokens, 0, -1, true), important));
        return true;
    case zsid_flex_grow:
    case zsid_flex_shrink:
        // A negative factor is ignored rather than clamped, unlike opacity below.
        if (token && token->Kind == ctkNumber && token->Value >= 0)
            StoreProperty(id, TZendraPropertyValue::InitNumber(token->Value, important));
        return true;
    case zsid_opacity:
        // Numbers and percentages end up on the same scale from 0 to 1: 1.5 becomes 1, 50% becomes
        // 0.5, and 150% is clamped to 100 before the division and gives 1.
        if (token && token->Kind == ctkNumber)
            StoreProperty(id, TZendraPropertyValue::InitNumber(std::clamp(token->Value, 0.0f, 1.0f), important));
        else if (token && token->Kind == ctkPercentage)
            StoreProperty(id,
                          TZendraPropertyValue::InitNumber(std::clamp(token->Value, 0.0f, 100.0f) / 100, important));
        return true;
    case zsid_aspect_ratio:
        AddAspectRatio(tokens, important);
        return true;
    case zsid_order:
        // Clamped as z-index is, so that the conversion to an integer is always defined.
        if (token && token->Kind == ctkNumber && token->NumberType == 0)
            StoreProperty(id, TZendraPropertyValue::InitKeyword(
                                  int32_t(std::nearbyint(ClampMagnitude(token->Value, kIntegerLimit))), important));
        return true;
    case zsid_grid_column_start:
    case zsid_grid_column_end:
    case zsid_grid_row_start:
    case zsid_grid_row_end:
        ParseGridLine(id, tokens, important);
        return true;
    case zsid_counter_reset:
    case zsid_counter_increment: {
        std::vector<std::string> list;
        // Each token becomes one string of the list, so a counter's name and its number are
        // separate entries.
        for (const auto &t : tokens)
            list.push_back(TokenToText(&t, true));
        StoreProperty(id, TZendraPropertyValue::InitStringList(std::move(list), important));
        return true;
    }
    case zsid_margin:
    case zsid_padding: {
        TZendraCssLength box[4];
        bool margin = id == zsid_margin;
        // Margins may be negative or auto; padding may be neither. The count returned tells
        // StoreBoxLengths how to spread the values over the sides.
        if (int n =
                ParseLengthBox(TokenRefs(tokens), box, margin ? kLengthOrPercent : kNotNegative, margin ? "auto" : ""))
            StoreBoxLengths(margin ? zsid_margin_top : zsid_padding_top, box, n, important);
        return true;
    }
    case zsid_border_width: {
        TZendraCssLength box[4];
        if (int n = ParseBorderWidthBox(TokenRefs(tokens), box))
            StoreBoxLengths(zsid_border_top_width, box, n, important);
        return true;
    }
    case zsid_border_style: {
        int32_t box[4];
        if (int n = ParseKeywordBox(TokenRefs(tokens), box, kBorderStyleKeywords))
            StoreBoxKeywords(zsid_border_top_style, box, n, important);
        return true;
    }
    case zsid_border_color: {
        TZendraWebColor box[4];
        if (int n = ParseColorBox(TokenRefs(tokens), box))
            StoreBoxColors(zsid_border_top_color, box, n, important);
        return true;
    }
    default:
        // The corner longhands are recognised by their id range instead of by case labels. False
        // is returned only when this test fails too, which sends AddProperty on to AddShorthand.
        if (CornerAxes(id, x, y)) {
            AddCornerRadius(id, tokens, important);
            return true;
        }
        return false;
    }
}

bool TZendraStyle::AddShorthand(int32_t id, const TZendraCssTokenList &tokens, const std::string &baseUrl,
                                bool important) {
    // The result follows AddLonghand's convention: true claims the id even if the expansion stored
    // nothing. False leaves AddProperty to test for a custom property.
    switch (id) {
    case zsid_background:
        ExpandBackground(tokens, baseUrl, important);
        return true;
    case zsid_background_image:
        ExpandBackgroundImage(tokens, baseUrl, important);
        return true;
    case zsid_background_position:
        ExpandBackgroundPosition(tokens, important);
        return true;
    case zsid_background_size:
        ExpandBackgroundSize(tokens, important);
        return true;
    case zsid_background_repeat:
    case zsid_background_attachment:
    case zsid_background_origin:
    case zsid_background_clip:
        ExpandBackgroundKeywords(id, tokens, important);
        return true;
    case zsid_border:
        ExpandBorder(tokens, important);
        return true;
    case zsid_border_top:
    case zsid_border_right:
    case zsid_border_bottom:
    case zsid_border_left:
        ExpandBorderSide(id, tokens, important);
        return true;
    case zsid_outline:
        ExpandOutline(tokens, important);
        return true;
    case zsid_border_radius:
        ExpandBorderRadius(tokens, important);
        return true;
    case zsid_list_style:
        ExpandListStyle(tokens, baseUrl, important);
        return true;
    case zsid_font:
        ExpandFont(tokens, important);
        return true;
    case zsid_text_decoration:
        ExpandTextDecoration(tokens, important);
        return true;
    case zsid_text_decoration_line:
        ParseTextDecorationLine(tokens, important);
        return true;
    case zsid_text_emphasis:
        ExpandTextEmphasis(tokens, important);
        return true;
    case zsid_text_emphasis_position:
        ParseTextEmphasisPosition(tokens, important);
        return true;
    case zsid_flex:
        ExpandFlex(tokens, important);
        return true;
    case zsid_flex_flow:
        ExpandFlexFlow(tokens, important);
        return true;
    case zsid_gap:
        ExpandGap(tokens, important);
        return true;
    case zsid_grid_column:
    case zsid_grid_row:
        ExpandGridLine(id, tokens, important);
        return true;
    case zsid_grid_template_columns:
    case zsid_grid_template_rows:
        ParseGridTemplate(id, tokens, important);
        return true;
    case zsid_align_items:
    case zsid_align_self:
    case zsid_justify_items:
    case zsid_justify_self:
        ParseAlignment(id, tokens, important);
        return true;
    default:
        return false;
    }
}

void TZendraStyle::AddCornerRadius(int32_t id, const TZendraCssTokenList &tokens, bool important) {
    int32_t x, y;
    TZendraCssLength first, second;
    // The first length is the horizontal radius and the second the vertical one; if the pair does
    // not parse, neither axis changes.
    if (CornerAxes(id, x, y) && ParseLengthPair(TokenRefs(tokens), first, second, kNotNegative)) {
        StoreProperty(x, TZendraPropertyValue::InitLength(first, important));
        StoreProperty(y, TZendraPropertyValue::InitLength(second, important));
    }
}

void TZendraStyle::AddAspectRatio(const TZendraCssTokenList &tokens, bool important) {
    int first = 0, last = int(tokens.size()) - 1;
    // An auto at either end is skipped, leaving first and last around the ratio. For "auto 16 / 9"
    // they become 1 and 3, and 16 divided by 9 gives about 1.78. A lone auto stays in the range
    // and, not being a number, stores nothing.
    if (tokens.size() >= 2) {
        if (IsKeyword(&tokens[0], "auto"))
            first = 1;
        else if (IsKeyword(&tokens[last], "auto"))
            --last;
    }
    // A token that is not a number yields NAN, for which every "greater than zero" test below is
    // false, so no separate check of the kind is needed.
    auto number = [&](int i) { return tokens[i].Kind == ctkNumber ? tokens[i].Value : NAN; };
    double ratio = 0;
    // The distance between first and last is compared before the tokens between them are read,
    // which keeps the indexes within the list.
    if (first == last && tokens[first].Kind == ctkNumber)
        ratio = number(first);
    else if (last == first + 2 && number(first) > 0 && IsCssDelim(&tokens[first + 1], '/') && number(last) > 0)
        ratio = double(number(first)) / double(number(last));
    // Zero and negative ratios are dropped, and the rest are clamped to between 1e-7 and 1e7
    // before narrowing to float.
    if (ratio > 0)
        StoreProperty(zsid_aspect_ratio,
                      TZendraPropertyValue::InitNumber(static_cast<float>(std::clamp(ratio, 1e-7, 1e7)), important));
}

const TZendraPropertyValue &TZendraStyle::GetProperty(int32_t propertyId) const {
    // A missing property yields this one shared empty value, so callers always get a valid
    // reference and need no null test.
    static const TZendraPropertyValue empty;
    auto it = Properties.find(propertyId);
    return it == Properties.end() ? empty : it->second;
}

void TZendraStyle::Combine(const TZendraStyle &other) {
    // Adding Counter ranks the other style's declarations after the ones already here while
    // keeping their own sequence: with Counter at 5, an order of 2 becomes 7. Values are cloned
    // because the other style keeps its own.
    for (const auto &[id, value] : other.Properties)
        StoreWithOrder(id, value.Clone(), Counter + value.Order);
    // Raising the counter by the other style's count lets the next declaration added here rank
    // after the merged ones.
    Counter += other.Counter;
}

void TZendraStyle::SetInherit(int32_t propertyId, bool important) {
    // A shorthand has no value of its own to inherit, so each of its longhands is marked instead.
    // An empty span means that the id is not a shorthand, and the loop below then does nothing.
    std::span<const int32_t> longhands = GetShorthandLonghands(propertyId);
    if (longhands.empty())
        StoreProperty(propertyId, TZendraPropertyValue::InitInherit(important));
    for (int32_t id : longhands)
        StoreProperty(id, TZendraPropertyValue::InitInherit(important));
}

void TZendraStyle::StoreProperty(int32_t propertyId, TZendraPropertyValue value) {
    // The counter is raised before use, so the first order is 1 and 0 is free to mean that no
    // fixed order is set. A fixed order is in force only while a deferred value is being resolved.
    StoreWithOrder(propertyId, std::move(value), FixedOrder != 0 ? FixedOrder : ++Counter);
}

void TZendraStyle::StoreWithOrder(int32_t propertyId, TZendraPropertyValue value, int32_t order) {
    value.Order = order;
    // The flags are not lowered when such a value is replaced, so true means that one may be
    // present and false that none has been stored since the last Clear.
    HasVarValues = HasVarValues || value.HasVar;
    HasDeferredValues = HasDeferredValues || value.Deferred;
    auto [it, added] = Properties.try_emplace(propertyId, std::move(value)); // moves only when added
    if (added)
        return;
    TZendraPropertyValue &stored = it->second;
    // Importance decides first, then the later order: an important value of order 3 survives a
    // normal one of order 9. Equal orders replace the stored value, which lets a resolved value
    // take the place of its own deferred tokens.
    bool keep = stored.Important != value.Important ? stored.Important : stored.Order > order;
    if (!keep)
        stored = std::move(value);
}

void TZendraStyle::AddLengthProperty(int32_t propertyId, const TZendraCssToken *token, std::string_view keywords,
                                     uint32_t flags, bool important) {
    TZendraCssLength length;
    // A value that does not parse stores nothing, so an earlier valid declaration of the property
    // stays in effect.
    if (ParseCssLength(token, length, flags, keywords))
        StoreProperty(propertyId, TZendraPropertyValue::InitLength(length, important));
}

namespace {

// The value index the box rule gives side 0 to 3 of count values.
int BoxSource(int side, int count) {
    // Sides run top, right, bottom, left. A missing bottom copies the top, and a missing left
    // copies the right: three values 1, 2, 3 give 1, 2, 3, 2, and two values 1, 2 give 1, 2, 1, 2.
    switch (side) {
    case 0:
        return 0;
    case 1:
        return count >= 2 ? 1 : 0;
    case 2:
        return count >= 3 ? 2 : 0;
    default:
        return count == 4 ? 3 : count >= 2 ? 1 : 0;
    }
}

} // namespace

void TZendraStyle::StoreBoxLengths(int32_t firstId, const TZendraCssLength *values, int count, bool important) {
    // The four ids must be consecutive from firstId and in the order BoxSource uses. The count
    // must be from 1 to 4, since the first value is read in any case; callers skip the call on a
    // count of zero.
    for (int side = 0; side < 4; ++side)
        StoreProperty(firstId + side, TZendraPropertyValue::InitLength(values[BoxSource(side, count)], important));
}

void TZendraStyle::StoreBoxKeywords(int32_t firstId, const int32_t *values, int count, bool important) {
    for (int side = 0; side < 4; ++side)
        StoreProperty(firstId + side, TZendraPropertyValue::InitKeyword(values[BoxSource(side, count)], important));
}

void TZendraStyle::StoreBoxColors(int32_t firstId, const TZendraWebColor *values, int count, bool important) {
    for (int side = 0; side < 4; ++side)
        StoreProperty(firstId + side, TZendraPropertyValue::InitColor(values[BoxSource(side, count)], important));
}

void TZendraStyle::ResolveDeferredProperty(int32_t propertyId, const TZendraCalcContext &context) {
    auto it = Properties.find(propertyId);
    // Lists kept for var() are left alone here, as are values already resolved, so calling this
    // again for such an id has no effect.
    if (it == Properties.end() || it->second.Kind != pkTokenList || !it->second.Deferred)
        return;
    // Storing under the same id replaces this value, so the call reads copies.
    const TZendraPropertyValue &value = it->second;
    TZendraCssTokenList tokens;
    CopyTokens(value.Tokens(), tokens);
    std::string baseUrl = value.Text;
    bool important = value.Important;
    ActiveCalcContext = &context;
    // Reusing the declared order keeps the cascade right: if a deferred margin has order 2 and a
    // margin-left order 5, the expanded margin does not overwrite the later left side.
    FixedOrder = value.Order;
    AddProperty(propertyId, tokens, baseUrl, important);
    // Both members must be reset. A fixed order left behind would give all later declarations the
    // same rank, and a context left behind would stop relative math from being deferred.
    FixedOrder = 0;
    ActiveCalcContext = nullptr;
}

void TZendraStyle::ResolveDeferred(const TZendraCalcContext &context) {
    if (!HasDeferredValues)
        return;
    // The ids are gathered first because resolving a shorthand can add longhands to Properties,
    // which must not change while it is being iterated.
    std::vector<int32_t> ids;
    ids.reserve(Properties.size());
    for (const auto &entry : Properties)
        ids.push_back(entry.first);
    // The sequence of ids does not affect the outcome, since each value is stored under its
    // original order.
    for (int32_t id : ids)
        ResolveDeferredProperty(id, context);
}

} // namespace zendra
