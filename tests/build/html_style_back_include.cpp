// Built as part of the style layer: a header of the document above it must not be found, so
// style computes through the style-source interface alone.
#include "zendra_css_properties.h"
#include "zendra_html_tag.h"

int HtmlStyleBackInclude() {
    return sizeof(zendra::TZendraHtmlTag) > 0 ? 0 : 1;
}
