// The shorthands of backgrounds, borders, outlines, corner radii, list styles, fonts, text
// decoration and text emphasis. Each stores all its longhands, each with its own stamp in the
// order given, or nothing when the value does not fit (text-decoration and text-emphasis store
// some parts as they meet them).
#include <algorithm>
#include <cstdint>
#include <vector>

#include "css_keywords.h"
#include "css_style.h"
#include "css_token_list.h"
#include "string_id.h"
#include "zendra_strings.h"

namespace zendra {

namespace {

constexpr std::string_view kGradientFunctions =
    "linear-gradient;repeating-linear-gradient;radial-gradient;repeating-radial-gradient;conic-gradient;"
    "repeating-conic-gradient";
constexpr std::string_view kBoxKeywords = "border-box;padding-box;content-box";
// The order matters, because a keyword is stored as its index in the list; ExpandFont relies on
// medium being at 3.
constexpr std::string_view kFontSizeKeywords = "xx-small;x-small;small;medium;large;x-large;xx-large;smaller;larger";
constexpr std::string_view kSystemFonts[] = {"caption", "icon", "menu", "message-box", "small-caption", "status-bar"};

// A length that holds a keyword, given as its index in the keyword list of the property it is
// stored for.
TZendraCssLength Keyword(int32_t index) {
    TZendraCssLength l;
    l.SetPredefined(index);
    return l;
}

TZendraCssLength Percent(float value) {
    TZendraCssLength l;
    l.SetValue(value, cssUnitsPercentage);
    return l;
}

// Fills the place of a missing image, so that the image list keeps one entry for each layer.
TZendraCssToken NoneToken() {
    return CreateCssTextToken(ctkIdent, "none");
}

// The url is scratch space: this only tests the token, which must not be null, and the caller
// copies it.
bool IsBackgroundImage(const TZendraCssToken *t) {
    std::string url;
    return IsKeyword(t, "none") || ParseUrlToken(t, url) ||
           (t->Kind == ctkFunction && KeywordPosition(t->Text, kGradientFunctions) >= 0);
}

// One layer of the background shorthand.
struct BackgroundLayer {
    // Null until an image is read, so it also serves as the flag that this part is still open.
    std::unique_ptr<TZendraCssToken> Image;
    TZendraCssLength X = Percent(0), Y = Percent(0);
    TZendraCssSize Size = MakeCssSize(Keyword(0), Keyword(0));
    // Indices into the keyword lists used below: repeat, scroll, padding-box for the origin and
    // border-box for the clip. They hold for a layer that does not name the part.
    int32_t Repeat = 0, Attachment = 0, Origin = 1, Clip = 0;
};

// The layer's tokens, each taken by the first open part that accepts it.
bool ReadBackgroundLayer(TZendraTokenSpan tokens, bool last, BackgroundLayer &layer, TZendraWebColor &color) {
    // Each flag closes its part once it has been read, so a second colour or a second repeat
    // keyword matches nothing and rejects the layer.
    bool haveColor = false, havePosition = false, haveRepeat = false, haveAttachment = false;
    int boxes = 0;
    for (int i = 0; i < int(tokens.size());) {
        const TZendraCssToken *t = tokens[i];
        int32_t k;
        // A colour is accepted in the last layer alone. In an earlier one it falls through the
        // other tests and makes the shorthand invalid.
        if (last && !haveColor && ParseCssColor(t, color))
            haveColor = true;
        else if (!layer.Image && IsBackgroundImage(t))
            layer.Image = CopyToken(t);
        else if (int next = i;
                 !havePosition && ParseBackgroundPositionSize(tokens, next, layer.X, layer.Y, layer.Size)) {
            havePosition = true;
            // The parser worked on a copy of the index, so a failed attempt leaves i in place for
            // the tests that follow. On success several tokens may be gone, hence the jump past
            // the ++i below.
            i = next; // past every token it read
            continue;
        } else if (!haveRepeat && ParseKeywordIndex(t, k, "repeat;repeat-x;repeat-y;no-repeat", 0)) {
            layer.Repeat = k;
            haveRepeat = true;
        } else if (!haveAttachment && ParseKeywordIndex(t, k, "scroll;fixed", 0)) {
            layer.Attachment = k;
            haveAttachment = true;
        } else if (boxes < 2 && ParseKeywordIndex(t, k, kBoxKeywords, 0)) {
            // The first box sets both origin and clip, and a second one replaces the clip. So
            // "content-box" gives 2 and 2, while "padding-box content-box" gives origin 1 and clip
            // 2.
            if (boxes++ == 0)
                layer.Origin = k;
            layer.Clip = k;
        } else
            return false;
        ++i;
    }
    return true;
}

// Joins words with spaces so that they can be split again. A word with a space or a quote is put
// in quotes and its inner quotes are doubled: a"b becomes "a""b".
void AppendQuotedWord(std::string &out, const std::string &word) {
    if (!out.empty())
        out += ' ';
    if (word.find_first_of(" \"") == std::string::npos) {
        out += word;
        return;
    }
    out += '"';
    for (char c : word) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

} // namespace

// Works in two passes: the layers are all read first, and storing begins only when every one was
// valid. A bad layer therefore leaves the style as it was.
void TZendraStyle::ExpandBackground(const TZendraCssTokenList &tokens, const std::string &baseUrl, bool important) {
    auto layers = SplitTokensAtCommas(tokens);
    std::vector<BackgroundLayer> read(layers.size());
    // Used when the last layer names no colour, so the shorthand resets an earlier background
    // colour.
    TZendraWebColor color = TZendraWebColor::Transparent();
    for (size_t i = 0; i < layers.size(); ++i)
        if (!ReadBackgroundLayer(layers[i], i + 1 == layers.size(), read[i], color))
            return;
    // The lists run in parallel: entry i of each belongs to layer i. A layer must add to every one
    // of them, defaults included, or later layers would pair up wrongly.
    TZendraCssTokenList images;
    std::vector<TZendraCssLength> xs, ys;
    std::vector<TZendraCssSize> sizes;
    std::vector<int32_t> repeats, attachments, origins, clips;
    for (BackgroundLayer &l : read) {
        images.push_back(l.Image ? std::move(*l.Image) : NoneToken());
        xs.push_back(l.X);
        ys.push_back(l.Y);
        sizes.push_back(l.Size);
        repeats.push_back(l.Repeat);
        attachments.push_back(l.Attachment);
        origins.push_back(l.Origin);
        clips.push_back(l.Clip);
    }
    // The colour is a single value rather than a list, since it belongs to the whole background.
    StoreProperty(zsid_background_color, TZendraPropertyValue::InitColor(color, important));
    StoreProperty(zsid_background_image,
                  TZendraPropertyValue::InitTokens(std::move(images), baseUrl, false, important));
    // The base address is stored beside the images under its own property, so the two must be
    // replaced together.
    StoreProperty(zsid_background_image_baseurl, TZendraPropertyValue::InitString(baseUrl, important));
    StoreProperty(zsid_background_position_x, TZendraPropertyValue::InitLengthList(std::move(xs), important));
    StoreProperty(zsid_background_position_y, TZendraPropertyValue::InitLengthList(std::move(ys), important));
    StoreProperty(zsid_background_size, TZendraPropertyValue::InitSizeList(std::move(sizes), important));
    StoreProperty(zsid_background_repeat, TZendraPropertyValue::InitIntList(std::move(repeats), important));
    StoreProperty(zsid_background_attachment, TZendraPropertyValue::InitIntList(std::move(attachments), important));
    StoreProperty(zsid_background_origin, TZendraPropertyValue::InitIntList(std::move(origins), important));
    StoreProperty(zsid_background_clip, TZendraPropertyValue::InitIntList(std::move(clips), important));
}

void TZendraStyle::ExpandBackgroundImage(const TZendraCssTokenList &tokens, const std::string &baseUrl,
                                         bool important) {
    TZendraCssTokenList images;
    for (const auto &layer : SplitTokensAtCommas(tokens)) {
        // Each layer must be exactly one token. Its kind is not tested here, and one layer of
        // another length drops the whole declaration.
        if (layer.size() != 1)
            return;
        images.push_back(*layer[0]);
    }
    StoreProperty(zsid_background_image,
                  TZendraPropertyValue::InitTokens(std::move(images), baseUrl, false, important));
    StoreProperty(zsid_background_image_baseurl, TZendraPropertyValue::InitString(baseUrl, important));
}

void TZendraStyle::ExpandBackgroundPosition(const TZendraCssTokenList &tokens, bool important) {
    std::vector<TZendraCssLength> xs, ys;
    for (const auto &layer : SplitTokensAtCommas(tokens)) {
        int index = 0;
        TZendraCssLength x, y;
        // The index must have reached the end of the layer, so a leftover token after a valid
        // position rejects the declaration. Nothing has been stored by then.
        if (!ParseBackgroundPosition(layer, index, x, y, true) || index != int(layer.size()))
            return;
        xs.push_back(x);
        ys.push_back(y);
    }
    StoreProperty(zsid_background_position_x, TZendraPropertyValue::InitLengthList(std::move(xs), important));
    StoreProperty(zsid_background_position_y, TZendraPropertyValue::InitLengthList(std::move(ys), important));
}

void TZendraStyle::ExpandBackgroundSize(const TZendraCssTokenList &tokens, bool important) {
    std::vector<TZendraCssSize> sizes;
    for (const auto &layer : SplitTokensAtCommas(tokens)) {
        int index = 0;
        TZendraCssSize size;
        // As for positions, a layer has to be used up completely, and one bad layer means that no
        // size is stored.
        if (!ParseBackgroundSize(layer, index, size) || index != int(layer.size()))
            return;
        sizes.push_back(size);
    }
    StoreProperty(zsid_background_size, TZendraPropertyValue::InitSizeList(std::move(sizes), important));
}

// Serves the properties whose layers are one keyword each. The keyword list is looked up by
// property id, and the stored value is a list of indices into it.
void TZendraStyle::ExpandBackgroundKeywords(int32_t propertyId, const TZendraCssTokenList &tokens, bool important) {
    std::string_view list = GetPropertyKeywords(propertyId);
    // A property without a keyword list has nothing to match against, so the declaration is
    // dropped.
    if (list.empty())
        return;
    std::vector<int32_t> indices;
    for (const auto &layer : SplitTokensAtCommas(tokens)) {
        int32_t k;
        // An empty layer or one with two tokens fails as an unknown keyword does.
        if (layer.size() != 1 || !ParseKeywordIndex(layer[0], k, list, 0))
            return;
        indices.push_back(k);
    }
    StoreProperty(propertyId, TZendraPropertyValue::InitIntList(std::move(indices), important));
}

void TZendraStyle::ExpandBorder(const TZendraCssTokenList &tokens, bool important) {
    TZendraCssLength width;
    int32_t style;
    TZendraWebColor color;
    if (!ParseBorderParts(TokenRefs(tokens), width, style, color))
        return;
    // The sides are in storing order, which decides the order of the stamps: four widths, then
    // four styles, then four colours.
    const int32_t sides[] = {zsid_border_left_width, zsid_border_right_width, zsid_border_top_width,
                             zsid_border_bottom_width};
    for (int32_t id : sides)
        StoreProperty(id, TZendraPropertyValue::InitLength(width, important));
    // Turns a width id into the style id of the same side. This needs the width, style and colour
    // groups to list their sides in the same order: left width minus top width is the left side's
    // offset, and adding it to top style gives left style.
    for (int32_t id : sides)
        StoreProperty(id - zsid_border_top_width + zsid_border_top_style,
                      TZendraPropertyValue::InitKeyword(style, important));
    for (int32_t id : sides)
        StoreProperty(id - zsid_border_top_width + zsid_border_top_color,
                      TZendraPropertyValue::InitColor(color, important));
}

// The id must be one of the four border side shorthands, because it is turned into an offset
// without a range check. For border-bottom the offset is 2, which leads to the bottom width, style
// and colour.
void TZendraStyle::ExpandBorderSide(int32_t propertyId, const TZendraCssTokenList &tokens, bool important) {
    TZendraCssLength width;
    int32_t style;
    TZendraWebColor color;
    if (!ParseBorderParts(TokenRefs(tokens), width, style, color))
        return;
    int32_t side = propertyId - zsid_border_top; // top, right, bottom, left as the longhand groups
    StoreProperty(zsid_border_top_width + side, TZendraPropertyValue::InitLength(width, important));
    StoreProperty(zsid_border_top_style + side, TZendraPropertyValue::InitKeyword(style, important));
    StoreProperty(zsid_border_top_color + side, TZendraPropertyValue::InitColor(color, important));
}

// Takes the same three parts as a border, through the same parser, but has one set of longhands
// instead of four.
void TZendraStyle::ExpandOutline(const TZendraCssTokenList &tokens, bool important) {
    TZendraCssLength width;
    int32_t style;
    TZendraWebColor color;
    if (!ParseBorderParts(TokenRefs(tokens), width, style, color))
        return;
    StoreProperty(zsid_outline_width, TZendraPropertyValue::InitLength(width, important));
    StoreProperty(zsid_outline_style, TZendraPropertyValue::InitKeyword(style, important));
    StoreProperty(zsid_outline_color, TZendraPropertyValue::InitColor(color, important));
}

void TZendraStyle::ExpandBorderRadius(const TZendraCssTokenList &tokens, bool important) {
    constexpr uint32_t kFlags = plfLength | plfPercentage | plfNonNegative;
    auto refs = TokenRefs(tokens);
    // Finds the first slash, which separates the horizontal radii from the vertical ones.
    auto slash = std::find_if(refs.begin(), refs.end(), [](const TZendraCssToken *t) { return IsCssDelim(t, '/'); });
    TZendraCssLength x[4], y[4];
    int nx, ny;
    // Without a slash y is left unfilled; the x values are stored for both directions below, and
    // both counts are equal.
    if (slash == refs.end())
        ny = nx = ParseLengthBox(refs, x, kFlags);
    else {
        // For "10px 20px / 5px" the slash is at 2, so two values are read for x and the one after
        // the slash for y.
        size_t at = size_t(slash - refs.begin());
        nx = ParseLengthBox(TZendraTokenSpan(refs).first(at), x, kFlags);
        ny = ParseLengthBox(TZendraTokenSpan(refs).subspan(at + 1), y, kFlags);
    }
    // A count of 0 means that the part could not be read. Both parts are checked before storing,
    // so a bad vertical part does not leave the horizontal radii changed.
    if (nx == 0 || ny == 0)
        return;
    // The count goes along with the array because only the first nx entries were given.
    StoreBoxLengths(zsid_border_top_left_radius_x, x, nx, important);
    if (slash == refs.end())
        StoreBoxLengths(zsid_border_top_left_radius_y, x, nx, important);
    else
        StoreBoxLengths(zsid_border_top_left_radius_y, y, ny, important);
}

void TZendraStyle::ExpandListStyle(const TZendraCssTokenList &tokens, const std::string &baseUrl, bool important) {
    // Defaults for parts that are not named. Position 1 is outside in the list below, and type 2
    // is an index into the keywords of list-style-type.
    int32_t type = 2, position = 1;
    std::string image;
    bool haveType = false, havePosition = false, haveImage = false;
    int nones = 0;
    std::string_view types = GetPropertyKeywords(zsid_list_style_type);
    for (const auto &t : tokens) {
        // The word none may mean the type or the image, and which one is known only after the
        // other tokens. It is counted here and settled after the loop.
        if (IsKeyword(&t, "none"))
            ++nones;
        else if (!haveType && ParseKeywordIndex(&t, type, types, 0))
            haveType = true;
        else if (!havePosition && ParseKeywordIndex(&t, position, "inside;outside", 0))
            havePosition = true;
        else if (!haveImage && ParseImageUrl(&t, image))
            haveImage = true;
        else
            return;
    }
    // One none goes to a part that is still open. With a type and an image both given there is
    // none left, so the value is invalid. With just a type, it means the image, which is already
    // empty. Without a type it sets the type to 0, so "none url(x)" keeps the image and drops the
    // marker type.
    if (nones == 1) {
        if (haveType && haveImage)
            return;
        if (!haveType)
            type = 0;
    } else if (nones == 2) {
        // Two of them must cover both type and image, so neither may be given otherwise.
        if (haveType || haveImage)
            return;
        type = 0;
    } else if (nones > 2)
        return;
    StoreProperty(zsid_list_style_type, TZendraPropertyValue::InitKeyword(type, important));
    StoreProperty(zsid_list_style_position, TZendraPropertyValue::InitKeyword(position, important));
    StoreProperty(zsid_list_style_image, TZendraPropertyValue::InitString(image, important));
    // Stored even when the image is empty, so no base address from an earlier declaration remains.
    StoreProperty(zsid_list_style_image_baseurl, TZendraPropertyValue::InitString(baseUrl, important));
}

void TZendraStyle::ExpandFont(const TZendraCssTokenList &tokens, bool important) {
    int32_t style = 0, variant = 0;
    // Values for the parts left out: 3 is medium in kFontSizeKeywords, counted from 0, and 0 for
    // the line height is normal, the single keyword in its list.
    TZendraCssLength weight = Keyword(0), size = Keyword(3), lineHeight = Keyword(0);
    std::string family;
    // A system font name counts only when it is the whole value. It is then kept as the family,
    // and the other longhands get their defaults.
    const TZendraCssToken *only = tokens.size() == 1 ? &tokens[0] : nullptr;
    if (only && (only->Kind == ctkString || only->Kind == ctkIdent) &&
        std::find(std::begin(kSystemFonts), std::end(kSystemFonts), only->Text) != std::end(kSystemFonts))
        family = only->Text;
    else {
        auto refs = TokenRefs(tokens);
        int index = 0;
        // Moves index past the style, variant and weight tokens, which may be absent. For "bold
        // 12px/1.5 Arial" it ends at 1, the size; the slash is at 2, the line height at 3 and the
        // family at 4.
        ParseFontPrefix(refs, index, style, variant, weight);
        // The size is required. SafeTokenAt is used because the prefix may have consumed the last
        // token.
        if (!ParseCssLength(SafeTokenAt(tokens, index), size, plfLength | plfPercentage | plfNonNegative,
                            kFontSizeKeywords))
            return;
        ++index;
        if (IsCssDelim(SafeTokenAt(tokens, index), '/')) {
            // Unlike the size, the line height may be a plain number, as in "12px/1.5".
            if (!ParseCssLength(SafeTokenAt(tokens, index + 1), lineHeight, plfLength | plfPercentage | plfNumber,
                                "normal"))
                return;
            index += 2;
        }
        // A family is required too, so a value that ends after the size or the line height stores
        // nothing.
        if (index >= int(tokens.size()) || !ParseFontFamilyList(refs, index, family))
            return;
    }
    StoreProperty(zsid_font_style, TZendraPropertyValue::InitKeyword(style, important));
    StoreProperty(zsid_font_variant, TZendraPropertyValue::InitKeyword(variant, important));
    StoreProperty(zsid_font_weight, TZendraPropertyValue::InitLength(weight, important));
    StoreProperty(zsid_font_size, TZendraPropertyValue::InitLength(size, important));
    // Written even when no line height was given, so the shorthand resets an earlier one to
    // normal.
    StoreProperty(zsid_line_height, TZendraPropertyValue::InitLength(lineHeight, important));
    StoreProperty(zsid_font_family, TZendraPropertyValue::InitString(family, important));
}

void TZendraStyle::ExpandTextDecoration(const TZendraCssTokenList &tokens, bool important) {
    // Clears the lines before anything is read, so a value without a line keyword ends with mask
    // 0. When line words do follow, ParseTextDecorationLine stores over it.
    StoreProperty(zsid_text_decoration_line, TZendraPropertyValue::InitKeyword(0, important));
    bool haveColor = false, haveThickness = false, haveStyle = false, lineGiven = false;
    TZendraCssTokenList lines;
    for (const auto &t : tokens) {
        TZendraWebColor color;
        TZendraCssLength thickness;
        int32_t style;
        // The tests run from colour to thickness to style, and what none of them takes is
        // collected as a line word. A repeated part overwrites the earlier one.
        if (ParseColorOrAuto(&t, color)) {
            StoreProperty(zsid_text_decoration_color, TZendraPropertyValue::InitColor(color, important));
            haveColor = true;
        } else if (ParseCssLength(&t, thickness, plfLength | plfPercentage | plfNonNegative, "auto;from-font")) {
            StoreProperty(zsid_text_decoration_thickness, TZendraPropertyValue::InitLength(thickness, important));
            haveThickness = true;
        } else if (ParseKeywordIndex(&t, style, GetPropertyKeywords(zsid_text_decoration_style), 0)) {
            StoreProperty(zsid_text_decoration_style, TZendraPropertyValue::InitKeyword(style, important));
            haveStyle = true;
        } else {
            // Becomes true only for a real line. The word none is collected as well but leaves
            // this false, which decides how the missing parts are filled in below.
            lineGiven =
                lineGiven || KeywordPosition(t.Kind == ctkIdent ? t.Text : "", "underline;overline;line-through") >= 0;
            lines.push_back(t);
        }
    }
    // The line words are parsed together because they combine into one mask.
    if (!lines.empty())
        ParseTextDecorationLine(lines, important);
    // Parts that were not given depend on whether a line was drawn. With one, as in "underline",
    // they get initial values: the current colour, thickness auto and style 0. Without one, as in
    // "none" or "red", they are set to inherit.
    if (!haveColor) {
        if (lineGiven)
            StoreProperty(zsid_text_decoration_color,
                          TZendraPropertyValue::InitColor(TZendraWebColor::MakeCurrentColor(), important));
        else
            SetInherit(zsid_text_decoration_color, important);
    }
    if (!haveThickness) {
        if (lineGiven)
            StoreProperty(zsid_text_decoration_thickness, TZendraPropertyValue::InitLength(Keyword(0), important));
        else
            SetInherit(zsid_text_decoration_thickness, important);
    }
    if (!haveStyle) {
        if (lineGiven)
            StoreProperty(zsid_text_decoration_style, TZendraPropertyValue::InitKeyword(0, important));
        else
            SetInherit(zsid_text_decoration_style, important);
    }
}

void TZendraStyle::ParseTextDecorationLine(const TZendraCssTokenList &tokens, bool important) {
    // Underline is bit 0, overline bit 1 and line-through bit 2. So "underline line-through" has p
    // of 1 and 3 and gives 1 + 4 = 5. The word none has p of 0 and adds nothing, as do unknown
    // words.
    int32_t mask = 0;
    for (const auto &t : tokens) {
        int32_t p;
        if (ParseKeywordIndex(&t, p, "none;underline;overline;line-through", 0) && p >= 1)
            mask |= 1 << (p - 1);
    }
    StoreProperty(zsid_text_decoration_line, TZendraPropertyValue::InitKeyword(mask, important));
}

// Colours are stored at once, and the remaining tokens are joined into one string for the style.
// Their order does not matter, so the colour may stand before, between or after the style words.
void TZendraStyle::ExpandTextEmphasis(const TZendraCssTokenList &tokens, bool important) {
    std::string words;
    bool any = false;
    for (const auto &t : tokens) {
        TZendraWebColor color;
        if (ParseColorOrAuto(&t, color))
            StoreProperty(zsid_text_emphasis_color, TZendraPropertyValue::InitColor(color, important));
        else if (!IsCssWhitespace(&t)) {
            // Strings and identifiers give their bare text, and AppendQuotedWord puts quotes back
            // where a space or quote needs them. Other tokens are written out as text.
            bool plain = t.Kind == ctkString || t.Kind == ctkIdent;
            AppendQuotedWord(words, plain ? t.Text : TokenToText(&t, false));
            any = true;
        }
    }
    // With no style word the stored style stays untouched, so a lone colour changes just the
    // colour.
    if (any)
        StoreProperty(zsid_text_emphasis_style, TZendraPropertyValue::InitString(words, important));
}

void TZendraStyle::ParseTextEmphasisPosition(const TZendraCssTokenList &tokens, bool important) {
    // Under is bit 0, left bit 1, right bit 2 and over bit 31. So "under right" gives 1 + 4 = 5,
    // and "over right" gives 0x80000004. Tokens that are not in the list add nothing.
    uint32_t mask = 0;
    for (const auto &t : tokens) {
        int32_t p;
        // Position p sets bit (p - 1) taken modulo 32, written so that over (p = 0) wraps to
        // the top bit without a negative shift.
        if (ParseKeywordIndex(&t, p, "over;under;left;right", 0))
            mask |= uint32_t(1) << ((p + 31) % 32);
    }
    // The value is stored as a signed number, so it is negative whenever over was given. Code that
    // reads it should test bits and not compare sizes or signs.
    StoreProperty(zsid_text_emphasis_position, TZendraPropertyValue::InitKeyword(int32_t(mask), important));
}

} // namespace zendra
