/*
 * Fills an element's style record from its tag's typed getters and derives the values that need
 * more than a lookup, such as a whole z-index or the line height in use.
 */
#include "zendra_css_properties.h"

#include <cmath>

#include "string_id.h"
#include "zendra_html_tag.h"

namespace zendra {

TZendraCssProperties::TZendraCssProperties() : Background(std::make_unique<TZendraBackground>()) {}

TZendraCssProperties::~TZendraCssProperties() = default;

int32_t TZendraCssProperties::ZIndex() const {
    if (ZIndexValue.IsPredefined)
        return 0;
    // The range is tested before the cast, as converting an out-of-range double to an integer is
    // undefined. Large values stop at 2147483647 and -2147483647, and NaN gives 0.
    const double v = std::nearbyint(static_cast<double>(ZIndexValue.Value));
    if (v >= 2147483648.0)
        return 2147483647;
    if (v <= -2147483648.0 || std::isnan(v))
        return std::isnan(v) ? 0 : -2147483647;
    return static_cast<int32_t>(v);
}

float TZendraCssProperties::LineHeight() const {
    const float height = FontMetrics.Height;
    // Comparisons with NaN are false, so it is handled first and the font's height is returned as
    // it is.
    if (std::isnan(height) || std::isnan(LineHeightPx))
        return height;
    return height > LineHeightPx ? height : LineHeightPx;
}

TZendraWebColor TZendraCssProperties::GetColorProperty(const TZendraHtmlTag &element, int32_t propertyId,
                                                       bool inherited, const TZendraWebColor &def,
                                                       TZendraWebColor TZendraCssProperties::*member) const {
    const TZendraWebColor color = element.GetColorProperty(propertyId, inherited, def, member);
    // A currentcolor result becomes this record's own Color, which must therefore be set before
    // other colours are read.
    return color.CurrentColor ? Color : color;
}

void TZendraCssProperties::Compute(TZendraElement &element) {
    TZendraHtmlTag *tag = AsHtmlTag(&element);
    if (!tag)
        return;
    // The flag after the property id says whether it inherits; of these five, only the cursor
    // does.
    Display = tag->GetEnumProperty(zsid_display, false, cdInline, &TZendraCssProperties::Display);
    Position = tag->GetEnumProperty(zsid_position, false, cpStatic, &TZendraCssProperties::Position);
    Float = tag->GetEnumProperty(zsid_float, false, 0, &TZendraCssProperties::Float);
    Overflow = tag->GetEnumProperty(zsid_overflow, false, 0, &TZendraCssProperties::Overflow);
    Cursor = tag->GetStringProperty(zsid_cursor, true, "auto", &TZendraCssProperties::Cursor);
}

} // namespace zendra
