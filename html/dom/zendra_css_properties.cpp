#include "zendra_css_properties.h"

#include "string_id.h"
#include "zendra_html_tag.h"

namespace zendra {

void TZendraCssProperties::Compute(TZendraElement &element) {
    TZendraHtmlTag *tag = AsHtmlTag(&element);
    if (!tag)
        return;
    Display = tag->GetEnumProperty(zsid_display, false, cdInline, &TZendraCssProperties::Display);
    Position = tag->GetEnumProperty(zsid_position, false, cpStatic, &TZendraCssProperties::Position);
    Float = tag->GetEnumProperty(zsid_float, false, 0, &TZendraCssProperties::Float);
    Overflow = tag->GetEnumProperty(zsid_overflow, false, 0, &TZendraCssProperties::Overflow);
    Cursor = tag->GetStringProperty(zsid_cursor, true, "auto", &TZendraCssProperties::Cursor);
}

} // namespace zendra
