// The font step of the computed style: family, size, weight, style, variant, the text decoration
// and emphasis, then the font and its metrics from the document's cache.
#include <cmath>

#include "computed_field.h"
#include "declared_values.h"
#include "string_id.h"
#include "zendra_font.h"

namespace zendra {

namespace {

// Font-size keywords xx-small to xx-large for base sizes 9 to 16 pixels.
constexpr float kAbsoluteSizes[8][7] = {
    {9, 9, 9, 9, 11, 14, 18},   {9, 9, 9, 10, 12, 15, 20},  {9, 9, 9, 11, 13, 17, 22},   {9, 9, 10, 12, 14, 18, 24},
    {9, 9, 10, 13, 16, 20, 26}, {9, 9, 11, 14, 17, 21, 28}, {9, 10, 12, 15, 17, 23, 30}, {9, 10, 13, 16, 18, 24, 32},
};
// Outside the table the keywords scale the base.
constexpr float kSizeFactors[7] = {3.0f / 5, 3.0f / 4, 8.0f / 9, 1, 6.0f / 5, 3.0f / 2, 2};
// Keyword indexes 0 to 6 are the columns of the two tables above, and fsMedium is the column whose
// factor is 1. The two relative keywords come after them and must be handled before a table is
// indexed.
enum : int32_t { fsSmaller = 7, fsLarger = 8, fsMedium = 3 };
// Replaces the default size as the base for size keywords in a monospace family: medium then takes
// row 4, column 3 of the table, which is 13.
constexpr float kMonospaceBase = 13;

// The relative keywords step from the parent's size by a factor of 1.2, so a parent of 16 gives
// about 13.33 or 19.2. An index that is no known keyword gives the parent's size.
float KeywordSize(int32_t keyword, float base, float parentSize) {
    if (keyword == fsSmaller)
        return static_cast<float>(parentSize / 1.2);
    if (keyword == fsLarger)
        return static_cast<float>(parentSize * 1.2);
    if (keyword < 0 || keyword > 6)
        return parentSize;
    // The base is rounded to pick a row, and the range is checked before the cast to int, so a
    // huge base cannot overflow it. Base 16 gives row 7, where keyword 4 is 18; base 20 gives row
    // 11, outside the table, so the same keyword gives 20 * 6 / 5 = 24.
    const double row = std::nearbyint(static_cast<double>(base) - 9);
    if (row >= 0 && row <= 7)
        return kAbsoluteSizes[static_cast<int>(row)][keyword];
    return base * kSizeFactors[keyword];
}

// Depends on the container units standing together in the enum, from cssUnitsCqw to cssUnitsCqmax.
bool IsContainerUnit(TZendraCssUnits units) {
    return units >= cssUnitsCqw && units <= cssUnitsCqmax;
}

// The width that container units count in: the nearest ancestor with a pixel width (or, failing
// that, a positive pixel max-width); the viewport without one.
float ContainerWidth(const TZendraStyleSource &source, float viewportWidth) {
    // Starts at the parent, so an element's own width plays no part in its font size. The
    // ancestors' Width and MaxWidth must already be computed.
    for (const TZendraStyleSource *a = source.GetStyleParent(); a; a = a->GetStyleParent()) {
        const TZendraCssLength &w = a->GetComputedStyle().Width, &m = a->GetComputedStyle().MaxWidth;
        float value = 0;
        if (w.Units == cssUnitsPx && !w.IsPredefined)
            value = w.Value;
        else if (m.Units == cssUnitsPx && !m.IsPredefined && m.Value > 0)
            value = m.Value;
        else
            continue;
        // The first ancestor with a pixel width ends the search even when that width is 0; the
        // result is then the viewport's width, not that of an ancestor further up.
        return value > 0 ? value : viewportWidth;
    }
    return viewportWidth;
}

// The value is a percentage of the chosen side: 5cqw in a width of 400 is 20. The default branch
// takes the larger side for any other unit, so callers must check IsContainerUnit first.
float ContainerUnitSize(const TZendraCssLength &length, float width, float height) {
    switch (length.Units) {
    case cssUnitsCqw:
    case cssUnitsCqi:
        return length.Value * width / 100;
    case cssUnitsCqh:
    case cssUnitsCqb:
        return length.Value * height / 100;
    case cssUnitsCqmin:
        return length.Value * std::min(width, height) / 100;
    default:
        return length.Value * std::max(width, height) / 100;
    }
}

// Bolder and lighter step from the parent's weight, or from 400 at the root: bolder turns 400 into
// 700 and 700 into 900, while lighter turns 700 into 400. The parent's Value can be read as a
// number because ComputeFont replaces weight keywords before it ends.
int32_t KeywordWeight(int32_t keyword, const TZendraCssProperties *parentStyle) {
    const float parent = parentStyle ? parentStyle->FontWeight.Value : 400;
    const double p = std::nearbyint(static_cast<double>(parent));
    switch (keyword) {
    case 1:
        return 700;
    case 2: // bolder
        return p < 400 ? 400 : p < 600 ? 700 : 900;
    case 3: // lighter
        return p < 600 ? 100 : p < 800 ? 400 : 700;
    default:
        return 400;
    }
}

} // namespace

// The order matters: the family decides the base of the size keywords, the size goes into the font
// description, and the metrics come last. Display, Float and Position must be set beforehand,
// since they decide whether decorations propagate.
void TZendraCssProperties::ComputeFont(const TZendraDeclaredValues &e, const TZendraStyleSource &source) {
    using P = TZendraCssProperties;
    const TZendraLengthContext &context = *LengthContext;
    const TZendraCssProperties *parent = e.ParentStyle;

    // Family and the sizes it starts from.
    FontFamily = e.GetStringProperty(zsid_font_family, true, context.DefaultFontName, &P::FontFamily);
    const float defaultSize = context.DefaultFontSize;
    const float parentSize = parent ? parent->FontSize() : defaultSize;
    // A deferred font size is resolved here against the parent's size, because the element's own
    // size is what is being computed. This has to happen before the property is read below.
    if (e.DeclaredStyle.GetProperty(zsid_font_size).Deferred) {
        TZendraCalcContext calc;
        calc.FontSize = parentSize;
        calc.RootFontSize = context.RootFontSize;
        calc.ViewportWidth = context.Media.Width;
        calc.ViewportHeight = context.Media.Height;
        e.DeclaredStyle.ResolveDeferredProperty(zsid_font_size, calc);
    }

    // Size.
    TZendraCssLength declared = e.GetLengthProperty(zsid_font_size, true, KeywordLength(fsMedium), &P::FontSizeValue);
    const bool monospace = IsMonospaceFamily(FontFamily);
    float size;
    if (declared.IsPredefined) {
        size = KeywordSize(declared.KeywordIndex, monospace ? kMonospaceBase : defaultSize, parentSize);
    } else if (declared.Units == cssUnitsPercentage) {
        size = declared.CalcPercent(parentSize);
    } else if (IsContainerUnit(declared.Units)) {
        size = ContainerUnitSize(declared, ContainerWidth(source, context.Media.Width), context.Media.Height);
    } else {
        // The element has no metrics of its own yet, so font-relative units are measured with the
        // parent's size.
        TZendraFontMetrics parentMetrics;
        parentMetrics.Size = parentMetrics.XHeight = parentSize;
        size = CssLengthToPixels(declared, parentMetrics, context);
    }
    // An inherited size follows a change between monospace and other families.
    if (parent && !declared.IsPredefined && e.DeclaredStyle.GetProperty(zsid_font_size).Kind != pkLength) {
        // The ratio is that of the two bases, 13 and 16: an inherited 16 becomes 13 on entering a
        // monospace family, and 13 becomes 16 on leaving it. A size declared as a length is taken
        // as it is.
        const bool parentMonospace = IsMonospaceFamily(parent->FontFamily);
        if (monospace && !parentMonospace)
            size = size * 13 * 0.0625f;
        else if (!monospace && parentMonospace)
            size = size * 16 / 13;
    }
    // Written as a negation so that NaN becomes 0 as well as negative sizes; a plain test for less
    // than 0 would let NaN through. The upper limit follows.
    if (!(size >= 0))
        size = 0;
    size = std::min(size, 10000.0f);
    SetFontSize(size);

    // Weight, style, variant.
    FontWeight = e.GetLengthProperty(zsid_font_weight, true, KeywordLength(0), &P::FontWeight);
    FontStyle = static_cast<uint8_t>(e.GetEnumProperty(zsid_font_style, true, 0, &P::FontStyle));
    FontVariant = static_cast<uint8_t>(e.GetEnumProperty(zsid_font_variant, true, 0, &P::FontVariant));

    // Decorations pass to descendants except into inline blocks, floats and absolute boxes.
    const bool propagates = Display != cdInlineBlock && Display != cdInlineTable && Display != cdInlineFlex &&
                            Float == 0 && Position != cpAbsolute && Position != cpFixed;
    TextDecorationLine =
        static_cast<uint32_t>(e.GetEnumProperty(zsid_text_decoration_line, propagates, 0, &P::TextDecorationLine));
    // The lines are bits that add up: an element with no line of its own still carries its
    // parent's, and declaring none does not remove them.
    if (propagates && parent)
        TextDecorationLine |= parent->TextDecorationLine;
    const TZendraCssLength autoThickness = KeywordLength(0);
    // Thickness, style and color are read only when there is a line to draw, counting lines taken
    // from the parent. Otherwise thickness and color go back to their defaults.
    if (TextDecorationLine != 0) {
        TextDecorationThickness =
            e.GetLengthProperty(zsid_text_decoration_thickness, propagates, autoThickness, &P::TextDecorationThickness);
        TextDecorationStyle =
            static_cast<uint8_t>(e.GetEnumProperty(zsid_text_decoration_style, propagates, 0, &P::TextDecorationStyle));
        TextDecorationColor = GetColorProperty(e, zsid_text_decoration_color, propagates,
                                               TZendraWebColor::MakeCurrentColor(), ZENDRA_FIELD(TextDecorationColor));
    } else {
        TextDecorationThickness = autoThickness;
        TextDecorationColor = TZendraWebColor::MakeCurrentColor();
    }

    // Emphasis.
    TextEmphasisStyle = e.GetStringProperty(zsid_text_emphasis_style, true, {}, &P::TextEmphasisStyle);
    TextEmphasisPosition =
        static_cast<uint32_t>(e.GetEnumProperty(zsid_text_emphasis_position, true, 0, &P::TextEmphasisPosition));
    TextEmphasisColor = GetColorProperty(e, zsid_text_emphasis_color, true, TZendraWebColor::MakeCurrentColor(),
                                         ZENDRA_FIELD(TextEmphasisColor));
    if (parent) {
        if (TextEmphasisStyle.empty() || TextEmphasisStyle == "initial" || TextEmphasisStyle == "unset")
            TextEmphasisStyle = parent->TextEmphasisStyle;
        TextEmphasisPosition |= parent->TextEmphasisPosition;
    }

    // Turned into a number before the description is filled and before children can inherit it. A
    // child of a bolder element thus inherits 700 itself and does not apply bolder a second time.
    if (FontWeight.IsPredefined)
        FontWeight.SetValue(static_cast<float>(KeywordWeight(FontWeight.KeywordIndex, parent)), cssUnitsNone);

    // The font and its metrics.
    TZendraFontDescription description;
    description.Family = FontFamily;
    // Only the description gets the rounded size; SetFontSize above received the exact one. Sizes
    // 13.2 and 13.4 therefore ask for the same font size, and 0.4 becomes 0, for which
    // TZendraFontCache returns no font and zero metrics.
    description.Size = static_cast<float>(std::nearbyint(size));
    description.Italic = FontStyle;
    description.Variant = FontVariant;
    description.Weight = static_cast<int32_t>(std::nearbyint(FontWeight.Value));
    description.DecorationLine = TextDecorationLine;
    description.DecorationThickness = TextDecorationThickness;
    description.DecorationStyle = TextDecorationStyle;
    description.DecorationColor = TextDecorationColor;
    description.EmphasisStyle = TextEmphasisStyle;
    description.EmphasisColor = TextEmphasisColor;
    description.EmphasisPosition = TextEmphasisPosition;
    if (context.Host) {
        FontHandle = context.Host->GetFont(description, FontMetrics);
    } else {
        // Without a host the metrics are estimated from the exact size, so that relative lengths
        // can still be resolved: size 16 gives a height of 16 and an x-height and digit width of
        // 8.
        FontHandle = nullptr;
        FontMetrics = {};
        FontMetrics.Size = FontMetrics.Height = size;
        FontMetrics.XHeight = FontMetrics.ChWidth = size * 0.5f;
    }
}

} // namespace zendra
